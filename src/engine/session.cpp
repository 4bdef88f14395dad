/*
 * Implements the session bookkeeping declared in session.hpp: result names and their text form,
 * RFC 3339 times, session keys built from a message's field values, and the closing and collecting
 * of sessions at the end of a pass. new_session_tracker prepares the tracker from the template,
 * and session_keys_for_message turns field values into full keys through resolve_session_key and
 * resolve_key_group. close_open_sessions gives every open session a result and moves it into
 * closed_sessions, and collect_sessions then returns the closed ones, narrowed by the outcome
 * filter. Outcome names map to SessionOutcome values by position in a single table, so the enum
 * order and the table order must match.
 */
#include "engine/session.hpp"

#include "fxt/queries.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace trellisan::engine {

// Gives nothing when either time is missing or `later` comes first. The nanosecond difference may
// be negative: 5.2s to 6.1s gives secs 1 and nanos -100000000, so the result is 0.9.
std::optional<double> seconds_between(const std::optional<Timestamp>& later, const std::optional<Timestamp>& earlier) {
    if (!later || !earlier || *later < *earlier) return std::nullopt;
    int64_t secs = later->seconds - earlier->seconds;
    int64_t nanos = static_cast<int64_t>(later->nanos) - static_cast<int64_t>(earlier->nanos);
    return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9;
}

// Every occurrence that has no remark takes the remark of `from`; `from` ends up with no
// occurrences.
void append_occurrences(FlowMessage& into, FlowMessage&& from) {
    for (auto& occ : from.occurrences) {
        if (!occ.remark) occ.remark = from.remark;
        into.occurrences.push_back(std::move(occ));
    }
    from.occurrences.clear();
}

namespace {
constexpr std::array<std::string_view, 5> kOutcomeNames = {"success", "failure", "incomplete", "late", "timeout"};
}

// Indexes the table by enum value, so a value outside the five listed outcomes would read past its
// end.
std::string_view outcome_name(SessionOutcome outcome) { return kOutcomeNames[static_cast<size_t>(outcome)]; }

// A linear, case-sensitive exact match.
std::optional<SessionOutcome> outcome_from_name(std::string_view name) {
    for (size_t i = 0; i < kOutcomeNames.size(); ++i) {
        if (kOutcomeNames[i] == name) return static_cast<SessionOutcome>(i);
    }
    return std::nullopt;
}

std::string format_session_result(const SessionResult& result) {
    if (!result.reason) return std::string(outcome_name(result.outcome));
    return fmt::format("{}::{}", outcome_name(result.outcome), *result.reason);
}

// Only the first "::" splits, so "failure::a::b" has reason "a::b". "late::" gives no reason, and
// "::x" has an empty category, which names no outcome.
std::optional<SessionResult> parse_session_result(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view category = text;
    std::optional<std::string> reason;
    size_t sep = text.find("::");
    if (sep != std::string_view::npos) {
        category = text.substr(0, sep);
        std::string_view r = text.substr(sep + 2);
        if (!r.empty()) reason = std::string(r);
    }
    auto outcome = outcome_from_name(category);
    if (!outcome) return std::nullopt;
    return SessionResult{*outcome, std::move(reason)};
}

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // Shifts day 0 to 0000-03-01 and splits the time into 400-year eras of 146097 days, with floor
    // division for negative days. Trace for z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, so
    // d = 1, m = 1 and y = 1969 + 1, which gives 1970-01-01.
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

}  // namespace

std::string format_rfc3339(const Timestamp& t) {
    // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z as seconds since the epoch.
    constexpr int64_t kMin = -62167219200;
    // Because of the clamping, the year stays between 0 and 9999 and always fits "{:04}". A time
    // above the maximum also takes the largest fraction.
    constexpr int64_t kMax = 253402300799;
    Timestamp c = t;
    if (c.seconds < kMin) c = {kMin, 0};
    if (c.seconds > kMax) c = {kMax, 999999999};
    // Integer division truncates toward zero, so negative seconds are moved down one day. For
    // example, -1 gives days -1 and rem 86399, which is 1969-12-31T23:59:59.
    int64_t days = c.seconds / 86400;
    int64_t rem = c.seconds % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, rem / 3600, (rem / 60) % 60, rem % 60);
    if (c.nanos != 0) {
        // The fraction is padded to nine digits before trailing zeros are stripped, so nanos
        // 500000000 is written as ".5" and nanos 5 as ".000000005".
        std::string frac = fmt::format("{:09}", c.nanos);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        out += '.';
        out += frac;
    }
    out += 'Z';
    return out;
}

size_t TripleHash::operator()(const std::array<std::string, 3>& t) const noexcept {
    std::hash<std::string> h;
    size_t v = h(t[0]);
    // Mixes each hash into the running value in turn, so the same three strings in another order
    // usually hash differently.
    v ^= h(t[1]) + 0x9e3779b97f4a7c15ULL + (v << 6) + (v >> 2);
    v ^= h(t[2]) + 0x9e3779b97f4a7c15ULL + (v << 6) + (v >> 2);
    return v;
}

Session new_implicit_session() {
    Session s;
    s.key = "implicit";
    return s;
}

SessionTracker new_session_tracker(const fxt::Fxt& fxt) {
    SessionTracker t;
    for (const auto& st : fxt.session_types) {
        // A later type with the same name replaces an earlier one. idle_checks is set if any type
        // has an idle timeout, and the first type marked default becomes the default.
        t.session_types.insert_or_assign(st.name, st);
        if (st.idle_timeout) t.idle_checks = true;
        if (st.default_ && !t.default_session_type) t.default_session_type = st.name;
    }
    if (fxt.session_filter && fxt.session_filter->outcome_in) t.session_filter = *fxt.session_filter->outcome_in;
    // Only a template that uses no sessions gets the implicit session that gathers everything.
    if (!fxt::fxt_uses_sessions(fxt)) {
        t.implicit_mode = true;
        t.implicit = new_implicit_session();
    }
    return t;
}

// --- keys -------------------------------------------------------------------

std::string escape_key_part(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        // Escaping keeps "|" usable as the part separator. Parts "a|b","c" become "a\|b|c" and
        // parts "a","b|c" become "a|b\|c", so the two keys stay distinct.
        if (c == '\\' || c == '|') out += '\\';
        out += c;
    }
    return out;
}

namespace {

// Always returns at least one item: "" gives one empty item, and "a,,b" gives "a", "", "b".
std::vector<std::string_view> split_commas(std::string_view text) {
    std::vector<std::string_view> items;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            items.push_back(text.substr(start));
            return items;
        }
        items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// The item `skip` places before the last, or the first when there are not that many.
template <typename T>
T pick_inner(const std::vector<T>& items, uint64_t skip) {
    // skip 0 picks the last item. For a,b,c, skip 1 picks b and skip 5 picks a. Callers always
    // pass a non-empty list, since split_commas never returns an empty one.
    uint64_t n = items.size();
    return skip >= n ? items.front() : items[n - 1 - skip];
}

}  // namespace

std::optional<std::vector<KeyAlternative>> resolve_key_group(const FieldValues& values,
                                                             const fxt::SessionKeyGroup& group) {
    // An empty field list resolves to one empty alternative, so the group adds no parts but does
    // not block the key.
    if (group.field.empty()) return std::vector<KeyAlternative>{KeyAlternative{}};
    // In fallback mode, the first field whose value is present and non-empty decides. Its comma
    // items are deduplicated in first-seen order, and each becomes a one-part alternative, or only
    // the picked inner item does. Nothing is returned when no field qualifies.
    if (group.fallback) {
        for (const auto& f : group.field) {
            auto it = values.find(f.text);
            if (it == values.end() || it->second.empty()) continue;
            std::vector<std::string_view> distinct;
            for (auto item : split_commas(it->second)) {
                if (std::find(distinct.begin(), distinct.end(), item) == distinct.end()) distinct.push_back(item);
            }
            std::vector<KeyAlternative> alts;
            if (f.skip_inner) {
                alts.push_back({escape_key_part(pick_inner(distinct, *f.skip_inner))});
            } else {
                for (auto item : distinct) alts.push_back({escape_key_part(item)});
            }
            return alts;
        }
        return std::nullopt;
    }
    std::vector<std::vector<std::string>> per_field;
    for (const auto& f : group.field) {
        auto it = values.find(f.text);
        // Without fallback, every field must be present. An empty value is allowed and gives one
        // empty item.
        if (it == values.end()) return std::nullopt;
        std::vector<std::string> items;
        for (auto item : split_commas(it->second)) items.push_back(escape_key_part(item));
        if (f.skip_inner) items = {pick_inner(items, *f.skip_inner)};
        per_field.push_back(std::move(items));
    }
    size_t m = 0;
    for (const auto& items : per_field) m = std::max(m, items.size());
    // The lists are paired up when the longest has at least two items and every list has either
    // one item or that many. Item i of each list is combined, and single-item lists repeat. For
    // "a,b", "1,2" and "udp" this gives [a,1,udp] and [b,2,udp], with duplicates dropped.
    bool parallel = m >= 2;
    for (const auto& items : per_field) parallel = parallel && (items.size() == 1 || items.size() == m);
    std::vector<KeyAlternative> alts;
    if (parallel) {
        for (size_t i = 0; i < m; ++i) {
            KeyAlternative alt;
            for (const auto& items : per_field) alt.push_back(items.size() == 1 ? items[0] : items[i]);
            if (std::find(alts.begin(), alts.end(), alt) == alts.end()) alts.push_back(std::move(alt));
        }
        return alts;
    }
    // Otherwise the result is the full cross product in field order, without deduplication. For
    // "a,b" and "1,2,3" that is six alternatives.
    alts.push_back({});
    for (const auto& items : per_field) {
        std::vector<KeyAlternative> next;
        next.reserve(alts.size() * items.size());
        for (const auto& prefix : alts) {
            for (const auto& item : items) {
                KeyAlternative alt = prefix;
                alt.push_back(item);
                next.push_back(std::move(alt));
            }
        }
        alts = std::move(next);
    }
    return alts;
}

std::vector<std::string> resolve_session_key(const FieldValues& values, const fxt::SessionKey& key,
                                             bool direction_agnostic) {
    std::vector<std::string> out;
    auto src = resolve_key_group(values, key.source);
    auto dst = resolve_key_group(values, key.destination);
    auto proto = resolve_key_group(values, key.protocol);
    // If any of the three groups cannot be resolved, the message has no key.
    if (!src || !dst || !proto) return out;
    for (const auto& s : *src) {
        for (const auto& d : *dst) {
            for (const auto& p : *proto) {
                // When direction_agnostic is set, the smaller of source and destination goes
                // first, so A to B and B to A give the same text.
                const KeyAlternative* first = &s;
                const KeyAlternative* second = &d;
                // Vector comparison is element-wise byte order, shorter prefix first.
                if (direction_agnostic && d < s) std::swap(first, second);
                std::string text;
                bool any = false;
                // All parts of source, destination and protocol are joined by "|". An empty
                // alternative adds nothing, so src [a], dst [b] and proto [] give "a|b".
                for (const auto* part_list : {first, second, &p}) {
                    for (const auto& part : *part_list) {
                        if (any) text += '|';
                        text += part;
                        any = true;
                    }
                }
                if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
            }
        }
    }
    return out;
}

std::vector<std::string> session_keys_for_message(const SessionTracker& tracker, const FlowMessage& message) {
    if (!message.session_type) return {};
    auto it = tracker.session_types.find(*message.session_type);
    if (it == tracker.session_types.end()) return {};
    const fxt::SessionType& type = it->second;
    std::vector<std::string> texts = resolve_session_key(message.field_values, type.key, type.direction_agnostic);
    // The fallback key is tried only when the main key yields no text at all.
    if (texts.empty() && type.fallback_key) {
        texts = resolve_session_key(message.field_values, *type.fallback_key, type.direction_agnostic);
    }
    for (auto& t : texts) t = fmt::format("{}::{}", *message.session_type, t);
    return texts;
}

// --- closing and collection -------------------------------------------------

void close_open_sessions(SessionTracker& tracker) {
    std::vector<std::string> keys;
    keys.reserve(tracker.open_sessions.size());
    for (const auto& [k, _] : tracker.open_sessions) keys.push_back(k);
    // Sorting makes the order of closed_sessions independent of hash map order.
    std::sort(keys.begin(), keys.end());
    for (const auto& k : keys) {
        // extract removes the entry from open_sessions but keeps the session, so it can be moved
        // into closed_sessions.
        auto node = tracker.open_sessions.extract(k);
        Session& s = node.mapped();
        const auto& now = tracker.last_packet_time;
        // Both timeouts are measured at the last packet time. Max duration is checked first, then
        // an idle gap strictly longer than the timeout. Anything else is incomplete, with
        // "mid-capture" for sessions that were auto-started.
        if (auto reason = check_max_duration(tracker, s, now)) {
            s.result = SessionResult{SessionOutcome::Timeout, std::move(reason)};
        } else if (auto idle = seconds_between(now, s.last_seen);
                   s.idle_timeout && idle && *idle > *s.idle_timeout) {
            s.result = SessionResult{SessionOutcome::Timeout,
                                     fmt::format("idle {:.3f}s after last activity", *s.idle_timeout)};
        } else {
            s.result = SessionResult{SessionOutcome::Incomplete, s.auto_started ? "mid-capture" : "no-close"};
        }
        s.open = false;
        tracker.closed_sessions.push_back(std::move(s));
    }
    // When an implicit session exists, it is always closed as a success.
    if (tracker.implicit) {
        tracker.implicit->open = false;
        tracker.implicit->result = SessionResult{SessionOutcome::Success, "implicit session completed"};
    }
}

std::vector<const Session*> collect_sessions(const SessionTracker& tracker) {
    std::vector<const Session*> all;
    for (const auto& s : tracker.closed_sessions) {
        // Closed sessions still flagged open are skipped.
        if (!s.open) all.push_back(&s);
    }
    if (tracker.implicit && !tracker.implicit->open) all.push_back(&*tracker.implicit);
    if (!tracker.session_filter) return all;
    // White space and commas both separate the outcome names.
    std::vector<std::string_view> names = fxt::split_outcome_names(*tracker.session_filter);
    std::vector<const Session*> kept;
    for (const Session* s : all) {
        // A session without a result counts as incomplete here.
        std::string_view name = outcome_name(s->effective_outcome());
        if (std::find(names.begin(), names.end(), name) != names.end()) kept.push_back(s);
    }
    return kept;
}

uint32_t count_session_outcome(SessionOutcomeCounter& counter, std::string_view session_type,
                               std::string_view outcome) {
    // Counts per (type, outcome) pair and returns the running total after the increment, so the
    // third call returns 3.
    ++counter.counts[{std::string(session_type), std::string(outcome)}];
    return ++counter.total;
}

}  // namespace trellisan::engine
