#pragma once
// The words that carry our values to Wireshark's tools. tshark, capinfos and mergecap take
// any word that begins "--log-" as one of their log options wherever it stands, even where
// it is another option's value, and act on it before they read anything else. So a value
// never travels as a word of its own: it is attached to its option, and a path is made
// absolute first.

#include "common/held_captures.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// Appends the short option `option` ("-Y") with `value` attached ("-Ysip"). An empty value
// cannot be attached (the option would take the next word), so it follows as an empty word.
void append_option(std::vector<std::string>& words, std::string_view option, std::string_view value);

// Appends "-r" with the capture's absolute path attached ("-" for standard input stays), or
// with the descriptor this thread holds for it (HeldCaptures).
void append_capture(std::vector<std::string>& words, std::string_view capture);

}  // namespace trellisan
