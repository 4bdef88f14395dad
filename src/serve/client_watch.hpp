#pragma once
// Lets a handler that answers later (after a render) learn that its client has gone
// away, so that what it holds for the client can be let go at once. The connection
// makes one watch per request and makes it current while the handler runs.

#include <functional>
#include <memory>
#include <mutex>

namespace trellisan::serve {

class ClientWatch {
public:
    // Runs `on_gone` once the client is gone, at once when it already is. A later call
    // replaces an earlier callback that has not run.
    void on_gone(std::function<void()> on_gone);
    // Drops the callback: the answer is on its way and nothing needs letting go.
    void forget();
    void mark_gone();
    bool gone() const;
    bool listening() const;

private:
    mutable std::mutex mutex_;
    bool gone_ = false;
    std::function<void()> on_gone_;
};

// The watch of the request whose handler runs on this thread; null outside a handler or
// when the connection keeps none.
std::shared_ptr<ClientWatch> current_client_watch();

class ClientWatchScope {
public:
    explicit ClientWatchScope(std::shared_ptr<ClientWatch> watch);
    ~ClientWatchScope();
    ClientWatchScope(const ClientWatchScope&) = delete;
    ClientWatchScope& operator=(const ClientWatchScope&) = delete;

private:
    std::shared_ptr<ClientWatch> previous_;
};

}  // namespace trellisan::serve
