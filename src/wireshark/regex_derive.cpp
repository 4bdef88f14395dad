/*
 * Sorts a Wireshark display string into one of the PatternType shapes. For that shape it produces
 * a regex whose first group pulls out the value, the extracted clean text, and a "param" regex and
 * text that keep the label. classify_display_value tries the shape checks in a fixed order and
 * falls back to PassThrough. The derive functions walk a BlueprintNode tree in each node's
 * child_order and classify each example string of a node. Every resulting string is interned into
 * one shared StringTable, so examples refer to strings by id.
 */
#include "wireshark/regex_derive.hpp"

#include "common/utf8.hpp"

#include <algorithm>
#include <optional>

namespace trellisan {

namespace {

constexpr size_t npos = std::string_view::npos;

// Bits, " = ", then a label and a colon; the group takes what follows the colon.
constexpr std::string_view kBitFieldLabelled = R"(^[.01 ]+ = [^:]+:\s*(.+)$)";
constexpr std::string_view kBitField = R"(^[.01 ]+ = (.+)$)";
constexpr std::string_view kBracketLabelled = R"(^[^:]+:\s*([^\[]+)\s*\[.*\]$)";
// The Param variants put the label inside the group, so the replacement keeps "label: value"
// without the bracket note or the code.
constexpr std::string_view kBracketLabelledParam = R"(^([^:]+:\s*[^\[]+)\s*\[.*\]$)";
constexpr std::string_view kBracket = R"(^([^\[]+)\s*\[.*\]$)";
constexpr std::string_view kLabelHex = R"(^[^:]+:\s*([^(]+)\s*\(0x[0-9a-fA-F]+\)$)";
constexpr std::string_view kLabelHexParam = R"(^([^:]+:\s*[^(]+)\s*\(0x[0-9a-fA-F]+\)$)";
constexpr std::string_view kLabelDecimal = R"(^[^:]+:\s*([^(]+)\s*\(\d+\)$)";
constexpr std::string_view kLabelDecimalParam = R"(^([^:]+:\s*[^(]+)\s*\(\d+\)$)";
constexpr std::string_view kParenDecimal = R"(^([^(]+)\s*\(\d+\)$)";
// The name may hold parentheses of its own and text may follow the code: the group takes
// the shortest text before the last "(0x..)", so it matches every value sent here.
constexpr std::string_view kParenHex = R"(^([\s\S]*?)\s*\(0x[0-9a-fA-F]+\)[^)]*$)";
constexpr std::string_view kLabelSimple = R"(^[^:]+:\s*(.+)$)";
// Every non-empty regex is paired with this replacement, which is its first group.
constexpr std::string_view kGroup = "$1";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool all_of(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }
bool contains(std::string_view s, std::string_view what) { return s.find(what) != npos; }
std::string trimmed(std::string_view s) { return std::string(utf8::trim(s)); }

// An empty match regex gets an empty replacement. So PassThrough, and the missing param regex of
// LabelValueSimple, carry no "$1".
ValuePattern make(PatternType type, std::string_view match, std::string_view param_match, std::string clean,
                  std::string param_clean) {
    ValuePattern p;
    p.pattern_type = type;
    p.regex_match = match;
    p.regex_replace = match.empty() ? std::string() : std::string(kGroup);
    p.param_regex_match = param_match;
    p.param_regex_replace = param_match.empty() ? std::string() : std::string(kGroup);
    p.clean = std::move(clean);
    p.param_clean = std::move(param_clean);
    return p;
}

// The last ")" of v when it lies after `after`.
size_t closing_after(std::string_view v, size_t after) {
    size_t q = v.rfind(')');
    return (q != npos && q > after) ? q : npos;
}

// Example ".... ..01 = Type: Data": the prefix ".... ..01 " passes, the description is "Type:
// Data", clean is "Data" and param_clean is "Type: Data". Text after a second " = " is cut from
// the description.
std::optional<ValuePattern> bit_field(std::string_view v) {
    size_t sep = v.find(" = ");
    if (sep == npos) return std::nullopt;
    std::string_view prefix = v.substr(0, v.find('='));
    if (prefix.empty() || !all_of(prefix, [](char c) { return c == '.' || c == '0' || c == '1' || c == ' '; }))
        return std::nullopt;
    std::string_view rest = v.substr(sep + 3);
    std::string description = trimmed(rest.substr(0, rest.find(" = ")));
    size_t colon = description.find(':');
    bool labelled = colon != npos;
    std::string clean = labelled ? trimmed(std::string_view(description).substr(colon + 1)) : description;
    return make(PatternType::BitField, labelled ? kBitFieldLabelled : kBitField, kBitField, std::move(clean),
                description);
}

// Needs a "[" and a "]", plus a note from the first "[" on that mentions bit, length, decimal or
// pad. For example, "Payload: 01 02 [length 2]" gives clean "01 02" and param_clean "Payload: 01
// 02". Without a label, kBracket serves both regexes and the text before the bracket serves both
// texts.
std::optional<ValuePattern> bracketed(std::string_view v) {
    size_t open = v.find('[');
    if (open == npos || !contains(v, "]")) return std::nullopt;
    std::string_view note = v.substr(open);
    if (!contains(note, "bit") && !contains(note, "length") && !contains(note, "decimal") && !contains(note, "pad"))
        return std::nullopt;
    std::string before = trimmed(v.substr(0, open));
    size_t colon = before.find(':');
    if (colon != npos)
        return make(PatternType::BinaryWithMetadata, kBracketLabelled, kBracketLabelledParam,
                    trimmed(std::string_view(before).substr(colon + 1)), before);
    return make(PatternType::BinaryWithMetadata, kBracket, kBracket, before, before);
}

// The code starts at the last " (0x" and must be hex up to the last ")". For example, "Message
// type: Registration request (0x41)" gives clean "Registration request" and param_clean "Message
// type: Registration request".
std::optional<ValuePattern> label_hex(std::string_view v) {
    if (!contains(v, "(0x")) return std::nullopt;
    size_t p = v.rfind(" (0x");
    if (p == npos) return std::nullopt;
    size_t q = closing_after(v, p);
    if (q == npos || !all_of(v.substr(p + 4, q - (p + 4)), is_hex)) return std::nullopt;
    size_t colon = v.find(':');
    // colon >= p also rejects a missing colon, since npos compares greater than any position.
    if (colon >= p) return std::nullopt;
    return make(PatternType::LabelValueHex, kLabelHex, kLabelHexParam, trimmed(v.substr(colon + 1, p - colon - 1)),
                trimmed(v.substr(0, p)));
}

// The same shape with a decimal code: "Cause: Illegal UE (3)" gives clean "Illegal UE" and
// param_clean "Cause: Illegal UE".
std::optional<ValuePattern> label_decimal(std::string_view v) {
    size_t p = v.rfind(" (");
    if (p == npos) return std::nullopt;
    size_t q = closing_after(v, p + 2);
    if (q == npos || !all_of(v.substr(p + 2, q - (p + 2)), is_digit)) return std::nullopt;
    size_t colon = v.find(':');
    if (colon >= p) return std::nullopt;
    return make(PatternType::LabelValueDecimal, kLabelDecimal, kLabelDecimalParam,
                trimmed(v.substr(colon + 1, p - colon - 1)), trimmed(v.substr(0, p)));
}

// Reached only for strings without a colon. The code after the last " (" must be all digits, or
// "0x" with at least one hex digit. "Registration request (0x41)" thus yields ValueParenCode with
// "Registration request" as both texts.
std::optional<ValuePattern> paren_code(std::string_view v) {
    size_t p = v.rfind(" (");
    if (p == npos) return std::nullopt;
    size_t q = closing_after(v, p + 2);
    if (q == npos) return std::nullopt;
    std::string_view code = v.substr(p + 2, q - (p + 2));
    bool decimal = all_of(code, is_digit);
    bool hex = code.size() >= 3 && code.substr(0, 2) == "0x" && all_of(code.substr(2), is_hex);
    if (!decimal && !hex) return std::nullopt;
    std::string name = trimmed(v.substr(0, p));
    std::string_view pattern = decimal ? kParenDecimal : kParenHex;
    return make(PatternType::ValueParenCode, pattern, pattern, name, name);
}

// A string ending in a parenthesized decimal or 0x code is refused here, so it falls to
// PassThrough instead of being split on its colon. A string ending in ")" with no " (" is refused
// as well.
std::optional<ValuePattern> label_simple(std::string_view v) {
    if (!v.empty() && v.back() == ')') {
        size_t p = v.rfind(" (");
        if (p == npos) return std::nullopt;
        std::string_view code = v.substr(p + 2, v.size() - 1 - (p + 2));
        if (!code.empty() && all_of(code, is_digit)) return std::nullopt;
        if (code.size() >= 2 && code.substr(0, 2) == "0x") return std::nullopt;
    }
    // Callers reach this only with a colon present, so find never returns npos. A value shorter
    // than two characters, as in "Flag: 1", is refused.
    std::string value = trimmed(v.substr(v.find(':') + 1));
    if (value.size() < 2) return std::nullopt;
    return make(PatternType::LabelValueSimple, kLabelSimple, {}, std::move(value), std::string(v));
}

using Index = std::unordered_map<std::string_view, const std::vector<std::string>*>;

// The index holds views of the map's keys and pointers to its vectors, so it is valid only while
// fields lives. Each public entry builds it per call, which keeps it within that lifetime.
Index index_fields(const FieldMap& fields) {
    Index index;
    index.reserve(fields.size());
    for (const auto& [name, examples] : fields) index.emplace(name, &examples);
    return index;
}

DerivedNode derive_node(const BlueprintNode& node, const Index& fields, StringTable& table);

// Children follow child_order, and a name that is missing from children or mapped to null is
// skipped.
std::vector<DerivedNode> derive_children(const BlueprintNode& node, const Index& fields, StringTable& table) {
    std::vector<DerivedNode> out;
    out.reserve(node.child_order.size());
    for (const auto& name : node.child_order) {
        auto it = node.children.find(name);
        if (it == node.children.end() || !it->second) continue;
        out.push_back(derive_node(*it->second, fields, table));
    }
    return out;
}

// Each string goes through the table, so equal texts across all examples share one id.
DerivedExample derive_example(const std::string& name, const std::string& raw, StringTable& table) {
    ValuePattern p = classify_display_value(raw);
    DerivedExample e{};
    e.field = intern_string(table, name);
    e.raw = intern_string(table, raw);
    e.regex_match = intern_string(table, p.regex_match);
    e.regex_replace = intern_string(table, p.regex_replace);
    e.clean = intern_string(table, p.clean);
    e.pattern_type = intern_string(table, pattern_type_name(p.pattern_type));
    e.param_regex_match = intern_string(table, p.param_regex_match);
    e.param_regex_replace = intern_string(table, p.param_regex_replace);
    e.param_clean = intern_string(table, p.param_clean);
    return e;
}

// Values listed under the node's name in fields replace the blueprint's own shownames as examples.
// The children are derived after the node's own examples.
DerivedNode derive_node(const BlueprintNode& node, const Index& fields, StringTable& table) {
    DerivedNode out;
    out.name_id = intern_string(table, node.name);
    if (auto it = fields.find(node.name); it != fields.end()) {
        for (const auto& value : *it->second) out.examples.push_back(derive_example(node.name, value, table));
    } else {
        for (const auto& [shape, showname] : node.shownames)
            out.examples.push_back(derive_example(node.name, showname, table));
    }
    out.children = derive_children(node, fields, table);
    return out;
}

}  // namespace

// Ids are positions in strings: interning "a", "b", "a" yields 0, 1, 0.
StringId intern_string(StringTable& table, std::string_view text) {
    if (auto it = table.index.find(text); it != table.index.end()) return it->second;
    auto id = static_cast<StringId>(table.strings.size());
    table.strings.emplace_back(text);
    table.index.emplace(std::string(text), id);
    return id;
}

std::string_view pattern_type_name(PatternType type) {
    switch (type) {
        case PatternType::BitField: return "BitField";
        case PatternType::BinaryWithMetadata: return "BinaryWithMetadata";
        case PatternType::LabelValueHex: return "LabelValueHex";
        case PatternType::LabelValueDecimal: return "LabelValueDecimal";
        case PatternType::LabelValueSimple: return "LabelValueSimple";
        case PatternType::ValueParenCode: return "ValueParenCode";
        case PatternType::PassThrough: break;
    }
    return "PassThrough";
}

// Order matters here. Bit fields and bracket notes win over the colon tests, and a string with a
// colon tries hex, then decimal codes, before label_simple. paren_code is tried only when there is
// no colon.
ValuePattern classify_display_value(std::string_view value) {
    std::string_view v = utf8::trim(value);
    if (v.empty()) return make(PatternType::PassThrough, {}, {}, {}, {});
    if (auto p = bit_field(v)) return std::move(*p);
    if (auto p = bracketed(v)) return std::move(*p);
    bool has_colon = contains(v, ":");
    if (has_colon) {
        if (auto p = label_hex(v)) return std::move(*p);
        if (auto p = label_decimal(v)) return std::move(*p);
    } else if (auto p = paren_code(v)) {
        return std::move(*p);
    }
    if (has_colon) {
        if (auto p = label_simple(v)) return std::move(*p);
    }
    // The fallback keeps the trimmed text as both clean values, with no regexes.
    return make(PatternType::PassThrough, {}, {}, std::string(v), std::string(v));
}

DerivedNode derive_opcode_regexes(const BlueprintNode& node, const FieldMap& fields, StringTable& table) {
    return derive_node(node, index_fields(fields), table);
}

std::vector<DerivedNode> derive_regexes_for_children(const BlueprintNode& node, const FieldMap& fields,
                                                     StringTable& table) {
    return derive_children(node, index_fields(fields), table);
}

// The root's own examples are not derived; only the subtrees of its children are.
std::vector<DerivedNode> derive_regexes_for_tree(const BlueprintNode& root, const FieldMap& fields,
                                                 StringTable& table) {
    return derive_regexes_for_children(root, fields, table);
}

}  // namespace trellisan
