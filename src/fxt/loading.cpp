/*
 * Loading passes that turn a parsed template document into the flat list the engine uses.
 * load_fxt_for_use runs them in a fixed order: spans from a second, elements-only XML reading of
 * the same text, then group flattening, `extends` merging and IPv6 twins. Spans must be recorded
 * while groups still exist, so each child can get its own span. Twins are built after inheritance,
 * so each copies the merged params and identity keys see them. `template_spans` stays parallel to
 * `templates` through every pass, or empty when spans could not be matched.
 */
#include "fxt/loading.hpp"

#include "fxt/issue_text.hpp"
#include "fxt/parse.hpp"
#include "fxt/xml_tree.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace trellisan::fxt {

// Only the root's direct children are walked: session types get their own list, message-base and
// session-filter are skipped, and every other element takes the next template index. A count
// mismatch leaves the existing spans untouched rather than misaligned.
void record_template_spans(Fxt& fxt, std::string_view text) {
    auto tree = xml::parse_tree(text, {.elements_only = true});
    if (!tree.ok()) return;
    const xml::Tree& t = tree.value();
    xml::TextPositions pos(text);

    std::vector<SourceSpan> session_spans;
    std::vector<SourceSpan> template_spans;
    std::map<size_t, std::vector<SourceSpan>> group_spans;
    for (uint32_t ci : t.root().children) {
        const xml::TreeNode& child = t.nodes[ci];
        if (!child.is_element()) continue;
        std::string_view name = child.local_name();
        if (name == "session-type") {
            session_spans.push_back(pos.span(child.start, child.end));
            continue;
        }
        if (name == "message-base" || name == "session-filter") continue;
        size_t index = template_spans.size();
        template_spans.push_back(pos.span(child.start, child.end));
        if (name == "template-group") {
            std::vector<SourceSpan> inner;
            for (uint32_t gi : child.children) {
                const xml::TreeNode& g = t.nodes[gi];
                if (g.is_element()) inner.push_back(pos.span(g.start, g.end));
            }
            if (!inner.empty()) group_spans.emplace(index, std::move(inner));
        }
    }
    if (session_spans.size() == fxt.session_types.size()) fxt.session_type_spans = std::move(session_spans);
    if (template_spans.size() == fxt.templates.size()) {
        fxt.template_spans = std::move(template_spans);
        fxt.group_child_spans = std::move(group_spans);
    }
}

// Only attributes the child leaves empty are filled; the child's own values always win.
void inherit_group_attributes(MessageFields& child, const TemplateGroup& group) {
    if (!child.style) child.style = group.style;
    if (!child.session_type) child.session_type = group.session_type;
    if (!child.session_result) child.session_result = group.session_result;
    if (!child.bookmark) child.bookmark = group.bookmark;
    if (!child.session_start) child.session_start = group.session_start;
    if (!child.session_stop) child.session_stop = group.session_stop;
    // A child's priority has no unset state: 0 counts as unset.
    if (child.priority == 0 && group.priority) child.priority = *group.priority;
}

// Each group is replaced in place by its children in order, so file order holds. Children get
// their own spans only when the recorded child count equals the group's template count; otherwise
// they all share the group's span. With no spans recorded, `carry` is false and the span list
// stays empty.
void flatten_template_groups(Fxt& fxt) {
    std::vector<TemplateItem> old = std::move(fxt.templates);
    std::vector<SourceSpan> old_spans = std::move(fxt.template_spans);
    std::map<size_t, std::vector<SourceSpan>> child_spans = std::move(fxt.group_child_spans);
    fxt.templates.clear();
    fxt.template_spans.clear();
    fxt.group_child_spans.clear();
    bool carry = !old_spans.empty();

    std::vector<TemplateItem> items;
    std::vector<SourceSpan> spans;
    items.reserve(old.size());
    for (size_t i = 0; i < old.size(); ++i) {
        SourceSpan own = i < old_spans.size() ? old_spans[i] : SourceSpan::whole_file();
        TemplateGroup* group = old[i].group();
        if (!group) {
            items.push_back(std::move(old[i]));
            if (carry) spans.push_back(own);
            continue;
        }
        const std::vector<SourceSpan>* inner = nullptr;
        if (auto it = child_spans.find(i); it != child_spans.end() && it->second.size() == group->templates.size()) {
            inner = &it->second;
        }
        for (size_t j = 0; j < group->templates.size(); ++j) {
            TemplateItem& child = group->templates[j];
            if (MessageFields* f = child.fields()) inherit_group_attributes(*f, *group);
            items.push_back(std::move(child));
            if (carry) spans.push_back(inner ? (*inner)[j] : own);
        }
    }
    fxt.templates = std::move(items);
    if (carry) fxt.template_spans = std::move(spans);
}

// Base params go first, then the template's own in their order; style and remark come from the
// base only when absent. An unknown base name returns at once, leaving earlier templates already
// merged.
Status resolve_extends(Fxt& fxt) {
    // The last base of a name wins.
    std::unordered_map<std::string_view, const MessageBase*> bases;
    for (const MessageBase& b : fxt.message_bases) bases[b.name] = &b;
    for (TemplateItem& item : fxt.templates) {
        MessageFields* m = item.fields();
        if (!m || !m->extends) continue;
        auto it = bases.find(*m->extends);
        if (it == bases.end()) return Error::format("message-base '{}' not found", visible_value(*m->extends));
        const MessageBase& base = *it->second;
        std::vector<TemplateParam> params;
        params.reserve(base.param.size() + m->param.size());
        params.insert(params.end(), base.param.begin(), base.param.end());
        for (TemplateParam& p : m->param) params.push_back(std::move(p));
        m->param = std::move(params);
        if (!m->style) m->style = base.style;
        if (!m->remark && base.remark) m->remark = clone_field_extraction_template(*base.remark);
    }
    return {};
}

// Opcode field, match (absent counts as empty) and every required param part that has a match,
// sorted so param order does not matter; unrequired or unmatched parts are ignored.
TemplateIdentityKey template_identity_key(const MessageFields& m) {
    TemplateIdentityKey key;
    key.opcode_field = m.opcode.text;
    key.opcode_match = m.opcode.match.value_or("");
    auto add = [&](const FieldExtractionTemplate& t) {
        if (t.required && t.match) key.params.emplace_back(t.text, *t.match);
    };
    for (const TemplateParam& p : m.param) {
        if (const auto* f = p.field()) {
            add(f->field);
        } else if (const auto* n = p.named()) {
            add(n->name);
            add(n->value);
        }
    }
    std::sort(key.params.begin(), key.params.end());
    return key;
}

std::optional<TemplateKind> ipv6_twin_kind(TemplateKind kind) {
    switch (kind) {
        case TemplateKind::UdpMessage: return TemplateKind::Udpv6Message;
        case TemplateKind::TcpMessage: return TemplateKind::Tcpv6Message;
        case TemplateKind::SctpMessage: return TemplateKind::Sctpv6Message;
        default: return std::nullopt;
    }
}

// Collects the keys of all explicit v6 templates first, then rebuilds the list with each twin
// right after its source, sharing its span. The key holds no transport, so an explicit tcpv6
// template with the same key also stops a udp twin. single_stack templates get no twin.
void expand_auto_v6(Fxt& fxt) {
    if (!fxt.auto_v6) return;
    std::set<TemplateIdentityKey> explicit_v6;
    for (const TemplateItem& item : fxt.templates) {
        if (item.kind == TemplateKind::Udpv6Message || item.kind == TemplateKind::Tcpv6Message ||
            item.kind == TemplateKind::Sctpv6Message) {
            explicit_v6.insert(template_identity_key(*item.protocol_message()));
        }
    }
    bool carry = !fxt.template_spans.empty();
    std::vector<TemplateItem> items;
    std::vector<SourceSpan> spans;
    items.reserve(fxt.templates.size() * 2);
    for (size_t i = 0; i < fxt.templates.size(); ++i) {
        SourceSpan span = fxt.template_span(i);
        TemplateItem& item = fxt.templates[i];
        std::optional<TemplateItem> twin;
        if (auto twin_kind = ipv6_twin_kind(item.kind)) {
            const ProtocolMessage& pm = *item.protocol_message();
            if (!pm.single_stack && !explicit_v6.count(template_identity_key(pm))) {
                twin = TemplateItem::make_protocol(*twin_kind, pm);
            }
        }
        items.push_back(std::move(item));
        if (carry) spans.push_back(span);
        if (twin) {
            items.push_back(std::move(*twin));
            if (carry) spans.push_back(span);
        }
    }
    fxt.templates = std::move(items);
    if (carry) fxt.template_spans = std::move(spans);
}

// A parse error becomes a plain Error with the parser's text; a failed span reading is silent, and
// a missing message-base is the only later failure.
Result<Fxt> load_fxt_for_use(std::string_view text) {
    FxtParseResult parsed = parse_fxt_str(text);
    if (!parsed.ok()) return Error(parsed.error().to_string());
    Fxt fxt = std::move(parsed).value();
    record_template_spans(fxt, text);
    flatten_template_groups(fxt);
    TRY(resolve_extends(fxt));
    expand_auto_v6(fxt);
    return fxt;
}

}  // namespace trellisan::fxt
