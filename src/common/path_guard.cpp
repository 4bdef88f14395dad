#include "common/path_guard.hpp"

#include "common/utf8.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace trellisan::path_guard {

namespace {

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
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

bool has_parent_step(std::string_view path) {
    for (auto c : components(path))
        if (c == "..") return true;
    return false;
}

}  // namespace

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
    return out.empty() ? "/" : out;
}

std::string resolved_absolute(std::string_view path) {
    std::string whole = path.starts_with('/') ? std::string(path) : working_directory() + "/" + std::string(path);
    auto parts = components(whole);
    // The longest leading part that resolves; "/" always does.
    for (size_t n = parts.size();; --n) {
        std::string head = "/";
        for (size_t i = 0; i < n; ++i) {
            if (i) head += '/';
            head += parts[i];
        }
        char buf[PATH_MAX];
        if (::realpath(head.c_str(), buf)) {
            std::string out = buf;
            for (size_t i = n; i < parts.size(); ++i) {
                out += '/';
                out += parts[i];
            }
            return normal_absolute(out);
        }
        if (n == 0) return normal_absolute(whole);
    }
}

bool is_within(std::string_view root, std::string_view path) {
    return path == root || (path.starts_with(root) && (root == "/" || path[root.size()] == '/'));
}

Status check_inside(std::string_view root, std::string_view path, std::string_view action) {
    auto refuse = [&](std::string reason) {
        return Error(fmt::format("Refusing to {} {}: {}", action, utf8::to_valid(path), reason));
    };
    std::string base = normal_absolute(root);
    std::string full = normal_absolute(path);
    // The part of `path` below `root` as written: a ".." there could climb back out
    // through a link even when the lexical form stays inside.
    std::string_view below = path;
    if (path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/' || root.ends_with('/')))
        below = path.substr(root.size());
    if (!is_within(base, full) || has_parent_step(below))
        return refuse(fmt::format("it is not inside the output folder {}", utf8::to_valid(root)));

    std::string at = base;
    for (auto c : components(std::string_view(full).substr(base.size()))) {
        if (at != "/") at += '/';
        at += c;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) break;  // nothing below a missing entry exists either
        if (S_ISLNK(st.st_mode)) return refuse(fmt::format("{} is a symbolic link", utf8::to_valid(at)));
    }
    return {};
}

}  // namespace trellisan::path_guard
