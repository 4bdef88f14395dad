#pragma once
// A parsed TOML document with what the configuration readers need beyond toml++:
// entries in document order, positions for messages, and unsigned integers above the
// signed 64-bit range, which TOML itself cannot hold but u64 settings accept.

#include "common/result.hpp"

#include <toml++/toml.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellisan {

// How deep tables and arrays may nest in a project file: far deeper than any key the
// program reads, far shallower than what would exhaust the stack.
inline constexpr size_t kMaxTomlNesting = 128;

// The first line where the text nests deeper than `limit` levels, measured as the parser
// will read it but without parsing it; nothing when it stays within.
std::optional<size_t> toml_nesting_line_past(std::string_view text, size_t limit);

class TomlDocument {
public:
    // A document nested deeper than kMaxTomlNesting is refused before it is parsed.
    // Syntax errors come back as toml++'s description followed by " at line L, column C".
    static Result<TomlDocument> parse(std::string_view text);

    const toml::table& root() const { return root_; }

    // The entries of a table in the order they are written.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries_in_order(const toml::table& table) const;

    // The value of an integer literal too large for a signed 64-bit integer; such a
    // literal is held in the tree as a placeholder string at the literal's position.
    std::optional<uint64_t> big_integer(const toml::node& n) const;

    // " at line L, column C" for a node's first character.
    std::string position_text(const toml::node& n) const;

    // The kind of a value and, for a scalar, the value: `string "x"`, `integer 5`.
    std::string describe(const toml::node& n) const;

private:
    toml::table root_;
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> big_integers_;  // (line, column) -> value
};

// A TOML basic-string body: quote, backslash and control characters escaped, so that any
// text written between double quotes reads back as itself.
std::string escape_toml_text(std::string_view text);

}  // namespace trellisan
