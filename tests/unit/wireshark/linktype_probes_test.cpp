/*
 * Tests the probes that decide how a user link type or a UDP capture should be decoded. It covers
 * the label and argument builders, and the parsers that score tshark's frame.protocols lines for
 * L2 over UDP, direct MAC framing, application protocols and bare GTP-U. It also covers
 * probe_user_dlt_mapping, which runs the scripted tshark once per candidate mapping and keeps the
 * best. The mapping tests fix the candidate order, the threshold and when one phase's result
 * replaces another's.
 */
#include "wireshark/link_probes.hpp"

#include "linktype_fake_tshark.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace trellisan;
using namespace trellisan::testing_support;

namespace {

using Words = std::vector<std::string>;

// Builds tshark output of n identical lines, each ending in a newline.
std::string repeat(const std::string& line, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += line + "\n";
    return out;
}

Words lines(const std::string& line, size_t n) { return Words(n, line); }

Words concat(Words a, const Words& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(LinktypeProbes, LabelsAndPreferences) {
    // The User number is the DLT minus 147, yet DLT 100 comes out as User 0 rather than as an
    // error.
    EXPECT_EQ(user_dlt_label(155), "User 8 (DLT=155)");
    EXPECT_EQ(user_dlt_label(100), "User 0 (DLT=100)");
    EXPECT_EQ(user_dlt_mapping_args(162, "gtp"),
              (Words{"-o", R"P(uat:user_dlts:"User 15 (DLT=162)","gtp","0","","0","")P"}));
    // That is six --enable-heuristic flags, each followed by its name.
    EXPECT_EQ(udp_framed_l2_heuristic_args().size(), 12u);
}

TEST(LinktypeProbes, L2OverUdpFamilies) {
    struct Case {
        Words chains;
        Words protocols;
        std::string family, sample;
    };
    // Each protocol is listed once, in order of first appearance. NR-only layers give 5G NR and
    // LTE-only layers give 4G LTE, while a mix gives the combined family and sample. An empty
    // chain line is tolerated.
    const Case cases[] = {
        {{"eth:ip:udp:mac-nr:rlc-nr", "eth:ip:udp:rlc-nr:mac-nr"}, {"mac-nr", "rlc-nr"}, "5G NR", "5g-nr-radio"},
        {{"udp:pdcp-lte", "udp:mac-nr"}, {"pdcp-lte", "mac-nr"}, "4G/5G", "5g-nr-radio (NR) or 4g-lte (LTE)"},
        {{"udp:mac-lte:rlc-lte", ""}, {"mac-lte", "rlc-lte"}, "4G LTE", "4g-lte"},
    };
    for (const auto& c : cases) {
        auto d = l2_over_udp_from_chains(c.chains);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->protocols, c.protocols);
        EXPECT_EQ(d->family, c.family);
        EXPECT_EQ(d->sample, c.sample);
        EXPECT_EQ(d->heuristic_args, udp_framed_l2_heuristic_args());
    }
    // Only exact layer names count.
    EXPECT_FALSE(l2_over_udp_from_chains({"user_dlt:mac-nr-framed", "udp:MAC-NR", "eth:ip:udp:data"}));
    EXPECT_FALSE(l2_over_udp_from_chains({}));
}

TEST(LinktypeProbes, ScoresDirectMacFraming) {
    const auto& nr = USER_DLT_MAC_CANDIDATES[0];
    // 300 good lines of 2000 is exactly the threshold; 299 is below it.
    auto at = score_mac_candidate(nr, concat(lines("user_dlt:mac-nr:rlc-nr\t", 300), lines("user_dlt:data\t", 1700)));
    // The ratio is good over total, here 300 / 2000 = 0.15.
    EXPECT_EQ(at.good, 300u);
    EXPECT_GE(at.ratio(), USER_DLT_RATIO_THRESHOLD);
    auto below = score_mac_candidate(nr, concat(lines("user_dlt:mac-nr:rlc-nr", 299), lines("user_dlt:data", 1701)));
    EXPECT_LT(below.ratio(), USER_DLT_RATIO_THRESHOLD);

    // Malformed and UNKNOWN LCID messages, the latter matched without regard to case, make a line
    // bad, and so does a chain with nothing after mac-nr. That leaves 2 good lines of 5. detected
    // comes back sorted without duplicates.
    auto s = score_mac_candidate(nr, {
                                         "user_dlt:mac-nr:pdcp-nr:nr-rrc\tMalformed Packet",  // malformed
                                         "user_dlt:mac-nr:rlc-nr\tUNKNOWN LCID",              // case-folded
                                         "user_dlt:mac-nr:nr-rrc:pdcp-nr\t",
                                         "user_dlt:mac-nr:rlc-nr:nr-rrc",
                                         "user_dlt:mac-nr",  // no evidence layer
                                     });
    EXPECT_EQ(s.good, 2u);
    EXPECT_EQ(s.total, 5u);
    EXPECT_EQ(s.detected, (Words{"nr-rrc", "pdcp-nr", "rlc-nr"}));
    // An empty score has a ratio of 0 rather than dividing by zero.
    EXPECT_EQ(CandidateScore{}.ratio(), 0.0f);
}

TEST(LinktypeProbes, ScoresApplicationProtocols) {
    // Index 3 of the application candidates is expected to be ngap, and this is checked before
    // use.
    const auto& ngap = USER_DLT_APP_CANDIDATES[3];
    ASSERT_EQ(ngap.protocol, "ngap");
    struct Case {
        std::string line;
        bool good;
    };
    // A good line has only ngap layers after user_dlt and a first field that parses as an integer
    // from 0 to 127. A sign or surrounding spaces are allowed, and in a comma list the first item
    // counts. An empty field, a Malformed message or another protocol makes the line bad.
    const Case cases[] = {
        {"user_dlt:ngap:ngap\t21\t", true},
        {"user_dlt:ngap\t12,45", true},
        {"user_dlt:ngap\t 7 \t", true},
        {"user_dlt:ngap\t+127", true},
        {"user_dlt:ngap\t128\t", false},
        {"user_dlt:ngap\t-1\t", false},
        {"user_dlt:ngap\t\t", false},
        {"user_dlt:ngap", false},
        {"user_dlt:ngap\t3\tMalformed Packet (Exception occurred)", false},
        {"user_dlt:ngap-x\t3\t", false},
        {"user_dlt:s1ap\t3\t", false},
    };
    for (const auto& c : cases) EXPECT_EQ(score_app_candidate(ngap, {c.line}).good, c.good ? 1u : 0u) << c.line;
}

TEST(LinktypeProbes, ReadsBareGtpU) {
    // inner_ip is set when ip follows gtp in some chain, and the DLT is stored as given.
    auto inner = bare_gtpu_from_chains(156, {"user_dlt:data", "user_dlt:gtp:ip:udp:data"});
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->inner_ip);
    EXPECT_FALSE(inner->has_nrup);
    EXPECT_EQ(inner->dlt, 156);

    // IP before GTP is the outer packet, not a tunnelled one.
    auto outer = bare_gtpu_from_chains(156, {"ip:udp:gtp"});
    ASSERT_TRUE(outer);
    EXPECT_FALSE(outer->inner_ip);

    // nrup after gtp sets has_nrup, and ipv6 also counts as inner IP.
    auto nrup = bare_gtpu_from_chains(156, {"gtp:nrup:pdcp-nr", "gtp:ipv6"});
    ASSERT_TRUE(nrup);
    EXPECT_TRUE(nrup->has_nrup);
    EXPECT_TRUE(nrup->inner_ip);

    // Without a gtp layer, whether nrup alone or gtpv2, there is no GTP-U result.
    EXPECT_FALSE(bare_gtpu_from_chains(156, {"user_dlt:nrup", "gtpv2"}));
}

TEST(LinktypeProbes, MappingPhasesAndFallbacks) {
    TempDir dir;
    std::string cap = dir / "c.pcap";
    {
        // Equal direct-MAC ratios: the NR candidate is tried first and kept.
        FakeTshark tshark;
        tshark.output("mac-nr-framed", "user_dlt:mac-nr:rlc-nr\t\n");
        tshark.output("mac-lte-framed", "user_dlt:mac-lte:rlc-lte\t\n");
        // Direct MAC candidates run first, NR then LTE. A ratio at or above the threshold ends the
        // probe after that phase, which is why there are only two runs. Each run reads 2000
        // packets with one mapping and prints protocols and expert messages.
        auto m = probe_user_dlt_mapping(cap, 158);
        ASSERT_TRUE(m);
        const auto& mac = std::get<DirectMacFraming>(*m);
        EXPECT_EQ(mac.protocol, "mac-nr-framed");
        EXPECT_EQ(mac.detected, Words{"rlc-nr"});
        EXPECT_EQ(mac.tshark_args, user_dlt_mapping_args(158, "mac-nr-framed"));
        ASSERT_EQ(tshark.runs().size(), 2u);
        EXPECT_EQ(tshark.runs()[0], (Words{"-r" + cap, "-c", "2000", "-o", user_dlt_mapping_args(158, "mac-nr-framed")[1],
                                           "-T", "fields", "-eframe.protocols", "-e_ws.expert.message"}));
    }
    {
        // A better application protocol replaces only on a strictly higher ratio, and it
        // beats a phase-1 fallback below the threshold.
        FakeTshark tshark;
        // Phase 1 reaches only 1 of 10 = 0.1, below the threshold, so the application phase runs.
        // f1ap scores 1 of 4 = 0.25, and the failing s1ap run counts for nothing despite its
        // output.
        tshark.output("mac-lte-framed", "rlc-lte\n" + repeat("data", 9));
        tshark.output("f1ap", "f1ap\t1\n" + repeat("data", 3));
        tshark.output("xnap", "xnap\t1\nxnap\t2\n" + repeat("data", 6));
        tshark.output("ngap", "ngap\t1\n" + repeat("data", 3));
        tshark.status("s1ap", 1);
        tshark.output("s1ap", repeat("s1ap\t1", 4));
        auto m = probe_user_dlt_mapping(cap, 153);
        ASSERT_TRUE(m);
        const auto& app = std::get<ApplicationProtocol>(*m);
        EXPECT_EQ(app.protocol, "f1ap");
        EXPECT_FLOAT_EQ(app.ratio, 0.25f);
        EXPECT_EQ(tshark.runs().size(), 8u);
        // Application runs ask for the candidate's procedure-code field in place of the expert
        // message.
        EXPECT_EQ(tshark.runs()[3].at(8), "-ef1ap.procedureCode");
    }
    {
        // Below the threshold everywhere and no GTP: the phase-1 best, after all nine runs.
        FakeTshark tshark;
        // MAC and e1ap both score 1 of 10 = 0.1, and an application replaces the MAC result only
        // on a strictly higher ratio. The gtp output has no GTP layer, so it changes nothing.
        tshark.output("mac-lte-framed", "rlc-lte\n" + repeat("data", 9));
        tshark.output("e1ap", "e1ap\t1\n" + repeat("data", 9));
        tshark.output("gtp", "data\n");
        auto m = probe_user_dlt_mapping(cap, 153);
        ASSERT_TRUE(m);
        const auto& mac = std::get<DirectMacFraming>(*m);
        EXPECT_EQ(mac.protocol, "mac-lte-framed");
        EXPECT_FLOAT_EQ(mac.ratio, 0.1f);
        EXPECT_EQ(tshark.runs().size(), 9u);
    }
    {
        // GTP-U drops both fallbacks.
        FakeTshark tshark;
        tshark.output("mac-lte-framed", "rlc-lte\n" + repeat("data", 9));
        tshark.output("gtp", "gtp:nrup\n");
        auto m = probe_user_dlt_mapping(cap, 160);
        ASSERT_TRUE(m);
        const auto& gtp = std::get<BareGtpU>(*m);
        EXPECT_TRUE(gtp.has_nrup);
        EXPECT_EQ(gtp.tshark_args, user_dlt_mapping_args(160, "gtp"));
    }
    {
        // Only the phase-2 best is left.
        FakeTshark tshark;
        // Phase 1 finds nothing, so x2ap is returned at 0.1 even though that is below the
        // threshold.
        tshark.output("x2ap", "x2ap\t1\n" + repeat("data", 9));
        auto m = probe_user_dlt_mapping(cap, 153);
        ASSERT_TRUE(m);
        EXPECT_EQ(std::get<ApplicationProtocol>(*m).family, "4G LTE / EN-DC");
    }
    {
        FakeTshark tshark;
        // With no output files every run prints nothing, so neither probe finds anything.
        EXPECT_FALSE(probe_user_dlt_mapping(cap, 153));
        EXPECT_FALSE(probe_l2_over_udp(cap));
    }
    // A missing tshark, or an empty TRELLISAN_TSHARK_PATH (used as it is), gives none.
    for (std::string program : {dir / "no-such-tshark", std::string()}) {
        ScopedEnv env("TRELLISAN_TSHARK_PATH", program);
        EXPECT_FALSE(probe_user_dlt_mapping(cap, 153)) << program;
        EXPECT_FALSE(probe_l2_over_udp(cap)) << program;
    }
}
