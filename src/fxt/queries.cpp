/*
 * Answers questions about a parsed Fxt by walking its template tree: whether sessions are used,
 * and which referenced fields are two-pass fields. An item is handled either as message fields or
 * as a group of nested items, and each query recurses through groups. Field texts are gathered
 * from opcode, params and remark by collect_template_fields and classified by is_two_pass_field.
 * find_two_pass_fields pairs the sorted, unique names with the span of the first top-level
 * template that references one.
 */
#include "fxt/queries.hpp"

#include <array>
#include <set>

namespace trellisan::fxt {

namespace {

// A false session_start or session_stop counts the same as an absent one. Only a present
// session_type or a true flag counts as using sessions.
bool uses_sessions(const std::optional<std::string>& session_type, const std::optional<bool>& start,
                   const std::optional<bool>& stop) {
    return session_type.has_value() || start.value_or(false) || stop.value_or(false);
}

bool item_uses_sessions(const TemplateItem& item) {
    if (const MessageFields* m = item.fields()) return uses_sessions(m->session_type, m->session_start, m->session_stop);
    // A group counts if its own session attributes do, or if any nested item does, at any depth.
    const TemplateGroup& g = *item.group();
    if (uses_sessions(g.session_type, g.session_start, g.session_stop)) return true;
    for (const TemplateItem& child : g.templates) {
        if (item_uses_sessions(child)) return true;
    }
    return false;
}

// Only message fields are checked for field references; groups count only through their children.
bool item_references_two_pass(const TemplateItem& item) {
    if (const MessageFields* m = item.fields()) return references_two_pass_field(m->opcode, m->param, m->remark);
    for (const TemplateItem& child : item.group()->templates) {
        if (item_references_two_pass(child)) return true;
    }
    return false;
}

void collect_item_fields(const TemplateItem& item, std::vector<std::string>& out) {
    if (const MessageFields* m = item.fields()) {
        collect_template_fields(m->opcode, m->param, m->remark, out);
        return;
    }
    for (const TemplateItem& child : item.group()->templates) collect_item_fields(child, out);
}

}  // namespace

bool fxt_uses_sessions(const Fxt& fxt) {
    if (!fxt.session_types.empty()) return true;
    for (const TemplateItem& item : fxt.templates) {
        if (item_uses_sessions(item)) return true;
    }
    return false;
}

bool is_two_pass_field(std::string_view name) {
    static constexpr std::array<std::string_view, 10> kNames = {
        "dns.time",  "rpc.time",   "smb.time",  "http.time",   "imap.time",
        "smb2.time", "ldap.time",  "http2.time", "dcerpc.time", "kerberos.time",
    };
    // Any name containing `.analysis.` qualifies, such as `tcp.analysis.ack_rtt`. Every other name
    // must equal a listed entry exactly, so `http.time` matches but `http.time_delta` does not.
    if (name.find(".analysis.") != std::string_view::npos) return true;
    for (std::string_view n : kNames) {
        if (n == name) return true;
    }
    return false;
}

void collect_template_fields(const FieldExtractionTemplate& opcode, const std::vector<TemplateParam>& params,
                             const std::optional<FieldExtractionTemplate>& remark,
                             std::vector<std::string>& out) {
    auto add = [&](const FieldExtractionTemplate& t) {
        // Empty texts are skipped. Duplicates are kept, in the order opcode, params, then remark.
        if (!t.text.empty()) out.push_back(t.text);
    };
    add(opcode);
    for (const TemplateParam& p : params) {
        if (const auto* f = p.field()) {
            add(f->field);
        } else if (const auto* n = p.named()) {
            add(n->name);
            add(n->value);
        }
    }
    if (remark) add(*remark);
}

std::vector<std::string> collect_two_pass_fields(const std::vector<TemplateItem>& templates) {
    std::vector<std::string> fields;
    for (const TemplateItem& item : templates) collect_item_fields(item, fields);
    // The set removes duplicates and sorts the names, so template order does not affect the
    // result.
    std::set<std::string> names;
    for (std::string& f : fields) {
        if (is_two_pass_field(f)) names.insert(std::move(f));
    }
    return {names.begin(), names.end()};
}

bool references_two_pass_field(const FieldExtractionTemplate& opcode, const std::vector<TemplateParam>& params,
                               const std::optional<FieldExtractionTemplate>& remark) {
    std::vector<std::string> fields;
    collect_template_fields(opcode, params, remark, fields);
    for (const std::string& f : fields) {
        if (is_two_pass_field(f)) return true;
    }
    return false;
}

std::optional<TwoPassFields> find_two_pass_fields(const Fxt& fxt) {
    std::vector<std::string> names = collect_two_pass_fields(fxt.templates);
    if (names.empty()) return std::nullopt;
    // The span starts as the whole file and is narrowed to the first top-level template whose
    // subtree references a two-pass field.
    TwoPassFields out{std::move(names), SourceSpan::whole_file()};
    for (size_t i = 0; i < fxt.templates.size(); ++i) {
        if (item_references_two_pass(fxt.templates[i])) {
            out.span = fxt.template_span(i);
            break;
        }
    }
    return out;
}

}  // namespace trellisan::fxt
