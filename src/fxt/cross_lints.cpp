/*
 * Cross-template lints that look at the whole template list of a loaded document rather than one
 * template at a time. Each lint walks `fxt.templates` in file order and groups templates by
 * protocol prefix (text before the first dot) or by opcode text. It emits LintRecords with no
 * location and the span of one template, or of the whole file. The shared pair table drives
 * several lints: its last two rows feed the overlap lint, and its first two rows feed the explore
 * and encapsulation-order lints. Reordering the table changes which lint checks which pair.
 */
#include "fxt/lints.hpp"

#include "fxt/issue_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>

namespace trellisan::fxt {

namespace {

// Two protocol prefixes compared with protocol_prefix of opcode paths; the views point at string
// literals, so they live for the whole program.
struct LayerPair {
    std::string_view first;
    std::string_view second;
};

// Protocols whose fields occur together in one packet. The first two rows are an inner
// protocol and its carrier.
constexpr std::array<LayerPair, 4> kProtocolLayerPairs = {{
    {"nas-eps", "s1ap"},
    {"nas-5gs", "ngap"},
    {"quic", "http3"},
    {"sctp", "diameter"},
}};

// `transport` keeps v4 and v6 apart for the transport check, while `family` folds them together so
// the overlap lint groups udp and udpv6 templates as one.
struct TransportKind {
    std::string_view transport;
    std::string_view family;
};

// Only the six transport-message kinds give a value; every other kind gives nullopt, which callers
// use to skip the template.
std::optional<TransportKind> transport_kind(TemplateKind kind) {
    switch (kind) {
    case TemplateKind::UdpMessage: return TransportKind{"udp", "udp-message"};
    case TemplateKind::TcpMessage: return TransportKind{"tcp", "tcp-message"};
    case TemplateKind::SctpMessage: return TransportKind{"sctp", "sctp-message"};
    case TemplateKind::Udpv6Message: return TransportKind{"udpv6", "udp-message"};
    case TemplateKind::Tcpv6Message: return TransportKind{"tcpv6", "tcp-message"};
    case TemplateKind::Sctpv6Message: return TransportKind{"sctpv6", "sctp-message"};
    default: return std::nullopt;
    }
}

// Catch-all means no match, an empty match, or exactly ".*"; any other pattern, even "^.*$",
// counts as specific.
bool is_catch_all(const FieldExtractionTemplate& opcode) {
    return !opcode.match || opcode.match->empty() || *opcode.match == ".*";
}

// "udpv6" becomes "udp"; a name without the suffix comes back unchanged.
std::string_view strip_v6(std::string_view s) { return s.ends_with("v6") ? s.substr(0, s.size() - 2) : s; }

struct OpcodeFieldUse {
    std::optional<size_t> first_catch_all;
    std::optional<std::string> first_specific_match;
    bool has_catch_all = false;
    bool has_specific = false;
};

// `uses[opcode.text]` creates the entry on first sight; later templates only set flags, so the
// first catch-all index and first specific match are what the message quotes. `match` is
// dereferenced only on the specific branch, where is_catch_all guarantees it is present.
void note_opcode_field_use(std::map<std::string, OpcodeFieldUse>& uses, const FieldExtractionTemplate& opcode,
                           size_t index) {
    OpcodeFieldUse& use = uses[opcode.text];
    if (is_catch_all(opcode)) {
        use.has_catch_all = true;
        if (!use.first_catch_all) use.first_catch_all = index;
    } else {
        use.has_specific = true;
        if (!use.first_specific_match) use.first_specific_match = *opcode.match;
    }
}

}  // namespace

// "sip.Method" gives "sip"; with no dot, find returns npos and substr keeps the whole path; a path
// starting with "." gives an empty prefix, which the overlap and order lints skip.
std::string_view protocol_prefix(std::string_view field_path) { return field_path.substr(0, field_path.find('.')); }

// Per family, checks the quic/http3 and sctp/diameter rows; each family and row yields at most one
// record, anchored at the earlier of the two first-seen templates.
std::vector<LintRecord> lint_protocol_overlap(const Fxt& fxt) {
    struct Entry {
        std::string_view prefix;
        std::string_view field;
        size_t index;
    };
    std::map<std::string_view, std::vector<Entry>> families;
    for (size_t i = 0; i < fxt.templates.size(); ++i) {
        auto kind = transport_kind(fxt.templates[i].kind);
        if (!kind) continue;
        std::string_view field = fxt.templates[i].fields()->opcode.text;
        std::string_view prefix = protocol_prefix(field);
        if (prefix.empty()) continue;
        families[kind->family].push_back({prefix, field, i});
    }
    std::vector<LintRecord> records;
    for (const auto& [family, entries] : families) {
        for (size_t row = 2; row < 4; ++row) {
            const LayerPair& pair = kProtocolLayerPairs[row];
            const Entry* a = nullptr;
            const Entry* b = nullptr;
            for (const Entry& e : entries) {
                if (!a && e.prefix == pair.first) a = &e;
                if (!b && e.prefix == pair.second) b = &e;
            }
            if (!a || !b) continue;
            records.push_back(
                {fmt::format("single-match mode (multi-match=\"false\") with overlapping protocols on <{}>: '{}' "
                             "templates (e.g. opcode '{}') and '{}' templates (e.g. opcode '{}') target fields that "
                             "coexist in the same packet, so only the template listed first in the file will fire for "
                             "packets carrying both. Add multi-match=\"true\" to the root <FXT> element if you want "
                             "both layers to render.",
                             family, pair.first, visible_value(a->field), pair.second, visible_value(b->field)),
                 std::nullopt, fxt.template_span(std::min(a->index, b->index))});
        }
    }
    return records;
}

// Records come out in std::map order by field text, not file order. Both optionals dereferenced
// below are set whenever both flags are.
std::vector<LintRecord> lint_catch_all_opcodes(const Fxt& fxt) {
    std::map<std::string, OpcodeFieldUse> uses;
    for (size_t i = 0; i < fxt.templates.size(); ++i) {
        if (const MessageFields* m = fxt.templates[i].fields()) note_opcode_field_use(uses, m->opcode, i);
    }
    std::vector<LintRecord> records;
    for (const auto& [field, use] : uses) {
        if (!use.has_catch_all || !use.has_specific) continue;
        records.push_back({fmt::format("multi-match=\"true\" with a catch-all opcode <opcode>{}</opcode> (no @match) "
                                       "plus more-specific templates on the same field (e.g. @match=\"{}\"): the "
                                       "catch-all fires alongside every specific template, duplicating every message. "
                                       "Either drop the catch-all, switch the file to single-match (default), or scope "
                                       "the catch-all with @match.",
                                       visible_value(field), visible_value(*use.first_specific_match)),
                           std::nullopt, fxt.template_span(*use.first_catch_all)});
    }
    return records;
}

// Gives the whole-file record unless any opcode field has three or more specific templates (the
// third makes its count 3), or both prefixes of either inner/carrier row appear. Catch-alls never
// count toward crowding, and an empty template list yields the record.
std::vector<LintRecord> lint_explore_multi_match(const Fxt& fxt) {
    std::set<std::string_view> prefixes;
    std::map<std::string_view, size_t> specific;
    bool crowded = false;
    for (const TemplateItem& item : fxt.templates) {
        const MessageFields* m = item.fields();
        if (!m) continue;
        prefixes.insert(protocol_prefix(m->opcode.text));
        if (!is_catch_all(m->opcode) && ++specific[m->opcode.text] > 2) crowded = true;
    }
    auto both = [&](const LayerPair& p) { return prefixes.contains(p.first) && prefixes.contains(p.second); };
    if (crowded || both(kProtocolLayerPairs[0]) || both(kProtocolLayerPairs[1])) return {};
    return {{"multi-match=\"true\" on an explore.fxt.xml template: explore diagrams render one label per packet and "
             "are conventionally single-match. Enabling multi-match here makes every packet that matches more than one "
             "template emit a separate arrow per match, typically doubling diagram size and render time for no "
             "semantic gain. If you need per-session bucketing, author this as sessions.fxt.xml instead; otherwise "
             "drop multi-match=\"true\".",
             std::nullopt, SourceSpan::whole_file()}};
}

// try_emplace keeps each prefix's earliest index. A record is made only when the carrier's first
// template comes strictly before the inner one's: ngap at index 1 and nas-5gs at index 4 gives a
// record anchored at template 4.
std::vector<LintRecord> lint_encapsulation_order(const Fxt& fxt) {
    std::map<std::string_view, size_t> first_index;
    for (size_t i = 0; i < fxt.templates.size(); ++i) {
        const MessageFields* m = fxt.templates[i].fields();
        if (!m) continue;
        std::string_view prefix = protocol_prefix(m->opcode.text);
        if (!prefix.empty()) first_index.try_emplace(prefix, i);
    }
    std::vector<LintRecord> records;
    for (size_t row = 0; row < 2; ++row) {
        std::string_view inner = kProtocolLayerPairs[row].first;
        std::string_view carrier = kProtocolLayerPairs[row].second;
        auto in = first_index.find(inner);
        auto out = first_index.find(carrier);
        if (in == first_index.end() || out == first_index.end() || out->second >= in->second) continue;
        records.push_back({fmt::format("Inner protocol `{}` templates first appear at file index {}, but the outer "
                                       "carrier `{}` templates start at index {}. In single-match mode the carrier "
                                       "template wins on every packet that has both fields, so the {} label never "
                                       "renders. Move all {} templates BEFORE the first {} template, or set "
                                       "multi-match=\"true\" on the root <FXT> if both labels should appear per packet.",
                                       inner, in->second, carrier, out->second, inner, inner, carrier),
                           std::nullopt, fxt.template_span(in->second)});
    }
    return records;
}

// Only opcodes whose prefix is itself a transport name are checked. v4 and v6 share a base, so
// tcpv6 with "tcp.flags" passes, while udp with "tcp.flags" gets a record naming tcp against udp.
void check_opcode_transport(std::string_view kind_transport, std::string_view opcode_field, SourceSpan span,
                            std::vector<LintRecord>& records) {
    std::string_view field_transport = protocol_prefix(opcode_field);
    static constexpr std::array<std::string_view, 6> kTransports = {"tcp", "udp", "sctp", "tcpv6", "udpv6", "sctpv6"};
    if (std::find(kTransports.begin(), kTransports.end(), field_transport) == kTransports.end()) return;
    std::string_view field_base = strip_v6(field_transport);
    std::string_view kind_base = strip_v6(kind_transport);
    if (field_base == kind_base) return;
    records.push_back({fmt::format("<{}-message> opcode field `{}` belongs to the `{}` transport, which never appears in "
                                   "`{}` packets. The template will silently never match. Use <{}-message> (or its v6 "
                                   "variant) for this opcode, or pick an opcode from the `{}` field set.",
                                   kind_transport, visible_value(opcode_field), field_base, kind_base, field_base,
                                   kind_base),
                       std::nullopt, span});
}

std::vector<LintRecord> lint_opcode_transport(const Fxt& fxt) {
    std::vector<LintRecord> records;
    for (size_t i = 0; i < fxt.templates.size(); ++i) {
        auto kind = transport_kind(fxt.templates[i].kind);
        if (!kind) continue;
        check_opcode_transport(kind->transport, fxt.templates[i].fields()->opcode.text, fxt.template_span(i), records);
    }
    return records;
}

}  // namespace trellisan::fxt
