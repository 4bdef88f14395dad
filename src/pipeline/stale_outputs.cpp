/*
 * Finds and removes what an earlier run left in an output folder, in two steps so that a run can
 * write its own outputs in between. find_stale_outputs walks the folder without following links
 * and fills a StaleOutputs plan. Each candidate file is checked to lie inside the plan's root and
 * is recorded with its device, inode, nanosecond mtime and size, and the folders to try afterwards
 * are recorded too. remove_stale then deletes only the files whose stat still matches, and tries
 * each recorded folder with rmdir. Sessions templates clean per-type outcome folders; other
 * templates clean top-level files whose stem is listed.
 */
#include "pipeline/stale_outputs.hpp"

#include "cli/console.hpp"
#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/path_guard.hpp"
#include "common/utf8.hpp"
#include "flow/apply_remarks.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace trellisan {

using file_io::temp_file_target;
namespace {

using file_io::join_path;

struct Entry {
    std::string name;
    std::string path;
};

// Returns the entries other than "." and "..", with their joined paths, in readdir order. A folder
// that cannot be opened is an error with errno as its cause.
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
    // For example, "cap.trees.ndjson" gives "ndjson", while ".hidden" and "Makefile" give an empty
    // view.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// Only '/' counts as a separator, and a path without one is its own name.
std::string_view file_name(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A name that is not valid UTF-8 is never treated as annotated, so the other tests alone decide
// it.
bool annotated(std::string_view name) { return utf8::is_valid(name) && is_annotated_artifact(name); }

// rmdir fails when the folder still holds anything, and that failure is ignored, so only emptied
// folders go.
void remove_dir_if_empty(const std::string& dir) { ::rmdir(dir.c_str()); }

// A prefix test, so "success_2" also counts, but "late" and "timeout" do not. A folder of another
// template holding only those two is therefore not recognised.
bool starts_with_outcome(std::string_view n) {
    return n.starts_with("success") || n.starts_with("failure") || n.starts_with("incomplete");
}

// The folders the program files sessions in, by outcome.
bool is_outcome_name(std::string_view n) {
    return n == "success" || n == "failure" || n == "incomplete" || n == "late" || n == "timeout";
}

// True when any entry is a real directory, not a link, whose valid UTF-8 name starts with an
// outcome word. This is what marks a folder as another template's session-type folder.
bool contains_outcome_folder(const std::vector<Entry>& entries) {
    for (const auto& e : entries)
        if (utf8::is_valid(e.name) && starts_with_outcome(e.name) && is_dir(e.path)) return true;
    return false;
}


// A file is noted with what it was when found, so the removal can tell a file this run
// wrote again (new inode or new time) from one it left alone.
void note(StaleOutputs& plan, const std::string& path) {
    // A path that cannot be lstat'ed is left out of the plan without an error. The mtime is stored
    // as seconds times 1e9 plus nanoseconds.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    plan.files.push_back({path, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                          static_cast<int64_t>(st.st_size)});
}

// The file counts as untouched only if it is still a regular file with the same device, inode,
// nanosecond mtime and size. A missing, replaced or rewritten file yields false and is kept.
bool unchanged(const StaleOutputs::File& f) {
    struct stat st {};
    if (::lstat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return static_cast<uint64_t>(st.st_dev) == f.dev && static_cast<uint64_t>(st.st_ino) == f.ino &&
           static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == f.mtime_ns &&
           static_cast<int64_t>(st.st_size) == f.size;
}

// An outcome folder inside a session-type folder: only the per-session names go.
Status note_outcome_folder(StaleOutputs& plan, const std::string& dir) {
    auto entries = TRY(list_dir(dir));
    for (const auto& e : entries) {
        std::string_view name = e.name;
        // A name that temp_file_target maps is judged by the name it maps to, so a temporary file
        // of a per-session output goes along with it.
        if (auto target = temp_file_target(name)) name = *target;
        if (annotated(name) || !is_session_output_name(name) || !is_regular(e.path)) continue;
        // A path outside the root aborts the whole scan with that error, not just this entry.
        TRY(path_guard::check_inside(plan.root, e.path, "remove"));
        note(plan, e.path);
    }
    // Pushed after its files and before the enclosing type folder, which note_type_folder pushes
    // last. This gives remove_stale its innermost-first order.
    plan.dirs.push_back(dir);
    return {};
}

// A session-type folder: only its outcome folders are cleaned; files lying directly in it
// and folders of other names are not the program's and stay.
Status note_type_folder(StaleOutputs& plan, const std::string& dir) {
    auto entries = TRY(list_dir(dir));
    // Only exact outcome names, including "late" and "timeout", are entered, and only when they
    // are real directories.
    for (const auto& e : entries)
        if (is_outcome_name(e.name) && is_dir(e.path)) TRY(note_outcome_folder(plan, e.path));
    plan.dirs.push_back(dir);
    return {};
}

// Scans the top of the output folder for session-type folders whose names are not in slugs. A
// folder whose listing fails, or that holds no outcome-named folder, is skipped rather than
// reported.
Status note_other_type_folders(StaleOutputs& plan, const std::string& folder, const std::vector<std::string>& slugs) {
    auto entries = TRY(list_dir(folder));
    for (const auto& e : entries) {
        if (!utf8::is_valid(e.name) || !is_dir(e.path)) continue;
        if (std::find(slugs.begin(), slugs.end(), e.name) != slugs.end()) continue;
        auto inner = list_dir(e.path);
        if (!inner || !contains_outcome_folder(*inner)) continue;
        TRY(note_type_folder(plan, e.path));
    }
    return {};
}

}  // namespace

// Counts leading ASCII digits, then compares the rest exactly. "00042.pdf" and
// "123456_viewer.html" pass; "0042.pdf" (four digits), "00042.PDF" and "00042.pdf.bak" fail.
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
    // Decides by the last extension, case-insensitively, so "Report.PDF" passes. Links and folders
    // fail the lstat test above.
    std::string ext = utf8::ascii_lower(extension(file_name(path)));
    return ext == "md" || ext == "ktl" || ext == "pdf" || ext == "html" || ext == "ndjson";
}

bool is_result_file(const std::string& path) {
    return is_regular(path) && utf8::ascii_lower(extension(file_name(path))) == "result";
}

Status remove_output_file(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return {};
    int err = errno;
    // Busy files get file_busy_error's message, and any other errno becomes the cause of a generic
    // failure.
    if (err == EBUSY || err == ETXTBSY) return Error(file_busy_error(path));
    return Error(fmt::format("Failed to remove {}", utf8::to_valid(path))).with_cause(file_io::os_error_cause(err));
}

// Scans and removes at once, with no run in between. The count is added to removed only when the
// whole removal succeeds.
Status remove_stale_outputs_in_dir(const std::string& folder, const std::vector<std::string>& slugs, size_t& removed) {
    StaleOutputs plan;
    plan.root = folder;
    TRY(note_other_type_folders(plan, folder, slugs));
    removed += TRY(remove_stale(plan));
    return {};
}

std::vector<std::string> stale_session_slugs(const std::vector<std::string>& type_names) {
    std::vector<std::string> names = type_names;
    // "implicit" is slugged in the same pass as the real types, so session_type_slugs can resolve
    // clashes among all of them together.
    names.emplace_back("implicit");
    auto slugs = session_type_slugs(names);
    std::vector<std::string> out;
    for (const auto& name : names) {
        const std::string& slug = slugs.at(name);
        // Keeps the first occurrence of each slug, in the order of names.
        if (std::find(out.begin(), out.end(), slug) == out.end()) out.push_back(slug);
    }
    return out;
}

Result<StaleOutputs> find_stale_outputs(const std::string& folder, bool sessions,
                                        const std::vector<std::string>& slugs, const std::vector<std::string>& stems) {
    StaleOutputs plan;
    plan.root = folder;
    struct stat st {};
    // A missing or unreadable folder gives an empty plan, not an error. The folder is checked with
    // stat, so a link to a folder still counts.
    if (::stat(folder.c_str(), &st) != 0) return plan;
    if (sessions) {
        for (const char* top : {"index.html", ".trellisan.json"}) {
            std::string p = join_path(folder, top);
            if (is_regular(p)) {
                TRY(path_guard::check_inside(folder, p, "remove"));
                note(plan, p);
            }
        }
        for (const auto& slug : slugs) {
            // Slugs that are empty, ".", "..", or contain '/' would name the folder itself or
            // leave it, and are skipped.
            if (slug.empty() || slug == "." || slug == ".." || slug.find('/') != std::string::npos) continue;
            std::string dir = join_path(folder, slug);
            if (is_dir(dir)) TRY(note_type_folder(plan, dir));
        }
        // Type folders already named in slugs are excluded here, so none is noted twice.
        TRY(note_other_type_folders(plan, folder, slugs));
        return plan;
    }
    auto entries = TRY(list_dir(folder));
    for (const auto& e : entries) {
        std::string_view name = e.name;
        if (auto target = temp_file_target(name)) name = *target;
        // Without sessions, only regular files lying directly in the folder are considered, and
        // annotated ones never.
        if (annotated(name) || !is_regular(e.path)) continue;
        std::string ext = utf8::ascii_lower(extension(name));
        if (ext != "md" && ext != "ktl" && ext != "pdf" && ext != "html" && ext != "ndjson") continue;
        // The stem is everything before the last '.', so "cap.trees.ndjson" has stem "cap.trees".
        // With stems {"cap"}, "cap.pdf" and "cap_viewer.html" match, but "cap2.pdf" does not.
        std::string_view stem = name.substr(0, name.rfind('.'));
        bool listed = false;
        for (const auto& s : stems) listed |= (stem == s || stem == s + "_viewer");
        if (!listed) continue;
        TRY(path_guard::check_inside(folder, e.path, "remove"));
        note(plan, e.path);
    }
    return plan;
}

Result<size_t> remove_stale(const StaleOutputs& plan) {
    size_t removed = 0;
    for (const auto& f : plan.files) {
        if (!unchanged(f)) continue;
        // Containment is checked again just before unlink, against the folder as it stands then.
        TRY(path_guard::check_inside(plan.root, f.path, "remove"));
        // The first failing unlink stops the pass: later files stay, the folders are not tried,
        // and the count is lost with the error.
        TRY(remove_output_file(f.path));
        ++removed;
    }
    // Innermost first: outcome folders were noted before their type folder.
    for (const auto& d : plan.dirs) remove_dir_if_empty(d);
    return removed;
}

Result<size_t> remove_stale_outputs(const std::string& folder, bool sessions, const std::vector<std::string>& slugs,
                                    const std::vector<std::string>& stems) {
    auto plan = TRY(find_stale_outputs(folder, sessions, slugs, stems));
    return remove_stale(plan);
}

}  // namespace trellisan
