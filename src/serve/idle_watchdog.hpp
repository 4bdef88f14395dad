#pragma once
// Idle shutdown: every request stamps the time it arrived; a watchdog ends the server
// once no request came for the timeout. A machine that slept is not idle: a wake-up
// much later than planned restarts the idle clock.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace trellisan::serve {

using Clock = std::chrono::steady_clock;

class LastActivity {
public:
    explicit LastActivity(Clock::time_point start) : at_(start) {}
    void set(Clock::time_point t) {
        std::lock_guard lock(mutex_);
        at_ = t;
    }
    Clock::time_point get() const {
        std::lock_guard lock(mutex_);
        return at_;
    }

private:
    mutable std::mutex mutex_;
    Clock::time_point at_;
};

// The request layer: stamps the arrival of a request.
inline void track_idle_activity(LastActivity& activity) { activity.set(Clock::now()); }

// The timeout divided by ten, held between 1 and 30 seconds.
Clock::duration idle_tick(uint64_t timeout_secs);

// TRELLISAN_INTERNAL_TEST_SUSPEND_SECS: decimal digits with an optional "+", in 64 bits,
// not 0; anything else means no test suspend.
std::optional<uint64_t> parse_test_suspend(const char* value);

// The watchdog's decisions, apart from its timer.
class IdleClock {
public:
    IdleClock(uint64_t timeout_secs, std::optional<uint64_t> test_suspend_secs, LastActivity& activity,
              Clock::time_point start);
    Clock::duration tick() const { return tick_; }
    // One wake-up at `now`: true once no request arrived for the timeout.
    bool wake(Clock::time_point now);

private:
    Clock::duration timeout_;
    Clock::duration tick_;
    std::optional<Clock::duration> pending_suspend_;
    LastActivity& activity_;
    Clock::time_point last_tick_;
};

// Runs on `io` until the idle clock fires, then prints the idle line and calls `on_idle`
// once. Without a timeout it never fires.
class IdleWatchdog : public std::enable_shared_from_this<IdleWatchdog> {
public:
    IdleWatchdog(boost::asio::io_context& io, std::optional<uint64_t> timeout_secs,
                 std::shared_ptr<LastActivity> activity, std::function<void()> on_idle);
    void start();
    void cancel();

private:
    void arm();
    boost::asio::steady_timer timer_;
    std::optional<uint64_t> timeout_secs_;
    std::shared_ptr<LastActivity> activity_;
    std::optional<IdleClock> clock_;
    std::function<void()> on_idle_;
};

}  // namespace trellisan::serve
