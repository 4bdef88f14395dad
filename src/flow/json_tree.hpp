#pragma once
// JSON reading and writing shared by the flow files. Records are read leniently (any
// member order, unknown members skipped) but strictly typed, with a repeated member and a
// missing required one refused; messages carry the line and column of the fault.

#include "common/result.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellisan::json_tree {

struct Pos {
    uint32_t line = 1;
    uint32_t column = 0;
};

struct Member;

struct Node {
    enum class Kind : uint8_t { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t integer = 0;     // Integer: negative values only
    uint64_t unsigned_ = 0;  // Unsigned
    std::string text;        // String; Float keeps its source text
    std::vector<Node> items;
    std::vector<Member> members;  // in source order, repeats kept
    Pos pos;                      // where the value ended
};

struct Member {
    std::string key;
    Pos key_pos;
    Node value;
};

// One JSON value, optionally surrounded by JSON whitespace; anything else after it fails
// with "trailing characters".
Result<Node> parse(std::string_view text);

// Compact JSON text of a node (floats as they were written).
void append_compact(std::string& out, const Node& node);

// Appends a JSON string literal: `"` and `\` escaped, \b \f \n \r \t, other control
// characters as lower-case \u00xx, everything else as it is; invalid UTF-8 becomes U+FFFD.
void append_string(std::string& out, std::string_view s);

// Reads a record object member by member in source order, as a streaming reader does: a
// known member seen twice fails with "duplicate field `{}`", and `take(index, value)`
// converts each known member, its failure ending the read, so that a fault earlier in the
// text wins over a later one and over a missing member. Gives which members were present.
template <typename Take>
Result<std::vector<bool>> read_record(const Node& node, std::initializer_list<std::string_view> names,
                                      std::string_view expected, Take&& take);

Error missing_field(std::string_view name, const Node& object);
Error duplicate_field(std::string_view name, const Member& member);
Error invalid_type(const Node& node, std::string_view expected);

// Fails at the first text or member name, at any depth, that holds a NUL byte, naming it
// (`hosts_file`, `buckets[2].slug`): a file read back whose texts become paths or arguments
// is taken whole or not at all. `name` is the path of `node` itself ("" for the root).
Status refuse_nul_texts(const Node& node, const std::string& name = "");

// Typed views; null fails except in the opt_ forms, where it reads as nothing.
Result<uint32_t> as_u32(const Node& node);
Result<std::string> as_string(const Node& node);
Result<std::optional<std::string>> opt_string(const Node* node);
Result<std::optional<bool>> opt_bool(const Node* node);
Result<std::optional<uint32_t>> opt_u32(const Node* node);

// An object of arbitrary values, kept as compact JSON text per key (a repeated key keeps
// its first place and its last value). Null reads as nothing.
using RawMap = std::vector<std::pair<std::string, std::string>>;
Result<std::optional<RawMap>> opt_raw_map(const Node* node);

template <typename Take>
Result<std::vector<bool>> read_record(const Node& node, std::initializer_list<std::string_view> names,
                                      std::string_view expected, Take&& take) {
    if (node.kind != Node::Kind::Object) return invalid_type(node, expected);
    std::vector<bool> seen(names.size(), false);
    for (const auto& m : node.members) {
        size_t i = 0;
        for (auto name : names) {
            if (m.key == name) break;
            ++i;
        }
        if (i == names.size()) continue;
        if (seen[i]) return duplicate_field(m.key, m);
        seen[i] = true;
        Status st = take(i, m.value);
        if (!st.ok()) return std::move(st).error();
    }
    return seen;
}

}  // namespace trellisan::json_tree
