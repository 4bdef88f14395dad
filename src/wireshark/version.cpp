#include "wireshark/version.hpp"

#include "common/subprocess.hpp"
#include "common/utf8.hpp"
#include "wireshark/commands.hpp"
#include "wireshark/tools.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <unicode/uchar.h>

namespace trellisan {

namespace {

constexpr uint32_t kRecommendedMajor = 4;
constexpr uint32_t kRecommendedMinor = 6;

std::mutex g_version_mutex;
std::map<std::string, std::string> g_version_cache;

// The \d of the version pattern is any Unicode decimal digit; only ASCII ones parse,
// so a line with other digits in the first match is left alone rather than misread.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<uint32_t> parse_u32(std::string_view digits) {
    uint64_t v = 0;
    for (char c : digits) {
        if (!is_ascii_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

// The end of the run of decimal digits starting at `from` (`from` itself when none).
size_t digit_run(std::string_view s, size_t from) {
    size_t e = from;
    while (e < s.size()) {
        size_t next = e;
        char32_t cp = utf8::decode(s, next);
        if (u_charType(static_cast<UChar32>(cp)) != U_DECIMAL_DIGIT_NUMBER) break;
        e = next;
    }
    return e;
}

struct VersionNumbers {
    std::string_view major, minor, patch;
};

// First match of (\d+)\.(\d+)(?:\.(\d+))? in `s`.
std::optional<VersionNumbers> find_version(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t a = digit_run(s, i);
        if (a == i) {
            utf8::decode(s, i);
            continue;
        }
        if (a < s.size() && s[a] == '.') {
            size_t b = digit_run(s, a + 1);
            if (b > a + 1) {
                VersionNumbers v{s.substr(i, a - i), s.substr(a + 1, b - a - 1), {}};
                if (b < s.size() && s[b] == '.') {
                    size_t c = digit_run(s, b + 1);
                    if (c > b + 1) v.patch = s.substr(b + 1, c - b - 1);
                }
                return v;
            }
        }
        utf8::decode(s, i);  // a later start inside the same run may still match
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> read_tool_version(const std::string& tool) {
    {
        std::lock_guard<std::mutex> lock(g_version_mutex);
        auto it = g_version_cache.find(tool);
        if (it != g_version_cache.end()) return it->second;
    }
    SpawnOptions o;
    o.argv = {tool, "-v"};
    auto run = run_captured(o);
    if (!run) return Error(fmt::format("failed to run '{} -v': {}", tool, spawn_os_error(run.error())));
    if (!run->status.success()) {
        return Error(fmt::format("'{} -v' exited with status {}: {}", tool, run->status.code,
                                 utf8::trim(utf8::to_valid(run->err))));
    }
    std::string out = utf8::to_valid(run->out);
    std::string_view first(out);
    if (auto nl = first.find('\n'); nl != std::string_view::npos) {
        first = first.substr(0, nl);
        if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    }
    std::string line(utf8::trim(first));
    if (line.empty()) return Error(fmt::format("'{} -v' returned empty output", tool));
    std::lock_guard<std::mutex> lock(g_version_mutex);
    g_version_cache[tool] = line;
    return line;
}

std::optional<std::string> wireshark_version_warning(std::string_view line) {
    constexpr std::string_view marker = "(Wireshark)";
    size_t at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + marker.size());
    rest = rest.substr(0, rest.find(marker));
    auto v = find_version(rest);
    if (!v) return std::nullopt;
    auto major = parse_u32(v->major), minor = parse_u32(v->minor);
    if (!major || !minor) return std::nullopt;
    uint32_t patch = 0;
    if (!v->patch.empty()) patch = parse_u32(v->patch).value_or(0);
    bool older = *major < kRecommendedMajor || (*major == kRecommendedMajor && *minor < kRecommendedMinor);
    if (!older) return std::nullopt;
    return fmt::format(
        "⚠️  Wireshark {}.{}.{} detected. Trellisan recommends Wireshark {}.{} or newer — older releases omit "
        "dissector fields that some templates need, so messages or sessions can silently drop from diagrams. "
        "Upgrade: https://www.wireshark.org/download.html",
        *major, *minor, patch, kRecommendedMajor, kRecommendedMinor);
}

void check_wireshark_version() {
    auto line = read_tool_version(tshark_program());
    if (!line) return;
    if (auto warning = wireshark_version_warning(*line)) fmt::print(stderr, "{}\n", *warning);
}

}  // namespace trellisan
