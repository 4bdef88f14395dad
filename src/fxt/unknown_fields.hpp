#pragma once
// The check of every field name a template document uses against tshark's registry.

#include "fxt/model.hpp"
#include "fxt/validate.hpp"
#include "wireshark/field_registry.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace trellisan::fxt {

// The role a field name plays; the order also sorts the issues.
enum class FieldUsageKind : uint8_t { SessionKey, QualifyField, NotExists, Opcode, Param, Remark, Address, Port };

struct FieldUsage {
    std::string name;
    std::string location;  // the session type's name, or the template's description
    SourceSpan span;
    FieldUsageKind kind = FieldUsageKind::Opcode;
};

// Every named field of a loaded document (spans recorded, groups flattened,
// inheritance resolved, twins added): session types first, then templates.
std::vector<FieldUsage> collect_field_usages(const Fxt& fxt);

void push_field_usage(std::vector<FieldUsage>& out, std::string_view name, FieldUsageKind kind, SourceSpan span,
                      const std::string& location);
void collect_session_key_usages(std::vector<FieldUsage>& out, const SessionKey& key, SourceSpan span,
                                const std::string& location);
void collect_template_field_usages(std::vector<FieldUsage>& out, const MessageFields& m, SourceSpan span,
                                   const std::string& location);
void collect_node_field_usages(std::vector<FieldUsage>& out, const Message& m, SourceSpan span,
                               const std::string& location);

// One issue per (name, kind, location) the registry does not know, sorted by name,
// kind and location.
std::vector<FxtIssue> check_unknown_fields(const Fxt& fxt, const FieldRegistry& registry);

// "opcode 'opcode=foo.bar, priority=0'", the location shortened to about 60 characters.
std::string describe_usage_location(FieldUsageKind kind, std::string_view location);

// Up to three registered names of the same protocol that share words with `name`.
std::vector<std::string> suggest_similar_names(std::string_view name, const FieldRegistry& registry);

// The lower-cased alphanumeric runs of `text`.
std::vector<std::string> similar_name_tokens(std::string_view text);

}  // namespace trellisan::fxt
