#pragma once
// Handing a finished output tree to the user: a hint to serve it, or the auto-started server.

#include "common/result.hpp"

#include <cstdint>
#include <string>

namespace trellisan {

struct AutoServeInfo {
    std::string url;
    uint16_t port = 0;
};

// Starts or reuses the background server for `root`.
Result<AutoServeInfo> ensure_auto_serve(const std::string& root);

// Prints the serve hint (serve == false) or starts the server and opens the page. Never fails.
void serve_generated_output(const std::string& output_dir, bool serve);

}  // namespace trellisan
