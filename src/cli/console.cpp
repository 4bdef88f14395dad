/*
 * Console helpers shared by the commands. open_in_browser starts xdg-open without blocking. Colour
 * is decided once per process, and style_command uses that decision, so file_busy_error's command
 * hint is styled only when colour is on. Timing lines depend on an environment variable that is
 * read again at every call. There are two duration formats: format_elapsed gives exact values with
 * trailing zeros dropped, while format_duration uses three fixed decimals with minute and hour
 * splits. Both nanosecond paths clamp negative durations to zero.
 */
#include "cli/console.hpp"

#include "common/subprocess.hpp"
#include "common/utf8.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace trellisan {

bool open_in_browser(const std::string& target) {
    // When this variable is set, only a "would open" line is printed and false is returned, so
    // callers see no browser as having been started.
    if (std::getenv("TRELLISAN_INTERNAL_NO_BROWSER")) {
        fmt::print(stderr, "[qz:no-browser] would open: {}\n", utf8::visible(target));
        return false;
    }
    SpawnOptions o;
    o.argv = {"xdg-open", target};
    // A session of its own, and no death signal, so the viewer survives us; a reaper thread
    // collects it so that no zombie is left while we run on.
    o.new_session = true;
    o.outlives_program = true;
    auto child = Subprocess::spawn(o);
    if (!child) return false;
    auto proc = std::make_shared<Subprocess>(std::move(child).value());
    // The shared_ptr copied into the detached thread keeps the Subprocess alive until wait
    // returns. The wait result is ignored.
    std::thread([proc] { (void)proc->wait(); }).detach();
    return true;
}

bool detect_color_support() {
    // A function-local static initialised by a lambda, so the environment and the terminal are
    // checked only on the first call; later changes to the variables have no effect.
    static const bool on = [] {
        const char* no = std::getenv("NO_COLOR");
        if (no && *no) return false;
        const char* force = std::getenv("CLICOLOR_FORCE");
        if (force && *force) return true;
        return ::isatty(STDOUT_FILENO) == 1;
    }();
    return on;
}

std::string style_command(std::string_view text) {
    if (!detect_color_support()) return std::string(text);
    return fmt::format("\x1b[1m\x1b[36m{}\x1b[0m", text);
}

bool timing_enabled() {
    const char* v = std::getenv("TRELLISAN_TIMING");
    // A value that is not valid UTF-8 counts as off before any comparison is made.
    if (!v || !utf8::is_valid(v)) return false;
    std::string_view s(v);
    return s == "1" || utf8::iequals_ascii(s, "true") || utf8::iequals_ascii(s, "yes");
}

std::string format_elapsed(std::chrono::nanoseconds d) {
    uint64_t ns = d.count() < 0 ? 0 : static_cast<uint64_t>(d.count());
    struct Unit { uint64_t scale; const char* name; };
    // The units are checked from largest to smallest, and the first one whose scale ns reaches is
    // used. For example, 12,500,000 ns gives whole 12 and frac 500000 in ms, printed as "12.5ms".
    static const Unit units[] = {{1000000000ULL, "s"}, {1000000ULL, "ms"}, {1000ULL, "µs"}};
    for (const auto& u : units) {
        if (ns >= u.scale) {
            uint64_t whole = ns / u.scale, frac = ns % u.scale;
            if (frac == 0) return fmt::format("{}{}", whole, u.name);
            // Exact decimals, trailing zeros dropped.
            int digits = 0;
            // digits counts the zeros in the scale (9, 6 or 3), so the fraction is zero-padded to
            // its full width before trailing zeros are cut. For example, 1,000,050 ns gives
            // "000050", then "00005", then "1.00005ms".
            for (uint64_t s = u.scale; s > 1; s /= 10) ++digits;
            std::string f = fmt::format("{:0{}}", frac, digits);
            while (!f.empty() && f.back() == '0') f.pop_back();
            return fmt::format("{}.{}{}", whole, f, u.name);
        }
    }
    return fmt::format("{}ns", ns);
}

void log_timing(std::string_view label, std::chrono::steady_clock::time_point start) {
    if (!timing_enabled()) return;
    auto now = std::chrono::steady_clock::now();
    // Guards the subtraction so a start time that is not before now prints 0ns.
    auto elapsed = now > start ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - start)
                               : std::chrono::nanoseconds(0);
    fmt::print(stderr, "[timing] {}: {}\n", utf8::visible(label), format_elapsed(elapsed));
}

std::string format_duration(uint64_t seconds, uint32_t nanos) {
    double t = static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9;
    if (t < 0.001) return fmt::format("{:.3f}µs", t * 1e6);
    if (t < 1) return fmt::format("{:.3f}ms", t * 1000);
    if (t < 60) return fmt::format("{:.3f}s", t);
    if (t < 3600) {
        auto minutes = static_cast<uint64_t>(std::floor(t / 60));
        // For example, 75.25 s gives 1 minute with 15.25 left, printed as "1m 15.250s".
        return fmt::format("{}m {:.3f}s", minutes, std::fmod(t, 60.0));
    }
    auto hours = static_cast<uint64_t>(std::floor(t / 3600));
    auto minutes = static_cast<uint64_t>(std::floor(std::fmod(t, 3600.0) / 60));
    // For example, 3725.5 s gives 1 hour, then 125.5 mod 3600 / 60 = 2 minutes, then 3725.5 mod 60
    // = 5.5, printed as "1h 2m 5.500s".
    return fmt::format("{}h {}m {:.3f}s", hours, minutes, std::fmod(t, 60.0));
}

std::string format_duration(std::chrono::nanoseconds d) {
    uint64_t ns = d.count() < 0 ? 0 : static_cast<uint64_t>(d.count());
    return format_duration(ns / 1000000000ULL, static_cast<uint32_t>(ns % 1000000000ULL));
}

std::string file_busy_error(const std::string& path) {
    std::string name = "a diagram file";
    auto slash = path.find_last_of('/');
    std::string_view last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    // The last path component is used as the name only when it is non-empty, not "." or "..", and
    // valid UTF-8. A path such as "/out/" falls back to "a diagram file", but the full path is
    // still shown in parentheses.
    if (!last.empty() && last != "." && last != ".." && utf8::is_valid(last)) name = std::string(last);
    return fmt::format(
        "🛑 Couldn't write {} — the file is open in another program.\n"
        "   This is usually your PDF viewer holding the previous diagram open.\n"
        "   Close it and run {} again.\n"
        "   ({})",
        name, style_command("trellisan generate"), path);
}

}  // namespace trellisan
