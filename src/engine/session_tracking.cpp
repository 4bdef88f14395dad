/*
 * Files flow messages into the sessions held by a SessionTracker. track_message first drops a
 * filtered message whose source, destination and first label were already seen. In implicit mode
 * it appends the message to the one implicit session. Otherwise it resolves a session type,
 * applies the type's qualify rules, computes the session keys, and passes each keyed part to
 * file_into_session. That function opens, extends or closes a session according to the message's
 * start and stop flags, after checking max-duration and idle limits. A closed session moves out of
 * open_sessions into closed_sessions, and its key is added to closed_keys.
 */
#include "engine/session.hpp"

#include "common/utf8.hpp"
#include "fxt/pattern.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <re2/re2.h>

#include <charconv>

namespace trellisan::engine {

namespace {

// The deduplication key is "addr:port" for each end, with an empty port when none is set, plus the
// label of the first occurrence. The caller must guarantee at least one occurrence, because
// front() on an empty list is undefined.
std::array<std::string, 3> message_triple(const FlowMessage& m) {
    return {fmt::format("{}:{}", m.src.addr, m.src.port.value_or("")),
            fmt::format("{}:{}", m.dst.addr, m.dst.port.value_or("")), m.occurrences.front().label};
}

// Extracting the node removes the session from open_sessions without copying it. The session is
// then marked closed, given its result, and appended to closed_sessions. An unknown or already
// closed key is a no-op, so a second close of the same key does nothing.
void close_session(SessionTracker& tracker, const std::string& key, SessionResult result) {
    auto node = tracker.open_sessions.extract(key);
    if (node.empty()) return;
    Session& s = node.mapped();
    s.open = false;
    s.result = std::move(result);
    tracker.closed_sessions.push_back(std::move(s));
    tracker.closed_keys.insert(key);
}

// Accepts only a whole string that is one signed 64-bit number, optionally preceded by '+'. Empty
// input, a lone "+", trailing characters or overflow give nothing. For example "+42" gives 42,
// while "4x" and "+" give nothing.
std::optional<int64_t> parse_i64(std::string_view s) {
    // One sign at most: from_chars takes a "-" of its own, so "+-1" must be refused here.
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s[0] == '-') return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Splits at every comma without trimming and keeps empty items, so "a,,b" gives {"a","","b"} and
// "" gives {""}. The views point into `text`, so `text` must outlive the result.
std::vector<std::string_view> split_items(std::string_view text) {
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

// A field matches when `values` holds its name and at least one comma-separated item of that value
// passes qualify_value_matches.
bool field_has_match(const fxt::QualifyField& f, const FieldValues& values) {
    auto it = values.find(f.text);
    if (it == values.end()) return false;
    for (auto item : split_items(it->second)) {
        if (qualify_value_matches(f, item)) return true;
    }
    return false;
}

// A qualify with neither list always passes. Under And, every field must match and no not_exists
// name may be present, so an empty map fails as soon as any field is required. Under the other
// logic, one matching field or one absent not_exists name is enough, and anything else fails.
bool qualifies(const fxt::Qualify& q, const FieldValues& values) {
    if (q.field.empty() && q.not_exists.empty()) return true;
    if (q.logic == fxt::QualifyLogic::And) {
        if (!q.field.empty()) {
            if (values.empty()) return false;
            for (const auto& f : q.field) {
                if (!field_has_match(f, values)) return false;
            }
        }
        for (const auto& n : q.not_exists) {
            if (values.count(n.text)) return false;
        }
        return true;
    }
    for (const auto& f : q.field) {
        if (field_has_match(f, values)) return true;
    }
    for (const auto& n : q.not_exists) {
        if (!values.count(n.text)) return true;
    }
    return false;
}

// Takes idle_timeout from the type only when the type is known. The session type comes from the
// message, which track_message has already filled. The message itself is not added here; the
// caller appends it.
Session new_session(const fxt::SessionType* type, const std::string& key, const FlowMessage& m, bool auto_started) {
    Session s;
    if (type) s.idle_timeout = type->idle_timeout;
    s.key = key;
    s.session_type = m.session_type;
    s.auto_started = auto_started;
    return s;
}

void file_into_session(SessionTracker& tracker, const fxt::SessionType* type, const std::string& key,
                       FlowMessage copy, const std::optional<SessionResult>& result, const PacketInfo& packet) {
    const auto& now = packet.timestamp;
    // A start message first closes the existing session under this key as Timeout when it has
    // exceeded its max duration. When idle checks are on, it also closes the session if it has
    // been idle too long. Only then does the message join the surviving session or open a new one.
    if (copy.session_start) {
        auto it = tracker.open_sessions.find(key);
        if (it != tracker.open_sessions.end()) {
            if (auto reason = check_max_duration(tracker, it->second, now)) {
                close_session(tracker, key, SessionResult{SessionOutcome::Timeout, std::move(reason)});
            }
        }
        if (tracker.idle_checks) check_idle_timeout(tracker, key, now);
        // Looked up again because either close above may have extracted the node that `it` pointed
        // to.
        it = tracker.open_sessions.find(key);
        if (it != tracker.open_sessions.end()) {
            append_session_message(it->second, std::move(copy), now, packet.frame);
            return;
        }
        Session s = new_session(type, key, copy, false);
        append_session_message(s, std::move(copy), now, packet.frame);
        tracker.open_sessions.emplace(key, std::move(s));
        return;
    }
    // A stop message with no open session is dropped. Otherwise it is appended and the session
    // closes. The result is Late when the max duration was exceeded, else the parsed result when
    // one exists; otherwise the session keeps the result it already had.
    if (copy.session_stop) {
        auto node = tracker.open_sessions.extract(key);
        if (node.empty()) return;
        Session& s = node.mapped();
        append_session_message(s, std::move(copy), now, packet.frame);
        if (auto reason = check_max_duration(tracker, s, now)) {
            s.result = SessionResult{SessionOutcome::Late, std::move(reason)};
        } else if (result) {
            s.result = result;
        }
        s.open = false;
        tracker.closed_sessions.push_back(std::move(s));
        tracker.closed_keys.insert(key);
        return;
    }
    // Any other message joins an open session after the idle check. With no open session, it
    // starts one only when the type has auto_start; without a type or auto_start, the message is
    // discarded.
    if (tracker.idle_checks) check_idle_timeout(tracker, key, now);
    auto it = tracker.open_sessions.find(key);
    if (it != tracker.open_sessions.end()) {
        append_session_message(it->second, std::move(copy), now, packet.frame);
        return;
    }
    if (type && type->auto_start) {
        Session s = new_session(type, key, copy, true);
        append_session_message(s, std::move(copy), now, packet.frame);
        tracker.open_sessions.emplace(key, std::move(s));
    }
}

// One copy per session key when the message's occurrences come from proto instances
// that key differently; nothing when the message cannot be split that way.
std::optional<std::vector<std::pair<std::string, FlowMessage>>> split_by_instance(
    const SessionTracker& tracker, const FlowMessage& m, const std::vector<std::string>& keys) {
    // Every occurrence needs an anchor and the message needs per-instance values; without them, no
    // split is attempted.
    if (m.occurrences.empty() || m.occurrence_anchors.size() != m.occurrences.size() || m.instance_values.empty()) {
        return std::nullopt;
    }
    std::map<uint32_t, std::string> key_of_instance;
    std::vector<std::string> instance_keys;
    FlowMessage probe;
    probe.session_type = m.session_type;
    // Each instance is probed with the message's fields overlaid by that instance's own values. An
    // instance that yields anything other than exactly one key is skipped.
    for (const auto& [instance, values] : m.instance_values) {
        probe.field_values = m.field_values;
        for (const auto& [name, value] : values) probe.field_values[name] = value;
        auto ks = session_keys_for_message(tracker, probe);
        if (ks.size() != 1) continue;
        key_of_instance[instance] = ks[0];
        if (std::find(instance_keys.begin(), instance_keys.end(), ks[0]) == instance_keys.end()) {
            instance_keys.push_back(ks[0]);
        }
    }
    // The split is refused unless every key of the whole message belongs to some instance and
    // every anchor maps to a keyed instance.
    if (instance_keys.empty()) return std::nullopt;
    for (const auto& k : keys) {
        if (std::find(instance_keys.begin(), instance_keys.end(), k) == instance_keys.end()) return std::nullopt;
    }
    for (uint32_t anchor : m.occurrence_anchors) {
        if (!key_of_instance.count(anchor)) return std::nullopt;
    }
    // Groups keep the order in which keys first appear. Each copy keeps all other fields of `m`
    // but only its own occurrences, with anchors cleared. For example, anchors {1,2,1} with
    // instance 1 giving "A" and instance 2 giving "B" produce A with occurrences 0 and 2, then B
    // with occurrence 1.
    std::vector<std::pair<std::string, FlowMessage>> groups;
    for (size_t i = 0; i < m.occurrences.size(); ++i) {
        const std::string& key = key_of_instance[m.occurrence_anchors[i]];
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
        if (it == groups.end()) {
            FlowMessage copy = m;
            copy.occurrences.clear();
            copy.occurrence_anchors.clear();
            groups.emplace_back(key, std::move(copy));
            it = std::prev(groups.end());
        }
        it->second.occurrences.push_back(m.occurrences[i]);
    }
    return groups;
}

}  // namespace

// Each constraint that is set must hold. The value list needs an exact match between a trimmed
// piece and the untrimmed item. The range applies only when both bounds are set: it is numeric
// when all three values parse, else a string comparison. For example, min "1" and max "20" accept
// "5" numerically, but "5x" falls back to string order and fails because "5x" > "20". The regex
// may match anywhere in the item.
bool qualify_value_matches(const fxt::QualifyField& f, std::string_view item) {
    if (f.value) {
        bool found = false;
        for (auto piece : split_items(*f.value)) {
            if (utf8::trim(piece) == item) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    if (f.value_min && f.value_max) {
        auto lo = parse_i64(*f.value_min), hi = parse_i64(*f.value_max), v = parse_i64(item);
        if (lo && hi && v) {
            if (*v < *lo || *v > *hi) return false;
        } else if (item < std::string_view(*f.value_min) || item > std::string_view(*f.value_max)) {
            return false;
        }
    }
    if (f.value_regex) {
        // A pattern that does not compile imposes nothing.
        if (const re2::RE2* re = f.compiled_value_regex()) {
            if (!RE2::PartialMatch(re2::StringPiece(item.data(), item.size()), *re)) return false;
        }
    }
    return true;
}

// Gives a reason only when the session's type is known, has a max_duration, and the time since
// first_seen strictly exceeds it. When seconds_between yields nothing, no reason is given.
std::optional<std::string> check_max_duration(const SessionTracker& tracker, const Session& session,
                                              const std::optional<Timestamp>& now) {
    if (!session.session_type) return std::nullopt;
    auto it = tracker.session_types.find(*session.session_type);
    if (it == tracker.session_types.end() || !it->second.max_duration) return std::nullopt;
    auto elapsed = seconds_between(now, session.first_seen);
    if (!elapsed || !(*elapsed > *it->second.max_duration)) return std::nullopt;
    return fmt::format("exceeded max duration of {:.3f}s", *it->second.max_duration);
}

// Closes the open session as Timeout when the time since last_seen strictly exceeds its own
// idle_timeout. The reason quotes the configured limit, not the measured idle time.
void check_idle_timeout(SessionTracker& tracker, const std::string& key, const std::optional<Timestamp>& now) {
    auto it = tracker.open_sessions.find(key);
    if (it == tracker.open_sessions.end() || !it->second.idle_timeout) return;
    auto idle = seconds_between(now, it->second.last_seen);
    if (!idle || !(*idle > *it->second.idle_timeout)) return;
    std::string reason = fmt::format("idle {:.3f}s after last activity", *it->second.idle_timeout);
    close_session(tracker, key, SessionResult{SessionOutcome::Timeout, std::move(reason)});
}

// first_seen is set only once, but last_seen is overwritten on every call. A message carrying the
// same frame as the session's last message is merged into it through append_occurrences. Messages
// without a frame never merge.
void append_session_message(Session& session, FlowMessage message, const std::optional<Timestamp>& timestamp,
                            std::optional<uint32_t> frame) {
    if (!session.first_seen) session.first_seen = timestamp;
    session.last_seen = timestamp;
    message.timestamp = timestamp;
    message.frame = frame;
    if (message.frame && !session.messages.empty() && session.messages.back().frame == message.frame) {
        append_occurrences(session.messages.back(), std::move(message));
        return;
    }
    session.messages.push_back(std::move(message));
}

void track_message(SessionTracker& tracker, const PacketInfo& packet, const FlowMessage& message) {
    FlowMessage copy = message;
    if (tracker.current_source) copy.source_file = tracker.current_source;

    // Only filtered messages with occurrences are deduplicated. Implicit mode keeps its own seen
    // set, so the two modes do not suppress each other.
    if (copy.filter && !copy.occurrences.empty()) {
        TripleSet& seen = tracker.implicit_mode ? tracker.seen_explore : tracker.seen_sessions;
        auto triple = message_triple(copy);
        if (seen.count(triple)) {
            // With a frame number, the counter rises once per frame, however many duplicates that
            // frame holds. Without one, every duplicate counts.
            if (!packet.frame) {
                ++tracker.deduplicated;
            } else if (tracker.counted_frames.insert(*packet.frame).second) {
                ++tracker.deduplicated;
            }
            return;
        }
        seen.insert(std::move(triple));
    }

    // Implicit mode skips typing, qualification and keying. If no implicit session exists, the
    // message is dropped.
    if (tracker.implicit_mode) {
        if (tracker.implicit) append_session_message(*tracker.implicit, std::move(copy), packet.timestamp, packet.frame);
        return;
    }

    // A message with neither its own type nor a default type is dropped.
    if (!copy.session_type) {
        if (!tracker.default_session_type) return;
        copy.session_type = tracker.default_session_type;
    }
    const fxt::SessionType* type = nullptr;
    if (auto it = tracker.session_types.find(*copy.session_type); it != tracker.session_types.end()) {
        type = &it->second;
    }
    // An unknown type skips qualification. A known type's message must pass every one of its
    // qualify rules.
    if (type) {
        for (const auto& q : type->qualify) {
            if (!qualifies(q, copy.field_values)) return;
        }
    }
    std::vector<std::string> keys = session_keys_for_message(tracker, copy);
    if (keys.empty()) return;
    std::optional<SessionResult> result;
    if (copy.session_result) result = parse_session_result(*copy.session_result);

    // When the message splits by instance, each key gets only its own occurrences. Otherwise every
    // key receives the whole message.
    if (auto groups = split_by_instance(tracker, copy, keys)) {
        for (auto& [key, part] : *groups) file_into_session(tracker, type, key, std::move(part), result, packet);
        return;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        // Copies the message for every key but the last, which takes the original by move, saving
        // one copy.
        FlowMessage part = i + 1 == keys.size() ? std::move(copy) : copy;
        file_into_session(tracker, type, keys[i], std::move(part), result, packet);
    }
}

}  // namespace trellisan::engine
