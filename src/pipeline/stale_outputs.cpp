#include "pipeline/stale_outputs.hpp"

#include "cli/console.hpp"
#include "common/file_io.hpp"
#include "common/path_guard.hpp"
#include "common/utf8.hpp"
#include "flow/apply_remarks.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trellisan {

namespace {

using file_io::join_path;

struct Entry {
    std::string name;
    std::string path;
};

Result<std::vector<Entry>> list_dir(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return Error(fmt::format("Failed to read directory: {}", utf8::to_valid(dir)))
            .with_cause(file_io::os_error_cause(errno));
    std::vector<Entry> out;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        out.push_back({std::string(n), join_path(dir, n)});
    }
    ::closedir(d);
    return out;
}

// Kinds are read without following links: a link inside the output folder may lead
// anywhere, so nothing is entered or removed through one.
bool is_dir(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The text after the last "." unless that "." opens the name.
std::string_view extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string_view file_name(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool annotated(std::string_view name) { return utf8::is_valid(name) && is_annotated_artifact(name); }

void remove_dir_if_empty(const std::string& dir) { ::rmdir(dir.c_str()); }

bool starts_with_outcome(std::string_view n) {
    return n.starts_with("success") || n.starts_with("failure") || n.starts_with("incomplete");
}

// The folders the program files sessions in, by outcome.
bool is_outcome_name(std::string_view n) {
    return n == "success" || n == "failure" || n == "incomplete" || n == "late" || n == "timeout";
}

bool contains_outcome_folder(const std::vector<Entry>& entries) {
    for (const auto& e : entries)
        if (utf8::is_valid(e.name) && starts_with_outcome(e.name) && is_dir(e.path)) return true;
    return false;
}

Status remove_inside(const std::string& root, const std::string& path) {
    TRY(path_guard::check_inside(root, path, "remove"));
    return remove_output_file(path);
}

// An outcome folder inside a session-type folder: only the per-session names go.
Status clean_outcome_folder(const std::string& root, const std::string& dir, size_t& removed) {
    auto entries = TRY(list_dir(dir));
    for (const auto& e : entries) {
        if (annotated(e.name) || !is_session_output_name(e.name) || !is_regular(e.path)) continue;
        TRY(remove_inside(root, e.path));
        ++removed;
    }
    remove_dir_if_empty(dir);
    return {};
}

// A session-type folder: only its outcome folders are cleaned; files lying directly in it
// and folders of other names are not the program's and stay.
Status clean_type_folder(const std::string& root, const std::string& dir, size_t& removed) {
    auto entries = TRY(list_dir(dir));
    for (const auto& e : entries)
        if (is_outcome_name(e.name) && is_dir(e.path)) TRY(clean_outcome_folder(root, e.path, removed));
    remove_dir_if_empty(dir);
    return {};
}

}  // namespace

bool is_session_output_name(std::string_view name) {
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    if (digits < 5) return false;
    std::string_view rest = name.substr(digits);
    for (std::string_view s : {".pdf", ".html", ".ndjson", ".md", ".ktl", ".result", "_viewer.html", ".trees.ndjson"})
        if (rest == s) return true;
    return false;
}

bool is_generated_output_file(const std::string& path) {
    if (!is_regular(path)) return false;
    std::string ext = utf8::ascii_lower(extension(file_name(path)));
    return ext == "md" || ext == "ktl" || ext == "pdf" || ext == "html" || ext == "ndjson";
}

bool is_result_file(const std::string& path) {
    return is_regular(path) && utf8::ascii_lower(extension(file_name(path))) == "result";
}

Status remove_output_file(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return {};
    int err = errno;
    if (err == EBUSY || err == ETXTBSY) return Error(file_busy_error(path));
    return Error(fmt::format("Failed to remove {}", utf8::to_valid(path))).with_cause(file_io::os_error_cause(err));
}

Status remove_stale_outputs_in_dir(const std::string& folder, const std::vector<std::string>& slugs, size_t& removed) {
    auto entries = TRY(list_dir(folder));
    for (const auto& e : entries) {
        if (!utf8::is_valid(e.name) || !is_dir(e.path)) continue;
        if (std::find(slugs.begin(), slugs.end(), e.name) != slugs.end()) continue;
        auto inner = list_dir(e.path);
        if (!inner || !contains_outcome_folder(*inner)) continue;
        TRY(clean_type_folder(folder, e.path, removed));
    }
    return {};
}

Result<size_t> remove_stale_outputs(const std::string& folder, bool sessions, const std::vector<std::string>& slugs,
                                    const std::vector<std::string>& stems) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return size_t{0};
    size_t removed = 0;
    if (sessions) {
        for (const char* top : {"index.html", ".trellisan.json"}) {
            std::string p = join_path(folder, top);
            if (is_regular(p)) {
                TRY(remove_inside(folder, p));
                ++removed;
            }
        }
        for (const auto& slug : slugs) {
            if (slug.empty() || slug == "." || slug == ".." || slug.find('/') != std::string::npos) continue;
            std::string dir = join_path(folder, slug);
            if (is_dir(dir)) TRY(clean_type_folder(folder, dir, removed));
        }
        TRY(remove_stale_outputs_in_dir(folder, slugs, removed));
        return removed;
    }
    auto entries = TRY(list_dir(folder));
    for (const auto& e : entries) {
        if (annotated(e.name) || !is_generated_output_file(e.path)) continue;
        std::string_view stem = std::string_view(e.name).substr(0, e.name.rfind('.'));
        bool listed = false;
        for (const auto& s : stems) listed |= (stem == s || stem == s + "_viewer");
        if (!listed) continue;
        TRY(remove_inside(folder, e.path));
        ++removed;
    }
    return removed;
}

}  // namespace trellisan
