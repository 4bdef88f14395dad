#pragma once
// `trellisan serve`: checks the root, decides what "/" shows, binds, prints the start
// lines (scripts read the port from them) and serves until the idle watchdog ends it.

#include "cli/args.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trellisan {

// Builds the server's runtime and runs the command on it.
Status run_serve(const ServeArgs& args);

namespace serve {

Status serve_async(const ServeArgs& args);

// Adds every lazy output folder (a folder with a render manifest) below `dir` to `found`,
// down to nine levels, skipping names that begin with "." or "_" and links that lead out
// of `root`; a lazy folder is not searched further, and no folder is looked at twice.
void count_lazy_navigators(const std::string& root, const std::string& dir, uint64_t depth,
                           std::vector<std::string>& found);

// The ports suggest_free_port tries, in order: the next twenty, then a few common ones.
std::vector<uint16_t> free_port_candidates(uint16_t port);

// A port near `port` (or a common one) that can be bound on `bind` right now.
std::optional<uint16_t> suggest_free_port(const std::string& bind, uint16_t port);

std::string port_zero_hint();

}  // namespace serve
}  // namespace trellisan
