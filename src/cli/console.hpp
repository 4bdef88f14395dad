#pragma once
// Console and environment helpers shared by every command: browser opening, the colour
// decision, command styling, step timing and duration texts.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace trellisan {

// Opens a file or URL with xdg-open without waiting; false when nothing was started
// (or only the "would open" line was printed because TRELLISAN_INTERNAL_NO_BROWSER is set).
bool open_in_browser(const std::string& target);

// NO_COLOR non-empty: off; else CLICOLOR_FORCE non-empty: on; else stdout is a terminal.
// Decided once per process.
bool detect_color_support();

// Bold cyan when colour is on, else the text unchanged.
std::string style_command(std::string_view text);

// TRELLISAN_TIMING is "1", "true" or "yes" (any ASCII case); read at every call.
bool timing_enabled();

// Prints "[timing] {label}: {elapsed}" to stderr when timing is on.
void log_timing(std::string_view label, std::chrono::steady_clock::time_point start);

// Elapsed time in the largest unit whose whole part is at least 1, exact, without trailing
// zeros ("12.5ms", "3s", "850µs", "0ns").
std::string format_elapsed(std::chrono::nanoseconds d);

// "500.000µs", "12.346s", "1m 15.250s", "1h 2m 5.500s".
std::string format_duration(uint64_t seconds, uint32_t nanos);
std::string format_duration(std::chrono::nanoseconds d);

// The message for an output file that another program holds open.
std::string file_busy_error(const std::string& path);

}  // namespace trellisan
