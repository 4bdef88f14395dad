#pragma once
// Quoting untrusted text into a message: a name of megabytes from a template or a
// capture must not make the message megabytes long.

#include <cstddef>
#include <string>
#include <string_view>

namespace trellisan {

// `text` itself (invalid UTF-8 replaced) when it has at most `max_chars` characters;
// otherwise its first `max_chars` characters followed by "… ({n} characters)".
std::string excerpt(std::string_view text, size_t max_chars = 200);

}  // namespace trellisan
