#include "serve/auto_serve.hpp"

#include "cli/console.hpp"

#include <fmt/format.h>

namespace trellisan {

Result<AutoServeHandle> ensure_auto_serve(const std::string&) {
    // Placeholder until the background server is wired; callers report the failure.
    return Error("the web server is not available in this build");
}

std::optional<std::string> auto_serve_url(const AutoServeHandle&, const std::string&) { return std::nullopt; }

bool probe_existing_tab(const AutoServeHandle&) { return false; }

void end_auto_serve_session() {}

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
    std::string url = fmt::format("http://127.0.0.1:{}/", info->port);
    fmt::print("🌐 Serving at: {}\n", url);
    open_in_browser(url);
}

}  // namespace trellisan
