#pragma once
// The pure half of the analyze_capture tool: what a protocol scan, the knowledge base and
// the sample-coverage table say to a template author. Nothing here runs a process; the
// tool body (tool_analyze_capture.cpp) feeds these from its child and tshark runs.

#include "mcp/catalogue.hpp"
#include "mcp/tool_inputs.hpp"
#include "wireshark/field_registry.hpp"
#include "wireshark/radio_probes.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan::mcp {

// ---- scan ----

struct ProtocolScanContent {
    std::vector<ScannedProtocol> protocols;  // ascending byte order of name
    uint32_t packets_scanned = 0;
    bool early_stopped = false;
};
// The `protocols --compact` result file; nothing when it is not a JSON object.
std::optional<ProtocolScanContent> parse_protocol_scan(std::string_view text);
std::string early_stop_warning(uint32_t packets_scanned);

// A string of tshark arguments split at any Unicode white space, quotes kept as they are.
std::vector<std::string> split_white_space(std::string_view text);

// ---- decryption material beside the capture ----

struct DecryptionMaterial {
    std::string marker;
    std::vector<std::string> args;
};
// Only regular files on an ordinary file system are taken, of any size: tshark would block
// for ever on a FIFO and read /proc/self/pagemap without end. Each other candidate adds a
// warning to `skipped` naming it and a route that passes it on.
std::vector<DecryptionMaterial> find_decryption_material(const std::string& capture,
                                                         std::vector<std::string>& skipped);
std::string join_path_forward_slashes(std::string_view dir, std::string_view name);
// Adds the findings not already supplied (their marker in `flags_text`) to both argument
// lists; the warning naming them, when any was added.
std::optional<std::string> apply_decryption_material(const std::vector<DecryptionMaterial>& found,
                                                     std::string_view flags_text,
                                                     std::vector<std::string>& child_flags,
                                                     std::vector<std::string>& direct_args);

// ---- per-protocol hints ----

std::vector<ProtocolInfo> build_authoring_hints(const std::vector<ScannedProtocol>& scan,
                                                const std::optional<std::vector<std::string>>& protocols);
// Lower case, ". / + space" to "-", "--" to "-" once, "-" trimmed.
std::string session_type_slug(std::string_view display_name);
// Whole below 61 bytes, else the first 57 bytes (on a character boundary) and "...".
std::string shorten_example(std::string_view showname);
bool is_tunnel_name(std::string_view name);
// The step over hints: the next record at or after `pos` with a tunnel name.
std::optional<std::string_view> is_tunnel_protocol(const std::vector<ProtocolInfo>& hints, size_t& pos);

std::vector<SessionKeyRecommendation> session_key_recommendations(const std::vector<ScannedProtocol>& scan);
std::vector<std::string> filter_link_transport_protocols(const std::vector<ScannedProtocol>& scan);
std::vector<std::string> sctp_payload_candidates();

// ---- user link types ----

std::optional<uint16_t> find_user_dlt(const std::vector<ScannedProtocol>& scan);
std::string dlt_user_recipe_text(std::optional<uint16_t> dlt);
std::vector<NextStepSuggestion> dlt_user_next_steps(std::optional<uint16_t> dlt, std::string_view reference);
std::vector<NextStepSuggestion> authoring_next_steps(std::string_view reference);

// ---- frame counts ----

// "[+]digits" that fits 64 bits.
std::optional<uint64_t> parse_frame_count(std::string_view text);
// Sets frame_count from `tshark -z io,phs` output.
void apply_hierarchy_counts(std::string_view output, std::vector<ProtocolInfo>& hints);
// For the hints still at 0: the filter per hint (hint index, filter).
std::vector<std::pair<size_t, std::string>> interval_filters(const std::vector<ProtocolInfo>& hints);
// Sets frame_count from `tshark -z io,stat,0,<filters>` output.
void apply_interval_counts(std::string_view output, const std::vector<std::pair<size_t, std::string>>& filters,
                           std::vector<ProtocolInfo>& hints);

// ---- samples and advice ----

struct SampleSuggestion {
    std::vector<TemplateMatch> templates;
    std::string paragraph;
};
SampleSuggestion suggest_sample_templates(const std::vector<ProtocolInfo>& hints);
std::string sample_scope_note(const std::vector<std::string>& names);

void append_authoring_advice(const std::vector<ProtocolInfo>& hints, std::string& recommendation);
// The checks name the fields as `spelling` gives them (the tool passes nas_cipher_fields);
// it is asked only when a NAS protocol was detected, the registry being slow to list.
std::vector<CipherVerification> nas_cipher_verifications(const std::vector<ProtocolInfo>& hints,
                                                         const std::function<NasCipherFields()>& spelling);

struct SctpAdvice {
    std::string warning;
    NextStepSuggestion step;
};
std::optional<SctpAdvice> sctp_payload_advice(const std::vector<ScannedProtocol>& scan,
                                              const std::vector<ProtocolInfo>& hints);

// The filter prefixes, spelled as `spelling` gives them (the tool passes
// installed_registry_spelling); asked only when a prefix holds "-" or "_".
std::vector<std::string> suggested_protocols_filter(const std::vector<ProtocolInfo>& hints,
                                                    const std::function<std::optional<RegistrySpelling>()>& spelling);
// The two sample steps, the authoring steps, and the link-layer endpoints step.
std::vector<NextStepSuggestion> main_next_steps(const std::vector<TemplateMatch>& templates,
                                                const std::vector<ProtocolInfo>& hints, std::string_view reference);

// ---- detail level and budget ----

inline constexpr std::size_t ANALYZE_RESULT_BUDGET = 35000;
std::size_t serialized_analyze_result_len(const AnalyzeCaptureResult& result);
void fit_analyze_result(AnalyzeCaptureResult& result, ResponseDetail detail);

}  // namespace trellisan::mcp
