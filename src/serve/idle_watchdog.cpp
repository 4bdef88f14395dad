/*
 * Decides when the server has been idle long enough, and drives that check from an asio timer.
 * IdleWatchdog::start builds an IdleClock from the timeout and from an optional test suspend read
 * from the environment, then arms a timer for each tick. Each firing asks IdleClock::wake: on
 * false it rearms, on true it prints the idle line and calls on_idle. LastActivity is shared with
 * the request layer, which stamps it on each request; wake reads it and may also move it.
 */
#include "serve/idle_watchdog.hpp"

#include "common/utf8.hpp"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <string>

namespace trellisan::serve {

Clock::duration idle_tick(uint64_t timeout_secs) {
    using namespace std::chrono;
    // Tenths of a second: timeout / 10 with sub-second precision.
    auto tick = timeout_secs >= 300 ? duration_cast<Clock::duration>(seconds(30))
                                    : duration_cast<Clock::duration>(milliseconds(timeout_secs * 100));
    // From 300 s up the tick is 30 s outright. Below that it is timeout × 100 ms, so 60 s gives 6
    // s, and 5 s gives 500 ms, which the clamp raises to 1 s.
    return std::clamp<Clock::duration>(tick, seconds(1), seconds(30));
}

std::optional<uint64_t> parse_test_suspend(const char* value) {
    if (!value) return std::nullopt;
    std::string_view v(value);
    if (!utf8::is_valid(v)) return std::nullopt;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Rejects the digit that would push n*10+d past 64 bits.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    if (n == 0) return std::nullopt;
    return n;
}

IdleClock::IdleClock(uint64_t timeout_secs, std::optional<uint64_t> test_suspend_secs, LastActivity& activity,
                     Clock::time_point start)
    : tick_(idle_tick(timeout_secs)), activity_(activity), last_tick_(start) {
    using namespace std::chrono;
    // Beyond what the clock can hold nobody waits anyway.
    constexpr uint64_t kMaxSecs = static_cast<uint64_t>(duration_cast<seconds>(Clock::duration::max()).count() / 4);
    // Capping at a quarter of the clock's range keeps the conversion to clock ticks within range.
    timeout_ = duration_cast<Clock::duration>(seconds(std::min(timeout_secs, kMaxSecs)));
    if (test_suspend_secs)
        pending_suspend_ = duration_cast<Clock::duration>(seconds(std::min(*test_suspend_secs, kMaxSecs)));
}

bool IdleClock::wake(Clock::time_point now) {
    Clock::duration gap = now > last_tick_ ? now - last_tick_ : Clock::duration::zero();
    // A test suspend acts once, as if the machine had slept that long. It lengthens this gap and
    // ages the last activity by the same amount, unless that would reach back before the clock's
    // epoch.
    if (pending_suspend_) {
        gap += *pending_suspend_;
        Clock::time_point last = activity_.get();
        if (last.time_since_epoch() >= *pending_suspend_) activity_.set(last - *pending_suspend_);
        pending_suspend_.reset();
    }
    last_tick_ = now;
    // A gap of more than two ticks means the process was not running. With a 6 s tick, a wake 13 s
    // after the last one counts as a sleep and restarts the idle clock from now.
    if (gap > 2 * tick_) {
        activity_.set(now);
        return false;
    }
    Clock::time_point last = activity_.get();
    Clock::duration idle = now > last ? now - last : Clock::duration::zero();
    return idle >= timeout_;
}

IdleWatchdog::IdleWatchdog(boost::asio::io_context& io, std::optional<uint64_t> timeout_secs,
                           std::shared_ptr<LastActivity> activity, std::function<void()> on_idle)
    : timer_(io), timeout_secs_(timeout_secs), activity_(std::move(activity)), on_idle_(std::move(on_idle)) {}

void IdleWatchdog::start() {
    if (!timeout_secs_) return;
    clock_.emplace(*timeout_secs_, parse_test_suspend(std::getenv("TRELLISAN_INTERNAL_TEST_SUSPEND_SECS")), *activity_,
                   Clock::now());
    arm();
}

void IdleWatchdog::cancel() { timer_.cancel(); }

void IdleWatchdog::arm() {
    timer_.expires_after(clock_->tick());
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        // A cancelled timer returns without rearming, which is how cancel ends the watchdog. Once
        // idle, nothing rearms, so on_idle runs a single time.
        if (!self->clock_->wake(Clock::now())) return self->arm();
        fmt::print("💤 Idle-timeout reached ({}s with no requests) — shutting down.\n", *self->timeout_secs_);
        std::fflush(stdout);
        if (self->on_idle_) self->on_idle_();
    });
}

}  // namespace trellisan::serve
