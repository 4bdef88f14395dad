#pragma once
// Finding the tshark settings a radio capture needs: MAC/RLC/PDCP frames wrapped in UDP
// (six heuristic dissectors), and user link types without a built-in mapping (candidate
// `uat:user_dlts` mappings tried over the first 2000 packets and scored).
// Every run uses tshark_program() alone: no configured arguments, no tshark.env.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trellisan {

inline constexpr std::array<std::string_view, 12> UDP_FRAMED_L2_HEURISTIC_ARGS = {
    "--enable-heuristic", "mac_lte_udp",  "--enable-heuristic", "mac_nr_udp",
    "--enable-heuristic", "rlc_lte_udp",  "--enable-heuristic", "rlc_nr_udp",
    "--enable-heuristic", "pdcp_lte_udp", "--enable-heuristic", "pdcp_nr_udp",
};

std::vector<std::string> udp_framed_l2_heuristic_args();

struct L2UdpDetection {
    std::vector<std::string> heuristic_args;
    std::vector<std::string> protocols;  // distinct L2 layers, first-seen order; never empty
    std::string family;                  // "4G LTE", "5G NR" or "4G/5G"
    std::string sample;
};

struct DirectMacFraming {
    std::vector<std::string> tshark_args;
    std::vector<std::string> detected;  // evidence layers seen in good lines
    std::string protocol;               // "mac-nr-framed" or "mac-lte-framed"
    std::string family;
    std::string sample;
    float ratio = 0;
    uint16_t dlt = 0;
};

struct ApplicationProtocol {
    std::vector<std::string> tshark_args;
    std::string protocol;
    std::string family;
    std::string sample;
    float ratio = 0;
    uint16_t dlt = 0;
};

struct BareGtpU {
    std::vector<std::string> tshark_args;
    uint16_t dlt = 0;
    bool has_nrup = false;
    bool inner_ip = false;
};

using UserDltMapping = std::variant<DirectMacFraming, ApplicationProtocol, BareGtpU>;

struct UserDltMacCandidate {
    std::string_view protocol;
    std::array<std::string_view, 4> evidence;
    std::string_view family;
    std::string_view sample;
};

inline constexpr std::array<UserDltMacCandidate, 2> USER_DLT_MAC_CANDIDATES = {{
    {"mac-nr-framed", {"rlc-nr", "pdcp-nr", "nr-rrc", "nas-5gs"}, "5G NR", "5g-nr-radio"},
    {"mac-lte-framed", {"rlc-lte", "pdcp-lte", "lte-rrc", "nas-eps"}, "4G LTE", "4g-lte"},
}};

struct UserDltAppCandidate {
    std::string_view protocol;
    std::string_view family;
    std::string_view sample;
};

inline constexpr std::array<UserDltAppCandidate, 6> USER_DLT_APP_CANDIDATES = {{
    {"e1ap", "5G NR", "e1ap"},
    {"f1ap", "5G NR", "f1ap"},
    {"xnap", "5G NR", "xnap"},
    {"ngap", "5G NR", "5g-srsran-ngap"},
    {"x2ap", "4G LTE / EN-DC", "x2ap"},
    {"s1ap", "4G LTE", "4g-lte"},
}};

// Accepted when a candidate's share of good lines reaches this.
inline constexpr float USER_DLT_RATIO_THRESHOLD = 0.15f;

// "uat:user_dlts:" and the six quoted fields: label, protocol, "0", "", "0", "".
std::string user_dlts_preference(std::string_view encap_label, std::string_view protocol);
// "User {dlt - 147} (DLT={dlt})", user number 0 below 147.
std::string user_dlt_label(uint16_t dlt);
// "-o" and the preference mapping `dlt` to `protocol`.
std::vector<std::string> user_dlt_mapping_args(uint16_t dlt, std::string_view protocol);

std::optional<L2UdpDetection> probe_l2_over_udp(const std::string& capture);
std::optional<UserDltMapping> probe_user_dlt_mapping(const std::string& capture, uint16_t dlt);

// Scoring of one run's output lines, separated from the runs.
struct CandidateScore {
    size_t good = 0;
    size_t total = 0;
    std::vector<std::string> detected;  // direct MAC framing only
    float ratio() const;
};

// Protocol chains (one per frame) -> the L2-over-UDP detection they show, if any.
std::optional<L2UdpDetection> l2_over_udp_from_chains(const std::vector<std::string>& chains);
// Lines of "frame.protocols<TAB>_ws.expert.message".
CandidateScore score_mac_candidate(const UserDltMacCandidate& candidate, const std::vector<std::string>& lines);
// Lines of "frame.protocols<TAB>{protocol}.procedureCode<TAB>_ws.expert.message".
CandidateScore score_app_candidate(const UserDltAppCandidate& candidate, const std::vector<std::string>& lines);
// Protocol chains of a bare GTP-U run -> BareGtpU (without tshark_args) when GTP was seen.
std::optional<BareGtpU> bare_gtpu_from_chains(uint16_t dlt, const std::vector<std::string>& chains);

}  // namespace trellisan
