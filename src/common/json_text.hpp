#pragma once
// Hand-written JSON text: string escaping shared by every writer that builds lines itself.

#include <string>
#include <string_view>

namespace trellisan::json_text {

// Appends `s` as a JSON string literal (quotes included). `"` and `\` are escaped,
// line feed, carriage return and tab become \n, \r, \t, other control characters
// \u00XX, and invalid UTF-8 becomes U+FFFD, so the result always parses.
void append_string(std::string& out, std::string_view s);
std::string quote(std::string_view s);

// The form NDJSON flow lines fix: \b and \f as short escapes, other control
// characters as lower-case \u00xx.
void append_string_lower(std::string& out, std::string_view s);

}  // namespace trellisan::json_text
