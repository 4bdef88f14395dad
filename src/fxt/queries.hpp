#pragma once
// Questions asked of a loaded template document.

#include "fxt/model.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan::fxt {

// True when the document declares a session type or any template (or group) names
// a session type or starts or stops sessions.
bool fxt_uses_sessions(const Fxt& fxt);

// Fields that tshark fills only in its two-pass analysis (-2).
bool is_two_pass_field(std::string_view name);

// Appends the field names of one template: opcode, params, remark; empty names left out.
void collect_template_fields(const FieldExtractionTemplate& opcode, const std::vector<TemplateParam>& params,
                             const std::optional<FieldExtractionTemplate>& remark,
                             std::vector<std::string>& out);

// Two-pass field names of the templates (groups looked into), once each, byte-sorted.
std::vector<std::string> collect_two_pass_fields(const std::vector<TemplateItem>& templates);

bool references_two_pass_field(const FieldExtractionTemplate& opcode, const std::vector<TemplateParam>& params,
                               const std::optional<FieldExtractionTemplate>& remark);

struct TwoPassFields {
    std::vector<std::string> names;
    SourceSpan span;  // the first template that references one of them
};

std::optional<TwoPassFields> find_two_pass_fields(const Fxt& fxt);

}  // namespace trellisan::fxt
