#pragma once
// Ready-made opcode and parameter patterns for the Field Navigator: each example display
// text of the field tree is classified by its shape (bit field, bracketed note, labelled
// value with a code, ...) and gets fixed match/replace texts plus the text each extracts.
// No regular expression runs here; the cleaned texts are cut out directly.

#include "wireshark/field_tree.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace trellisan {

using StringId = uint32_t;

// Interned texts: an id is the position in `strings`, handed out in first-seen order.
struct StringTable {
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::vector<std::string> strings;
    std::unordered_map<std::string, StringId, Hash, std::equal_to<>> index;
};

StringId intern_string(StringTable& table, std::string_view text);

enum class PatternType {
    BitField,
    BinaryWithMetadata,
    LabelValueHex,
    LabelValueDecimal,
    LabelValueSimple,
    ValueParenCode,
    PassThrough,
};

// The variant name, as the page shows it ("BitField", ...).
std::string_view pattern_type_name(PatternType type);

struct ValuePattern {
    std::string regex_match;
    std::string regex_replace;
    std::string param_regex_match;
    std::string param_regex_replace;
    std::string clean;
    std::string param_clean;
    PatternType pattern_type = PatternType::PassThrough;
};

ValuePattern classify_display_value(std::string_view value);

// Nine ids, in the order the page reads them.
struct DerivedExample {
    StringId raw;
    StringId field;
    StringId regex_match;
    StringId regex_replace;
    StringId clean;
    StringId pattern_type;
    StringId param_regex_match;
    StringId param_regex_replace;
    StringId param_clean;
};

struct DerivedNode {
    StringId name_id = 0;
    std::vector<DerivedExample> examples;
    std::vector<DerivedNode> children;
};

// One node and its subtree, depth first. A node named in `fields` takes that field's
// examples; any other node its shownames.
DerivedNode derive_opcode_regexes(const BlueprintNode& node, const FieldMap& fields, StringTable& table);

// The children of `node` (in child order) derived one after the other.
std::vector<DerivedNode> derive_regexes_for_children(const BlueprintNode& node, const FieldMap& fields,
                                                     StringTable& table);

// Every child of the root; the root itself is not represented.
std::vector<DerivedNode> derive_regexes_for_tree(const BlueprintNode& root, const FieldMap& fields,
                                                 StringTable& table);

}  // namespace trellisan
