/*
 * Runs advisory lints over a loaded document's session types and the templates that drive them.
 * One lint checks that each type can both open and close sessions, one finds types that no
 * template names, one flags filtered templates that still open or close sessions, and one finds
 * IPv4-only session keys. Every lint walks `fxt.session_types` or `fxt.templates` by index, so
 * each finding carries the span from `session_type_span(i)` or `template_span(i)`. Templates whose
 * `fields()` is null are skipped throughout. User-supplied names pass through `visible_excerpt` or
 * `visible_value` before they are formatted into a message.
 */
#include "fxt/lints.hpp"

#include "fxt/issue_text.hpp"

#include <fmt/format.h>

#include <map>
#include <set>

namespace trellisan::fxt {

namespace {

// Per session-type name: whether any template starts or stops it. Both flags only ever turn on.
struct SessionUse {
    bool start = false;
    bool stop = false;
};

// A template's own session-type wins over the default type. With neither, the template contributes
// nothing. `uses[*name]` also creates entries for undeclared names, but the lifecycle lint only
// reads entries for declared types.
void note_session_type_use(const std::optional<std::string>& default_name, std::map<std::string, SessionUse>& uses,
                           const std::optional<std::string>& session_type, bool start, bool stop) {
    // Both branches are lvalues of the same type, so `name` binds to one of the two optionals
    // without copying.
    const std::optional<std::string>& name = session_type ? session_type : default_name;
    if (!name) return;
    SessionUse& use = uses[*name];
    use.start = use.start || start;
    use.stop = use.stop || stop;
}

}  // namespace

// Joins the lifecycle attributes that are set, separated by ", ". For example, start plus result
// gives `session-start="true", session-result`. With none set it returns nullopt, which callers
// read as nothing to report.
std::optional<std::string> session_attr_list(bool start, bool stop, bool has_result) {
    std::string out;
    auto add = [&](std::string_view part) {
        if (!out.empty()) out += ", ";
        out += part;
    };
    if (start) add("session-start=\"true\"");
    if (stop) add("session-stop=\"true\"");
    if (has_result) add("session-result");
    if (out.empty()) return std::nullopt;
    return out;
}

// Returns true only when some key field names `ip.src` or `ip.dst` and no field names an IPv6 or
// `addr.*` field. Any such field returns false at once. A key with no address fields at all is
// also false.
bool key_is_v4_only(const SessionKey& key) {
    bool v4 = false;
    for (const SessionKeyGroup* group : {&key.source, &key.destination, &key.protocol}) {
        for (const SessionField& f : group->field) {
            if (f.text == "ipv6.src" || f.text == "ipv6.dst" || f.text == "addr.src" || f.text == "addr.dst")
                return false;
            if (f.text == "ip.src" || f.text == "ip.dst") v4 = true;
        }
    }
    return v4;
}

// The default type is the first one with `default_` set; later defaults are ignored here.
LifecycleFindings lint_session_lifecycle(const Fxt& fxt) {
    std::optional<std::string> default_name;
    for (const SessionType& st : fxt.session_types) {
        if (st.default_) {
            default_name = st.name;
            break;
        }
    }
    std::map<std::string, SessionUse> uses;
    // Every declared type gets an all-false entry, so the lookup below finds types that no
    // template touches.
    for (const SessionType& st : fxt.session_types) uses.try_emplace(st.name);
    for (const TemplateItem& item : fxt.templates) {
        const MessageFields* m = item.fields();
        if (!m) continue;
        // An absent start or stop flag counts as false.
        note_session_type_use(default_name, uses, m->session_type, m->session_start.value_or(false),
                              m->session_stop.value_or(false));
    }
    LifecycleFindings out;
    for (size_t i = 0; i < fxt.session_types.size(); ++i) {
        const SessionType& st = fxt.session_types[i];
        // Declared types that share a name share one entry.
        const SessionUse& use = uses[st.name];
        // `auto_start` counts as a way to open sessions even when no template starts them.
        bool can_start = use.start || st.auto_start;
        // Stop with no possible start is an error. A type with neither start nor stop, and no
        // auto-start, produces no finding at all.
        if (use.stop && !can_start) {
            out.errors.push_back(
                {fmt::format("<session-type name=\"{}\"> has session-stop template(s) but no session-start template "
                             "and auto-start=\"false\" — the stop can never fire because no session is ever opened. "
                             "Either add a session-start template, set auto-start=\"true\" on the <session-type>, or "
                             "remove the orphan session-stop.",
                             visible_excerpt(st.name)),
                 std::nullopt, fxt.session_type_span(i)});
        } else if (!use.stop && can_start && !st.max_duration && !st.idle_timeout) {
            // Start without any way to close is only a warning. The suffix records that the start
            // came solely from auto-start.
            out.warnings.push_back(
                {fmt::format("<session-type name=\"{}\"> has session-start{} but no session-stop template, "
                             "max-duration, or idle-timeout — sessions opened by this type will never close gracefully "
                             "and will end up classified as `incomplete`. Add a session-stop template if the protocol "
                             "has a clear termination, or set max-duration / idle-timeout if it is long-lived by design.",
                             visible_excerpt(st.name), use.start ? "" : " (via auto-start=\"true\")"),
                 std::nullopt, fxt.session_type_span(i)});
        }
    }
    return out;
}

// Only explicit `session_type` values on templates count as references; the default type is
// exempt. The string_views point into `fxt`'s strings and live only for this call.
std::vector<LintRecord> lint_unreferenced_session_types(const Fxt& fxt) {
    std::set<std::string_view> referenced;
    for (const TemplateItem& item : fxt.templates) {
        const MessageFields* m = item.fields();
        if (m && m->session_type) referenced.insert(*m->session_type);
    }
    std::vector<LintRecord> records;
    for (size_t i = 0; i < fxt.session_types.size(); ++i) {
        const SessionType& st = fxt.session_types[i];
        if (st.default_ || referenced.contains(st.name)) continue;
        records.push_back({fmt::format("<session-type name=\"{}\"> is defined but never referenced by any message (no "
                                       "template uses session-type=\"{}\" and the type is not marked default=\"true\"). "
                                       "Either reference it from a message, mark it default=\"true\", or delete the "
                                       "dead definition.",
                                       visible_excerpt(st.name), visible_excerpt(st.name)),
                           std::nullopt, fxt.session_type_span(i)});
    }
    return records;
}

// A lifecycle attribute on a filtered template is reported once per template, listing every
// attribute that is set on it.
std::vector<LintRecord> lint_filter_lifecycle(const Fxt& fxt) {
    std::vector<LintRecord> records;
    for (size_t i = 0; i < fxt.templates.size(); ++i) {
        const MessageFields* m = fxt.templates[i].fields();
        if (!m || !m->filter.value_or(false)) continue;
        auto attrs = session_attr_list(m->session_start.value_or(false), m->session_stop.value_or(false),
                                       m->session_result.has_value());
        if (!attrs) continue;
        records.push_back({fmt::format("Template with opcode `{}` sets filter=\"true\" AND {}. filter=\"true\" drops the "
                                       "template from the diagram, but the session lifecycle still fires at runtime — "
                                       "sessions will open/close invisibly with no visible arrow at the boundary. Pick "
                                       "one: either render the message (drop filter) or stop driving lifecycle from a "
                                       "hidden template.",
                                       visible_value(m->opcode.text), *attrs),
                           std::nullopt, fxt.template_span(i)});
    }
    return records;
}

std::vector<LintRecord> lint_v4_only_keys(const Fxt& fxt) {
    std::vector<LintRecord> records;
    for (size_t i = 0; i < fxt.session_types.size(); ++i) {
        const SessionType& st = fxt.session_types[i];
        bool key_v4 = key_is_v4_only(st.key);
        // The fallback key is checked only when present.
        bool fallback_v4 = st.fallback_key && key_is_v4_only(*st.fallback_key);
        // Chooses the label for the message. For example, a v4-only key with a mixed fallback
        // gives "<key>", and an empty label means nothing is reported.
        std::string_view which = key_v4 && fallback_v4 ? "<key> and <fallback-key>"
                                 : key_v4              ? "<key>"
                                 : fallback_v4         ? "<fallback-key>"
                                                       : "";
        if (which.empty()) continue;
        records.push_back(
            {fmt::format("<session-type name=\"{}\"> {} uses IPv4-only fields (`ip.src` / `ip.dst`) under "
                         "auto-v6=\"true\". The expand_auto_v6 pass generates v6 transport templates correctly, but "
                         "this session-type's key can't form on IPv6 packets (they carry `ipv6.src` / `ipv6.dst` "
                         "instead). Every v6 message matched by an auto-generated v6 template will be silently dropped "
                         "at session-assembly time. Replace `ip.src` -> `addr.src` and `ip.dst` -> `addr.dst` — the "
                         "engine populates these synthetic fields from whichever IP layer the packet carries, so the "
                         "same key works for both address families.",
                         visible_excerpt(st.name), which),
             std::nullopt, fxt.session_type_span(i)});
    }
    return records;
}

}  // namespace trellisan::fxt
