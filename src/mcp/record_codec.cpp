/*
 * Turns JSON values into text through a TextSink, builds the error messages that decoding reports,
 * and holds the codecs for TsharkArgs and ResponseDetail. put_value walks a value recursively and
 * hands strings to put_string and floating-point numbers to put_double. describe_unexpected
 * supplies the value part of every invalid_type and invalid_value message. schema_ref files each
 * named definition once in the SchemaContext and returns a reference to it, and both codecs here
 * build their schemas through it.
 */
#include "mcp/record_codec.hpp"

#include "common/excerpt.hpp"
#include "common/utf8.hpp"

#include <fmt/format.h>

#include <cmath>

namespace trellisan::mcp::codec {

namespace {

// The input must already be valid UTF-8: bytes of 0x80 and above pass through unchanged, so
// multibyte characters are copied as they are. Unescaped stretches go to the sink in one put. For
// example, a"b gives the run a, then the escape for the quote, then b after the loop.
void put_escaped_valid(TextSink& sink, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t run = 0;  // start of the pending unescaped run
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Only control bytes below 0x20, the quote and the backslash stop the run; DEL (0x7f) is
        // copied unescaped.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // The pending run is flushed before the escape so that output keeps the input order.
        sink.put(s.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': sink.put("\\\""); break;
            case '\\': sink.put("\\\\"); break;
            case '\n': sink.put("\\n"); break;
            case '\r': sink.put("\\r"); break;
            case '\t': sink.put("\\t"); break;
            case '\b': sink.put("\\b"); break;
            case '\f': sink.put("\\f"); break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                sink.put(std::string_view(esc, 6));
            }
        }
    }
    // This writes the tail after the last escape. When the text ends with an escaped byte, run
    // equals the size and the substring is empty.
    sink.put(s.substr(run));
}

// fmt's shortest form, reshaped to the reader's: "1e300" not "1e+300", "1.0" not "1".
std::string shortest(std::string text) {
    // A form without an exponent gets ".0" only when it has no point. A form with an exponent
    // keeps its mantissa as it is, so "1e+300" becomes "1e300" and not "1.0e300".
    const auto e = text.find('e');
    if (e == std::string::npos) {
        if (text.find('.') == std::string::npos) text += ".0";
        return text;
    }
    std::string mant = text.substr(0, e);
    std::string exp = text.substr(e + 1);
    bool neg = false;
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
        neg = exp[0] == '-';
        exp.erase(0, 1);
    }
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mant + "e" + (neg ? "-" : "") + exp;
}

}  // namespace

void put_string(TextSink& sink, std::string_view s) {
    sink.put('"');
    // Escaping passes high bytes through raw, so invalid text is first made valid; otherwise the
    // literal would carry broken UTF-8.
    if (utf8::is_valid(s)) put_escaped_valid(sink, s);
    else put_escaped_valid(sink, utf8::to_valid(s));
    sink.put('"');
}

void put_double(TextSink& sink, double v) {
    // JSON has no NaN or infinity, so these are written as the literal null.
    if (!std::isfinite(v)) return sink.put("null");
    std::string t = fmt::format("{}", v);
    // Only an integral-looking form such as "1" gets ".0". An exponent form stays as fmt writes
    // it, sign included, unlike the reshaping done by shortest.
    if (t.find_first_of(".e") == std::string::npos) t += ".0";
    sink.put(t);
}

void put_float32(TextSink& sink, float v) {
    if (!std::isfinite(v)) return sink.put("null");
    // fmt formats the float at float precision, so 0.1f is written as "0.1" and not as the longer
    // digits of its double widening.
    std::string t = fmt::format("{}", v);
    if (t.find_first_of(".e") == std::string::npos) t += ".0";
    sink.put(t);
}

// Each value writes itself. Binary and discarded values become null, integers are written by
// to_string, and object members follow the json object's own iteration order.
void put_value(TextSink& sink, const json& v) {
    switch (v.type()) {
        case json::value_t::null:
        case json::value_t::discarded: sink.put("null"); break;
        case json::value_t::boolean: sink.put(v.get<bool>() ? "true" : "false"); break;
        case json::value_t::number_integer: sink.put(std::to_string(v.get<int64_t>())); break;
        case json::value_t::number_unsigned: sink.put(std::to_string(v.get<uint64_t>())); break;
        case json::value_t::number_float: put_double(sink, v.get<double>()); break;
        case json::value_t::string: put_string(sink, v.get_ref<const std::string&>()); break;
        case json::value_t::binary: sink.put("null"); break;
        case json::value_t::array: {
            sink.put('[');
            bool first = true;
            for (const auto& x : v) {
                if (!first) sink.put(',');
                first = false;
                put_value(sink, x);
            }
            sink.put(']');
            break;
        }
        case json::value_t::object: {
            sink.put('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) sink.put(',');
                first = false;
                put_string(sink, it.key());
                sink.put(':');
                put_value(sink, it.value());
            }
            sink.put('}');
            break;
        }
    }
}

std::string describe_unexpected(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
        // Floats are shown in reshaped form, so 5.0 gives "floating point `5.0`" where fmt alone
        // would give "5".
        case json::value_t::number_float: return fmt::format("floating point `{}`", shortest(fmt::format("{}", v.get<double>())));
        // Long strings are cut by excerpt before quoting, so a huge input cannot blow up the
        // message.
        case json::value_t::string: return "string " + debug_quote(excerpt(v.get_ref<const std::string&>()));
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        // This default catches binary and discarded values.
        default: return "null";
    }
}

std::string invalid_type(const json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_unexpected(value), expected);
}

// Worked cases: {"summary","full"} gives "`summary` or `full`", and three names give "one of `a`,
// `b`, `c`". The given text is excerpted.
std::string unknown_variant(std::string_view given, const std::vector<const char*>& names) {
    std::string expected;
    if (names.empty()) expected = "there are no variants";
    else if (names.size() == 1) expected = fmt::format("`{}`", names[0]);
    else if (names.size() == 2) expected = fmt::format("`{}` or `{}`", names[0], names[1]);
    else {
        expected = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) expected += fmt::format("{}`{}`", i ? ", " : "", names[i]);
    }
    return fmt::format("unknown variant `{}`, expected {}", excerpt(given), expected);
}

json schema_ref(SchemaContext& ctx, const char* name, json (*make)(SchemaContext&)) {
    if (!ctx.defs.contains(name)) {
        // Because the placeholder goes in before make runs, a recursive lookup of the same name
        // finds it and returns the $ref instead of recursing forever. Each name is built once per
        // context, and later calls only return the reference.
        ctx.defs[name] = nullptr;  // a record that refers to itself stops here
        json def = make(ctx);
        ctx.defs[name] = std::move(def);
    }
    return json{{"$ref", std::string("#/$defs/") + name}};
}

json enum_schema(const char* doc, const std::vector<std::pair<const char*, const char*>>& values) {
    json alts = json::array();
    // Each value becomes its own string-typed const alternative, which lets every value carry a
    // separate description.
    for (const auto& [text, vdoc] : values) alts.push_back({{"const", text}, {"description", vdoc}, {"type", "string"}});
    return json{{"description", doc}, {"oneOf", std::move(alts)}};
}

// ---- TsharkArgs ----

namespace {
json tshark_args_def(SchemaContext&) {
    return json{
        {"anyOf",
         json::array({
             {{"description", "A single string of space-separated arguments (shell-parsed)."}, {"type", "string"}},
             {{"description", "An array of arguments, each passed literally to tshark."},
              {"items", {{"type", "string"}}},
              {"type", "array"}},
         })},
        {"description",
         "Tshark argument specification: either an array of literal arguments (recommended) or a shell-parsed string.\n\n"
         "- **Array format** (recommended): Each element becomes one tshark argument with no shell parsing.\n"
         "  Handles paths with spaces, backslashes, and special characters like embedded double quotes.\n"
         "  Example: `[\"-o\", \"kerberos.decrypt:TRUE\", \"-o\", \"kerberos.file:/path/to/file.keytab\"]`\n"
         "- **String format** (legacy shorthand): Space-separated arguments parsed with shell quoting rules.\n"
         "  Example: `\"-Y dns\"`"},
    };
}

json response_detail_def(SchemaContext&) {
    return enum_schema(
        "Output verbosity shared by the inner-loop MCP tools (`validate_fxt`,\n`analyze_capture`). The lean `Summary` "
        "(default) drops bulky,\ncaller-derivable or static content so the response scales with the number\nof "
        "*problems*, not the size of the input; `Full` restores today's complete\npayload as a reactive drill-down "
        "escape hatch.",
        {{"summary",
          "Default. Lean response. For `validate_fxt`: drops the full\n`message_templates` / `session_types` dumps and "
          "collapses expected\nconflicts to their count. For `analyze_capture`: drops the static\nper-protocol "
          "`gotchas`. Both keep all capture-specific fields and a\n`detail_hint` advertising this flag."},
         {"full",
          "Full payload. For `validate_fxt`: every session type, message template,\nand conflict. For "
          "`analyze_capture`: the per-protocol `gotchas`\n(cheatsheets / FXT-authoring caveats). Set `\"full\"` "
          "reactively — when a\nsummary finding needs detail, or when authoring FXTs from scratch."}});
}
}  // namespace

json Codec<TsharkArgs>::schema(SchemaContext& ctx) { return schema_ref(ctx, "TsharkArgs", &tshark_args_def); }

// A string gives Single. An array gives Array only if every element is a string, and an empty
// array counts. A mixed array or any other type falls through to the error, and v is left
// untouched.
bool Codec<TsharkArgs>::decode(const json& j, TsharkArgs& v, std::string& err) {
    if (j.is_string()) {
        v.kind = TsharkArgs::Kind::Single;
        v.single = j.get_ref<const std::string&>();
        return true;
    }
    if (j.is_array()) {
        std::vector<std::string> items;
        bool all_strings = true;
        for (const auto& x : j) {
            if (!x.is_string()) {
                all_strings = false;
                break;
            }
            items.push_back(x.get_ref<const std::string&>());
        }
        if (all_strings) {
            v.kind = TsharkArgs::Kind::Array;
            v.items = std::move(items);
            return true;
        }
    }
    err = "data did not match any variant of untagged enum TsharkArgs";
    return false;
}

// The encoded form is the one that was decoded: Single gives back its string and Array its list.
json Codec<TsharkArgs>::encode(const TsharkArgs& v) {
    if (v.kind == TsharkArgs::Kind::Single) return v.single;
    return v.items;
}

json Codec<ResponseDetail>::schema(SchemaContext& ctx) { return schema_ref(ctx, "ResponseDetail", &response_detail_def); }

// The bare string "full" is accepted, and so is the map form {"full": null} with exactly one key
// whose value is null. For example {"full": 1} fails with "invalid type: integer `1`, expected
// unit variant".
bool Codec<ResponseDetail>::decode(const json& j, ResponseDetail& v, std::string& err) {
    auto from_text = [&](const std::string& s) {
        // The comma expression assigns the variant and then yields true, so the lambda's return
        // type stays bool.
        if (s == "summary") return v = ResponseDetail::Summary, true;
        if (s == "full") return v = ResponseDetail::Full, true;
        err = unknown_variant(s, {"summary", "full"});
        return false;
    };
    if (j.is_string()) return from_text(j.get_ref<const std::string&>());
    if (j.is_object()) {
        // Setting err and then yielding false in one expression keeps each rejection to one line.
        // A map with zero keys, or with two, is refused here before its key is looked at.
        if (j.size() != 1) return err = invalid_value(j, "map with a single key"), false;
        if (!from_text(j.begin().key())) return false;
        if (!j.begin().value().is_null()) return err = invalid_type(j.begin().value(), "unit variant"), false;
        return true;
    }
    err = invalid_type(j, "string or map");
    return false;
}

}  // namespace trellisan::mcp::codec
