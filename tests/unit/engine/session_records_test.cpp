/*
 * Checks session result text, RFC 3339 timestamps, the end-of-pass closing of sessions still open,
 * outcome-filtered collection, and per-type outcome counting. A result is written as a category,
 * optionally followed by "::" and a reason. parse_session_result and format_session_result are
 * checked against each other. Sessions are built by hand inside a SessionTracker, so
 * close_open_sessions and collect_sessions run without any capture. The cases fix the order in
 * which sessions are handed out, the results given to sessions closed at the end, and how the
 * filter text is split.
 */
#include "engine_support.hpp"

#include "engine/session.hpp"

using namespace trellisan;
using namespace trellisan::engine;
using namespace trellisan::engine::testing;

// Only an exact lowercase category before the first "::" parses, and everything after it is the
// reason, so "timeout::a::b" keeps "a::b". An empty reason is dropped, not stored. A missing,
// capitalised or unknown category, or a trailing blank, gives no result.
TEST(SessionResultText, ParsesOnlyExactCategories) {
    struct Case {
        const char* text;
        std::optional<SessionResult> want;
    };
    const Case cases[] = {
        {"success", SessionResult{SessionOutcome::Success, std::nullopt}},
        {"failure::rejected", SessionResult{SessionOutcome::Failure, "rejected"}},
        {"timeout::a::b", SessionResult{SessionOutcome::Timeout, "a::b"}},
        {"success::", SessionResult{SessionOutcome::Success, std::nullopt}},
        {"::x", std::nullopt},
        {"", std::nullopt},
        {"Success", std::nullopt},
        {"ok", std::nullopt},
        {"late ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_session_result(c.text), c.want) << c.text;
}

// A result without a reason formats as the bare category. A default Session has no result and
// reports Incomplete.
TEST(SessionResultText, FormatsAndRoundTrips) {
    SessionResult plain{SessionOutcome::Failure, std::nullopt};
    SessionResult with_reason{SessionOutcome::Failure, "bad_auth"};
    EXPECT_EQ(format_session_result(plain), "failure");
    EXPECT_EQ(format_session_result(with_reason), "failure::bad_auth");
    EXPECT_EQ(parse_session_result(format_session_result(with_reason)), with_reason);
    EXPECT_EQ(Session{}.effective_outcome(), SessionOutcome::Incomplete);
}

// Nanoseconds print with trailing zeros trimmed: 250000000 shows as .25 and 5000000 as .005, and a
// zero fraction prints nothing. Negative seconds count back from the epoch. The last two cases
// check that the extreme years still print as four digits.
TEST(Rfc3339, FractionTrimmedAndClamped) {
    EXPECT_EQ(format_rfc3339(ts(1700000000, 250000000)), "2023-11-14T22:13:20.25Z");
    EXPECT_EQ(format_rfc3339(ts(1700000000)), "2023-11-14T22:13:20Z");
    EXPECT_EQ(format_rfc3339(ts(0, 5000000)), "1970-01-01T00:00:00.005Z");
    EXPECT_EQ(format_rfc3339(ts(0, 123456789)), "1970-01-01T00:00:00.123456789Z");
    EXPECT_EQ(format_rfc3339(ts(-1)), "1969-12-31T23:59:59Z");
    EXPECT_EQ(format_rfc3339(ts(-377705116800)), "0000-01-01T00:00:00Z");
    EXPECT_EQ(format_rfc3339(ts(253402300799)), "9999-12-31T23:59:59Z");
}

namespace {

// A closed session of type T; result may be absent, which the filter treats as incomplete.
Session closed(std::string key, std::optional<SessionResult> result) {
    Session s;
    s.key = std::move(key);
    s.session_type = "T";
    s.open = false;
    s.result = std::move(result);
    return s;
}

// An open session of type T; auto_started marks one begun without a start message.
Session open_session(std::string key, bool auto_started = false) {
    Session s;
    s.key = std::move(key);
    s.session_type = "T";
    s.auto_started = auto_started;
    return s;
}

std::vector<std::string> keys_of(const std::vector<const Session*>& sessions) {
    std::vector<std::string> out;
    for (const auto* s : sessions) out.push_back(s->key);
    return out;
}

}  // namespace

// collect_sessions returns only closed sessions, so only T::z is seen before closing.
TEST(CloseOpenSessions, ByteOrderAfterPassClosuresWithEndReasons) {
    SessionTracker t;
    t.closed_sessions.push_back(closed("T::z", SessionResult{SessionOutcome::Success, std::nullopt}));
    t.open_sessions.emplace("T::b", open_session("T::b", true));
    t.open_sessions.emplace("T::a", open_session("T::a"));
    t.open_sessions.emplace("T::a|x", open_session("T::a|x"));
    EXPECT_TRUE(collect_sessions(t).size() == 1) << "open sessions are never handed out";

    // Open sessions are appended after earlier closures in byte order of their keys: "T::a" <
    // "T::a|x" < "T::b". A session opened by a start message ends as no-close, and an auto-started
    // one as mid-capture. closed_keys records none of them.
    close_open_sessions(t);
    EXPECT_TRUE(t.open_sessions.empty());
    auto got = collect_sessions(t);
    EXPECT_EQ(keys_of(got), (std::vector<std::string>{"T::z", "T::a", "T::a|x", "T::b"}));
    EXPECT_EQ(format_session_result(*got[1]->result), "incomplete::no-close");
    EXPECT_EQ(format_session_result(*got[3]->result), "incomplete::mid-capture");
    EXPECT_TRUE(t.closed_keys.empty());
}

// Limits are measured against last_packet_time 107. For idle, 100 + 5 < 107 gives an idle timeout;
// for long, 90 + 10 < 107 gives a max-duration timeout, even though it was active at 106. The
// seconds print with three decimals.
TEST(CloseOpenSessions, LimitsCheckedAgainstTheLastPacket) {
    fxt::SessionType type;
    type.name = "T";
    type.max_duration = 10;
    SessionTracker t;
    t.session_types.emplace("T", type);
    t.last_packet_time = ts(107);

    Session idle = open_session("T::idle");
    idle.idle_timeout = 5;
    idle.first_seen = ts(100);
    idle.last_seen = ts(100);
    Session long_running = open_session("T::long");
    long_running.first_seen = ts(90);
    long_running.last_seen = ts(106);
    t.open_sessions.emplace(idle.key, idle);
    t.open_sessions.emplace(long_running.key, long_running);
    close_open_sessions(t);
    // Key order puts T::idle before T::long in closed_sessions.
    ASSERT_EQ(t.closed_sessions.size(), 2u);
    EXPECT_EQ(format_session_result(*t.closed_sessions[0].result), "timeout::idle 5.000s after last activity");
    EXPECT_EQ(format_session_result(*t.closed_sessions[1].result), "timeout::exceeded max duration of 10.000s");
}

// The implicit session is kept outside the open and closed lists and only appears after
// close_open_sessions, ending as a success.
TEST(CollectSessions, ImplicitOnlyAfterClosing) {
    SessionTracker t;
    t.implicit = new_implicit_session();
    EXPECT_TRUE(collect_sessions(t).empty());
    close_open_sessions(t);
    auto got = collect_sessions(t);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->type_name(), "implicit");
    EXPECT_EQ(format_session_result(*got[0]->result), "success::implicit session completed");
}

// The filter is split at whitespace and commas with empty items skipped, and it is matched
// case-sensitively against the lowercase outcome names. A session without a result counts as
// incomplete, and an empty filter returns nothing. Results keep closed_sessions order.
TEST(CollectSessions, FilterSplitsAtBlanksAndCommas) {
    SessionTracker base;
    base.closed_sessions.push_back(closed("T::ok", SessionResult{SessionOutcome::Success, std::nullopt}));
    base.closed_sessions.push_back(closed("T::fail", SessionResult{SessionOutcome::Failure, "x"}));
    base.closed_sessions.push_back(closed("T::late", SessionResult{SessionOutcome::Late, std::nullopt}));
    base.closed_sessions.push_back(closed("T::none", std::nullopt));
    base.closed_sessions.push_back(closed("T::timeout", SessionResult{SessionOutcome::Timeout, std::nullopt}));
    struct Case {
        const char* filter;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"failure timeout", {"T::fail", "T::timeout"}},
        {"failure,late", {"T::fail", "T::late"}},
        {" failure ,, late\t", {"T::fail", "T::late"}},
        {"incomplete", {"T::none"}},
        {"", {}},
        {"FAILURE", {}},
    };
    for (const auto& c : cases) {
        // Each case works on a copy, so one filter cannot affect the next.
        SessionTracker t = base;
        t.session_filter = c.filter;
        EXPECT_EQ(keys_of(collect_sessions(t)), c.keys) << c.filter;
    }
}

// The return value grows over all outcomes of the type (1, 2, 3), while counts keeps each (type,
// outcome) pair separate.
TEST(CountSessionOutcome, TalliesPairs) {
    SessionOutcomeCounter c;
    EXPECT_EQ(count_session_outcome(c, "SIP", "success"), 1u);
    EXPECT_EQ(count_session_outcome(c, "SIP", "success"), 2u);
    EXPECT_EQ(count_session_outcome(c, "SIP", "failure"), 3u);
    EXPECT_EQ((c.counts[{"SIP", "success"}]), 2u);
    EXPECT_EQ((c.counts[{"SIP", "failure"}]), 1u);
}
