#pragma once
// Reading back the compact form of the protocols command's output.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trellisan {

struct ProtocolScanEntry {
    std::string name;
    std::vector<std::string> shownames;
};

// Draws the next protocol entry of a parsed compact document, advancing `it`. The
// "_metadata" member fills `packets_scanned` and `early_stopped` (which the caller
// starts at 0 and false) and yields no entry. Nothing at the end of the object.
std::optional<ProtocolScanEntry> parse_protocol_scan_metadata(nlohmann::json::const_iterator& it,
                                                              nlohmann::json::const_iterator end,
                                                              uint32_t& packets_scanned, bool& early_stopped);

}  // namespace trellisan
