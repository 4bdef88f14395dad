/*
 * Derives the diagram's lanes from message endpoints, either as a flat list or as a tree of named
 * groups. Each endpoint is reduced to a lifeline key for the axis. Each distinct key, in
 * first-seen order, gets a label or a path of name segments from its own name, the hosts map or
 * its address. Paths merge into a LaneGroupNode tree, optionally seeded by a lane order.
 * assign_group_colours turns that tree into participant nodes and fills the index from lifeline
 * key to lane number, so keys ending at one leaf name share a lane.
 */
#include "backend/pdf_lanes.hpp"

#include "pdf/sequence_style.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace trellisan {

namespace {

constexpr pdf::Rgb kMonochromeLane{100, 100, 100};

// Colours cycle through the default palette by lane position and repeat once the lanes outnumber
// it.
pdf::Rgb lane_colour(size_t position, bool monochrome) {
    if (monochrome) return kMonochromeLane;
    const auto& palette = pdf::default_palette();
    return palette[position % palette.size()];
}

bool is_ip_literal(std::string_view text) {
    std::string s(text);
    unsigned char buf[16];
    return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

bool has_text(const std::optional<std::string>& s) { return s && !s->empty(); }

std::string ip_lane_key(const engine::FlowEndpoint& end) { return lifeline_key(end, "ip"); }
std::string port_lane_key(const engine::FlowEndpoint& end) { return lifeline_key(end, "port"); }

// Null when there is no map, no entry or an empty entry, so callers may take front() of any
// non-null result.
const std::vector<std::string>* host_segments(const HostsMap* hosts, const std::string& addr) {
    if (!hosts) return nullptr;
    auto it = hosts->names.find(addr);
    if (it == hosts->names.end() || it->second.empty()) return nullptr;
    return &it->second;
}

// Each distinct key once, source end before destination end, in message order.
template <typename Fn>
void for_each_new_end(MessageRefs messages, std::string (*key_of)(const engine::FlowEndpoint&), Fn&& fn) {
    std::unordered_set<std::string> seen;
    for (const engine::FlowMessage* m : messages) {
        for (const engine::FlowEndpoint* end : {&m->src, &m->dst}) {
            std::string key = key_of(*end);
            if (!seen.insert(key).second) continue;
            fn(std::move(key), *end);
        }
    }
}

// Names come from hosts files and flow files; a name of thousands of dots would nest the
// tree so deep that building, drawing or even freeing it overflows the stack. Levels past
// the limit stay together, dots included, as the name of the last level.
constexpr size_t kMaxLaneDepth = 64;

// A 70-level path keeps its first 63 segments, and path[63] through path[69] are joined with dots
// into a 64th.
std::vector<std::string> bounded_path(const std::vector<std::string>& path) {
    if (path.size() <= kMaxLaneDepth) return path;
    std::vector<std::string> out(path.begin(), path.begin() + kMaxLaneDepth - 1);
    std::string rest = path[kMaxLaneDepth - 1];
    for (size_t i = kMaxLaneDepth; i < path.size(); ++i) rest += "." + path[i];
    out.push_back(std::move(rest));
    return out;
}

LaneTree build_tree(const std::vector<std::pair<std::string, std::vector<std::string>>>& paths,
                    const HostsLaneOrder* lane_order, bool monochrome) {
    // Lane-order groups register first, so their names take the first member slots at each level.
    // They add no lanes, so a group no endpoint reaches is dropped later for having no children.
    LaneGroupNode root;
    if (lane_order)
        for (const auto& g : lane_order->groups) register_participant(root, bounded_path(g));
    for (const auto& [key, path] : paths) register_participant_path(root, bounded_path(path), key);
    LaneTree tree;
    // Lane numbers start at 0 and run across the whole tree.
    size_t counter = 0;
    tree.roots = assign_group_colours(root, tree.index, counter, 0, monochrome);
    return tree;
}

}  // namespace

// Empty pieces are dropped, so "a..b." gives a and b. A name with no non-dot text, such as "..."
// or an empty one, comes back whole, so the result is never empty.
std::vector<std::string> split_dotted_name(std::string_view name) {
    if (is_ip_literal(name)) return {std::string(name)};
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) dot = name.size();
        if (dot > start) parts.emplace_back(name.substr(start, dot - start));
        start = dot + 1;
    }
    if (parts.empty()) return {std::string(name)};
    return parts;
}

std::string lookup_host_name(const HostsMap* hosts, std::string_view addr) {
    if (const auto* seg = host_segments(hosts, std::string(addr))) return seg->front();
    return std::string(addr);
}

// Named lanes come first, by their order index. Unnamed lanes compare equal to each other, so the
// stable sort keeps them in first-seen order after the named ones.
bool lane_order_less(const HostsLaneOrder& order, const FlatLaneCandidate& a, const FlatLaneCandidate& b) {
    auto ia = order.index.find(a.label);
    auto ib = order.index.find(b.label);
    bool ha = ia != order.index.end(), hb = ib != order.index.end();
    if (ha && hb) return ia->second < ib->second;
    return ha && !hb;
}

FlatLanes collect_flat_axes(MessageRefs messages, const HostsMap* hosts, std::string_view axis,
                            const HostsLaneOrder* lane_order, bool monochrome) {
    std::vector<FlatLaneCandidate> found;
    std::unordered_set<std::string> seen;
    for (const engine::FlowMessage* m : messages) {
        for (const engine::FlowEndpoint* end : {&m->src, &m->dst}) {
            std::string key = lifeline_key(*end, axis);
            if (!seen.insert(key).second) continue;
            std::string label;
            // An endpoint's own name wins, and the ip axis and port-less ends use the host name.
            // On the port axis, a port entry naming something new is used as it stands; a lookup
            // that yields nothing new gives host and port, e.g. "db:5432".
            if (has_text(end->name)) {
                label = *end->name;
            } else if (axis == "ip") {
                label = lookup_host_name(hosts, end->addr);
            } else if (has_text(end->port)) {
                const std::vector<std::string>* seg = hosts ? hosts_lookup_port(*hosts, end->addr, *end->port) : nullptr;
                std::string candidate = seg && !seg->empty() ? seg->front() : end->addr;
                std::string display = lookup_host_name(hosts, end->addr);
                label = (candidate == display || candidate == end->addr) ? fmt::format("{}:{}", display, *end->port)
                                                                         : candidate;
            } else {
                label = lookup_host_name(hosts, end->addr);
            }
            // found.size() at push time records the candidate's first-seen position.
            found.push_back({std::move(key), std::move(label), found.size()});
        }
    }
    if (lane_order && !lane_order->index.empty())
        std::stable_sort(found.begin(), found.end(),
                         [&](const auto& a, const auto& b) { return lane_order_less(*lane_order, a, b); });
    FlatLanes out;
    out.lanes.reserve(found.size());
    // Lane numbers and palette colours follow the sorted order.
    for (size_t n = 0; n < found.size(); ++n) {
        out.index.emplace(found[n].key, n);
        out.lanes.push_back(pdf::Participant{std::move(found[n].label), lane_colour(n, monochrome)});
    }
    return out;
}

LaneTree build_host_axis_tree(MessageRefs messages, const HostsMap& hosts, const HostsLaneOrder* lane_order,
                              bool monochrome) {
    std::vector<std::pair<std::string, std::vector<std::string>>> paths;
    // A dotted name becomes nested groups, so "api.eu.prod" gives api, eu and prod. Hosts segments
    // are used as given, and an unknown address is a single top-level lane.
    for_each_new_end(messages, ip_lane_key, [&](std::string key, const engine::FlowEndpoint& end) {
        std::vector<std::string> path;
        if (has_text(end.name))
            path = split_dotted_name(*end.name);
        else if (const auto* seg = host_segments(&hosts, end.addr))
            path = *seg;
        else
            path = {end.addr};
        paths.emplace_back(std::move(key), std::move(path));
    });
    return build_tree(paths, lane_order, monochrome);
}

LaneTree build_port_axis_tree(MessageRefs messages, const HostsMap* hosts, const HostsLaneOrder* lane_order,
                              bool monochrome) {
    std::vector<std::pair<std::string, std::vector<std::string>>> paths;
    for_each_new_end(messages, port_lane_key, [&](std::string key, const engine::FlowEndpoint& end) {
        const bool has_port = has_text(end.port);
        const std::string p = has_port ? *end.port : "*";
        std::vector<std::string> path;
        const std::vector<std::string>* r = host_segments(hosts, end.addr);
        // An explicit name is split like a host name, with no port level. Without hosts the path
        // is address then port. A port-less end sits under its host path as "*".
        if (has_text(end.name)) {
            path = split_dotted_name(*end.name);
        } else if (!hosts) {
            path = {end.addr, p};
        } else if (!has_port) {
            if (r) {
                path = *r;
                path.push_back("*");
            } else {
                path = {end.addr, "*"};
            }
        } else {
            // No port entry gives address and port. An entry equal to the host's gives name and
            // port when it has one segment, else the host path itself. A multi-segment port entry
            // is the full path. A one-segment one goes under the host path, or under the bare
            // address when the host has none.
            const std::vector<std::string>* q = hosts_lookup_port(*hosts, end.addr, *end.port);
            if (!q || q->empty()) {
                path = {end.addr, p};
            } else if (r && *q == *r) {
                if (r->size() == 1)
                    path = {r->front(), p};
                else
                    path = *r;
            } else if (r) {
                if (q->size() >= 2) {
                    path = *q;
                } else {
                    path = *r;
                    path.push_back(q->front());
                }
            } else if (q->size() >= 2) {
                path = *q;
            } else {
                path = {end.addr, q->front()};
            }
        }
        paths.emplace_back(std::move(key), std::move(path));
    });
    return build_tree(paths, lane_order, monochrome);
}

namespace {
// Records the name as a member once, in first-insertion order, and creates its subgroup on first
// use.
LaneGroupNode& descend(LaneGroupNode& node, const std::string& name) {
    if (std::find(node.members.begin(), node.members.end(), name) == node.members.end()) node.members.push_back(name);
    auto& sub = node.subgroups[name];
    if (!sub) sub = std::make_unique<LaneGroupNode>();
    return *sub;
}
void add_member(LaneGroupNode& node, const std::string& name) {
    if (std::find(node.members.begin(), node.members.end(), name) == node.members.end()) node.members.push_back(name);
}
}  // namespace

// Adds the path's groups and leaf name but no lanes, so the entry only fixes order; an empty path
// adds nothing.
void register_participant(LaneGroupNode& node, std::span<const std::string> path) {
    LaneGroupNode* at = &node;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i + 1 == path.size()) {
            add_member(*at, path[i]);
            return;
        }
        at = &descend(*at, path[i]);
    }
}

// Keys whose paths end at the same leaf name append to the same list and so share one lane; an
// empty path registers nothing.
void register_participant_path(LaneGroupNode& node, std::span<const std::string> path, const std::string& key) {
    LaneGroupNode* at = &node;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i + 1 == path.size()) {
            add_member(*at, path[i]);
            at->lanes[path[i]].push_back(key);
            return;
        }
        at = &descend(*at, path[i]);
    }
}

// Monochrome groups get a grey that lightens with depth: 180 at the top, 195 one level down,
// capped at 240 from depth 4.
pdf::Rgb group_colour(std::string_view name, size_t depth, bool monochrome) {
    const float d = static_cast<float>(depth);
    if (monochrome) {
        auto v = static_cast<std::uint8_t>(180.0f + std::min(15.0f * d, 60.0f));
        return {v, v, v};
    }
    // The hue is the name's byte sum mod 30 plus a base chosen by depth mod 3 (210, 150 or 30
    // degrees). For "a" at depth 0: 97 mod 30 = 7 gives hue 217, saturation 0.35 and lightness
    // 0.75, about (168, 186, 213).
    float s = 0;
    for (unsigned char c : name) s += static_cast<float>(c);
    const float o = depth % 3 == 0 ? 210.0f : depth % 3 == 1 ? 150.0f : 30.0f;
    const float h = (std::fmod(s, 30.0f) + o) / 60.0f;
    const float sat = std::min(0.1f * d, 0.3f) + 0.35f;
    const float light = 0.75f - std::min(0.05f * d, 0.15f);
    // HSL to RGB: c is the chroma, x the second component, m the offset added to all three, and h
    // the hue in 60-degree steps.
    const float c = (1.0f - std::fabs(2.0f * light - 1.0f)) * sat;
    const float x = (1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f)) * c;
    const float m = light - c / 2.0f;
    float r, g, b;
    if (h < 1) r = c, g = x, b = 0;
    else if (h < 2) r = x, g = c, b = 0;
    else if (h < 3) r = 0, g = c, b = x;
    else if (h < 4) r = 0, g = x, b = c;
    else if (h < 5) r = x, g = 0, b = c;
    else r = c, g = 0, b = x;
    auto to_byte = [&](float v) { return static_cast<std::uint8_t>(std::clamp((v + m) * 255.0f, 0.0f, 255.0f)); };
    return {to_byte(r), to_byte(g), to_byte(b)};
}

std::vector<pdf::ParticipantNode> assign_group_colours(const LaneGroupNode& node, LaneIndex& index,
                                                       size_t& lane_counter, size_t depth, bool monochrome) {
    std::vector<pdf::ParticipantNode> out;
    auto make_lane = [&](const std::string& name, const std::vector<std::string>& keys) {
        // Every key registered under this leaf maps to the same lane number.
        for (const auto& k : keys) index.emplace(k, lane_counter);
        auto leaf = pdf::ParticipantNode::leaf(pdf::Participant{name, lane_colour(lane_counter, monochrome)});
        ++lane_counter;
        return leaf;
    };
    // Depth-first in registration order, so lane_counter numbers leaves left to right as drawn and
    // also picks each lane's palette colour.
    for (const auto& name : node.members) {
        auto sub = node.subgroups.find(name);
        auto lane = node.lanes.find(name);
        if (sub != node.subgroups.end() && sub->second) {
            auto children = assign_group_colours(*sub->second, index, lane_counter, depth + 1, monochrome);
            // A name that is both a group and a leaf gets its own lane after the group's children.
            if (lane != node.lanes.end()) children.push_back(make_lane(name, lane->second));
            // Groups left with no lanes, such as lane-order names no endpoint reached, are
            // omitted.
            if (children.empty()) continue;
            pdf::HeaderStyle style;
            style.padding = 4.0f;
            style.border_width = 1.0f;
            style.fill = group_colour(name, depth, monochrome);
            out.push_back(pdf::ParticipantNode::group(name, std::move(children), style));
        } else if (lane != node.lanes.end()) {
            out.push_back(make_lane(name, lane->second));
        }
    }
    return out;
}

}  // namespace trellisan
