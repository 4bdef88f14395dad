/*
 * Runs lint passes over a loaded Fxt model. Each pass reads the model only and returns its own
 * list of LintRecord entries, each holding a message, an optional location string and a source
 * span. The regex passes compile each @match with compile_pattern, then scan the paired @replace
 * for $-references past the pattern's capture groups. Other passes flag an unanchored numeric
 * opcode match, a text-matching opcode under brief display, and a remark field that is also a
 * param. Two more cover auto-v6: an explicit v6 template identical to its v4 sibling, and a v4
 * catch-all placed before a v6 session lifecycle template on the same field.
 */
#include "fxt/lints.hpp"

#include "common/utf8.hpp"
#include "fxt/issue_text.hpp"
#include "fxt/loading.hpp"
#include "fxt/pattern.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <tuple>

namespace trellisan::fxt {

namespace {

// Byte limit for the @match text that describe_template shows; longer patterns are cut and end in
// "...".
constexpr size_t kMatchCut = 60;

// ASCII-only character tests that take a plain char, so they do not depend on the locale and need
// no cast to unsigned char as the <cctype> ones would.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "udp", "tcp" or "sctp" for the six transport kinds, with whether it is the IPv6 one.
std::optional<std::pair<std::string_view, bool>> transport_of(TemplateKind kind) {
    // Non-transport kinds give nothing, and callers use that to skip a template before
    // dereferencing protocol_message().
    switch (kind) {
    case TemplateKind::UdpMessage: return std::pair{std::string_view("udp"), false};
    case TemplateKind::TcpMessage: return std::pair{std::string_view("tcp"), false};
    case TemplateKind::SctpMessage: return std::pair{std::string_view("sctp"), false};
    case TemplateKind::Udpv6Message: return std::pair{std::string_view("udp"), true};
    case TemplateKind::Tcpv6Message: return std::pair{std::string_view("tcp"), true};
    case TemplateKind::Sctpv6Message: return std::pair{std::string_view("sctp"), true};
    default: return std::nullopt;
    }
}

// An empty @match counts as absent, so match="" is treated like no match at all.
bool has_match(const FieldExtractionTemplate& t) { return t.match && !t.match->empty(); }

// `groups` includes group 0 (the whole match), so valid references are 0..groups-1 and anything at
// or past `groups` is reported. With @match "(a)(b)", groups is 3: "$2" passes, and "$3" is
// reported as defining 2 groups numbered 1..2.
void check_group_reference(uint64_t number, bool braced, uint64_t groups, std::string_view label,
                           const FieldExtractionTemplate& f, const std::string& location, SourceSpan span,
                           std::vector<LintRecord>& records) {
    if (number < groups) return;
    // Rebuilds the reference in the form the user wrote it, "${3}" or "$3"; the doubled braces are
    // fmt escapes for literal braces.
    std::string ref = braced ? fmt::format("${{{}}}", number) : fmt::format("${}", number);
    records.push_back({fmt::format("@replace on {} for field '{}' references capture group {} but the paired @match "
                                   "only defines {} capture group(s) (numbered 1..{})\n  replace: {}\n  match:   {}",
                                   label, visible_excerpt(f.text), ref, groups - 1, groups - 1,
                                   visible_excerpt(*f.replace), visible_excerpt(*f.match)),
                       location, span});
}

// A run of ASCII digits as an unsigned 64-bit value; nothing when it does not fit.
std::optional<uint64_t> parse_u64(std::string_view digits) {
    // from_chars reports out-of-range on overflow and invalid input on an empty run, and the check
    // on p rejects trailing non-digits. So "99999999999999999999", "" and "12a" all give nothing.
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    return v;
}

}  // namespace

// Builds the one-line description used in locations, in the form opcode=..., match="...",
// priority=N. The match part is left out when the match is absent or empty.
std::string describe_template(std::string_view opcode_field, const std::optional<std::string>& opcode_match,
                              int32_t priority) {
    std::string out = fmt::format("opcode={}", visible_excerpt(opcode_field));
    if (opcode_match && !opcode_match->empty()) {
        std::string_view m = *opcode_match;
        // Only patterns over 60 bytes are cut, so m[kMatchCut] is in range. Stepping back over
        // continuation bytes (10xxxxxx) lands on a lead byte. For example, a two-byte character at
        // bytes 59 and 60 gives cut 59, so that character is left out whole.
        if (m.size() > kMatchCut) {
            // Cut on a character boundary so the text stays valid UTF-8.
            size_t cut = kMatchCut;
            while (cut > 0 && (static_cast<unsigned char>(m[cut]) & 0xC0) == 0x80) --cut;
            out += fmt::format(", match=\"{}...\"", visible_value(m.substr(0, cut)));
        } else {
            out += fmt::format(", match=\"{}\"", visible_value(m));
        }
    }
    out += fmt::format(", priority={}", priority);
    return out;
}

// The index counts every entry of fxt.templates, including entries without fields, so the number
// matches the position in that vector.
std::string template_location(size_t index, const MessageFields& m) {
    return fmt::format("template #{} ({})", index, describe_template(m.opcode.text, m.opcode.match, m.priority));
}

// Does nothing without a non-empty @match. A pattern that fails to compile gets one record and
// stops there, since group counts need the compiled regex. A @replace is scanned only when
// present. The scan walks left to right: "$$" is a literal dollar, "${...}" is a braced number
// (with an optional leading '+') or a group name, "$" followed by digits is a bare number, and any
// other "$" is passed over.
void check_match_replace(const FieldExtractionTemplate& f, std::string_view label, const std::string& location,
                         SourceSpan span, std::vector<LintRecord>& records) {
    if (!has_match(f)) return;
    auto compiled = compile_pattern(*f.match);
    if (!compiled.ok()) {
        records.push_back({fmt::format("invalid regex in @match on {} for field '{}': {}\n  pattern: {}", label,
                                       visible_excerpt(f.text), visible_excerpt(compiled.error().message()),
                                       visible_excerpt(*f.match)),
                           location, span});
        return;
    }
    if (!f.replace) return;
    const re2::RE2& re = **compiled;
    // Adding one counts group 0, so a reference to 0 is never reported.
    uint64_t groups = static_cast<uint64_t>(re.NumberOfCapturingGroups()) + 1;
    // Named references are checked against these names exactly as written inside the braces.
    const auto& named = re.NamedCapturingGroups();
    std::string_view r = *f.replace;
    size_t i = 0;
    while (i < r.size()) {
        if (r[i] != '$') {
            ++i;
            continue;
        }
        // A lone "$" at the very end ends the scan without a record.
        if (i + 1 == r.size()) break;
        char next = r[i + 1];
        // Skipping both bytes keeps "$$1" from being read as a reference to group 1.
        if (next == '$') {
            i += 2;
        } else if (next == '{') {
            // "${" at the end of the text ends the scan. An unclosed "${" is skipped by two bytes
            // so the rest of the text is still scanned.
            if (i + 2 == r.size()) break;
            size_t close = r.find('}', i + 2);
            if (close == std::string_view::npos) {
                i += 2;
                continue;
            }
            std::string_view ref = r.substr(i + 2, close - i - 2);
            i = close + 1;
            // "${}" is ignored rather than reported.
            if (ref.empty()) continue;
            // "${+2}" is checked as group 2. The named lookup below still uses ref with its '+',
            // so "${+}" or "${+x}" is reported as a missing named group.
            std::string_view digits = ref.starts_with('+') ? ref.substr(1) : ref;
            bool numeric = !digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit);
            if (numeric) {
                // A braced number too large for 64 bits fails here and falls through to the
                // named-group lookup.
                if (auto n = parse_u64(digits)) {
                    check_group_reference(*n, true, groups, label, f, location, span, records);
                    continue;
                }
            }
            if (!named.contains(std::string(ref))) {
                records.push_back({fmt::format("@replace on {} for field '{}' references named capture group '{{{}}}' "
                                               "that does not exist in the paired @match\n  replace: {}\n  match:   {}",
                                               label, visible_excerpt(f.text), visible_excerpt(ref),
                                               visible_excerpt(*f.replace), visible_excerpt(*f.match)),
                                   location, span});
            }
        } else if (is_digit(next)) {
            // Takes the longest digit run, so "$12" is read as group 12, not as group 1 followed
            // by '2'.
            size_t j = i + 1;
            while (j < r.size() && is_digit(r[j])) ++j;
            uint64_t n = parse_u64(r.substr(i + 1, j - i - 1)).value_or(0);
            check_group_reference(n, false, groups, label, f, location, span, records);
            i = j;
        } else {
            ++i;
        }
    }
}

// A param is either a single field or a name/value pair, and each part is checked under its own
// label, e.g. "<param>[2]<value>". `number` counts from 0.
void check_param_regexes(const TemplateParam& param, size_t number, const std::string& location, SourceSpan span,
                         std::vector<LintRecord>& records) {
    if (const auto* f = param.field()) {
        check_match_replace(f->field, fmt::format("<param>[{}]", number), location, span, records);
    } else if (const auto* n = param.named()) {
        check_match_replace(n->name, fmt::format("<param>[{}]<name>", number), location, span, records);
        check_match_replace(n->value, fmt::format("<param>[{}]<value>", number), location, span, records);
    }
}

// A missing or empty remark, and remark fields under frame. or _ws., are exempt. Fields are
// compared by their text only, ignoring @match. `overlap` is overwritten by each param, but the
// loop stops at the first true value, so one matching param is enough, and a template gets at most
// one record.
void lint_remark_param_overlap(size_t index, const std::string& description,
                               const std::optional<std::string_view>& remark_field,
                               const std::vector<TemplateParam>& params, SourceSpan span,
                               std::vector<LintRecord>& records) {
    if (!remark_field || remark_field->empty() || remark_field->starts_with("frame.") ||
        remark_field->starts_with("_ws."))
        return;
    std::string_view remark = *remark_field;
    bool overlap = false;
    for (const auto& p : params) {
        if (const auto* f = p.field()) {
            overlap = f->field.text == remark;
        } else if (const auto* n = p.named()) {
            overlap = n->name.text == remark || n->value.text == remark;
        }
        if (overlap) break;
    }
    if (!overlap) return;
    records.push_back(
        {fmt::format("field '{}' is the <remark> target AND also a <param> — both ElementFilters fire on every emission "
                     "with no regex disambiguation between them, so the value would render twice (once in the "
                     "lightbulb, once in the params list). Choose one role, or move the duplicated <param> into a "
                     "different template. (frame.* / _ws.* meta-data fields are exempt; <opcode> / <param> overlap is "
                     "allowed because the opcode is a single-fire submessage anchor.)",
                     visible_excerpt(remark)),
         fmt::format("template #{} ({})", index, description), span});
}

// Flags a trimmed @match made only of decimal digits, e.g. "5", or of "0x"/"0X" followed by hex
// digits, e.g. "0x1F". Any anchor or other regex character, as in "^5$", makes it neither and ends
// the check.
void check_opcode_anchor(const FieldExtractionTemplate& opcode, const std::string& location, SourceSpan span,
                         std::vector<LintRecord>& records) {
    if (!opcode.match) return;
    std::string_view t = utf8::trim(*opcode.match);
    if (t.empty()) return;
    bool numeric = std::all_of(t.begin(), t.end(), is_digit);
    // The size test requires at least one digit after the prefix; "0x" alone fails both tests and
    // is not reported.
    bool hex = t.size() > 2 && (t.starts_with("0x") || t.starts_with("0X")) &&
               std::all_of(t.begin() + 2, t.end(), is_hex);
    if (!numeric && !hex) return;
    records.push_back({fmt::format("<opcode match=\"{}\">{}</opcode>: bare numeric / hex literal without anchors "
                                   "silently mis-fires on multi-message frames where the field carries "
                                   "comma-separated values. Anchor as ^{}$ for an exact match.",
                                   visible_excerpt(*opcode.match), visible_excerpt(opcode.text),
                                   visible_excerpt(*opcode.match)),
                       location, span});
}

// Looks for a brief-display @match shaped like a labelled showname: an optional leading '^', a
// letter, then letters, digits, spaces, '-', '.' or '_' up to a ':', then a space or "\s".
// "^Opcode: 5" and "Type:\s*(\d+)" are reported. "5", "Type:5" and a label containing '(' are not.
void check_opcode_display(const FieldExtractionTemplate& opcode, const std::string& location, SourceSpan span,
                          std::vector<LintRecord>& records) {
    if (opcode.display != DisplayMode::Brief || !has_match(opcode)) return;
    std::string_view s = *opcode.match;
    if (s.starts_with('^')) s.remove_prefix(1);
    if (s.empty() || !is_alpha(s[0])) return;
    size_t i = 1;
    while (i < s.size() && s[i] != ':') {
        char c = s[i];
        if (!(is_alpha(c) || is_digit(c) || c == ' ' || c == '-' || c == '.' || c == '_')) return;
        ++i;
    }
    // No ':' means the label never ends, so the pattern is not treated as labelled.
    if (i >= s.size()) return;
    std::string_view after = s.substr(i + 1);
    if (after.empty()) return;
    if (after[0] != ' ' && !after.starts_with("\\s")) return;
    records.push_back({fmt::format("<opcode match=\"{}\" display=\"brief\">{}</opcode>: text-matching regex with "
                                   "display=\"brief\". Brief mode yields the bare value (e.g. '5'), not the labelled "
                                   "showname, so this pattern never fires and the template is dead. Remove "
                                   "display=\"brief\", or match the bare value.",
                                   visible_excerpt(*opcode.match), visible_excerpt(opcode.text)),
                       location, span});
}

bool field_template_eq(const FieldExtractionTemplate& a, const FieldExtractionTemplate& b) { return a == b; }

// Templates without fields() are skipped but keep their index, so numbering follows fxt.templates.
std::vector<LintRecord> lint_remark_param_overlaps(const Fxt& fxt) {
    std::vector<LintRecord> records;
    for (size_t i = 0; i < fxt.templates.size(); ++i) {
        const MessageFields* m = fxt.templates[i].fields();
        if (!m) continue;
        std::optional<std::string_view> remark;
        if (m->remark) remark = m->remark->text;
        lint_remark_param_overlap(i, describe_template(m->opcode.text, m->opcode.match, m->priority), remark, m->param,
                                  fxt.template_span(i), records);
    }
    return records;
}

// Covers three places: templates (opcode, params, remark, and for messages the source and
// destination address plus the optional ports), message bases, and session-type qualify fields.
// Message bases have no span of their own and use the whole file. Qualify fields only get the
// compile check, since they carry no @replace.
std::vector<LintRecord> lint_regexes(const Fxt& fxt) {
    std::vector<LintRecord> records;
    for (size_t i = 0; i < fxt.templates.size(); ++i) {
        const TemplateItem& item = fxt.templates[i];
        const MessageFields* m = item.fields();
        if (!m) continue;
        std::string location = template_location(i, *m);
        SourceSpan span = fxt.template_span(i);
        check_match_replace(m->opcode, "<opcode>", location, span, records);
        for (size_t p = 0; p < m->param.size(); ++p) check_param_regexes(m->param[p], p, location, span, records);
        if (m->remark) check_match_replace(*m->remark, "<remark>", location, span, records);
        if (const Message* msg = item.message()) {
            check_match_replace(msg->source.address, "<source><address>", location, span, records);
            if (msg->source.port) check_match_replace(*msg->source.port, "<source><port>", location, span, records);
            check_match_replace(msg->destination.address, "<destination><address>", location, span, records);
            if (msg->destination.port)
                check_match_replace(*msg->destination.port, "<destination><port>", location, span, records);
        }
    }
    for (size_t b = 0; b < fxt.message_bases.size(); ++b) {
        const MessageBase& base = fxt.message_bases[b];
        std::string location = fmt::format("message-base #{} (name=\"{}\")", b, visible_excerpt(base.name));
        for (size_t p = 0; p < base.param.size(); ++p)
            check_param_regexes(base.param[p], p, location, SourceSpan::whole_file(), records);
        if (base.remark) check_match_replace(*base.remark, "<remark>", location, SourceSpan::whole_file(), records);
    }
    for (size_t s = 0; s < fxt.session_types.size(); ++s) {
        const SessionType& st = fxt.session_types[s];
        for (size_t q = 0; q < st.qualify.size(); ++q) {
            const Qualify& qualify = st.qualify[q];
            for (size_t f = 0; f < qualify.field.size(); ++f) {
                const QualifyField& field = qualify.field[f];
                // A qualify field without @value-regex has nothing to check.
                if (!field.value_regex) continue;
                auto compiled = compile_pattern(*field.value_regex);
                if (compiled.ok()) continue;
                records.push_back({fmt::format("invalid regex in @value-regex on <qualify> <field>{}</field>: {}\n  "
                                               "pattern: {}",
                                               visible_excerpt(field.text), visible_excerpt(compiled.error().message()),
                                               visible_excerpt(*field.value_regex)),
                                   fmt::format("session-type #{} (name=\"{}\"), qualify #{}, field #{}", s,
                                               visible_excerpt(st.name), q, f),
                                   fxt.session_type_span(s)});
            }
        }
    }
    return records;
}

std::vector<LintRecord> lint_opcode_anchors(const Fxt& fxt) {
    std::vector<LintRecord> records;
    for (size_t i = 0; i < fxt.templates.size(); ++i) {
        const MessageFields* m = fxt.templates[i].fields();
        if (m) check_opcode_anchor(m->opcode, template_location(i, *m), fxt.template_span(i), records);
    }
    return records;
}

std::vector<LintRecord> lint_opcode_display(const Fxt& fxt) {
    std::vector<LintRecord> records;
    for (size_t i = 0; i < fxt.templates.size(); ++i) {
        const MessageFields* m = fxt.templates[i].fields();
        if (m) check_opcode_display(m->opcode, template_location(i, *m), fxt.template_span(i), records);
    }
    return records;
}

// The first pass maps each dual-stack v4 transport template by transport and identity key; a later
// v4 with the same key replaces an earlier one, so the last one is compared. The second pass looks
// up each v6 template under the same transport and compares the listed settings. Only a full match
// is reported, with no location string and the v6 template's span.
std::vector<LintRecord> lint_autov6_redundant(const Fxt& fxt) {
    // The string_view keys point at the literals returned by transport_of, which outlive the map.
    std::map<std::pair<std::string_view, TemplateIdentityKey>, const ProtocolMessage*> v4;
    for (const TemplateItem& item : fxt.templates) {
        auto t = transport_of(item.kind);
        // v6 kinds and single-stack v4 templates stay out of the map, so a v6 template is never
        // reported against them.
        if (!t || t->second || item.protocol_message()->single_stack) continue;
        v4[{t->first, template_identity_key(*item.protocol_message())}] = item.protocol_message();
    }
    std::vector<LintRecord> records;
    for (size_t i = 0; i < fxt.templates.size(); ++i) {
        const TemplateItem& item = fxt.templates[i];
        auto t = transport_of(item.kind);
        if (!t || !t->second) continue;
        const ProtocolMessage& v6 = *item.protocol_message();
        auto it = v4.find({t->first, template_identity_key(v6)});
        if (it == v4.end()) continue;
        const ProtocolMessage& a = *it->second;
        bool same = field_template_eq(a.opcode, v6.opcode) && a.param == v6.param && a.remark == v6.remark &&
                    a.style == v6.style && a.extends == v6.extends && a.session_type == v6.session_type &&
                    a.session_result == v6.session_result && a.filter == v6.filter && a.bookmark == v6.bookmark &&
                    a.session_start == v6.session_start && a.session_stop == v6.session_stop &&
                    a.priority == v6.priority;
        if (!same) continue;
        records.push_back({fmt::format("<{0}v6-message> with opcode `{1}` @match=\"{2}\" duplicates its <{0}-message> "
                                       "sibling exactly. Under auto-v6=\"true\" the loader generates an identical twin "
                                       "automatically — the explicit v6 template is dead weight and can be deleted.",
                                       t->first, visible_excerpt(v6.opcode.text),
                                       visible_excerpt(v6.opcode.match.value_or(""))),
                           std::nullopt, fxt.template_span(i)});
    }
    return records;
}

std::vector<LintRecord> lint_autov6_shadow(const Fxt& fxt) {
    using Key = std::pair<std::string, std::string>;  // transport, opcode field
    using Entry = std::pair<size_t, std::string>;      // template number, match display
    // Opcode field and match pairs of every v6 template, regardless of transport. A v4 catch-all
    // whose exact pair appears here is not reported.
    std::set<std::pair<std::string, std::string>> v6_opcodes;
    for (const TemplateItem& item : fxt.templates) {
        auto t = transport_of(item.kind);
        if (t && t->second) {
            const auto& op = item.protocol_message()->opcode;
            // An absent match is stored as "", so an absent match and an empty match compare
            // equal.
            v6_opcodes.insert({op.text, op.match.value_or("")});
        }
    }
    auto display = [](const FieldExtractionTemplate& op) {
        return has_match(op) ? fmt::format("\"{}\"", visible_excerpt(*op.match)) : std::string("(no match)");
    };
    std::map<Key, Entry> catch_alls;
    std::map<Key, std::vector<Entry>> lifecycle;
    for (size_t i = 0; i < fxt.templates.size(); ++i) {
        const TemplateItem& item = fxt.templates[i];
        auto t = transport_of(item.kind);
        if (!t) continue;
        const ProtocolMessage& pm = *item.protocol_message();
        Key key{std::string(t->first), pm.opcode.text};
        if (!t->second) {
            if (pm.single_stack) continue;
            // A catch-all is a v4 opcode with no or empty match, or a match ending in "(.*)" or
            // "(.+)" once one trailing '$' is dropped. "^Foo: (.*)$" qualifies; "^Foo: (\d+)$"
            // does not.
            bool catch_all = !has_match(pm.opcode);
            if (!catch_all) {
                std::string_view m = *pm.opcode.match;
                if (m.ends_with('$')) m.remove_suffix(1);
                catch_all = m.size() >= 4 && (m.ends_with("(.*)") || m.ends_with("(.+)"));
            }
            if (!catch_all || v6_opcodes.contains({pm.opcode.text, pm.opcode.match.value_or("")})) continue;
            // try_emplace keeps the first catch-all for each transport and field, so only the
            // earliest one is reported against.
            catch_alls.try_emplace(std::move(key), i, display(pm.opcode));
        } else if (pm.session_start.value_or(false) || pm.session_stop.value_or(false) || pm.session_result) {
            lifecycle[std::move(key)].emplace_back(i, display(pm.opcode));
        }
    }
    std::vector<LintRecord> records;
    for (const auto& [key, entry] : catch_alls) {
        auto it = lifecycle.find(key);
        if (it == lifecycle.end()) continue;
        for (const auto& [index, match] : it->second) {
            // Compares positions in fxt.templates: a catch-all at 2 with lifecycle templates at 1
            // and 5 gives one record, for 5.
            if (index <= entry.first) continue;
            records.push_back(
                {fmt::format("Under auto-v6=\"true\", a v4 catch-all <{0}-message> on `{1}` at file index {2} "
                             "(match={3}) sits BEFORE an explicit <{0}v6-message> at file index {4} (match={5}) that "
                             "carries a session-start/stop/result attribute. The loader auto-generates a v6 twin of "
                             "the v4 catch-all at the v4's position; under single-match that twin claims every IPv6 "
                             "packet on this field, so the explicit v6 lifecycle template never fires, no session ever "
                             "opens, and every catch-all match is silently dropped. Move the v4 catch-all to AFTER the "
                             "explicit v6 templates for the same field, or anchor its @match so it no longer captures "
                             "the showname.",
                             key.first, visible_excerpt(key.second), entry.first, entry.second, index, match),
                 std::nullopt, fxt.template_span(entry.first)});
        }
    }
    return records;
}

}  // namespace trellisan::fxt
