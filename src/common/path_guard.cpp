/*
 * Checks paths both as text and on the file system. components splits on "/", normal_absolute
 * folds "." and ".." lexically, and resolved_absolute walks one name at a time with lstat and
 * readlink, following links. check_inside uses the lexical form to keep a path under its root,
 * then refuses any existing link below the root; refuse_root_or_home compares the resolved target
 * with "/" and the resolved home folders. shown, nul_message and refuse_nul word the messages for
 * texts that hold a NUL byte.
 */
#include "common/path_guard.hpp"

#include "common/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace trellisan::path_guard {

namespace {

// Empty names are dropped: "//a/./b/" gives "a", ".", "b", and "" or "/" gives none.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > i) out.push_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    return out;
}

std::string working_directory() {
    std::string buf(PATH_MAX, '\0');
    // The buffer doubles while getcwd reports ERANGE; any other failure gives "/".
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
    // Cut at the NUL getcwd wrote.
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

// As many links as the kernel follows in one lookup before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

// Only a whole ".." name counts: "a..b" and "..." do not.
bool has_parent_step(std::string_view path) {
    for (auto c : components(path))
        if (c == "..") return true;
    return false;
}

}  // namespace

std::string shown(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\0') out += "\\0";
        else out += c;
    }
    return utf8::to_valid(out);
}

// substr(3) drops "it " from kNulReason, giving "{subject} holds a NUL byte, which ...".
std::string nul_message(std::string_view subject) { return fmt::format("{} {}", subject, kNulReason.substr(3)); }

Status refuse_nul(std::string_view text, std::string_view subject) {
    if (!holds_nul(text)) return {};
    return Error(nul_message(subject));
}

std::string normal_absolute(std::string_view path) {
    std::string joined;
    if (!path.starts_with('/')) {
        joined = working_directory();
        joined += '/';
    }
    joined += path;
    std::vector<std::string_view> kept;
    for (auto c : components(joined)) {
        if (c == ".") continue;
        if (c == "..") {
            // A ".." at the root stays there, as in the kernel: "/../x" gives "/x".
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(c);
    }
    std::string out;
    for (auto c : kept) {
        out += '/';
        out += c;
    }
    // All names cancelled, as in "/a/..", leaves the root.
    return out.empty() ? "/" : out;
}

std::string resolved_absolute(std::string_view path) {
    std::string whole = path.starts_with('/') ? std::string(path) : working_directory() + "/" + std::string(path);
    // Walked one name at a time, as the kernel would, so that a link is followed even
    // when what it names does not exist (yet): a write through it would land there.
    std::vector<std::string> pending;
    for (auto c : components(whole)) pending.emplace_back(c);
    // Reversed so that pending is a stack with the next name at its back; a link's target, pushed
    // on top, is walked before the rest.
    std::reverse(pending.begin(), pending.end());
    std::string out = "/";
    // While `out` lies below a missing entry, nothing under it exists: the rest is taken as
    // written, until a ".." climbs back to the part that exists.
    size_t existing = std::string::npos;
    int links = 0;
    // `out` grows and shrinks in place: a path of millions of names costs linear time.
    auto go_up = [&] {
        size_t slash = out.rfind('/');
        // Both "/name" and "/" give rfind 0, so ".." from either ends at "/".
        out.resize(slash == 0 ? 1 : slash);
        // Once out is back at the missing entry's parent or above, it names existing entries again
        // and lstat resumes.
        if (out.size() <= existing) existing = std::string::npos;
    };
    while (!pending.empty()) {
        std::string c = std::move(pending.back());
        pending.pop_back();
        if (c == ".") continue;
        if (c == "..") {
            go_up();
            continue;
        }
        const size_t before = out.size();
        if (out != "/") out += '/';
        out += c;
        if (existing != std::string::npos) continue;
        struct stat st {};
        // Any lstat failure, not only ENOENT, counts as a missing entry.
        if (::lstat(out.c_str(), &st) != 0) {
            existing = before;
            continue;
        }
        // After kMaxLinks links, further links are kept as plain names, so a loop of links ends.
        if (S_ISLNK(st.st_mode) && links < kMaxLinks) {
            std::string target(PATH_MAX, '\0');
            ssize_t n = ::readlink(out.c_str(), target.data(), target.size());
            // When readlink fails, the link's own name stays in out.
            if (n > 0) {
                target.resize(static_cast<size_t>(n));
                ++links;
                // The link's name is dropped so a relative target is walked from the link's
                // folder.
                out.resize(before);
                auto parts = components(target);
                // For "/a/l" with l pointing to "../b": out returns to "/a", ".." takes it to "/",
                // and "b" gives "/b".
                for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_back(*it);
                if (target.starts_with('/')) out = "/";
                continue;
            }
        }
    }
    return out;
}

std::string absolute_as_named(std::string_view dir) {
    if (dir.empty()) return std::string();
    // Without "..", nothing is looked up: "." run from "/w" is named "/w".
    return has_parent_step(dir) ? resolved_absolute(dir) : normal_absolute(dir);
}

std::vector<std::string> home_folders() {
    std::vector<std::string> out;
    // Resolved so that a home reached through a link compares equal with the account's entry,
    // which is then not added twice.
    if (const char* home = std::getenv("HOME"); home && *home) out.push_back(resolved_absolute(home));
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        std::string own = resolved_absolute(pw->pw_dir);
        if (std::find(out.begin(), out.end(), own) == out.end()) out.push_back(std::move(own));
    }
    return out;
}

Status refuse_root_or_home(std::string_view dir) {
    if (dir.empty()) return {};
    if (holds_nul(dir)) return Error(fmt::format("Refusing to clean {}: {}.", shown(dir), kNulReason));
    // Resolved so that "/home/u/.." or a link to "/" is judged by what it names.
    const std::string target = resolved_absolute(dir);
    const auto homes = home_folders();
    const auto held =
        std::find_if(homes.begin(), homes.end(), [&](const std::string& h) { return is_within(target, h); });
    // A folder below a home is allowed: is_within(target, h) holds only when h is target or lies
    // below it.
    if (target != "/" && held == homes.end()) return {};
    const std::string named = utf8::to_valid(absolute_as_named(dir));
    // Otherwise the target holds the home: "/home" for "/home/u".
    if (target == "/" || target == *held)
        return Error(fmt::format("Refusing to clean {}: the file-system root and the home directory are never cleaned.",
                                 named));
    return Error(fmt::format(
        "Refusing to clean {}: it holds the home directory {}, and no folder that holds it is ever cleaned.", named,
        utf8::to_valid(*held)));
}

bool is_within(std::string_view root, std::string_view path) {
    // Root "/" holds every absolute path; otherwise the next byte must be "/", so "/ab" is not
    // within "/a".
    return path == root || (path.starts_with(root) && (root == "/" || path[root.size()] == '/'));
}

Status check_inside(std::string_view root, std::string_view path, std::string_view action) {
    auto refuse = [&](std::string reason) {
        return Error(fmt::format("Refusing to {} {}: {}", action, shown(path), reason));
    };
    if (holds_nul(root) || holds_nul(path)) return refuse(std::string(kNulReason));
    std::string base = normal_absolute(root);
    std::string full = normal_absolute(path);
    // The part of `path` below `root` as written: a ".." there could climb back out
    // through a link even when the lexical form stays inside.
    std::string_view below = path;
    // below is what follows root only when path starts with root at a name boundary; otherwise the
    // whole path is checked for "..". Root "out" and "out/x/../y" give "/x/../y", refused though
    // it stays lexically inside.
    if (path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/' || root.ends_with('/')))
        below = path.substr(root.size());
    if (!is_within(base, full) || has_parent_step(below))
        return refuse(fmt::format("it is not inside the output folder {}", utf8::to_valid(root)));

    // The root itself is not checked; each name below it is lstat'd in turn down to path.
    std::string at = base;
    for (auto c : components(std::string_view(full).substr(base.size()))) {
        if (at != "/") at += '/';
        at += c;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) break;  // nothing below a missing entry exists either
        // A link is refused even as the last name, where a write would follow it.
        if (S_ISLNK(st.st_mode)) return refuse(fmt::format("{} is a symbolic link", utf8::to_valid(at)));
    }
    return {};
}

}  // namespace trellisan::path_guard
