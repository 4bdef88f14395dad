#pragma once
// Sessions: results, the tracker a PDML pass fills, and the operations that file
// messages into sessions, close them and hand them to the writers.

#include "engine/flow_message.hpp"
#include "engine/tree_spool.hpp"
#include "fxt/model.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace trellisan::engine {

enum class SessionOutcome : uint8_t { Success, Failure, Incomplete, Late, Timeout };

// "success", "failure", "incomplete", "late", "timeout".
std::string_view outcome_name(SessionOutcome outcome);
std::optional<SessionOutcome> outcome_from_name(std::string_view name);

struct SessionResult {
    SessionOutcome outcome = SessionOutcome::Incomplete;
    std::optional<std::string> reason;  // absent or non-empty

    bool operator==(const SessionResult&) const = default;
};

// "category" or "category::reason".
std::string format_session_result(const SessionResult& result);
// Nothing for an empty text, an empty category or one that names no outcome exactly.
std::optional<SessionResult> parse_session_result(std::string_view text);

// RFC 3339 in UTC; the fraction with trailing zeros removed, left out when zero.
// Times outside the years 0 to 9999 are clamped to the nearest one that can be written.
std::string format_rfc3339(const Timestamp& t);

struct Session {
    std::optional<double> idle_timeout;
    std::optional<SessionResult> result;
    std::string key;  // "{type}::{key text}", or "implicit"
    std::vector<FlowMessage> messages;
    std::optional<std::string> session_type;
    std::optional<Timestamp> first_seen;
    std::optional<Timestamp> last_seen;
    bool open = true;
    bool auto_started = false;

    // The result's outcome; incomplete without a result.
    SessionOutcome effective_outcome() const { return result ? result->outcome : SessionOutcome::Incomplete; }
    // The type name, "implicit" when there is none.
    std::string_view type_name() const { return session_type ? std::string_view(*session_type) : "implicit"; }
};

struct TripleHash {
    size_t operator()(const std::array<std::string, 3>& t) const noexcept;
};
using TripleSet = std::unordered_set<std::array<std::string, 3>, TripleHash>;

struct SessionTracker {
    std::optional<Session> implicit;
    std::vector<FlowMessage> messages;  // the flat list, packet order
    std::vector<Session> closed_sessions;
    std::vector<std::string> source_files;
    std::optional<uint16_t> current_source;
    std::optional<std::string> default_session_type;
    std::optional<std::string> session_filter;
    std::optional<Timestamp> last_packet_time;
    std::shared_ptr<TreeSpool> trees;  // the packet trees the messages' tree refs point into
    TripleSet seen_explore;
    TripleSet seen_sessions;
    std::unordered_set<uint32_t> counted_frames;
    std::unordered_map<std::string, Session> open_sessions;
    std::unordered_set<std::string> closed_keys;
    std::unordered_map<std::string, fxt::SessionType> session_types;
    uint32_t deduplicated = 0;
    bool implicit_mode = false;
    bool idle_checks = false;
};

// A tracker set up for a pass over `fxt`: session types by name (a later duplicate
// wins), idle checks, the session filter, the default type, and the implicit session
// when the template uses no sessions.
SessionTracker new_session_tracker(const fxt::Fxt& fxt);

// The session's implicit counterpart as a new pass creates it.
Session new_implicit_session();

// --- keys -------------------------------------------------------------------

// "\" becomes "\\" and "|" becomes "\|".
std::string escape_key_part(std::string_view value);

using KeyAlternative = std::vector<std::string>;

// Nothing when the group cannot be resolved from `values`.
std::optional<std::vector<KeyAlternative>> resolve_key_group(const FieldValues& values,
                                                             const fxt::SessionKeyGroup& group);
std::vector<std::string> resolve_session_key(const FieldValues& values, const fxt::SessionKey& key,
                                             bool direction_agnostic);
// Full keys ("{type}::{key text}"), in order, without duplicates.
std::vector<std::string> session_keys_for_message(const SessionTracker& tracker, const FlowMessage& message);

// --- tracking ---------------------------------------------------------------

struct PacketInfo {
    std::optional<uint32_t> frame;
    std::optional<Timestamp> timestamp;
};

// Files one message into the tracker's sessions; `message` is not changed.
void track_message(SessionTracker& tracker, const PacketInfo& packet, const FlowMessage& message);
void append_session_message(Session& session, FlowMessage message, const std::optional<Timestamp>& timestamp,
                            std::optional<uint32_t> frame);
std::optional<std::string> check_max_duration(const SessionTracker& tracker, const Session& session,
                                              const std::optional<Timestamp>& now);
void check_idle_timeout(SessionTracker& tracker, const std::string& key, const std::optional<Timestamp>& now);
bool qualify_value_matches(const fxt::QualifyField& field, std::string_view item);

// --- closing and collection -------------------------------------------------

// Closes every open session (in byte-wise key order) and the implicit session.
void close_open_sessions(SessionTracker& tracker);
// Closed sessions in closing order, then the implicit one; only closed sessions, and
// with a session filter only those whose effective outcome it names.
std::vector<const Session*> collect_sessions(const SessionTracker& tracker);

struct SessionOutcomeCounter {
    std::map<std::pair<std::string, std::string>, uint32_t> counts;
    uint32_t total = 0;
};
uint32_t count_session_outcome(SessionOutcomeCounter& counter, std::string_view session_type,
                               std::string_view outcome);

}  // namespace trellisan::engine
