// The idle watchdog's ticks and decisions, and the live-reload poll record.
#include "serve/idle_watchdog.hpp"
#include "serve/live_reload.hpp"

#include <gtest/gtest.h>

namespace trellisan::serve {
namespace {

using namespace std::chrono_literals;

// The tick is timeout/10 seconds, clamped to 1 s to 30 s: 25 gives 2.5 s and 299 gives 29.9 s.
TEST(ServeIdle, TickIsATenthHeldBetweenOneAndThirtySeconds) {
    struct Case {
        uint64_t timeout;
        Clock::duration tick;
    };
    const Case cases[] = {{0, 1s},    {5, 1s},    {9, 1s},      {10, 1s},  {25, 2500ms},
                          {299, 29900ms}, {300, 30s}, {600, 30s}, {UINT64_MAX, 30s}};
    for (const auto& c : cases) EXPECT_EQ(idle_tick(c.timeout), c.tick) << c.timeout;
}

// Accepts a positive decimal with an optional '+', up to UINT64_MAX. Refuses zero, '-', spaces,
// suffixes, overflow and a null pointer.
TEST(ServeIdle, TestSuspendValues) {
    EXPECT_EQ(parse_test_suspend("60"), 60u);
    EXPECT_EQ(parse_test_suspend("+7"), 7u);
    EXPECT_EQ(parse_test_suspend("18446744073709551615"), UINT64_MAX);
    for (const char* v : {"0", "+0", "abc", "-5", "", "+", "18446744073709551616", " 5", "5s", "\xff"})
        EXPECT_FALSE(parse_test_suspend(v).has_value()) << v;
    EXPECT_FALSE(parse_test_suspend(nullptr).has_value());
}

// The timeout is 5 s. At 6 s the last poll is 4.5 s old, so the watchdog keeps going; at 7 s it is
// 5.5 s old, so the watchdog stops.
TEST(ServeIdle, StopsOnceNoRequestCameForTheTimeout) {
    Clock::time_point t0 = Clock::now();
    LastActivity activity(t0);
    IdleClock clock(5, std::nullopt, activity, t0);
    EXPECT_FALSE(clock.wake(t0 + 1s));
    activity.set(t0 + 1500ms);  // a poll
    for (int s = 2; s <= 6; ++s) EXPECT_FALSE(clock.wake(t0 + std::chrono::seconds(s))) << s;
    EXPECT_TRUE(clock.wake(t0 + 7s));  // 5.5 s after the poll
}

// A zero timeout stops at the first wake, even right after a request.
TEST(ServeIdle, TimeoutZeroStopsAtTheFirstWake) {
    Clock::time_point t0 = Clock::now();
    LastActivity activity(t0);
    IdleClock clock(0, std::nullopt, activity, t0);
    activity.set(t0 + 1s);  // even with a request just now
    EXPECT_TRUE(clock.wake(t0 + 1s));
}

// A wake 60 s after start, with a 1 s tick, counts as a suspend. The last activity is moved to the
// wake time, so the clock runs a full 10 s again and stops at 70 s.
TEST(ServeIdle, ALateWakeUpIsASuspendAndRestartsTheClock) {
    Clock::time_point t0 = Clock::now();
    LastActivity activity(t0);
    IdleClock clock(10, std::nullopt, activity, t0);
    EXPECT_FALSE(clock.wake(t0 + 60s));  // slept through the timeout
    EXPECT_EQ(activity.get(), t0 + 60s);
    for (int s = 61; s <= 69; ++s) EXPECT_FALSE(clock.wake(t0 + std::chrono::seconds(s))) << s;
    EXPECT_TRUE(clock.wake(t0 + 70s));
}

// With a test suspend of 60 at the first wake, the activity is set to the wake time (t0+1s), not
// moved 60 s back, so the watchdog stops at 11 s.
TEST(ServeIdle, TheTestSuspendCountsOnceAtTheFirstWake) {
    Clock::time_point t0 = Clock::now();
    LastActivity activity(t0);
    IdleClock clock(10, 60, activity, t0);
    EXPECT_FALSE(clock.wake(t0 + 1s));
    EXPECT_EQ(activity.get(), t0 + 1s);  // restarted, not moved back
    for (int s = 2; s <= 10; ++s) EXPECT_FALSE(clock.wake(t0 + std::chrono::seconds(s))) << s;
    EXPECT_TRUE(clock.wake(t0 + 11s));

    // A suspend no longer than two ticks only ages the last request.
    LastActivity aged(t0);
    IdleClock small(10, 1, aged, t0);
    // A 1 s suspend is no longer than two 1 s ticks, so it only shifts the activity back by 1 s.
    EXPECT_FALSE(small.wake(t0 + 500ms));
    EXPECT_EQ(aged.get(), t0 - 1s);
}

Request head(std::string target, http::verb verb = http::verb::head) {
    // Builds a request with the given verb and target; 11 is HTTP/1.1.
    Request req{verb, target, 11};
    return req;
}

// Only HEAD requests are recorded, keyed by the decoded path without its query. The reload script
// and the active endpoint are skipped. Bytes that are not UTF-8 decode to U+FFFD instead of being
// dropped.
TEST(ServeLiveReload, RecordsDecodedHeadPollsOnly) {
    LiveReloadPolls polls;
    Clock::time_point t0 = Clock::now();
    record_live_reload_poll(polls, head("/out/a%20b.html?x=1"), t0);
    record_live_reload_poll(polls, head("/got.html", http::verb::get), t0);
    record_live_reload_poll(polls, head("/__qzreload.js"), t0);
    record_live_reload_poll(polls, head("/__qzreload/active?url=/"), t0);
    record_live_reload_poll(polls, head("/%ff"), t0);
    ASSERT_EQ(polls.last_poll.size(), 2u);
    EXPECT_TRUE(polls.last_poll.count("/out/a b.html"));
    EXPECT_TRUE(polls.last_poll.count("/\xEF\xBF\xBD"));
}

// Pruning happens when a poll is recorded. At t0+60s, /old is 60 s old and goes, while /edge, at
// exactly 50 s, stays.
TEST(ServeLiveReload, PrunesEntriesOlderThanFiftySeconds) {
    LiveReloadPolls polls;
    Clock::time_point t0 = Clock::now();
    record_live_reload_poll(polls, head("/old.html"), t0);
    record_live_reload_poll(polls, head("/edge.html"), t0 + 10s);
    record_live_reload_poll(polls, head("/new.html"), t0 + 60s);
    EXPECT_FALSE(polls.last_poll.count("/old.html"));
    EXPECT_TRUE(polls.last_poll.count("/edge.html"));  // exactly 50 s old stays
    EXPECT_TRUE(polls.last_poll.count("/new.html"));
}

// The answer is 200 when the decoded URL was polled within 5 s inclusive, or when the stamp is
// later than now. It is 404 after 5.5 s or when the URL lacks a leading '/'. '+' and "%20" both
// decode to a space, and other parameters are ignored. A missing or repeated url gives 400 with a
// plain-text message. A found URL answers with an empty body.
TEST(ServeLiveReload, ActiveAnswers) {
    LiveReloadPolls polls;
    Clock::time_point t0 = Clock::now();
    record_live_reload_poll(polls, head("/out/a%20b.html"), t0);
    auto status = [&](std::string_view query, Clock::time_point now) {
        return answer_live_reload_active(polls, query, now).result();
    };
    EXPECT_EQ(status("url=/out/a%20b.html", t0 + 4s), http::status::ok);
    EXPECT_EQ(status("url=/out/a+b.html", t0 + 5s), http::status::ok);
    EXPECT_EQ(status("url=/out/a+b.html", t0 - 1s), http::status::ok);  // a stamp from the future
    EXPECT_EQ(status("url=/out/a+b.html", t0 + 5500ms), http::status::not_found);
    EXPECT_EQ(status("url=out/a+b.html", t0), http::status::not_found);
    EXPECT_EQ(status("other=1&url=/out/a+b.html", t0), http::status::ok);

    Response missing = answer_live_reload_active(polls, "", t0);
    EXPECT_EQ(missing.result(), http::status::bad_request);
    EXPECT_EQ(missing.body().text(), "Failed to deserialize query string: missing field `url`");
    EXPECT_EQ(missing[http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(answer_live_reload_active(polls, "url=/a&url=/b", t0).body().text(),
              "Failed to deserialize query string: duplicate field `url`");
    EXPECT_TRUE(answer_live_reload_active(polls, "url=/out/a+b.html", t0).body().text().empty());
}

}  // namespace
}  // namespace trellisan::serve
