#pragma once
// The pure parts of the extract_fields tool: the low-value field filter, grouping by
// protocol, and fitting the result into its byte budget by cutting examples, then fields.

#include "mcp/catalogue.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan::mcp {

inline constexpr std::size_t kExtractFieldsBudget = 35000;

// Bit flags, lengths, padding, reserved and spare bits, transport and IP header fields.
bool is_low_value_field(std::string_view name);

// One group per text before the first "." (the whole name without one), groups and
// their fields in byte order; `field_count` set.
std::vector<ProtocolFields> group_fields_by_protocol(std::vector<FieldInfo> fields);

// The length of the compact result text the budget is judged on: success, a null error,
// the two counts, the protocol list and a placeholder truncation note that reserves room
// for the real one. Counted, never built.
std::size_t serialized_extract_fields_result_len(uint32_t packets_scanned, std::size_t total_fields,
                                                 const std::vector<ProtocolFields>& protocols);

// Cuts `protocols` until the measured result fits `budget`: examples to 2, 1, 0 per
// field, then a share of each protocol's fields found by binary search. Returns the
// notes made, in order (empty when it fitted as it was).
std::vector<std::string> fit_extract_fields_budget(uint32_t packets_scanned, std::size_t total_fields,
                                                   std::vector<ProtocolFields>& protocols,
                                                   std::size_t budget = kExtractFieldsBudget);

}  // namespace trellisan::mcp
