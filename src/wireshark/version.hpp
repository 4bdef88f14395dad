#pragma once
// The Wireshark version line of a tool, read once per process and remembered across
// runs per binary, and the check that recommends a newer Wireshark.

#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace trellisan {

// The first line `tool -v` writes on stdout, trimmed; cached per tool text for the
// process. Across processes the line is kept in the field-check folder of the user's
// configuration, keyed by the binary the tool text resolves to (path, size, inode,
// times), so the tool is asked again only when that binary changed.
Result<std::string> read_tool_version(const std::string& tool);

// Starts reading the version line on a thread of its own, for a read_tool_version
// later in the run to collect; nothing happens when the line is known or being read.
void prefetch_tool_version(const std::string& tool);

// The upgrade warning line (without its newline) for a version line older than 4.6,
// or nothing when the line is new enough or cannot be read as a Wireshark version.
std::optional<std::string> wireshark_version_warning(std::string_view version_line);

}  // namespace trellisan
