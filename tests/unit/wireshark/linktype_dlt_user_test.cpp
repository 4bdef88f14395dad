/*
 * Tests the DLT_USER decision logic against a scripted tshark that logs each run's arguments. The
 * tests cover the six-row hint table and the -o arguments it yields, and reading the user link
 * type from packet-detail lines. They also cover detect_dlt_decision and detect_dlt_for_input,
 * which pick the first plain existing input, ask tshark for its link type, and then settle on a
 * table row, a probed mapping or an L2-over-UDP probe. Assertions on the run log fix how many
 * tshark runs each path costs and in what order. The last test uses the real tshark on fixture
 * captures.
 */
#include "wireshark/dlt_user.hpp"

#include "linktype_fake_tshark.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace trellisan;
using namespace trellisan::testing_support;

namespace {

using Words = std::vector<std::string>;

// The link-type fixtures sit under their own directory among the captures.
std::string linktype(const std::string& name) { return capture("linktype/" + name); }

// Builds the one -o value that maps a user encapsulation label to a protocol, with the other four
// quoted fields fixed. Runs are compared against it word for word, and the scripted tshark takes
// the protocol from the fourth field split on double quotes.
std::string pref(const std::string& label, const std::string& protocol) {
    return "uat:user_dlts:\"" + label + "\",\"" + protocol + "\",\"0\",\"\",\"0\",\"\"";
}

// The twelve words the udp row and the L2 probe add: six --enable-heuristic flags, each followed
// by its heuristic name.
const Words kHeuristics = {"--enable-heuristic", "mac_lte_udp",  "--enable-heuristic", "mac_nr_udp",
                           "--enable-heuristic", "rlc_lte_udp",  "--enable-heuristic", "rlc_nr_udp",
                           "--enable-heuristic", "pdcp_lte_udp", "--enable-heuristic", "pdcp_nr_udp"};

}  // namespace

TEST(LinktypeHints, TableRowsAndTheirArguments) {
    ASSERT_EQ(DLT_USER_HINTS.size(), 6u);
    const char* protocols[] = {"mac-lte", "nas-eps", "udp", "s1ap", "nas-5gs", "ngap"};
    for (size_t i = 0; i < DLT_USER_HINTS.size(); ++i) {
        const DltUserHint& row = DLT_USER_HINTS[i];
        // Rows are contiguous from 147 and the label counts from User 0, so row 3 reads User 3
        // (DLT=150).
        EXPECT_EQ(row.dlt, 147 + i);
        EXPECT_EQ(row.encap_label, "User " + std::to_string(i) + " (DLT=" + std::to_string(147 + i) + ")");
        EXPECT_EQ(row.protocol, protocols[i]);
        EXPECT_EQ(find_dlt_user_hint(row.dlt), &row);
        // Only the udp row, index 2, adds the twelve heuristic words to its two -o words, giving
        // 14.
        EXPECT_EQ(user_dlts_hint_args(row).size(), i == 2 ? 14u : 2u);
    }
    // 146 and 153 lie just outside the table's span of 147 through 152, so no row is found.
    EXPECT_EQ(find_dlt_user_hint(146), nullptr);
    EXPECT_EQ(find_dlt_user_hint(153), nullptr);

    EXPECT_EQ(user_dlts_hint_args(DLT_USER_HINTS[3]), (Words{"-o", pref("User 3 (DLT=150)", "s1ap")}));
    Words udp = {"-o", pref("User 2 (DLT=149)", "udp")};
    udp.insert(udp.end(), kHeuristics.begin(), kHeuristics.end());
    EXPECT_EQ(user_dlts_hint_args(DLT_USER_HINTS[2]), udp);
    EXPECT_EQ(DLT_USER_HINTS[5].sample, "5g-srsran-ngap");
}

TEST(LinktypeHints, ReadsTheUserLinkTypeFromPacketDetails) {
    struct Case {
        Words lines;
        std::optional<uint16_t> want;
    };
    const Case cases[] = {
        {{"Frame 1: 7 bytes", "    Encapsulation type: USER 3 (48)"}, 150},
        {{"Encapsulation type: USER 2 (47)"}, 149},
        {{"Encapsulation type: USER 12 (56)"}, 159},
        {{"Encapsulation type: USER 15"}, 162},
        // 16 and above are passed over; a later line still counts.
        {{"Encapsulation type: USER 16 (x)", "\tEncapsulation type: USER 0 (45)"}, 147},
        // A number that is no 16-bit value, or no number at all, ends the search.
        {{"Encapsulation type: USER 65536", "Encapsulation type: USER 1"}, std::nullopt},
        {{"Encapsulation type: USER x", "Encapsulation type: USER 1"}, std::nullopt},
        {{"Encapsulation type: USER65", "Encapsulation type: Ethernet (1)"}, std::nullopt},
        {{}, std::nullopt},
    };
    // USER n maps to 147 plus n when n is at most 15, so USER 12 gives 159. The value in
    // parentheses is not needed, as USER 15 shows, and the line may be indented with spaces or a
    // tab.
    for (const auto& c : cases) EXPECT_EQ(dlt_user_from_details(c.lines), c.want) << c.lines.size();
}

TEST(LinktypeDecision, ExaminesOnlyTheFirstPlainRegularFile) {
    TempDir dir;
    write_text(dir / "a.pcap", "x");
    write_text(dir / "b.pcap", "x");
    FakeTshark tshark;
    tshark.output("details", "Encapsulation type: USER 3 (48)\n");

    // Patterns, directories and missing paths are passed over without any run.
    EXPECT_FALSE(detect_dlt_decision({dir / "*.pcap", dir.path(), dir / "missing.pcap", dir / "a?.pcap"}, {}, {}));
    EXPECT_FALSE(detect_dlt_for_input(std::nullopt, {}, {}));
    EXPECT_TRUE(tshark.runs().empty());

    // [ab].pcap counts as a pattern and is skipped even though files match it, so b.pcap is the
    // first qualifying input and a.pcap is never read.
    auto decision = detect_dlt_decision({dir / "[ab].pcap", dir / "b.pcap", dir / "a.pcap"}, {}, {});
    ASSERT_TRUE(decision);
    ASSERT_TRUE(std::holds_alternative<DltDecision::Hint>(decision->kind));
    EXPECT_EQ(std::get<DltDecision::Hint>(decision->kind).row, &DLT_USER_HINTS[3]);
    EXPECT_EQ(decision->tshark_args, user_dlts_hint_args(DLT_USER_HINTS[3]));
    // A known row decides at once: one run, on the first qualifying input.
    ASSERT_EQ(tshark.runs().size(), 1u);
    // The link-type check reads one packet with full details: -r joined to the path as one word,
    // then -c 1 and -V.
    EXPECT_EQ(tshark.runs()[0], (Words{"-r" + dir / "b.pcap", "-c", "1", "-V"}));
}

TEST(LinktypeDecision, LeavesConfiguredDecodingAlone) {
    TempDir dir;
    write_text(dir / "a.pcap", "x");
    FakeTshark tshark;
    tshark.output("details", "Encapsulation type: USER 0 (45)\n");
    tshark.output("l2", "eth:ip:udp:mac-nr:rlc-nr\neth:ip:udp:rlc-nr\n");

    // A configured user_dlts table skips the link-type check; the L2 probe still runs.
    auto d = detect_dlt_decision({dir / "a.pcap"}, {}, {"-o", pref("User 0 (DLT=147)", "mac-lte")});
    ASSERT_TRUE(d);
    ASSERT_TRUE(std::holds_alternative<L2UdpDetection>(d->kind));
    // The mapping already comes from the given table, so the decision adds only the heuristics.
    EXPECT_EQ(d->tshark_args, kHeuristics);
    ASSERT_EQ(tshark.runs().size(), 1u);
    // The single run is the L2 probe, not the -V check; its fourth word, after -r and the count
    // pair, is the first heuristic flag.
    EXPECT_EQ(tshark.runs()[0][3], "--enable-heuristic");

    // The same inside the text form; plus any heuristic name (even one being disabled)
    // suppresses the L2 probe.
    EXPECT_FALSE(detect_dlt_decision({dir / "a.pcap"}, "-o 'uat:user_dlts:\"x\"'", {"--disable-heuristic", "pdcp_nr_udp"}));
    // Neither call runs tshark, so the count stays at one: the table appears in the text-form
    // arguments, and a heuristic name in either form stops the probe.
    EXPECT_FALSE(detect_dlt_decision({dir / "a.pcap"}, "-o uat:user_dlts:x --enable-heuristic rlc_nr_udp", {}));
    EXPECT_EQ(tshark.runs().size(), 1u);

    // Without the table the link type wins and the L2 probe never runs.
    auto hint = detect_dlt_decision({dir / "a.pcap"}, {}, {"--enable-heuristic", "mac_lte_udp"});
    ASSERT_TRUE(hint);
    EXPECT_EQ(std::get<DltDecision::Hint>(hint->kind).row->dlt, 147);
    EXPECT_EQ(tshark.runs().size(), 2u);
}

TEST(LinktypeDecision, UserLinkTypesWithoutARowAreProbed) {
    TempDir dir;
    write_text(dir / "a.pcap", "x");
    {
        // No mapping decodes: the L2 probe still runs, after the check and all nine mapping runs.
        FakeTshark tshark;
        // USER 6 is DLT 153, past the six table rows, so the mapping probe runs.
        tshark.output("details", "Encapsulation type: USER 6 (50)\n");
        tshark.output("l2", "udp:rlc-nr\n");
        auto d = detect_dlt_for_input(dir / "a.pcap", {}, {});
        ASSERT_TRUE(d);
        EXPECT_TRUE(std::holds_alternative<L2UdpDetection>(d->kind));
        auto runs = tshark.runs();
        // The runs are one -V check, nine mapping runs and the L2 probe. Index 1 holds the first
        // mapping, indexes 8 and 9 the last two, and index 10 the probe; word 4 of a mapping run
        // is its -o value.
        ASSERT_EQ(runs.size(), 11u);
        EXPECT_EQ(runs[1][4], pref("User 6 (DLT=153)", "mac-nr-framed"));
        EXPECT_EQ(runs[8][4], pref("User 6 (DLT=153)", "s1ap"));
        EXPECT_EQ(runs[9][4], pref("User 6 (DLT=153)", "gtp"));
        EXPECT_EQ(runs[10][3], "--enable-heuristic");
    }
    {
        // A mapping decides, with its own arguments, and the L2 probe is not run.
        FakeTshark tshark;
        tshark.output("details", "Encapsulation type: USER 12 (56)\n");
        // The gtp mapping's output shows gtp under the user link type, which gives a BareGtpU
        // decision. Ten runs show that the L2 probe was skipped.
        tshark.output("gtp", "user_dlt:gtp:ip:udp\n");
        tshark.output("l2", "udp:rlc-nr\n");
        auto d = detect_dlt_for_input(dir / "a.pcap", {}, {});
        ASSERT_TRUE(d);
        ASSERT_TRUE(std::holds_alternative<BareGtpU>(d->kind));
        EXPECT_EQ(std::get<BareGtpU>(d->kind).dlt, 159);
        EXPECT_EQ(d->tshark_args, (Words{"-o", pref("User 12 (DLT=159)", "gtp")}));
        EXPECT_EQ(tshark.runs().size(), 10u);
    }
}

TEST(LinktypeDecision, FailedRunsDecideNothing) {
    TempDir dir;
    write_text(dir / "a.pcap", "x");
    {
        FakeTshark tshark;
        tshark.output("details", "Encapsulation type: USER 3 (48)\n");
        // Both runs print output but exit non-zero, so neither result is used and nothing is
        // decided. The L2 probe still runs after the failed check, which makes two runs.
        tshark.status("details", 2);
        tshark.output("l2", "udp:mac-lte\n");
        tshark.status("l2", 1);
        EXPECT_FALSE(detect_dlt_for_input(dir / "a.pcap", {}, {}));
        EXPECT_EQ(tshark.runs().size(), 2u);
    }
    // An absent tshark program also decides nothing instead of failing the call.
    ScopedEnv missing("TRELLISAN_TSHARK_PATH", dir / "no-such-tshark");
    EXPECT_FALSE(detect_dlt_for_input(dir / "a.pcap", {}, {}));
}

// The fixtures through the real tshark.
TEST(LinktypeDecision, DecidesForRealCaptures) {
    // Fixture names carry their DLT; 150 is a table row and decides as a hint.
    auto hint = detect_dlt_for_input(linktype("dlt150_s1ap.pcap"), {}, {});
    ASSERT_TRUE(hint);
    EXPECT_EQ(std::get<DltDecision::Hint>(hint->kind).row->protocol, "s1ap");
    EXPECT_EQ(hint->tshark_args, (Words{"-o", pref("User 3 (DLT=150)", "s1ap")}));

    auto udp = detect_dlt_for_input(linktype("dlt149_udp_framed.pcap"), {}, {});
    ASSERT_TRUE(udp);
    // The udp row gives its two -o words plus the twelve heuristic words.
    EXPECT_EQ(udp->tshark_args.size(), 14u);

    auto ngap = detect_dlt_for_input(linktype("dlt155_ngap.pcap"), {}, {});
    ASSERT_TRUE(ngap);
    // DLT 155 has no table row, so the probe settles on ngap as an application protocol that
    // decodes every sampled packet.
    ASSERT_TRUE(std::holds_alternative<ApplicationProtocol>(ngap->kind));
    const auto& app = std::get<ApplicationProtocol>(ngap->kind);
    EXPECT_EQ(app.protocol, "ngap");
    EXPECT_EQ(app.sample, "5g-srsran-ngap");
    EXPECT_EQ(app.dlt, 155);
    EXPECT_FLOAT_EQ(app.ratio, 1.0f);
    EXPECT_EQ(ngap->tshark_args, (Words{"-o", pref("User 8 (DLT=155)", "ngap")}));

    auto gtp_ip = detect_dlt_for_input(linktype("dlt156_gtpu_ip.pcap"), {}, {});
    ASSERT_TRUE(gtp_ip);
    ASSERT_TRUE(std::holds_alternative<BareGtpU>(gtp_ip->kind));
    // inner_ip separates a GTP-U payload of IP (DLT 156) from one of PDCP (DLT 157).
    EXPECT_TRUE(std::get<BareGtpU>(gtp_ip->kind).inner_ip);
    EXPECT_EQ(gtp_ip->tshark_args, (Words{"-o", pref("User 9 (DLT=156)", "gtp")}));

    auto gtp_pdcp = detect_dlt_for_input(linktype("dlt157_gtpu_pdcp.pcap"), {}, {});
    ASSERT_TRUE(gtp_pdcp);
    ASSERT_TRUE(std::holds_alternative<BareGtpU>(gtp_pdcp->kind));
    EXPECT_FALSE(std::get<BareGtpU>(gtp_pdcp->kind).inner_ip);
    EXPECT_FALSE(std::get<BareGtpU>(gtp_pdcp->kind).has_nrup);

    auto l2 = detect_dlt_for_input(linktype("mac_lte_over_udp.pcap"), {}, {});
    ASSERT_TRUE(l2);
    ASSERT_TRUE(std::holds_alternative<L2UdpDetection>(l2->kind));
    const auto& det = std::get<L2UdpDetection>(l2->kind);
    EXPECT_EQ(det.protocols, (Words{"mac-lte", "rlc-lte", "pdcp-lte"}));
    EXPECT_EQ(det.family, "4G LTE");
    EXPECT_EQ(det.sample, "4g-lte");

    // A plain UDP capture with no user link type or radio layers yields no decision.
    EXPECT_FALSE(detect_dlt_for_input(capture("udp_many.pcap"), {}, {}));
}
