/*
 * Decides what extra tshark decoding a run needs for captures on user link types.
 * plan_dlt_decision picks the first input that is a plain regular file and reads its first
 * packet's link type from the file headers, or else from one tshark run. It maps 147..152 to a row
 * of DLT_USER_HINTS and the other user link types to probe_user_dlt_mapping. When that settles
 * nothing, finish_dlt_decision runs probe_l2_over_udp. Options that already map user link types or
 * name an L2 heuristic switch the matching step off.
 */
#include "wireshark/dlt_user.hpp"

#include "common/utf8.hpp"
#include "wireshark/capture_header.hpp"
#include "wireshark/tools.hpp"
#include "wireshark/tshark_lines.hpp"
#include "wireshark/tool_words.hpp"

#include <algorithm>
#include <filesystem>

namespace trellisan {

// Row order is a rule: find_dlt_user_hint indexes by dlt - 147, so rows must stay in link-type
// order with no gaps.
extern const std::array<DltUserHint, 6> DLT_USER_HINTS = {{
    {"User 0 (DLT=147)", "mac-lte",
     "srsRAN_4G direct MAC-LTE framing (UE or eNB radio side, no UDP wrapper). Use this when the capture is from "
     "srsRAN_4G's mac-lte-pcap path; if frames don't decode, try DLT 149 (MAC-LTE/NR over fake UDP) instead",
     {}, "4g-lte", 147},
    {"User 1 (DLT=148)", "nas-eps", "srsRAN_4G UE-side bare NAS-EPS PDUs (no S1AP/SCTP/IP wrapper)", {}, "4g-lte",
     148},
    {"User 2 (DLT=149)", "udp",
     "srsRAN MAC / RLC / PDCP framing for LTE and NR wrapped in a synthetic UDP header (src=0xbeef, dst=0xdead). "
     "Used by both 4G (UE/eNB) and 5G (UE/gNB) radio captures. Map to udp and enable all six layer-specific "
     "heuristic dissectors so the dissector picks up the matching magic from the UDP payload — mac_{lte,nr}_udp "
     "for MAC-side captures (mac-lte-pcap / mac-nr-pcap), rlc_{lte,nr}_udp for bare-RLC captures (rlc-lte-pcap / "
     "rlc-nr-pcap, no MAC layer above), and pdcp_{lte,nr}_udp for bare-PDCP captures (pdcp-lte-pcap / "
     "pdcp-nr-pcap, no MAC/RLC layer above). The six heuristics inspect distinct magic so enabling them together "
     "is safe — only the layer that matches a given pcap's framing decodes. The same heuristic set decodes this "
     "framing when it rides real Ethernet/IP/UDP instead of DLT_USER — see UDP_FRAMED_L2_HEURISTIC_ARGS",
     UDP_FRAMED_L2_HEURISTIC_ARGS, "4g-lte (MAC/RLC/PDCP-LTE) or 5g-nr-radio (MAC/RLC/PDCP-NR)", 149},
    {"User 3 (DLT=150)", "s1ap",
     "srsRAN_4G eNB↔MME bare S1AP PDUs (eNB side or EPC/MME side, no SCTP/IP wrapper)", {}, "4g-lte", 150},
    {"User 4 (DLT=151)", "nas-5gs",
     "srsRAN UE-side bare NAS-5GS PDUs (5G UE NAS messages, no NGAP/SCTP/IP wrapper). The 5G analogue of DLT 148 "
     "/ NAS-EPS",
     {}, "5g-attach", 151},
    {"User 5 (DLT=152)", "ngap",
     "srsRAN gNB↔AMF bare NGAP PDUs (gNB side or 5GC/AMF side, no SCTP/IP wrapper). Typical of ZMQ-driven "
     "srsRAN ↔ Open5GS test rigs and srsRAN_4G's 5G-NSA/SA path. Note: srsRAN_Project gNB uses DLT 252 / "
     "Exported-PDU instead — that path auto-dissects without a user_dlts mapping",
     {}, "5g-srsran-ngap", 152},
}};

namespace {

constexpr uint16_t kFirstUserDlt = 147;
// 147 plus the sixteen USER numbers 0..15.
constexpr uint16_t kLastUserDlt = 162;
constexpr std::string_view kEncapsulation = "Encapsulation type: USER ";
constexpr std::array<std::string_view, 6> kL2HeuristicNames = {"mac_lte_udp", "mac_nr_udp",   "rlc_lte_udp",
                                                               "rlc_nr_udp",  "pdcp_lte_udp", "pdcp_nr_udp"};

// Inputs holding glob characters are passed over even when a file of that very name exists.
bool is_pattern(std::string_view input) { return input.find_first_of("*?[") != std::string_view::npos; }

bool is_regular_file(const std::string& path) {
    // A run for the MCP server holds only its first fit capture before the run begins (the
    // rest of a batch at its turn): no other is probed, and none by name.
    if (reads_only_held_captures()) return held_capture_descriptor(path) >= 0;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Whether the configured tshark options hold `needle` anywhere.
bool configured_mentions(const std::optional<std::string>& tshark_args, const std::vector<std::string>& tshark_arg,
                         std::string_view needle) {
    // A plain substring test on the single option string and on each array entry, so the needle
    // counts wherever it appears.
    if (tshark_args && tshark_args->find(needle) != std::string::npos) return true;
    return std::any_of(tshark_arg.begin(), tshark_arg.end(),
                       [&](const std::string& a) { return a.find(needle) != std::string::npos; });
}

std::optional<DltDecision> decision_from_mapping(UserDltMapping mapping) {
    return std::visit(
        [](auto&& m) -> std::optional<DltDecision> {
            // The arguments are copied before m is moved into the Kind, so the decision never
            // takes them from a moved-from alternative.
            auto args = m.tshark_args;
            return DltDecision{std::move(args), DltDecision::Kind(std::move(m))};
        },
        std::move(mapping));
}

}  // namespace

const DltUserHint* find_dlt_user_hint(uint16_t dlt) {
    // Example: 149 gives row 2, while 146 and 153 give null, as does every user link type from 153
    // to 162.
    if (dlt < kFirstUserDlt || dlt >= kFirstUserDlt + DLT_USER_HINTS.size()) return nullptr;
    return &DLT_USER_HINTS[dlt - kFirstUserDlt];
}

std::optional<uint16_t> dlt_user_from_details(const std::vector<std::string>& lines) {
    for (std::string_view raw : lines) {
        std::string_view line = utf8::trim(raw);
        size_t at = line.find(kEncapsulation);
        if (at == std::string_view::npos) continue;
        std::string_view rest = line.substr(at + kEncapsulation.size());
        size_t digits = 0;
        uint32_t value = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
            value = value * 10 + static_cast<uint32_t>(rest[digits] - '0');
            // Stops at once on a number past 65535, so a long digit run cannot wrap value.
            if (value > UINT16_MAX) return std::nullopt;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        // "USER 2" gives 149; a number above 15 moves on to the next matching line rather than
        // ending the search.
        if (value <= 15) return static_cast<uint16_t>(kFirstUserDlt + value);
    }
    return std::nullopt;
}

std::optional<uint16_t> detect_dlt_user_with_tshark(const std::string& capture) {
    std::vector<std::string> args;
    append_capture(args, capture);
    // -c 1 stops after one packet, and -V prints its details, where dlt_user_from_details looks
    // for the encapsulation line.
    args.insert(args.end(), {"-c", "1", "-V"});
    auto lines = run_tshark_lines(tshark_program(), args);
    if (!lines) return std::nullopt;
    return dlt_user_from_details(*lines);
}

std::optional<uint16_t> detect_dlt_user(const std::string& capture) {
    // The file's own headers answer for ordinary pcap and pcapng files; tshark, which
    // costs a second or so to start, only for what they cannot settle.
    if (auto first = read_first_packet_link_type(capture)) {
        uint32_t lt = first->link_type;
        // The headers settle the answer both ways: a non-user link type returns none here without
        // starting tshark.
        if (lt >= kFirstUserDlt && lt <= kLastUserDlt) return static_cast<uint16_t>(lt);
        return std::nullopt;
    }
    return detect_dlt_user_with_tshark(capture);
}

std::vector<std::string> user_dlts_hint_args(const DltUserHint& hint) {
    // Example: row 147 yields just "-o" and its user_dlts preference, since its heuristic_args is
    // empty; row 149 appends UDP_FRAMED_L2_HEURISTIC_ARGS.
    std::vector<std::string> args = {"-o", user_dlts_preference(hint.encap_label, hint.protocol)};
    args.insert(args.end(), hint.heuristic_args.begin(), hint.heuristic_args.end());
    return args;
}

DltPlan plan_dlt_decision(const std::vector<std::string>& inputs, const std::optional<std::string>& tshark_args,
                          const std::vector<std::string>& tshark_arg) {
    DltPlan plan;
    auto input = std::find_if(inputs.begin(), inputs.end(),
                              [](const std::string& i) { return !is_pattern(i) && is_regular_file(i); });
    // With no qualifying input, input stays empty and l2_probe false, so finish_dlt_decision
    // returns none without reading input.
    if (input == inputs.end()) return plan;
    plan.input = *input;

    // A configured user_dlts mapping skips link-type detection entirely; the L2 check below still
    // runs.
    if (!configured_mentions(tshark_args, tshark_arg, "uat:user_dlts:")) {
        if (auto dlt = detect_dlt_user(*input)) {
            if (const DltUserHint* row = find_dlt_user_hint(*dlt)) {
                plan.decision = DltDecision{user_dlts_hint_args(*row), DltDecision::Hint{row}};
                return plan;
            }
            // Reached only for 153..162, which have no row; when the probe finds nothing, control
            // falls through to the L2-over-UDP check.
            if (auto mapping = probe_user_dlt_mapping(*input, *dlt)) {
                plan.decision = decision_from_mapping(std::move(*mapping));
                return plan;
            }
        }
    }

    bool heuristics_given = std::any_of(kL2HeuristicNames.begin(), kL2HeuristicNames.end(), [&](std::string_view n) {
        return configured_mentions(tshark_args, tshark_arg, n);
    });
    // The probe is left to finish_dlt_decision so that a caller can overlap it with other work;
    // naming any one of the six heuristics turns it off.
    plan.l2_probe = !heuristics_given;
    return plan;
}

std::optional<DltDecision> finish_dlt_decision(DltPlan plan) {
    // A settled decision is returned as is; with no decision and no probe wanted, this gives none.
    if (plan.decision || !plan.l2_probe) return std::move(plan.decision);
    if (auto detection = probe_l2_over_udp(*plan.input)) {
        // Copied before the detection is moved into the Kind, as in decision_from_mapping.
        auto args = detection->heuristic_args;
        return DltDecision{std::move(args), DltDecision::Kind(std::move(*detection))};
    }
    return std::nullopt;
}

std::optional<DltDecision> detect_dlt_decision(const std::vector<std::string>& inputs,
                                               const std::optional<std::string>& tshark_args,
                                               const std::vector<std::string>& tshark_arg) {
    return finish_dlt_decision(plan_dlt_decision(inputs, tshark_args, tshark_arg));
}

std::optional<DltDecision> detect_dlt_for_input(const std::optional<std::string>& input,
                                                const std::optional<std::string>& tshark_args,
                                                const std::vector<std::string>& tshark_arg) {
    if (!input) return std::nullopt;
    return detect_dlt_decision({*input}, tshark_args, tshark_arg);
}

}  // namespace trellisan
