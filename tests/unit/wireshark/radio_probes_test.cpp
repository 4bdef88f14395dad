/*
 * Tests for the probes that run tshark and read its field output. run_tshark_field_probe returns
 * one trimmed line per frame, and probe_rrc_messages counts RRC messages.
 * ignore_rrc_sec_params_args builds a preference option, and probe_pdcp_ue_ciphering counts
 * decoded frames and frames per UE id. FakeTshark records each argument list and serves canned
 * output and exit status, so the exact tshark command line can be asserted; one test uses the real
 * tshark on stored captures.
 */
#include "wireshark/radio_probes.hpp"

#include "linktype_fake_tshark.hpp"
#include "test_support.hpp"
#include "wireshark/link_probes.hpp"
#include "wireshark/tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace trellisan;
using namespace trellisan::testing_support;

namespace {
using Words = std::vector<std::string>;
}

// The capture word the probes pass for "c.pcap": attached to -r, made absolute.
std::string read_c() { return "-r" + std::filesystem::current_path().string() + "/c.pcap"; }

TEST(RadioProbes, FieldProbeWithAStandIn) {
    TempDir dir;
    FakeTshark tshark;
    tshark.output("other", "  a \r\n\n\u3000b\t\n\xff\n");
    // Each line is trimmed of blanks, including CR, tabs and the ideographic space; an empty line
    // stays as an empty item, invalid UTF-8 becomes U+FFFD, and the final newline adds no item.
    EXPECT_EQ(run_tshark_field_probe(tshark.path(), "c.pcap", "x.y", {"-o", "p:1"}),
              (Words{"a", "", "b", "\uFFFD"}));
    // Caller arguments come first, then -r joined to the absolute capture path, then -T fields and
    // -e joined to the field name.
    EXPECT_EQ(tshark.runs().at(0), (Words{"-o", "p:1", read_c(), "-T", "fields", "-ex.y"}));

    tshark.status("other", 2);
    // A non-zero exit status and a program that does not exist both give an empty result.
    EXPECT_TRUE(run_tshark_field_probe(tshark.path(), "c.pcap", "x.y", {}).empty());
    EXPECT_TRUE(run_tshark_field_probe(dir / "missing", "c.pcap", "x.y", {}).empty());
}

TEST(RadioProbes, FieldProbeWithRealTshark) {
    // One item per frame, empty where the field is absent.
    auto udp = run_tshark_field_probe(tshark_program(), capture("mixed_l2.pcap"), "udp.srcport", {});
    // mixed_l2.pcap has four frames, two of them without UDP.
    ASSERT_EQ(udp.size(), 4u);
    EXPECT_FALSE(udp[0].empty());
    EXPECT_EQ(udp[1], "");
    EXPECT_FALSE(udp[2].empty());
    EXPECT_EQ(udp[3], "");

    // The caller's decoding arguments reach tshark.
    std::string mac = capture("linktype/mac_lte_over_udp.pcap");
    // mac-lte.direction is decoded only when the UDP-framed heuristic arguments are passed.
    EXPECT_EQ(run_tshark_field_probe(tshark_program(), mac, "mac-lte.direction", udp_framed_l2_heuristic_args()),
              (Words{"1", "0"}));
    EXPECT_EQ(run_tshark_field_probe(tshark_program(), mac, "mac-lte.direction", {}), (Words{"", ""}));
    EXPECT_TRUE(run_tshark_field_probe(tshark_program(), capture("no-such.pcap"), "frame.number", {}).empty());
}

TEST(RadioProbes, CountsRrcMessages) {
    FakeTshark tshark;
    tshark.output("other", "a\na,b,c\na,b\n");
    // The result is the largest number of comma-separated items on one line: "a,b,c" gives 3.
    EXPECT_EQ(probe_rrc_messages("c.pcap", {"-o", "p:1"}, true), 3u);
    // The capture comes first, -c 2000 limits the scan to 2000 packets, and true selects the NR
    // display filter and field.
    EXPECT_EQ(tshark.runs().at(0), (Words{read_c(), "-c", "2000", "-Ynr-rrc.c1", "-o", "p:1", "-T", "fields",
                                          "-enr-rrc.c1"}));
    EXPECT_EQ(probe_rrc_messages("c.pcap", {}, false), 3u);
    // false swaps in the LTE filter at the fourth argument.
    EXPECT_EQ(tshark.runs().at(1)[3], "-Ylte-rrc.c1");

    // Blank items are not counted, so lines of only commas and spaces give 0.
    EXPECT_EQ(max_rrc_messages({", , ", ""}), 0u);
    EXPECT_EQ(max_rrc_messages({}), 0u);
    tshark.status("other", 1);
    // A failing tshark gives 0.
    EXPECT_EQ(probe_rrc_messages("c.pcap", {}, true), 0u);
}

TEST(RadioProbes, SecurityParameterOption) {
    EXPECT_EQ(ignore_rrc_sec_params_args(false), (Words{"-o", "pdcp-lte.ignore_rrc_sec_params:TRUE"}));
    // true selects the NR PDCP preference, false the LTE one.
    EXPECT_EQ(ignore_rrc_sec_params_args(true), (Words{"-o", "pdcp-nr.ignore_rrc_sec_params:TRUE"}));
}

TEST(RadioProbes, CountsDecodedPdcpPerUe) {
    FakeTshark tshark;
    tshark.output("other",
                  "eth:udp:pdcp-nr:ip\t5,5\n"  // counts once for UE 5
                  "mac-nr:rlc-nr:pdcp-nr:sdap\t\n"
                  "mac-nr:rlc-nr:pdcp-nr\t3\n"  // not decoded
                  "mac-lte:pdcp-lte:ip:udp\t7\n"
                  "mac-lte:pdcp-lte:ip\t 2 \n"
                  "sdap\t+7\n"
                  "sdap\tx\n"
                  "sdap\n");
    auto counts = probe_pdcp_ue_ciphering("c.pcap", {"-o", "k:v"}, true);
    // Seven of the eight lines count as decoded; only the one whose protocol list ends at pdcp-nr
    // does not.
    EXPECT_EQ(counts.decoded_frames, 7u);
    // UE 5 counts once despite "5,5"; " 2 " is trimmed and "+7" is read as 7; empty, "x" and a
    // missing column add no UE.
    EXPECT_EQ(counts.per_ue, (std::map<uint32_t, uint64_t>{{2, 1}, {5, 1}, {7, 2}}));
    // Unlike the RRC probe there is no -c limit, and a tab separator splits protocols from UE ids.
    EXPECT_EQ(tshark.runs().at(0), (Words{read_c(), "-o", "k:v", "-T", "fields", "-eframe.protocols", "-epdcp-nr.ueid",
                                          "-E", "separator=\t"}));
    probe_pdcp_ue_ciphering("c.pcap", {}, false);
    // false asks for the LTE UE id field instead.
    EXPECT_EQ(tshark.runs().at(1)[4], "-epdcp-lte.ueid");

    tshark.status("other", 1);
    auto failed = probe_pdcp_ue_ciphering("c.pcap", {}, true);
    EXPECT_EQ(failed.decoded_frames, 0u);
    EXPECT_TRUE(failed.per_ue.empty());
}
