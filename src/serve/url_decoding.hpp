#pragma once
// Turning request targets into the names the server looks up: percent-decoding of paths,
// the relative file path below the served root, and form-encoded query strings.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellisan::serve {

// "%" and two hexadecimal digits become that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

// The path and query of a request target ("/a?b" -> "/a", "b"); no "?" gives an empty query.
std::pair<std::string_view, std::string_view> split_target(std::string_view target);

// The decoded path as a file path relative to the served root ("" for the root itself),
// or nothing when it cannot name a file below the root: a ".." step, a NUL byte or
// bytes that are not UTF-8. Empty and "." steps are dropped.
std::optional<std::string> relative_file_path(std::string_view raw_path);

// application/x-www-form-urlencoded pairs in order: "+" is a space, "%" escapes decoded,
// invalid UTF-8 replaced by U+FFFD, empty pieces between "&" skipped.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

}  // namespace trellisan::serve
