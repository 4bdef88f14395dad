#pragma once
// RFC 3339 date-time texts read back into message times.

#include "engine/flow_message.hpp"

#include <optional>
#include <string_view>

namespace trellisan {

// Date, "T", time with an optional fraction, then "Z" or a numeric offset; the moment
// in UTC. Nothing for any other text.
std::optional<engine::Timestamp> parse_rfc3339(std::string_view text);

// The empty text and "1970-01-01T00:00:00Z" stand for "no time".
inline constexpr std::string_view kNoTime = "1970-01-01T00:00:00Z";

}  // namespace trellisan
