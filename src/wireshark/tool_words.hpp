#pragma once
// The words that carry our values to Wireshark's tools. tshark, capinfos and mergecap take
// any word that begins "--log-" as one of their log options wherever it stands, even where
// it is another option's value, and act on it before they read anything else. So a value
// never travels as a word of its own: it is attached to its option, and a path is made
// absolute first.

#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// `path` taken from the working directory when it is relative, without resolving links
// or "..", so that it names the same file; an empty path stays empty.
std::string absolute_tool_path(std::string_view path);

// Appends the short option `option` ("-Y") with `value` attached ("-Ysip"). An empty value
// cannot be attached (the option would take the next word), so it follows as an empty word.
void append_option(std::vector<std::string>& words, std::string_view option, std::string_view value);

// Appends "-r" with the capture's absolute path attached ("-" for standard input stays).
void append_capture(std::vector<std::string>& words, std::string_view capture);

// The name under which a child reads our descriptor `fd` handed to it: "/dev/fd/{fd}".
// Reading it opens the very file the descriptor holds, whatever its path names by then.
std::string descriptor_path(int fd);

// `text` (a tool's message) with each mention of descriptor_path(fd) replaced by `name`,
// so that the user reads the capture's own name.
std::string name_descriptor(std::string text, int fd, std::string_view name);

}  // namespace trellisan
