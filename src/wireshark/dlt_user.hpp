#pragma once
// User link types (DLT_USER0..15, link types 147..162): which one a capture carries, the
// built-in mappings to dissectors, and the decoding a command run adds by itself.

#include "wireshark/link_probes.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trellisan {

struct DltUserHint {
    std::string_view encap_label;  // "User N (DLT=147+N)"
    std::string_view protocol;
    std::string_view description;
    std::span<const std::string_view> heuristic_args;
    std::string_view sample;
    uint16_t dlt;
};

// One row per link type 147..152, in order: the row of link type d is at d - 147.
extern const std::array<DltUserHint, 6> DLT_USER_HINTS;

// The row of `dlt`, or null for a link type without one.
const DltUserHint* find_dlt_user_hint(uint16_t dlt);

// The user link type (147..162) of the capture's first packet: from the file's headers
// when they settle it, otherwise as detect_dlt_user_with_tshark. None on any failure.
std::optional<uint16_t> detect_dlt_user(const std::string& capture);

// The link type (147..162) named by the first packet's "Encapsulation type: USER N".
// One tshark run; none on any failure.
std::optional<uint16_t> detect_dlt_user_with_tshark(const std::string& capture);

// The first packet details of a capture -> its user link type (the parsing of
// detect_dlt_user).
std::optional<uint16_t> dlt_user_from_details(const std::vector<std::string>& lines);

// "-o", the `uat:user_dlts` preference of the row, then its heuristic arguments.
std::vector<std::string> user_dlts_hint_args(const DltUserHint& hint);

// Decoding chosen by the program for one command run.
struct DltDecision {
    // A built-in row; refers to the constant table.
    struct Hint {
        const DltUserHint* row;
    };
    using L2OverUdp = L2UdpDetection;
    using Kind = std::variant<Hint, L2OverUdp, DirectMacFraming, BareGtpU, ApplicationProtocol>;

    std::vector<std::string> tshark_args;
    Kind kind;
};
using DltDecisionKind = DltDecision::Kind;

// The decoding to add for a run over `inputs` (as given, patterns included), unless the
// merged tshark options already map user link types or enable the L2-over-UDP
// heuristics. Examines the first input that is a plain path to a regular file. Never
// fails, prints nothing.
std::optional<DltDecision> detect_dlt_decision(const std::vector<std::string>& inputs,
                                               const std::optional<std::string>& tshark_args,
                                               const std::vector<std::string>& tshark_arg);

// detect_dlt_decision in two steps, so that a caller can start other work while the
// L2-over-UDP probe runs. The plan holds what the configured options and the capture's
// link type settle; finish_dlt_decision runs the probe when the plan still needs it.
struct DltPlan {
    std::optional<std::string> input;   // the capture examined, when one qualifies
    std::optional<DltDecision> decision;  // settled by the link type
    bool l2_probe = false;                // the L2-over-UDP probe is still to run on `input`
};
DltPlan plan_dlt_decision(const std::vector<std::string>& inputs, const std::optional<std::string>& tshark_args,
                          const std::vector<std::string>& tshark_arg);
std::optional<DltDecision> finish_dlt_decision(DltPlan plan);

// The same for a command that reads one capture; none without an input.
std::optional<DltDecision> detect_dlt_for_input(const std::optional<std::string>& input,
                                                const std::optional<std::string>& tshark_args,
                                                const std::vector<std::string>& tshark_arg);

}  // namespace trellisan
