#include "serve/router.hpp"

#include "serve/url_decoding.hpp"

namespace trellisan::serve {

Router::Router(HostPolicy host_policy, std::shared_ptr<LastActivity> last_activity,
               std::shared_ptr<LiveReloadPolls> polls, std::vector<Route> routes, Handler fallback)
    : host_policy_(std::move(host_policy)),
      last_activity_(std::move(last_activity)),
      polls_(std::move(polls)),
      routes_(std::move(routes)),
      fallback_(std::move(fallback)) {}

void Router::handle(const Request& req, Reply reply) const {
    // Refused requests neither keep the server alive nor count as polls. With two Host
    // fields the parser shows only one of them, and a proxy may act on the other.
    if (req.count(http::field::host) > 1) return reply(empty_response(http::status::bad_request));
    auto host = req[http::field::host];
    if (!host_allowed(std::string_view(host.data(), host.size()), host_policy_))
        return reply(empty_response(http::status::forbidden));

    track_idle_activity(*last_activity_);
    record_live_reload_poll(*polls_, req, Clock::now());

    auto [raw_path, query] = split_target(std::string_view(req.target().data(), req.target().size()));
    for (const auto& route : routes_) {
        if (route.path != raw_path) continue;
        if (!is_get_or_head(req)) return reply(method_not_allowed());
        return route.handler(req, std::move(reply));
    }
    fallback_(req, std::move(reply));
}

}  // namespace trellisan::serve
