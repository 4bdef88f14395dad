#pragma once
// Small tshark runs whose output is read as lines: the link-type checks, the decoding
// probes and the radio-layer probes. Failure of any kind reads as "no output".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// Runs `program` with `args`: stdin not connected, stdout and stderr read together (stderr
// is discarded), the child waited for. The stdout lines when it exited with status 0;
// none when it could not be started or failed.
std::optional<std::vector<std::string>> run_tshark_lines(const std::string& program,
                                                         const std::vector<std::string>& args);

// Output as lines: invalid UTF-8 replaced by U+FFFD, "\r\n" taken as "\n", no empty line
// after a final "\n".
std::vector<std::string> output_lines(std::string_view out);

// Pieces of `s` between every `sep` (one piece for a text without it).
std::vector<std::string_view> split_all(std::string_view s, char sep);

// The text of a column before its first ",", trimmed, read as an unsigned 32-bit decimal
// number with an optional leading "+".
std::optional<uint32_t> parse_first_u32(std::string_view column);

}  // namespace trellisan
