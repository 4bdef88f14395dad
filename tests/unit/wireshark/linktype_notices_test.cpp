/*
 * Checks the one-line notice that dlt_decision_notice writes for each decision kind, and
 * report_dlt_auto_apply, which prints that notice to stderr and appends the decision's arguments
 * to a target list. Every notice ends with the same advice, kept in kPersist.
 */
#include "wireshark/decode_notices.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace trellisan;
using namespace trellisan::testing_support;

namespace {

using Words = std::vector<std::string>;

const std::string kPersist =
    "Persist it by adding the equivalent `tshark-arg` array entries to `[defaults]` in `trellisan.toml`.";

// find_dlt_user_hint returns null outside the table, so this helper is only given DLTs from 147
// through 152.
DltDecision hint(uint16_t dlt) {
    const DltUserHint* row = find_dlt_user_hint(dlt);
    return DltDecision{user_dlts_hint_args(*row), DltDecision::Hint{row}};
}

DltDecision gtp(bool inner_ip) {
    // Only inner_ip varies; when it is false, the notice adds the sentence about tunneled PDCP.
    BareGtpU g{user_dlt_mapping_args(156, "gtp"), 156, true, inner_ip};
    return DltDecision{g.tshark_args, g};
}

}  // namespace

TEST(LinktypeNotices, FormatsEveryKind) {
    // Detected protocols are joined with commas in the notice, and no ratio appears in the text.
    L2UdpDetection l2{udp_framed_l2_heuristic_args(), {"mac-nr", "rlc-nr"}, "5G NR", "5g-nr-radio"};
    DirectMacFraming mac{user_dlt_mapping_args(158, "mac-lte-framed"), {"rlc-lte"}, "mac-lte-framed", "4G LTE",
                         "4g-lte", 0.5f, 158};
    ApplicationProtocol app{user_dlt_mapping_args(155, "ngap"), "ngap", "5G NR", "5g-srsran-ngap", 1.0f, 155};
    struct Case {
        DltDecision decision;
        std::string line;
    };
    const Case cases[] = {
        {hint(150), "⚙️ Auto-applied DLT_USER hint for DLT=150 (User 3 (DLT=150) → s1ap). " + kPersist},
        {hint(147), "⚙️ Auto-applied DLT_USER hint for DLT=147 (User 0 (DLT=147) → mac-lte). " + kPersist},
        {DltDecision{l2.heuristic_args, l2},
         "⚙️ Auto-applied L2-over-UDP heuristics for a 5G NR radio capture (detected mac-nr, rlc-nr over UDP; "
         "suggested sample: 5g-nr-radio). " + kPersist},
        {DltDecision{mac.tshark_args, mac},
         "⚙️ Auto-applied DLT_USER → mac-lte-framed mapping for DLT=158 (4G LTE direct MAC framing; detected rlc-lte; "
         "suggested sample: 4g-lte). " + kPersist},
        {gtp(false),
         "⚙️ Auto-applied DLT_USER → gtp mapping for DLT=156 (bare GTP-U, e.g. srsRAN F1-U). The GTP-U T-PDU carries "
         "tunneled PDCP (not IP) — the inner user plane needs reconstruction; see the MCP usage guide. " + kPersist},
        {gtp(true), "⚙️ Auto-applied DLT_USER → gtp mapping for DLT=156 (bare GTP-U, e.g. srsRAN F1-U). " + kPersist},
        {DltDecision{app.tshark_args, app},
         "⚙️ Auto-applied DLT_USER → ngap mapping for DLT=155 (5G NR application protocol, no IP/SCTP wrapper; "
         "suggested sample: 5g-srsran-ngap). " + kPersist},
    };
    for (const auto& c : cases) EXPECT_EQ(dlt_decision_notice(c.decision), c.line);
}

TEST(LinktypeNotices, PrintsToStderrAndAppendsArguments) {
    Words target = {"-Y", "sip"};
    {
        ConsoleCapture console;
        // With no decision nothing is printed and the target is left unchanged.
        report_dlt_auto_apply(target, std::nullopt);
        EXPECT_EQ(console.out(), "");
        EXPECT_EQ(console.err(), "");
    }
    EXPECT_EQ(target, (Words{"-Y", "sip"}));

    ConsoleCapture console;
    report_dlt_auto_apply(target, hint(149));
    EXPECT_EQ(console.out(), "");
    EXPECT_EQ(console.err(), "⚙️ Auto-applied DLT_USER hint for DLT=149 (User 2 (DLT=149) → udp). " + kPersist + "\n");
    // The udp hint's 14 words follow the existing two, so -o lands at index 2 and the last
    // heuristic name at index 15.
    ASSERT_EQ(target.size(), 16u);
    EXPECT_EQ(target[0], "-Y");
    EXPECT_EQ(target[2], "-o");
    EXPECT_EQ(target[15], "pdcp_nr_udp");
}
