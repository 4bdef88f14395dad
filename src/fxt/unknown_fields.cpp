/*
 * Checks every field name a loaded template document refers to against a registry of known names
 * and turns each unknown one into an issue. collect_field_usages walks session types (keys,
 * fallback keys, qualify conditions) and then templates (opcode, params, remark, source and
 * destination address and port), recording each non-empty name with its role, its owner's span and
 * a location text. check_unknown_fields drops names the registry contains and groups the rest by
 * name, role and location in an ordered map. It then builds one message per group, using
 * describe_usage_location to shorten the location and suggest_similar_names to offer registered
 * names with the same prefix before the first dot. Severity and consequence wording come from
 * kind_info for the role.
 */
#include "fxt/unknown_fields.hpp"

#include "common/utf8.hpp"
#include "fxt/issue_text.hpp"
#include "fxt/lints.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace trellisan::fxt {

namespace {

// Budget for the location shown in a message, counted in code points rather than bytes.
constexpr size_t kLocationChars = 60;

// The wording and severity an unknown name gets, chosen by the role it plays.
struct KindInfo {
    std::string_view label;
    IssueSeverity severity;
    std::string_view consequence;
};

// Roles that stop matching (session key, qualify, not-exists, opcode) are errors, and roles that
// only lose displayed text are warnings. The trailing return covers a kind value outside the
// enumerators and yields an empty label and consequence.
KindInfo kind_info(FieldUsageKind kind) {
    switch (kind) {
    case FieldUsageKind::SessionKey:
        return {"session key", IssueSeverity::Error, "this session type will never form"};
    case FieldUsageKind::QualifyField:
        return {"qualify condition", IssueSeverity::Error,
                "this qualifier never matches, so no packet reaches the template"};
    case FieldUsageKind::NotExists:
        return {"qualify not-exists condition", IssueSeverity::Error,
                "this condition always passes, so the qualifier does not filter"};
    case FieldUsageKind::Opcode:
        return {"opcode", IssueSeverity::Error, "this template never fires, so the message is missing from the diagram"};
    case FieldUsageKind::Param: return {"param", IssueSeverity::Warning, "the value is missing from the message"};
    case FieldUsageKind::Remark: return {"remark", IssueSeverity::Warning, "the remark renders empty"};
    case FieldUsageKind::Address:
        return {"address", IssueSeverity::Warning, "participant naming falls back to the raw address"};
    case FieldUsageKind::Port:
        return {"port", IssueSeverity::Warning, "the port is missing from the participant label"};
    }
    return {"", IssueSeverity::Warning, ""};
}

// Code points of a text, for counting and cutting by characters.
std::vector<std::pair<size_t, size_t>> char_bounds(std::string_view s) {
    // Each pair holds the byte offsets [start, end) of one code point; utf8::decode advances i
    // past the sequence it reads, so the loop always moves forward.
    std::vector<std::pair<size_t, size_t>> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        utf8::decode(s, i);
        out.emplace_back(start, i);
    }
    return out;
}

// The first `n` characters of `s`.
std::string_view first_chars(std::string_view s, size_t n) {
    auto b = char_bounds(s);
    // Example: for "héllo" the bounds are (0,1), (1,3), (3,4)…, so first_chars(s, 2) cuts at
    // b[2].first = 3 and returns "hé" as three bytes; n at or past the count returns the whole
    // text.
    if (n >= b.size()) return s;
    return s.substr(0, b[n].first);
}

size_t char_count(std::string_view s) { return char_bounds(s).size(); }

// Characters with ICU's Alphabetic property or a numeric general category count as word
// characters; every other code point splits tokens.
bool is_alnum(char32_t c) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    int8_t t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace

void push_field_usage(std::vector<FieldUsage>& out, std::string_view name, FieldUsageKind kind, SourceSpan span,
                      const std::string& location) {
    // Empty names are skipped, so optional fields left blank never produce a usage.
    if (name.empty()) return;
    out.push_back({std::string(name), location, span, kind});
}

void collect_session_key_usages(std::vector<FieldUsage>& out, const SessionKey& key, SourceSpan span,
                                const std::string& location) {
    // Source, destination and protocol groups are read in that order; every field shares the
    // session type's span and location.
    for (const SessionKeyGroup* g : {&key.source, &key.destination, &key.protocol})
        for (const SessionField& f : g->field) push_field_usage(out, f.text, FieldUsageKind::SessionKey, span, location);
}

void collect_template_field_usages(std::vector<FieldUsage>& out, const MessageFields& m, SourceSpan span,
                                   const std::string& location) {
    push_field_usage(out, m.opcode.text, FieldUsageKind::Opcode, span, location);
    for (const TemplateParam& p : m.param) {
        // A param is either a plain field reference or a named pair, and both the name and the
        // value text of a pair are checked as field names; a param that is neither adds nothing.
        if (const auto* f = p.field()) {
            push_field_usage(out, f->field.text, FieldUsageKind::Param, span, location);
        } else if (const auto* n = p.named()) {
            push_field_usage(out, n->name.text, FieldUsageKind::Param, span, location);
            push_field_usage(out, n->value.text, FieldUsageKind::Param, span, location);
        }
    }
    if (m.remark) push_field_usage(out, m.remark->text, FieldUsageKind::Remark, span, location);
}

void collect_node_field_usages(std::vector<FieldUsage>& out, const Message& m, SourceSpan span,
                               const std::string& location) {
    // Source is read before destination; the address is always offered (empty ones are dropped by
    // push_field_usage) and the port only when present.
    for (const NetworkNode* node : {&m.source, &m.destination}) {
        push_field_usage(out, node->address.text, FieldUsageKind::Address, span, location);
        if (node->port) push_field_usage(out, node->port->text, FieldUsageKind::Port, span, location);
    }
}

std::vector<FieldUsage> collect_field_usages(const Fxt& fxt) {
    std::vector<FieldUsage> out;
    // Session types are collected before templates, and their location is the session type's raw
    // name.
    for (size_t i = 0; i < fxt.session_types.size(); ++i) {
        const SessionType& st = fxt.session_types[i];
        SourceSpan span = fxt.session_type_span(i);
        collect_session_key_usages(out, st.key, span, st.name);
        // Fallback-key usages share the span and location of the main key, so an unknown name in
        // both lands in one group with a single distinct span.
        if (st.fallback_key) collect_session_key_usages(out, *st.fallback_key, span, st.name);
        for (const Qualify& q : st.qualify) {
            for (const QualifyField& f : q.field) push_field_usage(out, f.text, FieldUsageKind::QualifyField, span, st.name);
            for (const NotExists& n : q.not_exists) push_field_usage(out, n.text, FieldUsageKind::NotExists, span, st.name);
        }
    }
    for (size_t i = 0; i < fxt.templates.size(); ++i) {
        const TemplateItem& item = fxt.templates[i];
        // Templates without message fields contribute nothing; for the others the location text is
        // built once and shared by all their usages.
        const MessageFields* m = item.fields();
        if (!m) continue;
        SourceSpan span = fxt.template_span(i);
        std::string location = describe_template(m->opcode.text, m->opcode.match, m->priority);
        collect_template_field_usages(out, *m, span, location);
        // Only templates that also yield a Message contribute address and port usages.
        if (const Message* msg = item.message()) collect_node_field_usages(out, *msg, span, location);
    }
    return out;
}

// Example: a location up to 60 characters is shown whole. Otherwise, with a 20-character head
// before ", " and a `, match="` clause, used is 20 + 9 = 29, so up to 31 characters of the match
// value follow, then an ellipsis.
std::string describe_usage_location(FieldUsageKind kind, std::string_view raw_location) {
    // A session type's name comes as the template gave it.
    const std::string shown = visible_value(raw_location);
    std::string_view location = shown;
    std::string_view label = kind_info(kind).label;
    if (char_count(location) <= kLocationChars) return fmt::format("{} '{}'", label, location);
    // Without ", " find returns npos and the head is the whole location.
    std::string_view head = location.substr(0, location.find(", "));
    size_t head_chars = char_count(head);
    // A head that alone fills the budget is cut to 60 characters; an empty head (location starting
    // with ", ") falls through.
    if (!head.empty() && head_chars >= kLocationChars)
        return fmt::format("{} '{}\u2026'", label, first_chars(head, kLocationChars));
    constexpr std::string_view kMatch = ", match=\"";
    size_t at = location.find(kMatch);
    // Reaching here means the head is under 60 characters; without a match clause only the head is
    // kept.
    if (at == std::string_view::npos) return fmt::format("{} '{}\u2026'", label, head);
    std::string_view rest = location.substr(at + kMatch.size());
    // The match value runs to the next quote, or to the end when the quote is missing.
    std::string_view match = rest.substr(0, rest.find('"'));
    size_t used = head_chars + kMatch.size();
    // Clamped at zero so the subtraction cannot wrap; first_chars with zero returns an empty view.
    size_t budget = used >= kLocationChars ? 0 : kLocationChars - used;
    return fmt::format("{} '{}{}{}\u2026'", label, head, kMatch, first_chars(match, budget));
}

// Example: "src_Host.Name" gives "src", "host", "name"; runs are split at every non-alphanumeric
// code point and lower-cased with the root locale, so the result does not depend on the process
// locale.
std::vector<std::string> similar_name_tokens(std::string_view text) {
    // Full lower-casing of each piece ("İ" becomes two characters, a final sigma "ς"),
    // not the one-to-one mapping of single characters.
    auto lower = [](std::string_view piece) {
        std::string out;
        icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())))
            .toLower(icu::Locale::getRoot())
            .toUTF8String(out);
        return out;
    };
    std::vector<std::string> tokens;
    size_t i = 0, start = 0;
    while (i < text.size()) {
        size_t at = i;
        char32_t c = utf8::decode(text, i);
        // A word character extends the current run; i is already past it.
        if (is_alnum(c)) continue;
        // The at > start test drops empty runs between adjacent separators.
        if (at > start) tokens.push_back(lower(text.substr(start, at - start)));
        start = i;
    }
    // Flushes the last run when the text ends with a word character.
    if (text.size() > start) tokens.push_back(lower(text.substr(start)));
    return tokens;
}

// Example: "http.reqest.uri" gives prefix "http" and tokens "reqest", "uri"; registered
// "http.request.uri" scores 10 for the whole-token "uri" and nothing for "reqest", which is not a
// substring of "request.uri".
std::vector<std::string> suggest_similar_names(std::string_view name, const FieldRegistry& registry) {
    size_t dot = name.find('.');
    std::string_view prefix = name.substr(0, dot);
    // A name that is empty or starts with a dot has no prefix and gets no suggestions.
    if (prefix.empty()) return {};
    // Without a dot the whole name serves as both prefix and rest.
    std::string_view rest = dot == std::string_view::npos ? name : name.substr(dot + 1);
    std::vector<std::string> tokens = similar_name_tokens(rest);
    // A rest with no word characters cannot be compared.
    if (tokens.empty()) return {};

    struct Candidate {
        size_t score;
        const std::string* name;
    };
    std::vector<Candidate> candidates;
    for (const std::string& r : registry.names) {
        size_t rdot = r.find('.');
        // Registered names without a dot or with another prefix are never candidates.
        if (rdot == std::string::npos || std::string_view(r).substr(0, rdot) != prefix) continue;
        std::string_view rrest = std::string_view(r).substr(rdot + 1);
        std::vector<std::string> rtokens = similar_name_tokens(rrest);
        size_t score = 0;
        for (const std::string& t : tokens) {
            if (std::find(rtokens.begin(), rtokens.end(), t) != rtokens.end()) {
                score += 10;
            } else if (rrest.find(t) != std::string_view::npos) {
                score += 1;
            }
        }
        if (score > 0) candidates.push_back({score, &r});
    }
    // Higher score first, then the shorter name, then byte order, which makes the pick
    // deterministic.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.name->size() != b.name->size()) return a.name->size() < b.name->size();
        return *a.name < *b.name;
    });
    std::vector<std::string> out;
    for (size_t i = 0; i < candidates.size() && i < 3; ++i) out.push_back(*candidates[i].name);
    return out;
}

// The map key is (name, kind, location), so issues come out sorted by name, then kind in enum
// order, then location. Each group keeps its first span for the position and its distinct spans
// for the count.
std::vector<FxtIssue> check_unknown_fields(const Fxt& fxt, const FieldRegistry& registry) {
    struct Group {
        SourceSpan first;
        std::vector<SourceSpan> spans;
    };
    std::map<std::tuple<std::string, FieldUsageKind, std::string>, Group> groups;
    for (FieldUsage& u : collect_field_usages(fxt)) {
        // Known names are dropped before grouping.
        if (registry.names.contains(u.name)) continue;
        auto [it, fresh] = groups.try_emplace({std::move(u.name), u.kind, std::move(u.location)});
        // The reported position is the first occurrence in collection order.
        if (fresh) it->second.first = u.span;
        auto& spans = it->second.spans;
        // Spans are deduplicated, so one template naming the same field twice counts once.
        if (std::find(spans.begin(), spans.end(), u.span) == spans.end()) spans.push_back(u.span);
    }
    std::vector<FxtIssue> issues;
    for (const auto& [key, group] : groups) {
        const auto& [name, kind, location] = key;
        KindInfo info = kind_info(kind);
        // The suffix, e.g. " (×3)", appears only with two or more distinct spans.
        std::string count = group.spans.size() >= 2 ? fmt::format(" (\u00d7{})", group.spans.size()) : "";
        std::vector<std::string> similar = suggest_similar_names(name, registry);
        std::string suggestion =
            similar.empty() ? "" : fmt::format("; similar registered names exist: {}", fmt::join(similar, ", "));
        FxtIssue issue;
        // Example: "unknown tshark field 'tcp.prot' in port '…' (×2) — the port is missing from
        // the participant label; similar registered names exist: tcp.port."
        issue.message = fmt::format("unknown tshark field '{}' in {}{} \u2014 {}{}.", visible_value(name),
                                    describe_usage_location(kind, location), count, info.consequence, suggestion);
        issue.line = group.first.line;
        issue.column = group.first.column;
        issue.end_line = group.first.end_line;
        issue.end_column = group.first.end_column;
        issue.severity = info.severity;
        issue.code = IssueCode::UnknownField;
        issues.push_back(std::move(issue));
    }
    return issues;
}

}  // namespace trellisan::fxt
