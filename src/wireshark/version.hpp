#pragma once
// The Wireshark version line of a tool, read once per process, and the check that
// recommends a newer Wireshark.

#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace trellisan {

// The first line `tool -v` writes on stdout, trimmed; cached per tool text.
Result<std::string> read_tool_version(const std::string& tool);

// The upgrade warning line (without its newline) for a version line older than 4.6,
// or nothing when the line is new enough or cannot be read as a Wireshark version.
std::optional<std::string> wireshark_version_warning(std::string_view version_line);

}  // namespace trellisan
