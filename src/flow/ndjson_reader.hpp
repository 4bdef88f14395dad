#pragma once
// Reading a saved NDJSON flow back into messages: consecutive lines of one frame become
// one message with one occurrence per line.

#include "common/result.hpp"
#include "engine/flow_message.hpp"
#include "flow/json_message.hpp"

#include <optional>
#include <string>
#include <vector>

namespace trellisan {

struct NdjsonFlow {
    std::vector<engine::FlowMessage> messages;
    std::vector<std::string> source_files;  // distinct, in order of first appearance
    std::optional<std::string> session_result;  // of the last line, as written
    std::optional<std::string> flow_key;        // of the first line; absent when empty
};

Result<NdjsonFlow> read_ndjson_flow(const std::string& path);

engine::FlowEndpoint endpoint_from_json(const JsonEndpoint& endpoint);

// "{label}: line {}: timestamp {} is relative, not absolute -- {}" unless the text is
// empty, the no-time value or an RFC 3339 date-time.
std::optional<Error> check_absolute_timestamp(std::string_view prefix, size_t line_no, std::string_view timestamp);

}  // namespace trellisan
