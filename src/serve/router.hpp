#pragma once
// The server's routes and the layers around them. A request from a foreign Host, or
// with more than one Host field, is refused before anything else sees it; every other one is stamped for the idle
// watchdog, recorded as a live-reload poll when it is a HEAD, and then routed.

#include "serve/host_check.hpp"
#include "serve/http_types.hpp"
#include "serve/idle_watchdog.hpp"
#include "serve/live_reload.hpp"

#include <memory>
#include <string>
#include <vector>

namespace trellisan::serve {

struct Route {
    std::string path;  // matched against the raw path, without the query
    Handler handler;   // GET and HEAD; other methods get 405
};

class Router {
public:
    Router(HostPolicy host_policy, std::shared_ptr<LastActivity> last_activity,
           std::shared_ptr<LiveReloadPolls> polls, std::vector<Route> routes, Handler fallback);

    void handle(const Request& req, Reply reply) const;

private:
    HostPolicy host_policy_;
    std::shared_ptr<LastActivity> last_activity_;
    std::shared_ptr<LiveReloadPolls> polls_;
    std::vector<Route> routes_;
    Handler fallback_;
};

}  // namespace trellisan::serve
