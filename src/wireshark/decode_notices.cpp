/*
 * Turns an automatic decoding decision into a one-line stderr notice and hands its tshark
 * arguments to the caller. NoticeText has one overload per alternative of DltDecision::Kind, so
 * adding an alternative without an overload stops std::visit from compiling.
 */
#include "wireshark/decode_notices.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace trellisan {

namespace {

constexpr std::string_view kPersistHint =
    "Persist it by adding the equivalent `tshark-arg` array entries to `[defaults]` in `trellisan.toml`.";
constexpr std::string_view kGtpRemark =
    " The GTP-U T-PDU carries tunneled PDCP (not IP) — the inner user plane needs reconstruction; see the MCP "
    "usage guide.";

struct NoticeText {
    std::string operator()(const DltDecision::Hint& h) const {
        return fmt::format("⚙️ Auto-applied DLT_USER hint for DLT={} ({} → {}). {}", h.row->dlt, h.row->encap_label,
                           h.row->protocol, kPersistHint);
    }
    std::string operator()(const L2UdpDetection& d) const {
        return fmt::format(
            "⚙️ Auto-applied L2-over-UDP heuristics for a {} radio capture (detected {} over UDP; suggested sample: "
            "{}). {}",
            d.family, fmt::join(d.protocols, ", "), d.sample, kPersistHint);
    }
    std::string operator()(const DirectMacFraming& m) const {
        return fmt::format(
            "⚙️ Auto-applied DLT_USER → {} mapping for DLT={} ({} direct MAC framing; detected {}; suggested sample: "
            "{}). {}",
            m.protocol, m.dlt, m.family, fmt::join(m.detected, ", "), m.sample, kPersistHint);
    }
    // With inner_ip the remark is empty and the text runs "F1-U). Persist it ..."; without it, the
    // remark, which opens with a space, follows the period.
    std::string operator()(const BareGtpU& g) const {
        return fmt::format("⚙️ Auto-applied DLT_USER → gtp mapping for DLT={} (bare GTP-U, e.g. srsRAN F1-U).{} {}",
                           g.dlt, g.inner_ip ? std::string_view() : kGtpRemark, kPersistHint);
    }
    std::string operator()(const ApplicationProtocol& a) const {
        return fmt::format(
            "⚙️ Auto-applied DLT_USER → {} mapping for DLT={} ({} application protocol, no IP/SCTP wrapper; "
            "suggested sample: {}). {}",
            a.protocol, a.dlt, a.family, a.sample, kPersistHint);
    }
};

}  // namespace

std::string dlt_decision_notice(const DltDecision& decision) { return std::visit(NoticeText{}, decision.kind); }

// The notice goes out in one fwrite with its line end and is flushed at once, then the arguments
// are moved out of the by-value decision into target; with no decision, neither stderr nor target
// changes.
void report_dlt_auto_apply(std::vector<std::string>& target, std::optional<DltDecision> decision) {
    if (!decision) return;
    std::string line = dlt_decision_notice(*decision);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    for (auto& arg : decision->tshark_args) target.push_back(std::move(arg));
}

}  // namespace trellisan
