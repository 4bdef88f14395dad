#pragma once
// The per-message view every writer shares: one FlowMessage as JsonMessage records, one
// per occurrence, with names, times and parameter pairs worked out once.

#include "cli/value_types.hpp"
#include "engine/flow_message.hpp"
#include "flow/hosts.hpp"
#include "flow/json_message.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellisan {

struct MessageViewContext {
    std::optional<engine::Timestamp> first_time;
    std::optional<engine::Timestamp> previous_time;
    std::string axis = "ip";
    std::optional<std::string> flow_key;
    const HostsMap* hosts = nullptr;
    uint32_t next_id = 1;
    TimestampFormat timestamp_format = TimestampFormat::Absolute;
};

std::vector<JsonMessage> build_message_view(const engine::FlowMessage& message, const MessageViewContext& context);

JsonEndpoint build_json_endpoint(const engine::FlowEndpoint& end, const HostsMap* hosts, std::string_view axis);

// Empty without a message time.
std::string format_message_timestamp(const std::optional<engine::Timestamp>& time, TimestampFormat format,
                                     const std::optional<engine::Timestamp>& first,
                                     const std::optional<engine::Timestamp>& previous);

std::pair<std::string, std::string> split_param_line(std::string_view line);

// A name ending in " […]" or " [...]" loses the marker and cuts its value to 72 bytes
// followed by "...".
std::pair<std::string, std::string> param_pair(std::string_view name, std::string_view value);

bool is_mac_address(std::string_view text);

}  // namespace trellisan
