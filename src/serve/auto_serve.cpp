#include "serve/auto_serve.hpp"

#include "cli/console.hpp"

#include <fmt/format.h>

namespace trellisan {

Result<AutoServeInfo> ensure_auto_serve(const std::string&) {
    // The web server lands in a later build; until then there is nothing to start.
    return Error("the web server is not available in this build");
}

void serve_generated_output(const std::string& output_dir, bool serve) {
    std::string command = style_command(fmt::format("trellisan serve {}", output_dir));
    if (!serve) {
        fmt::print("\n🌐 Next step: serve the output via HTTP:\n   {}\n", command);
        return;
    }
    auto info = ensure_auto_serve(output_dir);
    if (!info) {
        fmt::print(stderr, "⚠️  Auto-serve failed: {}\n   Run manually: {}\n", info.error().message(), command);
        return;
    }
    fmt::print("🌐 Serving at: {}\n", info->url);
    open_in_browser(info->url);
}

}  // namespace trellisan
