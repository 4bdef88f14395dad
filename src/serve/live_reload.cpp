/*
 * Records which pages tabs poll with HEAD requests and answers the active route's question of
 * whether a given page was polled lately. Both sides meet in one map keyed by decoded page path
 * and stamped with the poll time, read or written only under its mutex. Polling fills and prunes
 * it; the active route only reads it.
 */
#include "serve/live_reload.hpp"

#include "backend/page_assets.hpp"
#include "common/utf8.hpp"
#include "serve/url_decoding.hpp"

#include <fmt/format.h>

namespace trellisan::serve {

namespace {

// A poll older than this is dropped at the next recorded poll. Since kActiveAge is far shorter,
// pruning never removes an entry that could still count as active.
constexpr auto kPruneAge = std::chrono::seconds(50);
constexpr auto kActiveAge = std::chrono::seconds(5);

Response query_error(std::string_view what) {
    return text_response(http::status::bad_request, "text/plain; charset=utf-8",
                         fmt::format("Failed to deserialize query string: {} field `url`", what));
}

}  // namespace

std::string poll_key(std::string_view raw_path) {
    if (raw_path.empty()) return "/";
    return utf8::to_valid(percent_decode(raw_path));
}

void record_live_reload_poll(LiveReloadPolls& polls, const Request& req, Clock::time_point now) {
    if (req.method() != http::verb::head) return;
    auto [raw_path, query] = split_target(std::string_view(req.target().data(), req.target().size()));
    // Requests to the live-reload routes are not page polls and stay out of the map.
    if (raw_path.starts_with("/__qzreload")) return;
    std::string key = poll_key(raw_path);
    std::lock_guard lock(polls.mutex);
    polls.last_poll[std::move(key)] = now;
    // Pruning runs on each recorded poll, so the map holds only pages polled within the last 50
    // seconds of the newest poll.
    std::erase_if(polls.last_poll, [&](const auto& entry) { return now - entry.second > kPruneAge; });
}

Response answer_live_reload_active(LiveReloadPolls& polls, std::string_view query, Clock::time_point now) {
    std::optional<std::string> url;
    for (auto& [key, value] : parse_form(query)) {
        if (key != "url") continue;
        // A `url` given twice is refused rather than one of the two being picked.
        if (url) return query_error("duplicate");
        url = std::move(value);
    }
    if (!url) return query_error("missing");
    bool active = false;
    {
        std::lock_guard lock(polls.mutex);
        auto it = polls.last_poll.find(*url);
        // A poll stamped later than `now` (another thread's clock reading) counts as just now.
        active = it != polls.last_poll.end() && (it->second >= now || now - it->second <= kActiveAge);
    }
    return empty_response(active ? http::status::ok : http::status::not_found);
}

Response live_reload_script(const Request& req) {
    Response res = text_response(http::status::ok, "application/javascript; charset=utf-8",
                                 std::string(assets::live_reload_js));
    res.set(http::field::cache_control, "no-store");
    // HEAD keeps the status and headers built for GET but sends no body.
    if (req.method() == http::verb::head) res.body().clear();
    return res;
}

Handler live_reload_active(std::shared_ptr<LiveReloadPolls> polls) {
    return [polls](const Request& req, Reply reply) {
        auto [raw_path, query] = split_target(std::string_view(req.target().data(), req.target().size()));
        Response res = answer_live_reload_active(*polls, query, Clock::now());
        if (req.method() == http::verb::head) res.body().clear();
        reply(std::move(res));
    };
}

}  // namespace trellisan::serve
