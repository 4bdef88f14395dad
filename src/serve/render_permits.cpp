/*
 * Hands out a fixed number of render permits through callbacks. acquire grants at once, queues a
 * Waiter, or answers with an empty permit once closed. A Permit holds a shared_ptr to the
 * semaphore and calls give_back when released. give_back passes the permit straight to the front
 * waiter instead of raising the count, so queued requests keep their order. Wait::cancel unlinks
 * its Waiter through the stored list iterator, guarded by the queued flag that give_back and close
 * clear under the same mutex.
 */
#include "serve/render_permits.hpp"

#include <vector>

namespace trellisan::serve {

RenderPermits::Permit& RenderPermits::Permit::operator=(Permit&& o) noexcept {
    if (this != &o) {
        // Any permit this one already held is returned first, so moving into a held permit does
        // not lose a slot.
        release();
        owner_ = std::move(o.owner_);
    }
    return *this;
}

void RenderPermits::Permit::release() {
    // owner_ is emptied before give_back runs, so a second release or the destructor does nothing.
    if (auto owner = std::move(owner_)) owner->give_back();
}

void RenderPermits::Wait::cancel() {
    auto owner = owner_.lock();
    if (!owner || !waiter_) return;
    std::shared_ptr<Waiter> dropped;
    {
        std::lock_guard lock(owner->mutex_);
        // queued is checked under the lock because give_back or close may already have popped this
        // waiter, and position_ must then not be erased.
        if (!waiter_->queued) return;
        waiter_->queued = false;
        owner->queue_.erase(position_);
        dropped = std::move(waiter_);
    }
    // `dropped` (and whatever its callback holds) goes away outside the lock.
}

std::shared_ptr<RenderPermits> RenderPermits::create(size_t count) {
    return std::shared_ptr<RenderPermits>(new RenderPermits(count));
}

std::shared_ptr<RenderPermits::Wait> RenderPermits::acquire(Granted granted) {
    auto wait = std::make_shared<Wait>();
    wait->owner_ = weak_from_this();
    bool now = false, closed = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            closed = true;
        } else if (available_ > 0 && queue_.empty()) {
            --available_;
            now = true;
        } else {
            auto waiter = std::make_shared<Waiter>();
            waiter->granted = std::move(granted);
            queue_.push_back(waiter);
            wait->position_ = std::prev(queue_.end());
            wait->waiter_ = std::move(waiter);
        }
    }
    if (closed) granted(Permit());
    else if (now) granted(Permit(shared_from_this()));
    return wait;
}

void RenderPermits::give_back() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty() || closed_) {
            ++available_;
            return;
        }
        next = std::move(queue_.front());
        queue_.pop_front();
        next->queued = false;
    }
    // The permit passes straight to the longest waiter.
    Granted granted = std::move(next->granted);
    granted(Permit(shared_from_this()));
}

void RenderPermits::close() {
    std::list<std::shared_ptr<Waiter>> waiters;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        waiters.swap(queue_);
        for (auto& w : waiters) w->queued = false;
    }
    for (auto& w : waiters) {
        Granted granted = std::move(w->granted);
        granted(Permit());
    }
}

size_t RenderPermits::available() const {
    std::lock_guard lock(mutex_);
    return available_;
}

size_t RenderPermits::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace trellisan::serve
