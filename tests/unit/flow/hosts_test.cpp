/*
 * Tests the hosts-file features. load_hosts_file parses "address name" lines into a HostsMap that
 * keeps the addresses in order, each with its names split into parts. Other functions built on
 * that map look up names by address or by address and port, keep messages whose two ends are both
 * listed, and group lanes by shared names. The file also covers counting participants on the "ip"
 * and "port" axes, the single-lifeline warning, and finding the hosts file through
 * TRELLISAN_HOSTS_FILE or the working directory.
 */
#include "flow/hosts.hpp"

#include "unit/flow/temp_dir.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace trellisan {
namespace {

// Sets only the two endpoints; their third field stays empty, so no name is attached.
engine::FlowMessage msg(const std::string& src, const std::string& dst, std::optional<std::string> sport = {},
                        std::optional<std::string> dport = {}) {
    engine::FlowMessage m;
    m.src = {src, sport, std::nullopt};
    m.dst = {dst, dport, std::nullopt};
    return m;
}

TEST(HostsFile, LinesNameAddressesInFirstLineOrder) {
    flow_test::TempDir d;
    auto hosts = load_hosts_file(d.write("hosts.txt",
                                         "# lab\n10.0.0.1 A\r\n10.0.0.2 B\n10.0.0.1 C\n   \n  # note\n10.0.0.3\n"
                                         "10.0.0.4 #x\n10.0.0.5 Media Server # lab names\n\t10.0.0.6\tCore.AMF\n"
                                         "10.0.0.7 a#b\n10.0.0.8 a..b\n"));
    ASSERT_TRUE(hosts.ok());
    EXPECT_EQ(hosts->order, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.5", "10.0.0.6", "10.0.0.7",
                                                      "10.0.0.8"}));
    EXPECT_EQ(hosts->names.at("10.0.0.1"), std::vector<std::string>{"C"});
    EXPECT_EQ(hosts->names.at("10.0.0.5"), std::vector<std::string>{"Media Server"});
    EXPECT_EQ(hosts->names.at("10.0.0.6"), (std::vector<std::string>{"Core", "AMF"}));
    EXPECT_EQ(hosts->names.at("10.0.0.8"), (std::vector<std::string>{"a", "", "b"}));
    // The display name joins the parts back with '.'; with no map it is the address itself.
    EXPECT_EQ(hosts_display_name(&*hosts, "10.0.0.6"), "Core.AMF");
    EXPECT_EQ(hosts_display_name(&*hosts, "10.0.0.7"), "a#b");
    EXPECT_EQ(hosts_display_name(nullptr, "x"), "x");

    // A name that is not valid UTF-8 fails the whole load, as does a missing file.
    EXPECT_FALSE(load_hosts_file(d.write("bad.txt", "10.0.0.1 A\n10.0.0.2 \xff\n")).ok());
    EXPECT_FALSE(load_hosts_file(d.file("missing.txt")).ok());
}

TEST(HostsFile, PortLookupTriesThePortKeyThenTheAddress) {
    HostsMap map;
    insert_unique_ordered(map, "10.0.0.1", {"Host"});
    insert_unique_ordered(map, "10.0.0.1:5060", {"SIP"});
    insert_unique_ordered(map, "[fe80::1]:5060", {"V6"});
    // IPv6 port keys are looked up in bracketed form, so this unbracketed key is never the one
    // found.
    insert_unique_ordered(map, "fe80::1:5060", {"Wrong"});
    // Returns the first name part, or "-" when nothing matched.
    auto lookup = [&](const char* addr, const char* port) {
        auto* s = hosts_lookup_port(map, addr, port);
        return s ? (*s)[0] : std::string("-");
    };
    EXPECT_EQ(lookup("10.0.0.1", "5060"), "SIP");
    // With no address:port key for port 80, the lookup falls back to the bare address.
    EXPECT_EQ(lookup("10.0.0.1", "80"), "Host");
    EXPECT_EQ(lookup("10.0.0.2", "5060"), "-");
    EXPECT_EQ(lookup("fe80::1", "5060"), "V6");
    EXPECT_EQ(hosts_lookup_port(HostsMap{}, "10.0.0.1", "5060"), nullptr);
}

TEST(HostsFile, FilterKeepsMessagesWhoseAddressesAreBothListed) {
    HostsMap map;
    EXPECT_FALSE(both_ends_in_hosts(msg("a", "b"), map));
    insert_unique_ordered(map, "a", {"A"});
    insert_unique_ordered(map, "b:80", {"B"});
    // Only a port key "b:80" names the destination, and that does not count: each end must be
    // listed by its bare address.
    EXPECT_FALSE(both_ends_in_hosts(msg("a", "b", {}, "80"), map));
    insert_unique_ordered(map, "b", {"B"});
    EXPECT_TRUE(both_ends_in_hosts(msg("a", "b", "1", "80"), map));
}

TEST(HostsFile, LaneOrderCoalescesSharedNames) {
    HostsMap map;
    insert_unique_ordered(map, "1", {"Proxy"});
    insert_unique_ordered(map, "2", {"UE"});
    insert_unique_ordered(map, "3", {"Proxy"});
    // Addresses 1 and 3 share "Proxy", so they fold into one group at the position of its first
    // appearance; index maps each name to its group's position.
    auto order = order_lanes_by_hosts(map);
    EXPECT_EQ(order.groups, (std::vector<std::vector<std::string>>{{"Proxy"}, {"UE"}}));
    EXPECT_EQ(order.index.at("UE"), 1u);
    EXPECT_TRUE(order_lanes_by_hosts(HostsMap{}).groups.empty());
}

TEST(Participants, PortAxisCountsPortsAndLaneKeysPreferNames) {
    // Both ends share an address but differ in port, so there is one participant on the ip axis
    // and two on the port axis.
    std::vector<engine::FlowMessage> flow = {msg("10.0.0.1", "10.0.0.1", "5060", "5070")};
    EXPECT_EQ(collect_participants(flow, "ip").size(), 1u);
    EXPECT_EQ(collect_participants(flow, "port").size(), 2u);
    EXPECT_FALSE(has_several_participants(flow, "ip"));
    EXPECT_TRUE(has_several_participants(flow, "port"));

    engine::FlowEndpoint named{"10.0.0.1", "80", "Web"};
    engine::FlowEndpoint bare{"fe80::1", "80", ""};
    // A non-empty name wins on every axis. Otherwise "ip" gives the bare address, and any other
    // axis gives address:port with no brackets, even for IPv6.
    EXPECT_EQ(lifeline_key(named, "ip"), "Web");
    EXPECT_EQ(lifeline_key(bare, "port"), "fe80::1:80");
    EXPECT_EQ(lifeline_key(bare, "anything"), "fe80::1:80");
    EXPECT_EQ(lifeline_key(bare, "ip"), "fe80::1");
    std::unordered_map<std::string, size_t> lanes{{"Web", 3}};
    // The lookup goes through lifeline_key, so the named endpoint finds lane "Web"; the bare
    // endpoint's key is absent and gives an empty optional.
    EXPECT_EQ(lookup_lifeline(lanes, named, "port"), 3u);
    EXPECT_FALSE(lookup_lifeline(lanes, bare, "port"));
}

TEST(Participants, SingleLifelineWarningOnlyAfterFilteringReducedTheFlow) {
    LazyRenderManifest settings;
    settings.axis = "ip";
    settings.hosts_file = "hosts.txt";
    std::vector<engine::FlowMessage> kept = {msg("a", "a")};
    testing::internal::CaptureStderr();
    // Only this first call warns: filtering happened, exactly one participant is left, and a hosts
    // file is set. The next three calls each break one of those conditions.
    warn_single_participant(true, kept, settings);
    warn_single_participant(false, kept, settings);
    warn_single_participant(true, {}, settings);
    settings.hosts_file.reset();
    warn_single_participant(true, kept, settings);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "⚠️  --filter-hosts: only one participant (a) remains after filtering against hosts.txt. A message is "
              "kept only when both of its ends are listed, so the diagram will show a single lifeline.\n");
}

TEST(HostsFile, PathFromTheEnvironmentElseHostsTxt) {
    flow_test::TempDir d;
    auto listed = d.write("mine.txt", "");
    ::setenv("TRELLISAN_HOSTS_FILE", listed.c_str(), 1);
    EXPECT_EQ(hosts_file_path(), listed);
    ::setenv("TRELLISAN_HOSTS_FILE", d.file("gone.txt").c_str(), 1);
    auto cwd = std::filesystem::current_path();
    // The variable now names a missing file, so the lookup falls back to "hosts.txt" in the
    // working directory; the original directory is restored afterwards for the other tests.
    std::filesystem::current_path(d.path);
    EXPECT_FALSE(hosts_file_path());
    d.write("hosts.txt", "");
    EXPECT_EQ(hosts_file_path(), "hosts.txt");
    std::filesystem::current_path(cwd);
    ::unsetenv("TRELLISAN_HOSTS_FILE");
}

}  // namespace
}  // namespace trellisan
