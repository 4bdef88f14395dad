/*
 * Plain aggregates with default member initialisers, grouped by tool. Each tool has a params
 * record for its decoded arguments and a result record it fills. Shared pieces such as TsharkArgs,
 * FxtValidationIssue and CaptureLink sit at the top, and several tools reuse them. After the
 * records, a macro declares encode, write_text and measure_text for each result and for the nested
 * ProtocolInfo and ProtocolFields. Three tool-specific writers and two compact-text helpers follow
 * them. The records hold no behaviour, so nothing here fixes an order of calls.
 */
#pragma once
// The records of the eleven MCP tools: what a call's "arguments" decode into and what a
// tool hands back. Every record has one field table (records_*.cpp) that drives its JSON
// Schema, its decoder, its encoder and its declaration-order text writers, so these
// structs are all a tool author touches: fill the result, return it.
//
// Defaults live in the member initialisers: the decoder starts from a default-made
// record, and the schema shows those same values as "default".

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trellisan::mcp {

// ---- shared records ----

// Extra tshark arguments: one shell-style string, or literal arguments one per item.
struct TsharkArgs {
    // A default-made TsharkArgs is Kind::Array with an empty items list and an empty single
    // string, so only `kind` says which member holds the arguments.
    enum class Kind { Single, Array };
    Kind kind = Kind::Array;
    std::string single;              // Kind::Single
    std::vector<std::string> items;  // Kind::Array
};

// Summary is the default detail for both validate_fxt and analyze_capture, the two params records
// that carry this enum.
enum class ResponseDetail { Summary, Full };

struct FxtValidationIssue {
    std::string severity;  // "error", "warning" or "info"
    std::string message;
    // The four position members are each optional on their own, so an issue can give a line with
    // no column, or no position at all.
    std::optional<uint32_t> line;  // written as null when unknown
    std::optional<uint32_t> column;
    std::optional<uint32_t> end_line;
    std::optional<uint32_t> end_column;
    std::optional<std::string> code;
};

// ---- explore / extract_sessions ----

struct CaptureLink {
    // The same record appears in ExploreResult, ExtractSessionsResult and AtlasOutcome in
    // capture_links.hpp, each as an optional list, so a link list can be moved between them
    // unchanged.
    std::string name;
    std::string path;
};

// ExploreParams and ExtractSessionsParams have the same members with the same defaults, field for
// field, but they are separate types, so a new argument has to be added to each one that should
// take it.
struct ExploreParams {
    std::vector<std::string> input;
    bool merge_inputs = false;
    std::string fxt_file;
    std::string output_dir;
    // Optional list: a missing key stays empty, which is not the same as an empty list.
    std::optional<std::vector<std::string>> format;
    std::optional<std::string> axis;
    std::optional<std::string> axis_order;
    std::optional<std::string> timestamp_format;
    // auto_open defaults to true, so a caller that leaves it out is asking for the results to be
    // opened.
    bool auto_open = true;
    bool gzip = false;
    bool emit_trees = false;
    std::optional<std::string> hosts_file;
    bool filter_hosts = false;
    std::optional<uint32_t> max_params;
    // Optional, so "no extra tshark arguments" (absent) and an explicit empty TsharkArgs stay
    // distinguishable.
    std::optional<TsharkArgs> tshark_args;
};

// success starts false, so a result claims success only where the tool sets it. The four link
// members match those of AtlasOutcome, which has a `note` that this record does not.
struct ExploreResult {
    bool success = false;
    std::optional<std::string> viewer_path;
    std::optional<std::string> serve_root_url;
    std::optional<std::vector<CaptureLink>> captures;
    // Only the explore result has viewer_opened; ExtractSessionsResult has the other link members
    // but not this one.
    bool viewer_opened = false;
    std::optional<std::string> next_action;
    std::string output_dir;
    std::string fxt_file;
    // The counts and paths of the run itself are all optional, so a failed run can return just
    // success, error and the echoed output_dir and fxt_file.
    std::optional<std::vector<std::string>> files_processed;
    std::optional<uint32_t> matched_frames_count;
    std::optional<uint32_t> message_count;
    std::optional<std::string> ndjson_path;
    std::optional<uint32_t> filter_deduplicated_count;
    std::optional<uint32_t> total_packets_scanned;
    std::optional<std::string> resolved_auto_format;
    std::optional<std::string> applied_axis;
    std::optional<std::string> axis_source;
    // warnings is a plain list, empty when there are none, while error is optional and absent on
    // success.
    std::vector<std::string> warnings;
    std::optional<std::string> error;
};

struct ExtractSessionsParams {
    std::vector<std::string> input;
    bool merge_inputs = false;
    std::string fxt_file;
    std::string output_dir;
    std::optional<std::vector<std::string>> format;
    std::optional<std::string> axis;
    std::optional<std::string> axis_order;
    std::optional<std::string> timestamp_format;
    bool auto_open = true;
    bool gzip = false;
    bool emit_trees = false;
    std::optional<std::string> hosts_file;
    bool filter_hosts = false;
    std::optional<uint32_t> max_params;
    std::optional<TsharkArgs> tshark_args;
};

// One row per pair of session type and outcome, with count starting at 0.
struct SessionSummaryEntry {
    std::string session_type;
    std::string outcome;
    uint32_t count = 0;
};

// Shares the link, axis and warning members of ExploreResult; in place of its frame and message
// counts it has session_summary.
struct ExtractSessionsResult {
    bool success = false;
    std::optional<std::string> viewer_path;
    std::optional<std::string> serve_root_url;
    std::optional<std::vector<CaptureLink>> captures;
    std::optional<std::string> next_action;
    std::string output_dir;
    std::vector<SessionSummaryEntry> session_summary;
    std::optional<std::string> resolved_auto_format;
    std::optional<std::string> applied_axis;
    std::optional<std::string> axis_source;
    std::vector<std::string> warnings;
    std::optional<std::string> error;
};

// ---- validate_fxt ----

struct ValidateFxtParams {
    std::string fxt_file;
    std::optional<std::string> pcap_file;
    std::optional<TsharkArgs> tshark_args;
    std::optional<uint32_t> max_packets;
    // detail starts at Summary, so a full response has to be asked for.
    ResponseDetail detail = ResponseDetail::Summary;
};

// The three flags start false, so a decoded or hand-built entry claims none of them unless they
// are set.
struct SessionTypeInfo {
    std::string name;
    bool is_default = false;
    bool direction_agnostic = false;
    bool auto_start = false;
};

struct MessageTemplateInfo {
    std::string element_type;
    std::optional<std::string> session_type;
    std::optional<int32_t> priority;
    bool session_start = false;
    bool session_stop = false;
    std::optional<std::string> description;
};

struct MissingFieldInfo {
    std::string field_name;
    std::string usage;
    std::vector<std::string> suggestions;
};

struct ConflictingTemplate {
    // index is a size_t and priority a signed 32-bit value; MessageTemplateInfo holds the same
    // kind of priority as an optional int32_t.
    std::size_t index = 0;
    std::string opcode_field;
    std::optional<std::string> pattern;
    bool wins = false;
    int32_t priority = 0;
    bool bookmark = false;
};

struct TemplateConflict {
    std::vector<uint32_t> frames;
    // frame_count is a separate member from frames, so it can state a count that the frames list
    // does not spell out.
    uint32_t frame_count = 0;
    std::vector<ConflictingTemplate> matching_templates;
    bool is_expected = false;
    std::string recommendation;  // left out when empty
};

// valid starts false; the optional members (missing fields, scan counts, conflicts, truncation and
// the detail hint) stay absent unless the tool fills them.
struct ValidateFxtResult {
    bool valid = false;
    std::string fxt_file;
    std::vector<SessionTypeInfo> session_types;
    std::vector<MessageTemplateInfo> message_templates;
    std::vector<FxtValidationIssue> issues;
    std::string summary;
    std::optional<std::vector<MissingFieldInfo>> missing_fields;
    std::optional<uint32_t> packets_scanned;
    std::optional<uint32_t> messages_matched;
    std::optional<std::vector<TemplateConflict>> conflicts;
    std::optional<std::string> conflict_summary;
    std::optional<std::string> truncated;
    std::optional<std::string> detail_hint;
};

// ---- analyze_capture ----

struct AnalyzeCaptureParams {
    std::string pcap_file;
    std::optional<std::vector<std::string>> protocols;
    std::optional<TsharkArgs> tshark_args;
    bool full_scan = false;
    ResponseDetail detail = ResponseDetail::Summary;
};

struct OpcodeRegex {
    std::string match_pattern;
    std::string replace_pattern;
};

struct NonIpAddressing {
    std::string source_field;
    std::optional<std::string> dest_field;
    std::optional<std::string> fallback_source_field;
    std::optional<std::string> fallback_dest_field;
};

struct EntityHint {
    // port and the well_known_ports entries are 16-bit, so they hold 0 to 65535.
    uint16_t port = 0;
    std::string entity_name;
    std::string domain;
};

struct SessionRecommendation {
    std::string session_type_name;
    bool direction_agnostic = false;
    bool needs_tcp_lifecycle = false;
    bool auto_start = false;
    std::string transport;
    bool filter_recommended = false;
};

struct ProtocolInfo {
    std::string name;
    uint32_t field_count = 0;
    unsigned long long frame_count = 0;  // a 64-bit count, schema format "uint64"
    std::optional<std::string> opcode_field;
    std::vector<std::string> opcode_examples;
    std::vector<std::string> key_fields;
    std::optional<std::string> message_element;
    std::optional<std::string> response_opcode_field;
    std::vector<std::string> response_key_fields;
    std::optional<std::string> session_key_hint;
    std::optional<std::string> session_start_trigger;
    std::optional<std::string> session_stop_trigger;
    std::optional<OpcodeRegex> opcode_regex;
    std::optional<std::string> opcode_display;
    std::optional<std::string> response_opcode_display;
    std::vector<std::string> brief_fields;
    std::vector<std::string> gotchas;
    std::optional<NonIpAddressing> non_ip_addressing;
    std::vector<EntityHint> entity_hints;
    std::vector<uint16_t> well_known_ports;
    // priority is an 8-bit unsigned value, 0 to 255.
    uint8_t priority = 0;
    std::optional<SessionRecommendation> session_recommendation;
};

struct TemplateMatch {
    std::string template_path;
    std::vector<std::string> protocols_covered;
    // match_score is the only float in these records. write_text writes it in its shortest 32-bit
    // form, so AnalyzeCaptureResult is the one result not covered by the measure_text equality
    // stated below for records without floats.
    float match_score = 0;
    bool full_coverage = false;
};

struct NextStepSuggestion {
    std::string tool;
    std::string description;
};

struct SessionKeyRecommendation {
    std::string protocol;
    std::string recommended_key;
    std::string reason;
    std::string without_key_behavior;
};

struct AxisRecommendation {
    std::string recommended_axis;
    std::string reason;
    std::string detected_pattern;
};

struct CipherVerification {
    std::string protocol;
    std::string reason;
    std::string verification_tool;
    // nlohmann::json can hold an object, array, string, number, boolean or null, so the arguments
    // keep whatever shape the chosen verification tool needs.
    nlohmann::json verification_args;  // any JSON value
    std::string check_field;
    std::vector<std::string> keep_flag_if;
    std::vector<std::string> remove_flag_if;
    std::string flag_to_remove;
};

struct AnalyzeCaptureResult {
    bool success = false;
    std::vector<ProtocolInfo> detected_protocols;
    std::string samples_root;
    std::vector<TemplateMatch> suggested_templates;
    std::vector<std::string> suggested_protocols_filter;
    std::string recommendation;
    std::vector<NextStepSuggestion> next_steps;
    std::vector<SessionKeyRecommendation> session_key_recommendations;
    std::optional<AxisRecommendation> axis_recommendation;
    std::vector<std::string> warnings;
    std::vector<CipherVerification> cipher_verifications;
    std::vector<std::string> unrecognized_protocols;
    std::optional<std::string> truncated;
    // Here the applied tshark arguments are optional; MaterializeConfigResult holds them as a
    // plain list instead.
    std::optional<std::vector<std::string>> auto_applied_tshark_args;
    std::optional<uint16_t> auto_applied_dlt;
    std::optional<std::string> detail_hint;
    std::optional<std::string> error;
};

// ---- materialize_config ----

struct PdcpUeKey {
    // ueid defaults to 0, and each of the four keys may be given or left out on its own.
    uint32_t ueid = 0;
    std::optional<std::string> rrc_cipher_key;
    std::optional<std::string> up_cipher_key;
    std::optional<std::string> rrc_integrity_key;
    std::optional<std::string> up_integrity_key;
};

struct MaterializeConfigParams {
    std::string pcap_file;
    std::optional<std::string> output_path;
    bool force = false;
    // A plain list of strings, unlike the TsharkArgs form that the other tools' params use.
    std::vector<std::string> tshark_arg;
    std::optional<std::string> keylog_file;
    std::optional<std::string> keytab_file;
    std::optional<std::string> output_dir;
    std::optional<std::string> timestamp_format;
    // write_gitignore defaults to true, so leaving it out asks for the ignore file to be written.
    bool write_gitignore = true;
    std::vector<PdcpUeKey> pdcp_nr_keys;
    std::vector<PdcpUeKey> pdcp_lte_keys;
    std::optional<std::string> pdcp_nr_sn_length;
    std::optional<std::string> pdcp_lte_sn_length;
    // "template" is a C++ keyword, so the member takes a trailing underscore.
    std::optional<std::string> template_;  // JSON name "template"
};

// Both enums default to NotApplicable in MaterializeConfigResult, so a result that never reaches
// those steps reports them as not applicable.
enum class NullDecipherDecision { SafeToEnable, UnsafeToEnable, Indeterminate, NotApplicable };
enum class GitignoreAction { Written, AlreadyCoversOutput, Appended, SkippedByRequest, NotApplicable };

struct FxtValidationEntry {
    std::string path;
    bool valid = false;
    std::vector<FxtValidationIssue> issues;
};

struct MaterializeConfigResult {
    bool success = false;
    std::optional<std::string> written_to;
    std::optional<uint16_t> auto_applied_dlt;
    std::vector<std::string> auto_applied_tshark_args;
    NullDecipherDecision null_decipher = NullDecipherDecision::NotApplicable;
    GitignoreAction gitignore_action = GitignoreAction::NotApplicable;
    std::vector<FxtValidationEntry> fxt_validation;
    std::vector<std::string> template_copied;
    std::vector<std::string> messages;
    std::optional<std::string> error;
};

// ---- convert ----

// A boolean parameter whose absence means something of its own: `given` tells a caller's
// explicit false from a key left out. Clients see a plain boolean.
struct CallerFlag {
    // Default-made as {false, false}, which is what a key left out produces. An explicit false is
    // {false, true} and an explicit true is {true, true}.
    bool value = false;
    bool given = false;
};

struct ConvertParams {
    std::vector<std::string> input;
    std::optional<std::string> output;
    // format defaults to the string "combined".
    std::string format = "combined";
    CallerFlag gzip;  // left out: the project file decides
    std::optional<std::string> paper_size;
    std::optional<std::string> axis;
    std::optional<std::string> axis_order;
    std::optional<std::string> hosts_file;
    std::optional<std::string> fonts_dir;
    bool multilingual_line_height = false;
    bool monochrome = false;
    std::optional<std::string> footer;
    std::optional<uint32_t> max_params;
    std::optional<std::string> remark_width;
    bool filter_hosts = false;
};

struct ConvertResult {
    bool success = false;
    std::vector<std::string> pdf_paths;
    std::vector<std::string> output_files;
    std::optional<std::string> viewer_url;
    std::optional<std::string> serve_root_url;
    std::vector<std::string> warnings;
    std::optional<std::string> error;
};

// ---- extract_fields ----

struct ExtractFieldsParams {
    std::string pcap_file;
    std::optional<std::vector<std::string>> protocols;
    // Defaults: up to 5 examples per field and 80 for the example length limit.
    std::size_t max_examples = 5;
    std::size_t max_example_length = 80;  // 0: unlimited
    std::optional<TsharkArgs> tshark_args;
};

struct FieldInfo {
    std::string name;
    std::vector<std::string> examples;
};

struct ProtocolFields {
    std::string protocol;
    std::size_t field_count = 0;
    std::vector<FieldInfo> fields;
};

struct ExtractFieldsResult {
    bool success = false;
    std::optional<std::string> error;
    uint32_t packets_scanned = 0;
    std::size_t total_fields = 0;
    std::vector<ProtocolFields> protocols;
    std::vector<std::string> warnings;
    std::optional<std::string> truncated;
};

// ---- query_fields ----

struct QueryFieldsParams {
    std::string pcap_file;
    std::vector<std::string> fields;
    std::optional<std::string> display_filter;
    // max_rows defaults to 2000; the result's truncated flag is a plain bool here, unlike the
    // optional note in the other results.
    std::size_t max_rows = 2000;
    std::optional<TsharkArgs> tshark_args;
};

struct QueryFieldsResult {
    bool success = false;
    std::optional<std::string> error;
    std::vector<std::string> columns;
    std::size_t row_count = 0;
    bool truncated = false;
    bool decode_recipe_applied = false;
    std::string table;
    std::vector<std::string> warnings;
};

// ---- extract_endpoints ----

struct ExtractEndpointsParams {
    std::string pcap_file;
    // axis defaults to "ip".
    std::string axis = "ip";
    std::optional<TsharkArgs> tshark_args;
};

struct ExtractEndpointsResult {
    bool success = false;
    std::optional<std::string> error;
    std::vector<std::string> endpoints;
    uint32_t packets_scanned = 0;
    std::optional<std::string> hint;
    std::vector<std::string> warnings;
};

// ---- apply_remarks ----

struct ApplyRemarksParams {
    std::string ndjson;
    std::string remarks;
    std::optional<std::string> output;
};

struct ApplyRemarksResult {
    bool success = false;
    uint32_t patched = 0;
    std::vector<std::string> unmatched;
    uint32_t total_messages = 0;
    std::optional<std::string> output;
    std::vector<std::string> warnings;
    std::optional<std::string> error;
};

// ---- clean ----

struct CleanParams {
    std::string output_dir;
    bool dry_run = false;
    bool force = false;
};

// The removal counts are size_t and start at 0; dry_run is echoed back alongside them.
struct CleanResult {
    bool success = false;
    std::string output_dir;
    bool dry_run = false;
    std::size_t files_removed = 0;
    std::size_t dirs_removed = 0;
    std::vector<std::string> files_kept_sample;
    std::size_t files_kept_total = 0;
    std::string summary;
    std::optional<std::string> error;
};

// ---- JSON forms of a record ----
//
// encode(r):       the JSON value of the call result (keys in byte order, omissions applied).
// write_text(r):   the same members as compact text in declaration order; a float field
//                  is written in its own shortest 32-bit form.
// measure_text(r): the length write_text would produce, counted without building it.
// Texts are escaped like the call result's text item (control characters, invalid UTF-8
// as U+FFFD), so for records without floats measure_text(r) == text of encode(r) length.
#define TRELLISAN_MCP_RECORD_FORMS(T)         \
    nlohmann::json encode(const T& record);   \
    std::string write_text(const T& record);  \
    std::size_t measure_text(const T& record);

// Each use expands to the three declarations of encode, write_text and measure_text. ProtocolInfo
// and ProtocolFields are nested records but get their own forms too, so a single protocol entry
// can be encoded or measured apart from its result.
TRELLISAN_MCP_RECORD_FORMS(ExploreResult)
TRELLISAN_MCP_RECORD_FORMS(ExtractSessionsResult)
TRELLISAN_MCP_RECORD_FORMS(ValidateFxtResult)
TRELLISAN_MCP_RECORD_FORMS(AnalyzeCaptureResult)
TRELLISAN_MCP_RECORD_FORMS(ProtocolInfo)
TRELLISAN_MCP_RECORD_FORMS(MaterializeConfigResult)
TRELLISAN_MCP_RECORD_FORMS(ConvertResult)
TRELLISAN_MCP_RECORD_FORMS(ExtractFieldsResult)
TRELLISAN_MCP_RECORD_FORMS(ProtocolFields)
TRELLISAN_MCP_RECORD_FORMS(QueryFieldsResult)
TRELLISAN_MCP_RECORD_FORMS(ExtractEndpointsResult)
TRELLISAN_MCP_RECORD_FORMS(ApplyRemarksResult)
TRELLISAN_MCP_RECORD_FORMS(CleanResult)
#undef TRELLISAN_MCP_RECORD_FORMS

// The measuring writers the tool bodies use against their size budgets.
// The length of the compact declaration-order text of a validate_fxt result.
std::size_t write_validate_fxt_result_json(const ValidateFxtResult& result);
// The compact declaration-order text of an analyze_capture result.
std::string write_analyze_capture_result_json(const AnalyzeCaptureResult& result);
// Appends `"protocols":[...]` (member name included, no separator before it) in the
// compact declaration-order form.
void write_protocol_fields_json(std::string& out, const std::vector<ProtocolFields>& protocols);

// Compact JSON text of a value, escaped as above. Objects come out in the value's key
// order, which for nlohmann::json is byte order.
std::string compact_text(const nlohmann::json& value);
// Appends to `out` rather than returning a new string as compact_text does, so several values can
// be written into one buffer.
void append_compact_text(std::string& out, const nlohmann::json& value);

}  // namespace trellisan::mcp
