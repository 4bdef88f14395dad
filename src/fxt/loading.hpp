#pragma once
// The loading passes that turn a read document into the flat template list the
// engine compiles: spans, group flattening, message-base inheritance, IPv6 twins.

#include "common/result.hpp"
#include "fxt/model.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellisan::fxt {

// Records the spans of session types, top-level templates and group children from a
// positioned reading of `text`. Leaves the spans alone when the text does not read as
// a tree or the element counts disagree with the record.
void record_template_spans(Fxt& fxt, std::string_view text);

// Replaces each group by its children, which take the group's attributes where they
// leave them unset; keeps `template_spans` parallel to `templates`.
void flatten_template_groups(Fxt& fxt);
void inherit_group_attributes(MessageFields& child, const TemplateGroup& group);

// Puts each `extends` base's params in front of the template's own and fills an absent
// style or remark from the base. Fails with "message-base '{}' not found".
Status resolve_extends(Fxt& fxt);

struct TemplateIdentityKey {
    std::string opcode_field;
    std::string opcode_match;
    std::vector<std::pair<std::string, std::string>> params;  // sorted (field, match)
    bool operator==(const TemplateIdentityKey&) const = default;
    auto operator<=>(const TemplateIdentityKey&) const = default;
};

TemplateIdentityKey template_identity_key(const MessageFields& m);

// With `auto-v6`, gives each udp/tcp/sctp template without an equivalent IPv6
// template an IPv6 twin right after it. Expects a flattened, inherited document.
void expand_auto_v6(Fxt& fxt);

// The twin kind of an IPv4 transport kind, or nothing.
std::optional<TemplateKind> ipv6_twin_kind(TemplateKind kind);

// Parse, spans, flattening, inheritance and twins, as every user of templates needs.
Result<Fxt> load_fxt_for_use(std::string_view text);

}  // namespace trellisan::fxt
