#pragma once
// Files below the served root: decoding, folder redirects and index pages, gzip twins,
// conditional and single-range requests. Whatever it cannot find goes to a fallback;
// anything that would lead out of the root is 404 and goes nowhere.

#include "serve/blocking_pool.hpp"
#include "serve/http_types.hpp"

#include <string>

namespace trellisan::serve {

class StaticService {
public:
    // `served_root` as the user gave it; relative roots are taken from the working directory.
    StaticService(std::string served_root, Handler fallback);
    ~StaticService();
    StaticService(const StaticService&) = delete;
    StaticService& operator=(const StaticService&) = delete;

    void handle(const Request& req, Reply reply) const;

private:
    struct Opened;
    enum class Lookup { Found, Missing, Outside, Failed };
    Lookup open_inside(const std::string& path, Opened& out) const;
    Lookup open_below_root(const std::string& rel, Opened& out) const;
    bool prefix_inside(const std::string& path) const;
    bool inside_root(const std::string& canonical) const;

    std::string root_;
    std::string canonical_root_;
    int root_fd_ = -1;
    Handler fallback_;
};

// The static-file service over `served_root` with on-demand rendering as its fallback.
Handler build_static_service(std::string served_root, BlockingPool& blocking);

// Whether an Accept-Encoding value admits gzip (a "gzip" entry without q=0).
bool accepts_gzip(std::string_view accept_encoding);

}  // namespace trellisan::serve
