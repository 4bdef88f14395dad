/*
 * Keeps one process-wide table, behind one mutex, of every descriptor a HeldCaptures object has
 * opened, with the thread that opened it, an absolute lookup key and the path as given. hold adds
 * an entry and keeps the descriptor in the object. release, run on move-assignment and
 * destruction, removes the object's entries before its descriptors close. held_capture_descriptor
 * lets the holding thread swap a path for its descriptor, held_descriptors_named picks the held
 * descriptors an argument list mentions, and name_held_captures turns those mentions in messages
 * back into paths. check_named_capture adds NUL and existence checks in front of hold.
 */
#include "common/held_captures.hpp"

#include "common/path_guard.hpp"
#include "common/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace trellisan {

namespace {

// One held descriptor. Only held_capture_descriptor looks at owner; held_descriptors_named and
// name_held_captures see the entries of every thread.
struct Entry {
    int fd;
    std::string key;   // the absolute form the path is looked up by
    std::string name;  // the path as the holder gave it, for messages
    std::thread::id owner;
};

struct Table {
    std::mutex mutex;
    std::vector<Entry> entries;
};

// Built on first call and shared by all threads; every reader and writer locks its mutex.
Table& table() {
    static Table t;
    return t;
}

}  // namespace

// Only prefixes the working directory, keeping ".", ".." and links, so "a/../b" run from "/w"
// becomes "/w/a/../b", which the kernel walks as the relative form would be walked.
std::string absolute_tool_path(std::string_view path) {
    if (path.empty() || path.front() == '/') return std::string(path);
    std::string dir;
    char buf[PATH_MAX];
    // getcwd fails when the directory is gone or its path does not fit PATH_MAX; dir then stays
    // empty.
    if (::getcwd(buf, sizeof buf)) dir = buf;
    // Without a working directory the relative form still cannot begin with "-".
    if (dir.empty()) return "./" + std::string(path);
    // The working directory "/" already ends in a slash: "x" becomes "/x", not "//x".
    if (dir.back() != '/') dir.push_back('/');
    return dir + std::string(path);
}

std::string descriptor_path(int fd) { return "/dev/fd/" + std::to_string(fd); }

// For fd 3 and name "a.pcap", "cannot open /dev/fd/3" becomes "cannot open a.pcap".
std::string name_descriptor(std::string text, int fd, std::string_view name) {
    const std::string mention = descriptor_path(fd);
    for (size_t at = text.find(mention); at != std::string::npos; at = text.find(mention, at)) {
        size_t end = at + mention.size();
        // "/dev/fd/3" is no mention of "/dev/fd/31".
        if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            at = end;
            continue;
        }
        text.replace(at, mention.size(), name);
        // The search goes on after the inserted name, so a name that itself holds the mention is
        // not replaced again and again.
        at += name.size();
    }
    return text;
}

HeldCaptures& HeldCaptures::operator=(HeldCaptures&& o) noexcept {
    if (this != &o) {
        // This object's own entries leave the table and its descriptors close before it takes over
        // o's, whose table entries stay as they are because their numbers do not change.
        release();
        held_ = std::move(o.held_);
    }
    return *this;
}

Result<int> HeldCaptures::hold(const std::string& path) {
    // On failure TRY returns the error before any table entry is made.
    file_io::Descriptor fd = TRY(file_io::open_for_reader(path));
    {
        auto& t = table();
        std::lock_guard lock(t.mutex);
        // The key is absolute, so a later lookup by this relative path from the same directory, or
        // by its absolute form, finds the entry.
        t.entries.push_back({fd.get(), absolute_tool_path(path), path, std::this_thread::get_id()});
    }
    held_.push_back(std::move(fd));
    return held_.back().get();
}

void HeldCaptures::release() {
    if (held_.empty()) return;
    {
        auto& t = table();
        std::lock_guard lock(t.mutex);
        // Entries are matched by descriptor number, which no two open descriptors share, so other
        // holders' entries stay.
        std::erase_if(t.entries, [&](const Entry& e) {
            return std::any_of(held_.begin(), held_.end(), [&](const file_io::Descriptor& d) { return d.get() == e.fd; });
        });
    }
    // The descriptors close only after their entries are gone, so a number the system reuses for a
    // later open is never found in a stale entry.
    held_.clear();
}

Error unreadable_capture_error(const std::string& path, std::string_view reason, std::string_view what) {
    return Error(fmt::format("Cannot read {} {}: {}", what, path_guard::shown(path), reason));
}

Status check_named_capture(const std::string& path, HeldCaptures* into, std::string_view what) {
    // A name that names nothing is refused too: left to the run, it could name a FIFO by
    // the time a tool opens it.
    if (path_guard::holds_nul(path)) return unreadable_capture_error(path, path_guard::kNulReason, what);
    // Only ENOENT and ENOTDIR are reported here; any other stat failure is left for the open in
    // hold to report.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return unreadable_capture_error(path, "it does not exist", what);
    // Without into, once holds the descriptor until this function returns, so each check needs one
    // descriptor only for a moment.
    HeldCaptures once;
    auto held = (into ? *into : once).hold(path);
    if (held) return {};
    // A descriptor shortage is returned as it is, not as a fault of the capture.
    if (file_io::is_descriptor_shortage(held.error())) return std::move(held).error();
    return unreadable_capture_error(path, held.error().message(), what);
}

Result<HeldCaptures> hold_captures(const std::vector<std::string>& paths) {
    HeldCaptures held;
    // On the first failure TRY returns and held, going out of scope, lets go of the captures
    // already held.
    for (const auto& path : paths) TRY(check_named_capture(path, &held));
    return held;
}

Status check_captures(const std::vector<std::string>& paths) {
    for (const auto& path : paths) TRY(check_named_capture(path));
    return {};
}

// With "cap.pcap" held from "/w", both "cap.pcap" and "/w/cap.pcap" give its descriptor, but
// "./cap.pcap" does not: keys are compared as text, unnormalised.
int held_capture_descriptor(std::string_view path) {
    if (path.empty()) return -1;
    std::string key = absolute_tool_path(path);
    auto& t = table();
    std::lock_guard lock(t.mutex);
    for (const auto& e : t.entries)
        if (e.owner == std::this_thread::get_id() && e.key == key) return e.fd;
    return -1;
}

bool reads_only_held_captures() { return std::getenv("TRELLISAN_INTERNAL_HOLD_INPUTS") != nullptr; }

std::vector<int> held_descriptors_named(const std::vector<std::string>& argv) {
    std::vector<int> named;
    auto& t = table();
    std::lock_guard lock(t.mutex);
    for (const auto& e : t.entries) {
        const std::string mention = descriptor_path(e.fd);
        // For fd 5, the words "/dev/fd/5" and "-r/dev/fd/5" both count, while "/dev/fd/15" does
        // not.
        if (std::any_of(argv.begin(), argv.end(), [&](const std::string& w) { return w.ends_with(mention); }))
            named.push_back(e.fd);
    }
    return named;
}

std::string name_held_captures(std::string text) {
    // A text without any "/dev/fd/" is returned without taking the lock.
    if (text.find("/dev/fd/") == std::string::npos) return text;
    auto& t = table();
    std::lock_guard lock(t.mutex);
    for (const auto& e : t.entries) text = name_descriptor(std::move(text), e.fd, e.name);
    return text;
}

}  // namespace trellisan
