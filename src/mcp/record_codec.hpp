/*
 * A record type is described once, as a table of Field rows built by field<&R::member>. Each row
 * stores function pointers into the Codec specialisation for the member's type, covering schema,
 * JSON decode, JSON encode, text writing and an emptiness test. record_schema, decode_record,
 * encode_record and write_record walk record_of<R>().fields in table order, so that order fixes
 * the key order of written text and the positions the array form expects. Codecs of nested
 * records, enums and the two special types register their schemas in the SchemaContext's defs
 * through schema_ref, and root_schema moves those into $defs. Because write_record only talks to a
 * TextSink, the same pass can produce text with record_text or only measure it with
 * record_text_size.
 */
#pragma once
// The machinery behind the record field tables: one row per field, made from a member
// pointer, gives the field's schema, decoder, encoder and text writer. Only the record
// tables (records_*.cpp), the catalogue and the tests include this.

#include "mcp/catalogue.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace trellisan::mcp::codec {

using json = nlohmann::json;

// Text that is either appended or only counted.
struct TextSink {
    // When out is null the sink only counts bytes, which is how record_text_size measures output
    // without building a string.
    std::string* out = nullptr;
    std::size_t count = 0;
    // count grows on every put whether or not text is stored, so a counting pass and a writing
    // pass over the same record agree on the length.
    void put(std::string_view s) {
        count += s.size();
        if (out) out->append(s);
    }
    void put(char c) {
        ++count;
        if (out) out->push_back(c);
    }
};

// A JSON string literal: `"` `\` escaped, \b \f \n \r \t short, other controls as
// lower-case \u00xx, invalid UTF-8 as U+FFFD.
void put_string(TextSink& sink, std::string_view s);
void put_value(TextSink& sink, const json& value);
// Shortest round-trip forms; integral values get ".0"; non-finite numbers are null.
void put_double(TextSink& sink, double v);
void put_float32(TextSink& sink, float v);

// How the JSON reader describes a value in its messages: `integer `5``, `map`, ...
std::string describe_unexpected(const json& value);
std::string invalid_type(const json& value, std::string_view expected);
std::string invalid_value(const json& value, std::string_view expected);

// One context serves a whole root schema: every definition filed through schema_ref lands in defs,
// and root_schema moves that into $defs.
struct SchemaContext {
    bool output = false;  // output schemas: omitted fields are not required
    json defs = json::object();
};

// These are bits that combine with |. kRequired is zero, so a field counts as required exactly
// when no other bit and no optional type exempts it.
enum Flags : unsigned {
    kRequired = 0,
    kDefault = 1,     // absent key keeps the record's initial value; schema shows it
    kOmitAbsent = 2,  // writer leaves an absent optional out
    kOmitEmpty = 4,   // writer leaves an empty list (or text) out
    kDlt = 8,         // link-type number: the fixed 0..65535 schema
};

template <class R>
struct Field {
    const char* name;
    const char* doc;
    unsigned flags;
    bool optional_type;
    bool show_default;
    json (*schema)(SchemaContext&);
    bool (*decode)(const json&, R&, std::string&);
    json (*encode)(const R&);
    void (*write)(const R&, TextSink&);
    bool (*empty)(const R&);

    // Both omit flags use the same per-type emptiness test. For example, an optional is empty when
    // it holds no value, a list when it has no items and a string when it is "". An empty field is
    // dropped only if one of the two flags is set.
    bool omitted(const R& r) const { return (flags & (kOmitAbsent | kOmitEmpty)) && empty(r); }
};

template <class R>
struct Record {
    const char* schema_name;
    const char* doc;
    std::vector<Field<R>> fields;
};

// One per record type, defined beside its table.
template <class R>
const Record<R>& record_of();

// A type becomes a record through the macro below: it is marked here and gets a record_of
// declaration, and the record Codec further down is enabled only for marked types.
template <class R>
struct is_record : std::false_type {};

#define TRELLISAN_MCP_RECORD(T)         \
    template <>                         \
    struct is_record<T> : std::true_type {}; \
    template <>                         \
    const Record<T>& record_of<T>();

TRELLISAN_MCP_RECORD(FxtValidationIssue)
TRELLISAN_MCP_RECORD(CaptureLink)
TRELLISAN_MCP_RECORD(ExploreParams)
TRELLISAN_MCP_RECORD(ExploreResult)
TRELLISAN_MCP_RECORD(ExtractSessionsParams)
TRELLISAN_MCP_RECORD(SessionSummaryEntry)
TRELLISAN_MCP_RECORD(ExtractSessionsResult)
TRELLISAN_MCP_RECORD(ValidateFxtParams)
TRELLISAN_MCP_RECORD(SessionTypeInfo)
TRELLISAN_MCP_RECORD(MessageTemplateInfo)
TRELLISAN_MCP_RECORD(MissingFieldInfo)
TRELLISAN_MCP_RECORD(ConflictingTemplate)
TRELLISAN_MCP_RECORD(TemplateConflict)
TRELLISAN_MCP_RECORD(ValidateFxtResult)
TRELLISAN_MCP_RECORD(AnalyzeCaptureParams)
TRELLISAN_MCP_RECORD(OpcodeRegex)
TRELLISAN_MCP_RECORD(NonIpAddressing)
TRELLISAN_MCP_RECORD(EntityHint)
TRELLISAN_MCP_RECORD(SessionRecommendation)
TRELLISAN_MCP_RECORD(ProtocolInfo)
TRELLISAN_MCP_RECORD(TemplateMatch)
TRELLISAN_MCP_RECORD(NextStepSuggestion)
TRELLISAN_MCP_RECORD(SessionKeyRecommendation)
TRELLISAN_MCP_RECORD(AxisRecommendation)
TRELLISAN_MCP_RECORD(CipherVerification)
TRELLISAN_MCP_RECORD(AnalyzeCaptureResult)
TRELLISAN_MCP_RECORD(PdcpUeKey)
TRELLISAN_MCP_RECORD(MaterializeConfigParams)
TRELLISAN_MCP_RECORD(FxtValidationEntry)
TRELLISAN_MCP_RECORD(MaterializeConfigResult)
TRELLISAN_MCP_RECORD(ConvertParams)
TRELLISAN_MCP_RECORD(ConvertResult)
TRELLISAN_MCP_RECORD(ExtractFieldsParams)
TRELLISAN_MCP_RECORD(FieldInfo)
TRELLISAN_MCP_RECORD(ProtocolFields)
TRELLISAN_MCP_RECORD(ExtractFieldsResult)
TRELLISAN_MCP_RECORD(QueryFieldsParams)
TRELLISAN_MCP_RECORD(QueryFieldsResult)
TRELLISAN_MCP_RECORD(ExtractEndpointsParams)
TRELLISAN_MCP_RECORD(ExtractEndpointsResult)
TRELLISAN_MCP_RECORD(ApplyRemarksParams)
TRELLISAN_MCP_RECORD(ApplyRemarksResult)
TRELLISAN_MCP_RECORD(CleanParams)
TRELLISAN_MCP_RECORD(CleanResult)
#undef TRELLISAN_MCP_RECORD

// ---- value codecs ----

template <class T, class = void>
struct Codec;

// These defaults mean a field is required unless kDefault or an optional type exempts it, and that
// a kDefault field shows its default in the schema.
struct CodecBase {
    static constexpr bool optional = false;
    static constexpr bool show_default = true;
};

template <>
struct Codec<std::string> : CodecBase {
    static json schema(SchemaContext&) { return {{"type", "string"}}; }
    static bool decode(const json& j, std::string& v, std::string& err) {
        if (!j.is_string()) return err = invalid_type(j, "a string"), false;
        v = j.get_ref<const std::string&>();
        return true;
    }
    static json encode(const std::string& v) { return v; }
    static void write(const std::string& v, TextSink& s) { put_string(s, v); }
    static bool is_empty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<bool> : CodecBase {
    static json schema(SchemaContext&) { return {{"type", "boolean"}}; }
    static bool decode(const json& j, bool& v, std::string& err) {
        if (!j.is_boolean()) return err = invalid_type(j, "a boolean"), false;
        v = j.get<bool>();
        return true;
    }
    static json encode(bool v) { return v; }
    static void write(bool v, TextSink& s) { s.put(v ? "true" : "false"); }
    static bool is_empty(bool) { return false; }
};

// Integer fields: the name the reader uses in "expected ..." and the schema's format.
template <class T>
struct IntNames;
template <> struct IntNames<uint8_t> { static constexpr const char* name = "u8"; static constexpr const char* format = "uint8"; };
template <> struct IntNames<uint16_t> { static constexpr const char* name = "u16"; static constexpr const char* format = "uint16"; };
template <> struct IntNames<uint32_t> { static constexpr const char* name = "u32"; static constexpr const char* format = "uint32"; };
template <> struct IntNames<unsigned long> { static constexpr const char* name = "usize"; static constexpr const char* format = "uint"; };
template <> struct IntNames<int32_t> { static constexpr const char* name = "i32"; static constexpr const char* format = "int32"; };
template <> struct IntNames<unsigned long long> { static constexpr const char* name = "u64"; static constexpr const char* format = "uint64"; };
// std::size_t (unsigned long) is the platform-width "uint"; 64-bit counts are held as
// unsigned long long so that the two stay distinct types.

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> : CodecBase {
    // Unsigned types get a minimum of 0. Only types narrower than four bytes also get a maximum,
    // so u8 shows 255 and u16 shows 65535, while u32 and wider types state their bound only
    // through format.
    static json schema(SchemaContext&) {
        json s = {{"format", IntNames<T>::format}, {"type", "integer"}};
        if constexpr (std::is_unsigned_v<T>) s["minimum"] = 0;
        if constexpr (std::is_unsigned_v<T> && sizeof(T) < 4) s["maximum"] = std::numeric_limits<T>::max();
        return s;
    }
    // nlohmann keeps non-negative parsed numbers as unsigned and negative ones as integer, so both
    // branches are needed. For example, 300 into a u8 gives "invalid value: integer `300`,
    // expected u8", and 5.0 is neither kind, so it gets "invalid type: floating point `5.0`,
    // expected u8".
    static bool decode(const json& j, T& v, std::string& err) {
        if (j.is_number_unsigned()) {
            const auto u = j.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                return err = invalid_value(j, IntNames<T>::name), false;
            v = static_cast<T>(u);
            return true;
        }
        if (j.is_number_integer()) {
            const auto i = j.get<int64_t>();
            // The i > 0 guard keeps a negative value out of the unsigned comparison, where it
            // would wrap around to a huge number.
            if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                (i > 0 && static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
                return err = invalid_value(j, IntNames<T>::name), false;
            v = static_cast<T>(i);
            return true;
        }
        return err = invalid_type(j, IntNames<T>::name), false;
    }
    static json encode(T v) { return v; }
    static void write(T v, TextSink& s) { s.put(std::to_string(v)); }
    static bool is_empty(T) { return false; }
};

template <>
struct Codec<float> : CodecBase {
    static json schema(SchemaContext&) { return {{"format", "float"}, {"type", "number"}}; }
    static bool decode(const json& j, float& v, std::string& err) {
        // Any JSON number is accepted, integers included, and get<float> narrows it to float
        // precision.
        if (!j.is_number()) return err = invalid_type(j, "f32"), false;
        v = j.get<float>();
        return true;
    }
    // The value is widened to double so that the json holds an ordinary floating-point number.
    static json encode(float v) { return static_cast<double>(v); }
    static void write(float v, TextSink& s) { put_float32(s, v); }
    static bool is_empty(float) { return false; }
};

template <>
struct Codec<json> : CodecBase {
    // The empty schema places no constraint, so any JSON is accepted and kept as it is. Only null
    // counts as empty.
    static json schema(SchemaContext&) { return json::object(); }
    static bool decode(const json& j, json& v, std::string&) { return v = j, true; }
    static json encode(const json& v) { return v; }
    static void write(const json& v, TextSink& s) { put_value(s, v); }
    static bool is_empty(const json& v) { return v.is_null(); }
};

template <class T>
struct Codec<std::optional<T>> : CodecBase {
    static constexpr bool optional = true;
    // Composite schemas cannot simply gain "null" in a type list, so they are wrapped in anyOf
    // with a null alternative. Plain ones get a type array instead: {"type":"string"} becomes
    // {"type":["string","null"]}, and a type list that already names null is left alone.
    static json schema(SchemaContext& ctx) {
        json inner = Codec<T>::schema(ctx);
        if (inner.contains("$ref") || inner.contains("anyOf") || inner.contains("oneOf") ||
            inner.contains("allOf") || inner.contains("if"))
            return json{{"anyOf", json::array({inner, json{{"type", "null"}}})}};
        auto& t = inner["type"];
        if (t.is_string()) {
            t = json::array({t, "null"});
        } else if (t.is_array()) {
            bool has_null = false;
            for (const auto& x : t) has_null = has_null || x == "null";
            if (!has_null) t.push_back("null");
        }
        return inner;
    }
    // Null clears the value. Other input is decoded into a temporary first, so a failed decode
    // leaves v unchanged.
    static bool decode(const json& j, std::optional<T>& v, std::string& err) {
        if (j.is_null()) return v.reset(), true;
        T inner{};
        if (!Codec<T>::decode(j, inner, err)) return false;
        v = std::move(inner);
        return true;
    }
    static json encode(const std::optional<T>& v) { return v ? Codec<T>::encode(*v) : json(nullptr); }
    static void write(const std::optional<T>& v, TextSink& s) {
        // A missing value is written as the literal null; whether the key appears at all is
        // decided by the record's omit flags.
        if (v) Codec<T>::write(*v, s);
        else s.put("null");
    }
    static bool is_empty(const std::optional<T>& v) { return !v.has_value(); }
};

template <class T>
struct Codec<std::vector<T>> : CodecBase {
    static json schema(SchemaContext& ctx) { return {{"items", Codec<T>::schema(ctx)}, {"type", "array"}}; }
    // v is cleared up front, and the first failing item returns its own error. In that case v
    // keeps the items decoded before it.
    static bool decode(const json& j, std::vector<T>& v, std::string& err) {
        if (!j.is_array()) return err = invalid_type(j, "a sequence"), false;
        v.clear();
        v.reserve(j.size());
        for (const auto& item : j) {
            T x{};
            if (!Codec<T>::decode(item, x, err)) return false;
            v.push_back(std::move(x));
        }
        return true;
    }
    static json encode(const std::vector<T>& v) {
        json a = json::array();
        for (const auto& x : v) a.push_back(Codec<T>::encode(x));
        return a;
    }
    static void write(const std::vector<T>& v, TextSink& s) {
        s.put('[');
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) s.put(',');
            Codec<T>::write(v[i], s);
        }
        s.put(']');
    }
    static bool is_empty(const std::vector<T>& v) { return v.empty(); }
};

// The description of a "tshark_args" parameter, shared by the tools that take one;
// validate_fxt's adds that the arguments only matter with a capture.
#define TRELLISAN_TSHARK_ARGS_DOC_HEAD                                                                               \
    "Additional command-line arguments passed directly to tshark.\n"                                                 \
    "Supports array (recommended, each element = one arg, no parsing) or string (legacy shorthand, shell-parsed).\n" \
    "Array format preserves special characters like double quotes.\n"
#define TRELLISAN_TSHARK_ARGS_DOC_EXAMPLES                                                                            \
    "Examples:\n"                                                                                                   \
    "- Kerberos decryption: [\"-o\", \"kerberos.decrypt:TRUE\", \"-o\", \"kerberos.file:/path/to/file.keytab\"]\n"    \
    "- TLS key log: [\"-o\", \"tls.keylog_file:/path/to/sslkeys.log\"]\n"                                            \
    "- Display filter: [\"-Y\", \"dns\"]\n"                                                                           \
    "- Multiple options: [\"-o\", \"kerberos.decrypt:TRUE\", \"-o\", \"kerberos.file:/path/to/keytab\", \"-o\", "          \
    "\"tcp.desegment_tcp_streams:TRUE\"]\n"                                                                             \
    "- Array with embedded quotes: [\"-o\", \"uat:rsa_keys:\\\"cert.key\\\",\\\"\\\"\"]"
// The shared head and examples are joined at compile time. The pcap variant adds its one line
// between them, and the macros are removed right after.
inline constexpr const char kTsharkArgsDoc[] = TRELLISAN_TSHARK_ARGS_DOC_HEAD TRELLISAN_TSHARK_ARGS_DOC_EXAMPLES;
inline constexpr const char kTsharkArgsPcapDoc[] = TRELLISAN_TSHARK_ARGS_DOC_HEAD
    "Only used when pcap_file is provided for PCAP validation.\n" TRELLISAN_TSHARK_ARGS_DOC_EXAMPLES;
#undef TRELLISAN_TSHARK_ARGS_DOC_HEAD
#undef TRELLISAN_TSHARK_ARGS_DOC_EXAMPLES

template <>
struct Codec<TsharkArgs> : CodecBase {
    static json schema(SchemaContext& ctx);
    static bool decode(const json& j, TsharkArgs& v, std::string& err);
    static json encode(const TsharkArgs& v);
    // Text goes through encode and put_value, so the written text always has the same shape as the
    // JSON encoding.
    static void write(const TsharkArgs& v, TextSink& s) { put_value(s, encode(v)); }
    static bool is_empty(const TsharkArgs&) { return false; }
};

template <>
struct Codec<ResponseDetail> : CodecBase {
    // With show_default false, a kDefault field of this type gets no "default" entry in its
    // schema.
    static constexpr bool show_default = false;
    static json schema(SchemaContext& ctx);
    static bool decode(const json& j, ResponseDetail& v, std::string& err);
    static json encode(ResponseDetail v) { return v == ResponseDetail::Full ? "full" : "summary"; }
    static void write(ResponseDetail v, TextSink& s) { put_value(s, encode(v)); }
    static bool is_empty(ResponseDetail) { return false; }
};

// A string enumeration whose values carry documentation texts.
template <class E>
struct EnumTable {
    const char* schema_name;
    const char* doc;
    struct Value {
        E value;
        const char* text;
        const char* doc;
    };
    std::vector<Value> values;
};
template <class E>
const EnumTable<E>& enum_of();
template <>
const EnumTable<NullDecipherDecision>& enum_of<NullDecipherDecision>();
template <>
const EnumTable<GitignoreAction>& enum_of<GitignoreAction>();

json enum_schema(const char* doc, const std::vector<std::pair<const char*, const char*>>& values);
std::string unknown_variant(std::string_view given, const std::vector<const char*>& names);
json schema_ref(SchemaContext& ctx, const char* name, json (*make)(SchemaContext&));

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E> && !std::is_same_v<E, ResponseDetail>>> : CodecBase {
    static json make(SchemaContext&) {
        std::vector<std::pair<const char*, const char*>> vals;
        for (const auto& v : enum_of<E>().values) vals.emplace_back(v.text, v.doc);
        return enum_schema(enum_of<E>().doc, vals);
    }
    static json schema(SchemaContext& ctx) { return schema_ref(ctx, enum_of<E>().schema_name, &make); }
    // A value missing from the table yields an empty string, which is then encoded and written as
    // "".
    static const char* text(E e) {
        for (const auto& v : enum_of<E>().values)
            if (v.value == e) return v.text;
        return "";
    }
    // Only strings are accepted, and they are matched exactly against the table texts. The names
    // are gathered first so that an unknown text can be answered with the full list.
    static bool decode(const json& j, E& e, std::string& err) {
        std::vector<const char*> names;
        for (const auto& v : enum_of<E>().values) names.push_back(v.text);
        if (!j.is_string()) return err = invalid_type(j, "string or map"), false;
        for (const auto& v : enum_of<E>().values)
            if (j.get_ref<const std::string&>() == v.text) return e = v.value, true;
        return err = unknown_variant(j.get_ref<const std::string&>(), names), false;
    }
    static json encode(E e) { return text(e); }
    static void write(E e, TextSink& s) { put_string(s, text(e)); }
    static bool is_empty(E) { return false; }
};

// ---- records ----

template <class R>
json record_schema(SchemaContext& ctx) {
    // initial is a default-constructed R, and it supplies the values shown as defaults. A kDlt
    // field ignores its codec's schema. A default is shown only with kDefault, a codec that allows
    // it, and an initial value that would not be omitted.
    const auto& rec = record_of<R>();
    static const R initial{};
    json props = json::object();
    json required = json::array();
    for (const auto& f : rec.fields) {
        json p = (f.flags & kDlt) ? json{{"maximum", 65535}, {"minimum", 0}, {"type", "integer"}} : f.schema(ctx);
        if (f.doc && *f.doc) p["description"] = f.doc;
        if ((f.flags & kDefault) && f.show_default && !f.omitted(initial)) p["default"] = f.encode(initial);
        props[f.name] = std::move(p);
        // A field may be absent if it has an optional type or kDefault. In an output schema, a
        // field with an omit flag may also be absent, because the writer can leave it out. For
        // example, a kOmitEmpty list is required in an input schema but not in an output one.
        const bool may_lack = f.optional_type || (f.flags & kDefault) ||
                              (ctx.output && (f.flags & (kOmitAbsent | kOmitEmpty)));
        if (!may_lack) required.push_back(f.name);
    }
    json s = {{"properties", std::move(props)}, {"type", "object"}};
    if (!required.empty()) s["required"] = std::move(required);
    if (rec.doc && *rec.doc) s["description"] = rec.doc;
    return s;
}

template <class R>
bool decode_record(const json& j, R& r, std::string& err) {
    const auto& rec = record_of<R>();
    const std::size_t n = rec.fields.size();
    if (j.is_object()) {
        std::vector<bool> seen(n, false);
        for (auto it = j.begin(); it != j.end(); ++it) {
            for (std::size_t i = 0; i < n; ++i) {
                if (it.key() != rec.fields[i].name) continue;
                if (!rec.fields[i].decode(it.value(), r, err)) return false;
                seen[i] = true;
                break;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            const auto& f = rec.fields[i];
            if (!seen[i] && !(f.flags & kDefault) && !f.optional_type) {
                err = std::string("missing field `") + f.name + "`";
                return false;
            }
        }
        return true;
    }
    const std::string expecting = std::string("struct ") + rec.schema_name;
    // Array form: element i decodes field i in table order. For a three-field record whose third
    // field alone has kDefault, [x] gives "invalid length 1, expected struct Name with 3
    // elements".
    if (j.is_array()) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto& f = rec.fields[i];
            if (i < j.size()) {
                if (!f.decode(j[i], r, err)) return false;
            } else if (!(f.flags & kDefault) && !f.optional_type) {
                err = "invalid length " + std::to_string(i) + ", expected " + expecting + " with " +
                      std::to_string(n) + (n == 1 ? " element" : " elements");
                return false;
            }
        }
        // Extra elements are reported only after every field has been decoded, so r may already
        // have been changed when this fails.
        if (j.size() > n) {
            err = "invalid length " + std::to_string(j.size()) + ", expected fewer elements in array";
            return false;
        }
        return true;
    }
    err = invalid_type(j, expecting);
    return false;
}

template <class R>
json encode_record(const R& r) {
    json o = json::object();
    for (const auto& f : record_of<R>().fields)
        if (!f.omitted(r)) o[f.name] = f.encode(r);
    return o;
}

template <class R>
void write_record(const R& r, TextSink& s) {
    s.put('{');
    bool first = true;
    for (const auto& f : record_of<R>().fields) {
        if (f.omitted(r)) continue;
        if (!first) s.put(',');
        first = false;
        put_string(s, f.name);
        s.put(':');
        f.write(r, s);
    }
    s.put('}');
}

template <class R>
struct Codec<R, std::enable_if_t<is_record<R>::value>> : CodecBase {
    static json schema(SchemaContext& ctx) { return schema_ref(ctx, record_of<R>().schema_name, &record_schema<R>); }
    static bool decode(const json& j, R& r, std::string& err) { return decode_record(j, r, err); }
    static json encode(const R& r) { return encode_record(r); }
    static void write(const R& r, TextSink& s) { write_record(r, s); }
    static bool is_empty(const R&) { return false; }
};

// ---- the row builder ----

template <auto M>
struct member_of;
// The member pointer's type is split into its record and member types, which field needs in order
// to pick R and the Codec.
template <class R, class T, T R::*M>
struct member_of<M> {
    using record = R;
    using type = T;
};

// The lambdas capture nothing, so they convert to plain function pointers. Each one still reaches
// its own member because M is a template argument. A call looks like field<&R::member>("name",
// "doc", kDefault).
template <auto M>
Field<typename member_of<M>::record> field(const char* name, const char* doc, unsigned flags = kRequired) {
    using R = typename member_of<M>::record;
    using C = Codec<typename member_of<M>::type>;
    return Field<R>{
        name,
        doc,
        flags,
        C::optional,
        C::show_default,
        &C::schema,
        [](const json& j, R& r, std::string& err) { return C::decode(j, r.*M, err); },
        [](const R& r) { return C::encode(r.*M); },
        [](const R& r, TextSink& s) { C::write(r.*M, s); },
        [](const R& r) { return C::is_empty(r.*M); },
    };
}

// The root schema of a parameter or result record.
template <class R>
json root_schema(bool output) {
    // Definitions gathered while the record schema is built end up at the root. $defs is added
    // only when at least one named definition was used.
    SchemaContext ctx;
    ctx.output = output;
    json s = record_schema<R>(ctx);
    s["title"] = record_of<R>().schema_name;
    s["$schema"] = "https://json-schema.org/draft/2020-12/schema";
    if (!ctx.defs.empty()) s["$defs"] = std::move(ctx.defs);
    return s;
}

template <class R>
std::string record_text(const R& r) {
    // The sink appends to out as it writes, so the string holds the whole record text when
    // write_record returns.
    std::string out;
    TextSink s{&out};
    write_record(r, s);
    return out;
}

template <class R>
std::size_t record_text_size(const R& r) {
    // A default sink has no string, so this pass only counts. It gives the same length as
    // record_text without allocating the text.
    TextSink s;
    write_record(r, s);
    return s.count;
}

}  // namespace trellisan::mcp::codec
