#pragma once
// A counting semaphore for renders that waits without holding a thread: a request that
// finds no permit free leaves a callback in a queue and is called back, in order, as
// permits come back. A wait can be withdrawn (its client left), and a permit can be
// given back early from any thread.

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace trellisan::serve {

class RenderPermits : public std::enable_shared_from_this<RenderPermits> {
    struct Waiter;

public:
    // Held while a render runs; gives its permit back once, when released or destroyed.
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& o) noexcept : owner_(std::move(o.owner_)) {}
        Permit& operator=(Permit&& o) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }
        void release();
        bool held() const { return owner_ != nullptr; }

    private:
        friend class RenderPermits;
        explicit Permit(std::shared_ptr<RenderPermits> owner) : owner_(std::move(owner)) {}
        std::shared_ptr<RenderPermits> owner_;
    };

    // A wait that has not been granted yet; cancelling it drops its callback unheard.
    class Wait {
    public:
        void cancel();

    private:
        friend class RenderPermits;
        std::weak_ptr<RenderPermits> owner_;
        std::list<std::shared_ptr<Waiter>>::iterator position_;
        std::shared_ptr<Waiter> waiter_;
    };

    // Called with a held permit, or with an empty one when the semaphore was closed.
    using Granted = std::function<void(Permit)>;

    static std::shared_ptr<RenderPermits> create(size_t count);

    // Calls `granted` at once when a permit is free, else when one comes back. The
    // callback never runs under the semaphore's lock.
    std::shared_ptr<Wait> acquire(Granted granted);
    // Every queued wait and every later one is answered with no permit.
    void close();

    size_t available() const;
    size_t waiting() const;

private:
    struct Waiter {
        Granted granted;
        bool queued = true;
    };

    explicit RenderPermits(size_t count) : available_(count) {}
    void give_back();

    mutable std::mutex mutex_;
    size_t available_;
    bool closed_ = false;
    std::list<std::shared_ptr<Waiter>> queue_;
};

}  // namespace trellisan::serve
