#include "wireshark/version.hpp"

#include "common/subprocess.hpp"
#include "common/utf8.hpp"
#include "wireshark/commands.hpp"
#include "wireshark/tools.hpp"

#include "cli/paths.hpp"
#include "common/file_io.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>
#include <unicode/uchar.h>

namespace trellisan {

namespace {

constexpr uint32_t kRecommendedMajor = 4;
constexpr uint32_t kRecommendedMinor = 6;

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

namespace {

// The version lines of the process, and the reads still running for a prefetch.
struct VersionState {
    std::mutex mutex;
    std::map<std::string, std::string> lines;
    std::map<std::string, std::shared_future<Result<std::string>>> pending;
};

// Never destroyed: a prefetch thread may still be finishing while the process exits.
VersionState& state() {
    static auto* s = new VersionState;
    return *s;
}

constexpr std::string_view kCacheFileName = "tool-versions.json";
constexpr size_t kCacheEntries = 32;

// What tells one build of a tool from another: the file it resolves to and that file's
// size, inode and times. A replaced or touched binary no longer matches.
struct ToolIdentity {
    std::string path;
    uint64_t size = 0, inode = 0;
    int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const ToolIdentity&) const = default;
};

std::optional<ToolIdentity> identify_tool(const std::string& tool) {
    auto found = find_in_path(tool);
    if (!found) return std::nullopt;
    char buf[PATH_MAX];
    if (!::realpath(found->c_str(), buf)) return std::nullopt;
    struct stat st {};
    if (::stat(buf, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    ToolIdentity id;
    id.path = buf;
    if (!utf8::is_valid(id.path)) return std::nullopt;
    id.size = static_cast<uint64_t>(st.st_size);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.ctime_ns = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

std::optional<std::string> cache_file() {
    auto dir = user_config_dir();
    if (!dir) return std::nullopt;
    return file_io::join_path(file_io::join_path(*dir, "field-check"), kCacheFileName);
}

nlohmann::json identity_json(const ToolIdentity& id) {
    return {{"path", id.path}, {"size", id.size}, {"inode", id.inode}, {"mtime_ns", id.mtime_ns},
            {"ctime_ns", id.ctime_ns}};
}

// The entries of the cache file, newest first; empty when it is missing or unreadable.
nlohmann::json read_cache_entries(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20))
        return nlohmann::json::array();
    auto text = file_io::read_file(file);
    if (!text) return nlohmann::json::array();
    try {
        auto doc = nlohmann::json::parse(*text);
        if (doc.is_object() && doc.contains("entries") && doc["entries"].is_array()) return doc["entries"];
    } catch (const std::exception&) {
    }
    return nlohmann::json::array();
}

std::optional<std::string> cached_line(const ToolIdentity& id) {
    auto file = cache_file();
    if (!file) return std::nullopt;
    nlohmann::json want = identity_json(id);
    for (const auto& e : read_cache_entries(*file)) {
        if (!e.is_object() || !e.contains("tool") || !e.contains("version")) continue;
        if (e["tool"] != want || !e["version"].is_string()) continue;
        std::string line = e["version"].get<std::string>();
        if (!line.empty()) return line;
    }
    return std::nullopt;
}

// Best effort: a cache that cannot be written only means asking again next time.
void remember_line(const ToolIdentity& id, const std::string& line) {
    auto file = cache_file();
    if (!file || !utf8::is_valid(line)) return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(*file).parent_path(), ec);
    if (ec) return;
    nlohmann::json entries = nlohmann::json::array();
    entries.push_back({{"tool", identity_json(id)}, {"version", line}});
    for (auto& e : read_cache_entries(*file)) {
        if (entries.size() >= kCacheEntries) break;
        bool same_path = e.is_object() && e.contains("tool") && e["tool"].is_object() &&
                         e["tool"].value("path", std::string()) == id.path;
        if (!same_path) entries.push_back(std::move(e));
    }
    try {
        (void)file_io::write_atomic(*file, nlohmann::json{{"entries", entries}}.dump() + "\n");
    } catch (const std::exception&) {
    }
}

Result<std::string> run_version(const std::string& tool) {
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
    return line;
}

// Asks the tool unless the cache file knows this very binary, and remembers success.
Result<std::string> read_uncached(const std::string& tool) {
    auto id = identify_tool(tool);
    if (id) {
        if (auto line = cached_line(*id)) return *line;
    }
    auto line = run_version(tool);
    // A binary replaced while it answered is not remembered under its old identity.
    if (line && id && identify_tool(tool) == id) remember_line(*id, *line);
    return line;
}

Result<std::string> settle(const std::string& tool, Result<std::string> line) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (line) s.lines[tool] = *line;
    s.pending.erase(tool);
    return line;
}

}  // namespace

Result<std::string> read_tool_version(const std::string& tool) {
    auto& s = state();
    std::shared_future<Result<std::string>> pending;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.lines.find(tool);
        if (it != s.lines.end()) return it->second;
        if (auto p = s.pending.find(tool); p != s.pending.end()) pending = p->second;
    }
    if (pending.valid()) return pending.get();
    return settle(tool, read_uncached(tool));
}

void prefetch_tool_version(const std::string& tool) {
    auto& s = state();
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.lines.count(tool) || s.pending.count(tool)) return;
        s.pending.emplace(tool, promise->get_future().share());
    }
    std::thread([tool, promise] {
        auto line = read_uncached(tool);
        // The waiters get the result even when the process cache has moved on.
        promise->set_value(line);
        (void)settle(tool, std::move(line));
    }).detach();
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
