#pragma once
// One line of an NDJSON flow file: a message occurrence with its two ends.

#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace trellisan {

namespace json_tree {
struct Node;
}

// Free-form data kept through a read and write: member name and its compact JSON text.
using JsonValueMap = std::vector<std::pair<std::string, std::string>>;

// A port as a number (0..65535) or as text taken as it stands.
using JsonPort = std::variant<uint16_t, std::string>;

struct JsonEndpoint {
    std::string kind;  // "ip", "mac", "usb" or "custom"
    std::string addr;
    std::optional<JsonPort> port;
    std::optional<std::string> name;
    std::optional<JsonValueMap> extra;

    bool operator==(const JsonEndpoint&) const = default;
};

struct JsonFlow {
    std::optional<std::string> key;

    bool operator==(const JsonFlow&) const = default;
};

// The flow-key probe reads the same object.
using FlowKeyInner = JsonFlow;

struct JsonMessage {
    uint32_t id = 0;
    std::string timestamp;
    uint32_t frame = 0;
    JsonEndpoint src;
    JsonEndpoint dst;
    std::string label;
    std::vector<std::pair<std::string, std::string>> params;  // name (may be empty), value
    std::optional<std::string> style;
    std::optional<std::string> remark;
    std::optional<bool> bookmark;
    std::optional<std::string> source_file;
    std::optional<std::string> session_result;
    std::optional<JsonFlow> flow;
    std::optional<JsonValueMap> wireshark;

    bool operator==(const JsonMessage&) const = default;
};

// Compact JSON, members in declaration order, empty optionals left out; no line feed.
Result<std::string> serialize_json_message(const JsonMessage& message);

// One trimmed line.
Result<JsonMessage> parse_json_message(std::string_view line);

// The `flow` member as read from a parsed line: null or absent gives nothing.
Result<std::optional<JsonFlow>> read_json_flow(const json_tree::Node* node);

// The decimal text of a number-form port, the text of a text-form port.
std::string port_text(const JsonPort& port);

}  // namespace trellisan
