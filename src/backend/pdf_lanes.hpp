#pragma once
// Diagram lanes built from the ends of a flow's messages: flat lanes, or lane trees whose
// dotted host names (Core.AMF) nest lanes inside group boxes.

#include "engine/flow_message.hpp"
#include "flow/hosts.hpp"
#include "pdf/sequence.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace trellisan {

using MessageRefs = std::span<const engine::FlowMessage* const>;

// Lane key to lane position (drawing order, from 0).
using LaneIndex = std::unordered_map<std::string, size_t>;

struct FlatLanes {
    std::vector<pdf::Participant> lanes;
    LaneIndex index;
};

struct LaneTree {
    std::vector<pdf::ParticipantNode> roots;
    LaneIndex index;
};

// The working registry of the tree builders.
struct LaneGroupNode {
    std::vector<std::string> members;  // registration order, each once
    std::unordered_map<std::string, std::unique_ptr<LaneGroupNode>> subgroups;
    std::unordered_map<std::string, std::vector<std::string>> lanes;  // member name to lane keys
};

// A lane candidate of the flat builder.
struct FlatLaneCandidate {
    std::string key;
    std::string label;
    size_t first_seen = 0;
};

FlatLanes collect_flat_axes(MessageRefs messages, const HostsMap* hosts, std::string_view axis,
                            const HostsLaneOrder* lane_order, bool monochrome);
LaneTree build_host_axis_tree(MessageRefs messages, const HostsMap& hosts, const HostsLaneOrder* lane_order,
                              bool monochrome);
LaneTree build_port_axis_tree(MessageRefs messages, const HostsMap* hosts, const HostsLaneOrder* lane_order,
                              bool monochrome);

std::vector<std::string> split_dotted_name(std::string_view name);
std::string lookup_host_name(const HostsMap* hosts, std::string_view addr);

void register_participant(LaneGroupNode& node, std::span<const std::string> path);
void register_participant_path(LaneGroupNode& node, std::span<const std::string> path, const std::string& key);

std::vector<pdf::ParticipantNode> assign_group_colours(const LaneGroupNode& node, LaneIndex& index,
                                                       size_t& lane_counter, size_t depth, bool monochrome);

// The header colour of a group at a nesting depth; depends only on the name and depth.
pdf::Rgb group_colour(std::string_view name, size_t depth, bool monochrome);

bool lane_order_less(const HostsLaneOrder& order, const FlatLaneCandidate& a, const FlatLaneCandidate& b);

}  // namespace trellisan
