/*
 * Shows a one-time welcome after a user's first successful command, and opens the installed
 * manual. first_run_step creates a marker under the user config directory before the command runs.
 * finish_welcome then prints the welcome on success, or deletes the marker on failure so that a
 * later success still gets it.
 */
#include "app/welcome.hpp"

#include "cli/console.hpp"
#include "cli/data_dirs.hpp"
#include "cli/paths.hpp"
#include "common/utf8.hpp"
#include "config/config.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trellisan::app {

namespace {
// Creates each component of dir in turn and accepts components that already exist. The final stat
// is needed because EEXIST also comes from a plain file of that name.
bool make_dirs(const std::string& dir) {
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash: "/a/b" yields "/a", then the whole "/a/b"
        // once find returns npos, which ends the loop.
        pos = dir.find('/', pos + 1);
        std::string partial = dir.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

std::optional<PendingWelcome> first_run_step(bool is_init_or_new) {
    auto dir = user_config_dir();
    if (!dir) return std::nullopt;
    std::string marker = *dir + "/first-run.done";
    struct stat st {};
    // A marker that is already a regular file means an earlier run claimed the welcome.
    if (::stat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return std::nullopt;
    if (!make_dirs(*dir)) return std::nullopt;
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    PendingWelcome w;
    w.marker_path = marker;
    // An init or new run gets no line suggesting `trellisan new`.
    w.show_sample_line = !is_init_or_new;
    return w;
}

std::string welcome_text(std::string_view sample, bool show_sample_line) {
    std::string out = "\n👋 Welcome to Trellisan! A few ways to get started:\n";
    out += fmt::format("   📖 Read the guide:     {}\n", style_command("trellisan manual"));
    if (show_sample_line)
        out += fmt::format("   ⚡ Try a sample now:    {}   (creates a ready-to-run project)\n",
                           style_command(fmt::format("trellisan new {}", sample)));
    out += "\n";
    return out;
}

void finish_welcome(std::optional<PendingWelcome>& pending, bool success) {
    if (!pending) return;
    if (success) {
        fmt::print("{}", welcome_text(pending->sample, pending->show_sample_line));
    } else {
        ::unlink(pending->marker_path.c_str());
    }
    pending.reset();
}

Status run_manual() {
    std::string path = find_data_dir("documents") + "/manual.pdf";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Error(fmt::format("🛑 User Manual not found at: {}", utf8::to_valid(path)),
                     {data_dir_search_note("documents", "manual.pdf"),
                      "The manual PDF is included in release builds; download the latest release from the Trellisan "
                      "website."});
    std::string text = utf8::to_valid(path);
    fmt::print("📖 Opening User Manual: {}\n", utf8::visible(text));
    std::fflush(stdout);
    // A browser that cannot be opened is not a failure; the path is printed for the user instead.
    if (!open_in_browser(text)) {
        fmt::print("⚠️  Could not open the manual automatically. Please open it manually:\n");
        fmt::print("   {}\n", utf8::visible(text));
    }
    return {};
}

}  // namespace trellisan::app
