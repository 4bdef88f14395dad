/*
 * Tests for how message endpoints become PDF lanes: flat lane lists, lane trees grouped by dotted
 * host names or by address and port, name splitting, group colours and a depth limit. Each test
 * builds a flow with msg and ep, passes refs(flow) to collect_flat_axes, build_host_axis_tree or
 * build_port_axis_tree, and sometimes gives a HostsLaneOrder. It then checks the lane order and
 * the index map from endpoint key to lane position. Three local helpers keep each check to one
 * string comparison: one builds a hosts map from address/name pairs, one renders a tree as
 * "label[children]" and one joins flat lane names.
 */
#include "backend/pdf_lanes.hpp"
#include "unit/backend/flow_builders.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace trellisan;
using namespace backend_test;

namespace {

// Builds the hosts map in the given order, splitting each name at every dot so that "Core.AMF"
// becomes {"Core","AMF"}; an empty piece between two dots is kept, unlike split_dotted_name, which
// drops it.
HostsMap hosts(std::vector<std::pair<std::string, std::string>> entries) {
    HostsMap map;
    for (auto& [addr, name] : entries) {
        std::vector<std::string> seg;
        size_t start = 0;
        // Each piece before a dot is pushed and start moves just past that dot; the text after the
        // last dot is pushed below, so a name with no dot gives one segment.
        for (size_t dot; (dot = name.find('.', start)) != std::string::npos; start = dot + 1)
            seg.push_back(name.substr(start, dot - start));
        seg.push_back(name.substr(start));
        insert_unique_ordered(map, addr, seg);
    }
    return map;
}

// "A,G[B,C]" with lane positions taken from the index where a key is given.
std::string describe(const std::vector<pdf::ParticipantNode>& nodes) {
    std::string out;
    for (const auto& n : nodes) {
        if (!out.empty()) out += ",";
        // A leaf prints its own name; a group prints its label and, in brackets, the same
        // rendering applied to its children, so the nesting shows up as "Core[AMF,SMF]".
        if (const auto* lane = std::get_if<pdf::Participant>(&n.node))
            out += lane->name;
        else {
            // std::get throws std::bad_variant_access if the node holds neither alternative.
            const auto& g = std::get<pdf::LaneGroup>(n.node);
            out += g.label + "[" + describe(g.children) + "]";
        }
    }
    return out;
}

std::string flat_names(const FlatLanes& lanes) {
    std::string out;
    // Lane names joined by commas in lane order, with no comma before the first.
    for (const auto& l : lanes.lanes) out += (out.empty() ? "" : ",") + l.name;
    return out;
}

}  // namespace

// Without an order, lanes follow first appearance (A, B, C) and take the first three palette
// colours. An order naming C moves C to position 0 while A and B keep their relative order. An
// order that names only Z, which is absent from the flow, changes nothing. With the last argument
// set to true, each lane gets the same grey.
TEST(FlatLanes, FirstAppearanceOrderLaneOrderAndPalette) {
    std::vector<FlowMessage> flow = {msg(ep("A"), ep("B")), msg(ep("B"), ep("C")), msg(ep("A"), ep("C"))};
    auto r = refs(flow);
    auto plain = collect_flat_axes(r, nullptr, "ip", nullptr, false);
    EXPECT_EQ(flat_names(plain), "A,B,C");
    EXPECT_EQ(plain.lanes[0].colour, (pdf::Rgb{70, 130, 180}));
    EXPECT_EQ(plain.lanes[1].colour, (pdf::Rgb{60, 179, 113}));
    EXPECT_EQ(plain.lanes[2].colour, (pdf::Rgb{255, 140, 0}));
    EXPECT_EQ(plain.index.at("C"), 2u);

    HostsLaneOrder c_first;
    c_first.groups = {{"C"}};
    c_first.index = {{"C", 0}};
    auto ordered = collect_flat_axes(r, nullptr, "ip", &c_first, false);
    EXPECT_EQ(flat_names(ordered), "C,A,B");
    EXPECT_EQ(ordered.index.at("C"), 0u);
    EXPECT_EQ(ordered.index.at("A"), 1u);

    HostsLaneOrder none;
    none.groups = {{"Z"}};
    none.index = {{"Z", 0}};
    EXPECT_EQ(flat_names(collect_flat_axes(r, nullptr, "ip", &none, false)), "A,B,C");

    for (const auto& l : collect_flat_axes(r, nullptr, "ip", nullptr, true).lanes)
        EXPECT_EQ(l.colour, (pdf::Rgb{100, 100, 100}));
}

TEST(FlatLanes, UnusualAxisLabelsUsePortsAndHostNames) {
    auto map = hosts({{"10.0.0.1", "SBC"}, {"10.0.0.2:5060", "SIP"}});
    std::vector<FlowMessage> flow = {msg(ep("10.0.0.1", "5060"), ep("10.0.0.2", "5060")),
                                     msg(ep("10.0.0.3", "1"), ep("10.0.0.1"))};
    auto lanes = collect_flat_axes(refs(flow), &map, "custom", nullptr, false);
    EXPECT_EQ(flat_names(lanes), "SBC:5060,SIP,10.0.0.3:1,SBC");
    EXPECT_EQ(lanes.index.at("10.0.0.2:5060"), 1u);
}

TEST(HostLaneTree, DottedNamesNestAndLaneOrderClaimsPlaces) {
    auto map = hosts({{"10.0.0.1", "Core.AMF"}, {"10.0.0.2", "Core.SMF"}, {"10.0.0.3", "UE"}});
    std::vector<FlowMessage> flow = {msg(ep("10.0.0.3"), ep("10.0.0.1")), msg(ep("10.0.0.1"), ep("10.0.0.2"))};
    auto tree = build_host_axis_tree(refs(flow), map, nullptr, false);
    EXPECT_EQ(describe(tree.roots), "UE,Core[AMF,SMF]");
    EXPECT_EQ(tree.index.at("10.0.0.3"), 0u);
    EXPECT_EQ(tree.index.at("10.0.0.2"), 2u);

    auto order = order_lanes_by_hosts(map);
    auto ordered = build_host_axis_tree(refs(flow), map, &order, false);
    EXPECT_EQ(describe(ordered.roots), "Core[AMF,SMF],UE");
    EXPECT_EQ(ordered.index.at("10.0.0.1"), 0u);
    EXPECT_EQ(ordered.index.at("10.0.0.3"), 2u);
}

TEST(HostLaneTree, SharedNamesUnlistedAddressesAndUnusedHosts) {
    auto map = hosts({{"10.0.0.1", "Proxy"}, {"10.0.0.2", "Proxy"}, {"10.0.0.5", "Core"},
                      {"10.0.0.6", "Core.AMF"}, {"10.0.0.9", "Edge.Unused"}});
    std::vector<FlowMessage> flow = {msg(ep("10.0.0.1"), ep("10.0.0.2")), msg(ep("10.0.0.5"), ep("10.0.0.6")),
                                     msg(ep("192.168.1.1"), ep("10.0.0.1"))};
    auto order = order_lanes_by_hosts(map);
    auto tree = build_host_axis_tree(refs(flow), map, &order, false);
    // A name both lane and group puts its own lane after the group's lanes; an unused
    // hosts-file group leaves nothing behind.
    EXPECT_EQ(describe(tree.roots), "Proxy,Core[AMF,Core],192.168.1.1");
    EXPECT_EQ(tree.index.at("10.0.0.1"), 0u);
    EXPECT_EQ(tree.index.at("10.0.0.2"), 0u);
    EXPECT_EQ(tree.index.at("10.0.0.5"), 2u);
    EXPECT_EQ(tree.index.at("192.168.1.1"), 3u);
}

TEST(PortLaneTree, PathsFromHostsAndPorts) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> hosts;
        bool with_hosts;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no hosts", {}, false, "10.0.0.1[5060,5070,*]"},
        {"single-word host", {{"10.0.0.1", "SBC"}}, true, "SBC[5060,5070,*]"},
        // A portless end still gets its "*" lane, here below the group SBC.
        {"dotted host", {{"10.0.0.1", "Edge.SBC"}}, true, "Edge[SBC[*,SBC]]"},
        {"port name under host", {{"10.0.0.1", "SBC"}, {"10.0.0.1:5060", "SIP"}}, true, "SBC[SIP,5070,*]"},
        {"dotted port name", {{"10.0.0.1", "SBC"}, {"10.0.0.1:5060", "Core.SIP"}}, true, "Core[SIP],SBC[5070,*]"},
        {"port name, host unlisted", {{"10.0.0.1:5060", "SIP"}}, true, "10.0.0.1[SIP,5070,*]"},
    };
    std::vector<FlowMessage> flow = {msg(ep("10.0.0.1", "5060"), ep("10.0.0.1", "5070")),
                                     msg(ep("10.0.0.1"), ep("10.0.0.1", "5060"))};
    for (const auto& c : cases) {
        auto map = hosts(c.hosts);
        auto tree = build_port_axis_tree(refs(flow), c.with_hosts ? &map : nullptr, nullptr, false);
        EXPECT_EQ(describe(tree.roots), c.expected) << c.name;
        // Three endpoints (5060, 5070, portless) give three index entries, whatever grouping the
        // hosts map produces.
        EXPECT_EQ(tree.index.size(), 3u) << c.name;
    }
}

// Address literals stay whole (both IPv6 and IPv4), empty pieces from doubled dots are dropped,
// and a name made only of dots, or an empty name, comes back unchanged as a single piece.
TEST(LaneNames, SplitDottedName) {
    EXPECT_EQ(split_dotted_name("fe80::1"), std::vector<std::string>{"fe80::1"});
    EXPECT_EQ(split_dotted_name("10.0.0.1"), std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(split_dotted_name("a..b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split_dotted_name("..."), std::vector<std::string>{"..."});
    EXPECT_EQ(split_dotted_name(""), std::vector<std::string>{""});
}

// The destination carries its own name, "fe80::1", which becomes one lane next to the hosts-file
// lane X rather than being split.
TEST(LaneNames, OwnIpv6NameIsOneLane) {
    auto map = hosts({{"10.0.0.1", "X"}});
    FlowMessage m = msg(ep("10.0.0.1"), ep("::1"));
    m.dst.name = "fe80::1";
    std::vector<FlowMessage> flow = {m};
    EXPECT_EQ(describe(build_host_axis_tree(refs(flow), map, nullptr, false).roots), "X,fe80::1");
}

// The colour depends only on the name, the depth and the third flag: depth 0 and depth 1 differ,
// and the flag gives greys that lighten with depth (180 at 0, 240 at 6). The tree check then
// confirms that the root group "core" uses the depth-0 colour in its header fill.
TEST(GroupColours, DependOnNameAndDepthOnly) {
    EXPECT_EQ(group_colour("core", 0, false), (pdf::Rgb{168, 187, 213}));
    EXPECT_EQ(group_colour("core", 1, false), (pdf::Rgb{144, 212, 184}));
    EXPECT_EQ(group_colour("core", 0, true), (pdf::Rgb{180, 180, 180}));
    EXPECT_EQ(group_colour("core", 6, true), (pdf::Rgb{240, 240, 240}));
    auto map = hosts({{"10.0.0.1", "core.a"}});
    std::vector<FlowMessage> flow = {msg(ep("10.0.0.1"), ep("10.0.0.1"))};
    auto tree = build_host_axis_tree(refs(flow), map, nullptr, false);
    ASSERT_TRUE(tree.roots[0].header_style);
    EXPECT_EQ(tree.roots[0].header_style->fill, (pdf::Rgb{168, 187, 213}));
}
// A name of a hundred thousand dots nests no deeper than the limit: the tree is built,
// laid out and freed without exhausting the stack, and the deepest level keeps the rest.
TEST(HostLaneTree, AbsurdlyDeepNamesAreBounded) {
    // The source name is 100000 "a." pairs followed by "z", which gives 100001 segments.
    std::string name;
    for (int i = 0; i < 100000; ++i) name += "a.";
    name += "z";
    auto m = msg(ep("10.0.0.1"), ep("10.0.0.2"));
    m.src.name = name;
    std::vector<FlowMessage> flow{m};
    auto r = refs(flow);
    // Both axes run the same checks; SCOPED_TRACE tags any failure with the axis.
    for (const char* axis : {"ip", "port"}) {
        SCOPED_TRACE(axis);
        auto map = hosts({{"10.0.0.2", "x"}});
        LaneTree tree = std::string(axis) == "ip" ? build_host_axis_tree(r, map, nullptr, false)
                                                  : build_port_axis_tree(r, &map, nullptr, false);
        ASSERT_EQ(tree.roots.size(), 2u);
        // Depth stops at 63, so the single leaf keeps the other 99937 "a" segments plus "z",
        // joined by dots: 2 * 99937 + 1 = 199875 characters.
        EXPECT_EQ(pdf::participant_tree_depth(tree.roots[0]), 63u);
        auto leaves = pdf::collect_leaf_participants(tree.roots[0]);
        ASSERT_EQ(leaves.size(), 1u);
        EXPECT_EQ(leaves[0]->name.size(), 2 * (100000 - 63) + 1);
        EXPECT_EQ(tree.index.at(name), 0u);
    }
}
