#pragma once
// The checks and lints of template validation that run on a loaded document. Each
// hands back LintRecords; the validator gives them their code and severity.

#include "fxt/model.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellisan::fxt {

struct LintRecord {
    std::string message;
    std::optional<std::string> location;
    SourceSpan span;
};

// ---- Per-template checks -------------------------------------------------------------

// "opcode=sip.Method, match=\"INVITE\", priority=0"; matches over 60 bytes are cut at a
// character boundary and end in "...".
std::string describe_template(std::string_view opcode_field, const std::optional<std::string>& opcode_match,
                              int32_t priority);
// "template #3 (opcode=..., priority=0)".
std::string template_location(size_t index, const MessageFields& m);

void check_match_replace(const FieldExtractionTemplate& field, std::string_view label, const std::string& location,
                         SourceSpan span, std::vector<LintRecord>& records);
void check_param_regexes(const TemplateParam& param, size_t number, const std::string& location, SourceSpan span,
                         std::vector<LintRecord>& records);
void lint_remark_param_overlap(size_t index, const std::string& description,
                               const std::optional<std::string_view>& remark_field,
                               const std::vector<TemplateParam>& params, SourceSpan span,
                               std::vector<LintRecord>& records);
void check_opcode_anchor(const FieldExtractionTemplate& opcode, const std::string& location, SourceSpan span,
                         std::vector<LintRecord>& records);
void check_opcode_display(const FieldExtractionTemplate& opcode, const std::string& location, SourceSpan span,
                          std::vector<LintRecord>& records);
bool field_template_eq(const FieldExtractionTemplate& a, const FieldExtractionTemplate& b);

// Over the final template list (and, for regexes, message bases and session types).
std::vector<LintRecord> lint_remark_param_overlaps(const Fxt& fxt);
std::vector<LintRecord> lint_regexes(const Fxt& fxt);
std::vector<LintRecord> lint_opcode_anchors(const Fxt& fxt);
std::vector<LintRecord> lint_opcode_display(const Fxt& fxt);
// Over the list before IPv6 twins are added.
std::vector<LintRecord> lint_autov6_redundant(const Fxt& fxt);
std::vector<LintRecord> lint_autov6_shadow(const Fxt& fxt);

// ---- Cross-template lints ------------------------------------------------------------

// Text before the first "." (the whole path without one).
std::string_view protocol_prefix(std::string_view field_path);

std::vector<LintRecord> lint_protocol_overlap(const Fxt& fxt);
std::vector<LintRecord> lint_catch_all_opcodes(const Fxt& fxt);
std::vector<LintRecord> lint_explore_multi_match(const Fxt& fxt);
std::vector<LintRecord> lint_encapsulation_order(const Fxt& fxt);
std::vector<LintRecord> lint_opcode_transport(const Fxt& fxt);
void check_opcode_transport(std::string_view kind_transport, std::string_view opcode_field, SourceSpan span,
                            std::vector<LintRecord>& records);

// ---- Session lifecycle lints ---------------------------------------------------------

struct LifecycleFindings {
    std::vector<LintRecord> warnings;  // sessions that open but never close
    std::vector<LintRecord> errors;    // stops that can never fire
};
LifecycleFindings lint_session_lifecycle(const Fxt& fxt);
std::vector<LintRecord> lint_unreferenced_session_types(const Fxt& fxt);
std::vector<LintRecord> lint_filter_lifecycle(const Fxt& fxt);
std::vector<LintRecord> lint_v4_only_keys(const Fxt& fxt);
std::optional<std::string> session_attr_list(bool start, bool stop, bool has_result);
bool key_is_v4_only(const SessionKey& key);

// ---- IPv4/IPv6 coverage --------------------------------------------------------------

using TwinIdentity = std::pair<std::string, std::string>;  // opcode field path, match
std::vector<LintRecord> lint_twin_coverage(const Fxt& fxt);
std::string format_template_list(const std::vector<TwinIdentity>& identities);

}  // namespace trellisan::fxt
