#pragma once
// Live reload: the script that pages load from "/__qzreload.js", the record of which
// pages some tab polled lately, and the route that answers whether one still is.

#include "serve/http_types.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace trellisan::serve {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kLiveReloadPath = "/__qzreload.js";
inline constexpr std::string_view kLiveReloadActivePath = "/__qzreload/active";

// Page path (decoded) -> time of its last HEAD request.
struct LiveReloadPolls {
    std::mutex mutex;
    std::map<std::string, Clock::time_point> last_poll;
};

// The map key of a request path: percent-decoded, invalid UTF-8 replaced, "" as "/".
std::string poll_key(std::string_view raw_path);

// Records a HEAD request for a page (never one for the live-reload routes), pruning
// entries older than 50 seconds. `now` is passed in so that tests can age entries.
void record_live_reload_poll(LiveReloadPolls& polls, const Request& req, Clock::time_point now);

// Whether the query names a page polled within the last 5 seconds: 200 or 404; 400
// for a missing or repeated `url`.
Response answer_live_reload_active(LiveReloadPolls& polls, std::string_view query, Clock::time_point now);

// "/__qzreload.js": the script, never cached.
Response live_reload_script(const Request& req);

// A handler for "/__qzreload/active".
Handler live_reload_active(std::shared_ptr<LiveReloadPolls> polls);

}  // namespace trellisan::serve
