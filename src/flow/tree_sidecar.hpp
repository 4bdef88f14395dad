#pragma once
// The packet-tree sidecar beside an NDJSON flow ("{stem}.trees.ndjson"), and the lane
// pre-screen that refuses a flow too wide to draw before any message is built.

#include "common/result.hpp"
#include "engine/flow_message.hpp"
#include "engine/tree_spool.hpp"
#include "flow/json_message.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace trellisan {

using engine::PdmlNode;

struct TreeLine {
    uint32_t frame = 0;
    std::vector<PdmlNode> tree;

    bool operator==(const TreeLine&) const = default;
};

std::string serialize_tree_line(const TreeLine& line);
Result<TreeLine> parse_tree_line(std::string_view text);

// The sidecar of a flow file when it exists as a regular file; an annotated twin shares
// the sidecar of the flow it was made from.
std::optional<std::string> trees_sidecar_path(const std::string& flow_path);

// One line per message that has a non-empty tree and a frame number; the count written.
// A message's tree is its own or, when it has a ref, read back from `spool`. The file is
// written under a temporary name and renamed, so a failure leaves no partial sidecar.
Result<size_t> write_trees_sidecar(const std::string& path, std::span<const engine::FlowMessage> messages,
                                   engine::TreeSpool* spool = nullptr);

// The packet tree of one message: its own, else the one its ref points to in `spool`.
Result<std::optional<std::vector<PdmlNode>>> message_tree(const engine::FlowMessage& message,
                                                          engine::TreeSpool* spool);

// Frame number to tree; a later line for a frame replaces the earlier one.
Result<std::map<uint32_t, std::vector<PdmlNode>>> read_trees_sidecar(const std::string& path);

// The lane a flow line's end would get: its name, else the address, with the port on
// any axis but "ip".
std::string prescreen_lane_label(const JsonEndpoint& endpoint, std::string_view axis);

struct AxisPrescreen {
    size_t count = 0;
    std::optional<std::string> refusal;  // set when the count is above the lane cap
};

Result<AxisPrescreen> prescreen_axis_count(const std::string& flow_path, std::string_view axis);

}  // namespace trellisan
