#pragma once
// Template patterns on RE2 (linear time: patterns run on every field of large
// captures and may come from an assistant). RE2 here lacks `(?<name>` groups and
// `$name` replacement syntax, so both are translated.

#include "common/result.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace trellisan::fxt {

// `(?<name>` becomes `(?P<name>`; escapes and character classes are left alone.
std::string rewrite_named_groups(std::string_view pattern);

// Compiles a template pattern (UTF-8, unanchored use); the error is RE2's text.
Result<std::shared_ptr<const re2::RE2>> compile_pattern(std::string_view pattern);

// Appends `replacement` for one match to `out`: `$1`, `$name`, `${1}`, `${name}`
// insert a group (empty when it did not take part or does not exist), `$$` one
// dollar sign; a reference runs over letters, digits and underscores. A `$` that
// starts no reference stays literal. `groups` holds group 0..n of the match.
void expand_replacement(const re2::RE2& re, const std::string_view* groups, int ngroups,
                        std::string_view replacement, std::string& out);

// Replaces every non-overlapping match of `re` in `input` by the expanded template.
std::string replace_all(const re2::RE2& re, std::string_view input, std::string_view replacement);

}  // namespace trellisan::fxt
