#pragma once
// Quoting untrusted text into a message: a name of megabytes from a template, a capture
// or an MCP caller must not make the message megabytes long.

#include <cstddef>
#include <string>
#include <string_view>

namespace trellisan {

// `text` itself (invalid UTF-8 replaced) when it has at most `max_chars` characters;
// otherwise its first `max_chars` characters followed by "… ({n} characters)".
std::string excerpt(std::string_view text, size_t max_chars = 200);

// The "Rust debug" quoting used in messages: double quotes around the text, `"` and `\`
// escaped by a backslash, control characters as escapes.
std::string debug_quote(std::string_view text);

}  // namespace trellisan
