/*
 * Implements the watch with one mutex over the gone flag and the callback, and a thread-local
 * current watch that ClientWatchScope sets and restores, so nested scopes unwind in order.
 */
#include "serve/client_watch.hpp"

namespace trellisan::serve {

namespace {
thread_local std::shared_ptr<ClientWatch> t_current;
}

void ClientWatch::on_gone(std::function<void()> on_gone) {
    {
        std::lock_guard lock(mutex_);
        if (!gone_) {
            on_gone_ = std::move(on_gone);
            return;
        }
    }
    on_gone();
}

void ClientWatch::forget() {
    // Declared before the lock so that the dropped callback is destroyed only after the lock has
    // been released.
    std::function<void()> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(on_gone_);
}

void ClientWatch::mark_gone() {
    std::function<void()> run;
    {
        std::lock_guard lock(mutex_);
        if (gone_) return;
        gone_ = true;
        run.swap(on_gone_);
    }
    // Runs outside the lock, so the callback may call back into this watch.
    if (run) run();
}

bool ClientWatch::gone() const {
    std::lock_guard lock(mutex_);
    return gone_;
}

bool ClientWatch::listening() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(on_gone_);
}

std::shared_ptr<ClientWatch> current_client_watch() { return t_current; }

ClientWatchScope::ClientWatchScope(std::shared_ptr<ClientWatch> watch) : previous_(std::move(t_current)) {
    t_current = std::move(watch);
}

ClientWatchScope::~ClientWatchScope() { t_current = std::move(previous_); }

}  // namespace trellisan::serve
