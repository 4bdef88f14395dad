/*
 * Removes generated output from a tree while keeping the user's own files. clean_output_dir checks
 * and opens the root, then, unless forced, runs scan_tree twice: first for artifacts, then for any
 * non-user file, to choose between cleaning, reporting nothing to clean, or refusing. removal_walk
 * then deletes, folder by folder, the files removable_files marks (a generated kind under a
 * written name) and whole data directories, and prune_empty removes folders left empty; a dry run
 * counts the same things with would_be_empty instead. Everything below the root is reached through
 * directory descriptors opened with O_NOFOLLOW. run_clean turns the report or refusal into console
 * lines.
 */
#include "project/clean.hpp"

#include "cli/console.hpp"
#include "common/file_io.hpp"
#include "common/path_guard.hpp"
#include "common/shell_words.hpp"
#include "common/utf8.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trellisan {

using file_io::temp_file_target;
namespace {

// Only the name's tail is lowered, so `lower_suffix` must already be lower case: "CALL.PDF"
// matches ".pdf", but a suffix of ".PDF" would never match anything.
bool ends_with_folded(std::string_view name, std::string_view lower_suffix) {
    if (name.size() < lower_suffix.size()) return false;
    return utf8::ascii_lower(name.substr(name.size() - lower_suffix.size())) == lower_suffix;
}

// Exact, case-sensitive names; a directory matching one counts as output in the safety scan and is
// removed whole.
bool is_data_dir_name(std::string_view name) {
    return name == "_tree_data" || name == "_timeline_data" || name == "_bucket_data";
}

// Matched exactly and case-sensitively by is_output_suffix, unlike the folded check in
// is_generated_artifact, so "call.PDF" passes the kind test but not the written-name test.
constexpr std::array<std::string_view, 9> kOutputSuffixes = {
    ".pdf", ".html", ".html.gz", ".ndjson", ".md", ".ktl", "_viewer.html", "_viewer.html.gz", ".trees.ndjson"};

// "_fields.html" is accepted only when `fields_page` is set; is_written_output clears it for
// numbered files in outcome folders.
bool is_output_suffix(std::string_view s, bool fields_page) {
    if (fields_page && s == "_fields.html") return true;
    return std::find(kOutputSuffixes.begin(), kOutputSuffixes.end(), s) != kOutputSuffixes.end();
}

// A prefix test, so "success_2" and "timeouts" count as outcome folders too.
bool is_outcome_folder(std::string_view folder) {
    for (std::string_view p : {"success", "failure", "incomplete", "late", "timeout"})
        if (folder.starts_with(p)) return true;
    return false;
}

// `rest` is a written suffix, possibly behind any number of ".annotated" marks.
bool is_annotated_output_suffix(std::string_view rest, bool fields_page) {
    // Marks are stripped from the front one at a time: ".annotated.annotated.pdf" leaves ".pdf",
    // which passes.
    constexpr std::string_view kMark = ".annotated";
    while (rest.starts_with(kMark)) rest.remove_prefix(kMark.size());
    return is_output_suffix(rest, fields_page);
}

// A file never witnesses itself: `want` equal to `self` gives false even though it is in the list.
bool has_sibling(const std::vector<std::string>& siblings, std::string_view self, const std::string& want) {
    return want != self && std::find(siblings.begin(), siblings.end(), want) != siblings.end();
}

// X is the folder's own name (a "_N" suffix on the folder allowed), or a flow, viewer or
// capture of stem X lies beside the file.
bool stem_is_witnessed(std::string_view folder, const std::vector<std::string>& siblings, std::string_view self,
                       std::string_view stem) {
    // Examples: stem "call" with folder "call" or "call_12" is witnessed; "call_" fails the size
    // test and "call_x1" fails the digit test, so those fall through to the sibling check.
    if (folder == stem) return true;
    if (folder.size() > stem.size() + 1 && folder.starts_with(stem) && folder[stem.size()] == '_') {
        std::string_view n = folder.substr(stem.size() + 1);
        if (std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
    }
    // Only regular files count as siblings, so a directory named "call.pcap" witnesses nothing.
    std::string x(stem);
    for (const char* s : {".ndjson", "_viewer.html", ".pcap", ".pcapng", ".cap", ".pcap.gz", ".pcapng.gz", ".cap.gz"})
        if (has_sibling(siblings, self, x + s)) return true;
    return false;
}

// ---- directory access on descriptors: nothing below the root is reached through a link ----

enum class Kind { File, Dir, Other, Unknown };

// `name` keeps the raw bytes from the listing, valid UTF-8 or not; callers check validity before
// using it as a folder or output name.
struct Entry {
    std::string name;
    Kind kind;
};

using Fd = file_io::Descriptor;

// Fails, with an invalid descriptor and errno set, when the entry is not a directory or is a
// symbolic link, so a link is never entered; remove_subtree relies on that errno.
Fd open_child_dir(int parent, const std::string& name) {
    return Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The entries of an open directory in listing order; errno set on failure.
std::optional<std::vector<Entry>> list_dir(int fd) {
    // A fresh descriptor for the same directory goes to fdopendir, so closedir leaves the caller's
    // `fd` open and each call reads from the start; prune_empty lists the same descriptor twice.
    int dup_fd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup_fd < 0) return std::nullopt;
    DIR* d = ::fdopendir(dup_fd);
    if (!d) {
        // close may overwrite errno, so the fdopendir error is saved and restored for the caller's
        // message.
        int err = errno;
        ::close(dup_fd);
        errno = err;
        return std::nullopt;
    }
    std::vector<Entry> out;
    while (true) {
        errno = 0;
        dirent* de = ::readdir(d);
        if (!de) break;
        std::string name = de->d_name;
        if (name == "." || name == "..") continue;
        Kind k;
        switch (de->d_type) {
            case DT_REG: k = Kind::File; break;
            case DT_DIR: k = Kind::Dir; break;
            // File systems that leave d_type unset get an fstatat without following links, so a
            // link becomes Other rather than its target's kind; a failed stat gives Unknown, which
            // remove_subtree treats like a folder.
            case DT_UNKNOWN: {
                struct stat st;
                if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) k = Kind::Unknown;
                else if (S_ISREG(st.st_mode)) k = Kind::File;
                else if (S_ISDIR(st.st_mode)) k = Kind::Dir;
                else k = Kind::Other;
                break;
            }
            // Links, sockets, devices and the like: removal_walk neither removes nor records them,
            // so they keep their folder from being pruned.
            default: k = Kind::Other;
        }
        out.push_back({std::move(name), k});
    }
    ::closedir(d);
    return out;
}

std::vector<std::string> regular_file_names(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries)
        if (e.kind == Kind::File) names.push_back(e.name);
    return names;
}


// Decided for a whole folder from its listing, before anything in it is removed.
std::vector<bool> removable_files(std::string_view folder, const std::vector<Entry>& entries) {
    // Siblings come from the unchanged listing, so whether "call.pdf" goes does not depend on
    // whether "call.ndjson" beside it was visited first.
    auto siblings = regular_file_names(entries);
    std::vector<bool> out(entries.size(), false);
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (e.kind != Kind::File || !utf8::is_valid(e.name)) continue;
        std::string_view name = e.name;
        // A temporary file a killed run left behind: ".<output name>.tmp-XXXXXX".
        if (auto target = temp_file_target(name)) name = *target;
        // Both tests are needed: the kind alone would take a user's "notes.md", the name alone a
        // file is_user_file protects.
        out[i] = is_generated_artifact(name) && is_written_output(folder, siblings, name);
    }
    return out;
}

// What the safety check takes for output of ours, as the refusals tell it: a PDF or page
// counts only under a name the program gives it, so a user's own documents never do.
constexpr std::string_view kWhatCounts =
    "session_tree.json, .trellisan.json, _bucket_data/, _tree_data/, _timeline_data/, or a PDF, HTML, NDJSON, "
    "Markdown or KTL file named after the folder that holds it (call/call.pdf), after a capture or flow beside it "
    "(call.pdf next to call.pcap), or numbered in a session outcome folder (success/00001.pdf), anywhere in the "
    "tree; other PDF, HTML and Markdown files do not count";

// Paths go through this before entering messages, so bytes that are not valid UTF-8 never reach an
// error text.
std::string shown(std::string_view path) { return utf8::to_valid(path); }

Error read_dir_error(const std::string& path, int err) {
    return Error(fmt::format("Failed to read directory: {}", shown(path))).with_cause(file_io::os_error_cause(err));
}

Error remove_error(const std::string& path, int err) {
    return Error(fmt::format("Failed to remove {}", shown(path))).with_cause(file_io::os_error_cause(err));
}

// ---- safety check ----

enum class Scan { Artifacts, NonUserFile };

// True as soon as the walk meets what `scan` looks for; unlistable folders hold nothing.
bool scan_tree(int fd, std::string_view folder, Scan scan) {
    // Names that are not valid UTF-8 become "", which matches no data directory and no user file.
    // Subfolders that cannot be opened are skipped, not treated as failures.
    auto entries = list_dir(fd);
    if (!entries) return false;
    auto removable = scan == Scan::Artifacts ? removable_files(folder, *entries) : std::vector<bool>{};
    for (size_t i = 0; i < entries->size(); ++i) {
        const auto& e = (*entries)[i];
        std::string name = utf8::is_valid(e.name) ? e.name : std::string();
        if (e.kind == Kind::Dir) {
            // A data directory anywhere settles either scan at once.
            if (is_data_dir_name(name)) return true;
            Fd sub = open_child_dir(fd, e.name);
            if (sub.get() >= 0 && scan_tree(sub.get(), name, scan)) return true;
        } else if (e.kind == Kind::File) {
            // In the NonUserFile scan any regular file outside is_user_file, an unreadable name
            // included, is enough to refuse.
            if (scan == Scan::Artifacts ? bool(removable[i]) : !is_user_file(name)) return true;
        }
    }
    return false;
}

// ---- removal ----

// Removes the entry `name` of `parent` and everything below it, links as links.
int remove_subtree(int parent, const std::string& name) {
    // Either error means the entry cannot be entered as a folder without following a link, so it
    // is unlinked by name and a link's target is left alone. Returns 0 or the first errno,
    // stopping with the tree partly removed.
    Fd fd = open_child_dir(parent, name);
    if (fd.get() < 0) {
        if (errno == ENOTDIR || errno == ELOOP) return ::unlinkat(parent, name.c_str(), 0) == 0 ? 0 : errno;
        return errno;
    }
    auto entries = list_dir(fd.get());
    if (!entries) return errno;
    for (const auto& e : *entries) {
        int err = 0;
        if (e.kind == Kind::Dir || e.kind == Kind::Unknown) err = remove_subtree(fd.get(), e.name);
        else if (::unlinkat(fd.get(), e.name.c_str(), 0) != 0) err = errno;
        if (err) return err;
    }
    // The folder's own entry goes only after its contents, since AT_REMOVEDIR fails on a folder
    // that is not empty.
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// What a data directory holds: every folder and every other entry in it (links and
// special files too, as they go with it), itself included; a folder that cannot be
// opened still counts as one.
void count_subtree(int fd, CleanReport& report) {
    // The folder itself is counted before its descriptor is checked, so an unopenable data
    // directory still adds one; Unknown entries add nothing.
    report.dirs_pruned += 1;
    if (fd < 0) return;
    auto entries = list_dir(fd);
    if (!entries) return;
    for (const auto& e : *entries) {
        if (e.kind == Kind::File || e.kind == Kind::Other) {
            report.files_removed += 1;
        } else if (e.kind == Kind::Dir) {
            Fd sub = open_child_dir(fd, e.name);
            count_subtree(sub.get(), report);
        }
    }
}

// Counts and records as it goes, so a failure returns with whatever was already removed gone and
// the report discarded. Entries with names that are not valid UTF-8 are neither removed nor listed
// as kept.
Status removal_walk(int fd, const std::string& path, std::string_view folder, bool dry_run, CleanReport& report) {
    auto entries = list_dir(fd);
    if (!entries) return read_dir_error(path, errno);
    auto removable = removable_files(folder, *entries);
    for (size_t i = 0; i < entries->size(); ++i) {
        const auto& e = (*entries)[i];
        if (!utf8::is_valid(e.name)) continue;
        std::string child = file_io::join_path(path, e.name);
        if (e.kind == Kind::File) {
            if (!removable[i]) {
                report.kept_files.push_back(child);
                continue;
            }
            // In a dry run the count grows without the unlink; otherwise it grows only after the
            // unlink succeeded.
            if (!dry_run && ::unlinkat(fd, e.name.c_str(), 0) != 0) return remove_error(child, errno);
            report.files_removed += 1;
        } else if (e.kind == Kind::Dir) {
            Fd sub = open_child_dir(fd, e.name);
            if (is_data_dir_name(e.name)) {
                count_subtree(sub.get(), report);
                if (!dry_run) {
                    // The listing descriptor is closed first; remove_subtree opens the folder
                    // again by name.
                    sub = Fd();
                    if (int err = remove_subtree(fd, e.name)) return remove_error(child, err);
                }
                continue;
            }
            // Unlike the safety scan, an ordinary subfolder that cannot be opened fails the whole
            // clean.
            if (sub.get() < 0) return read_dir_error(child, errno);
            TRY(removal_walk(sub.get(), child, e.name, dry_run, report));
        }
    }
    return {};
}

// Removes every folder below `fd` that is empty once its own subfolders are pruned.
Status prune_empty(int fd, const std::string& path, CleanReport& report) {
    // Post-order: children are pruned before their parent is relisted, so a chain a/b/c of empty
    // folders goes c, b, then a. The root itself is never removed.
    auto entries = list_dir(fd);
    if (!entries) return read_dir_error(path, errno);
    for (const auto& e : *entries) {
        if (e.kind != Kind::Dir) continue;
        std::string child = file_io::join_path(path, e.name);
        {
            Fd sub = open_child_dir(fd, e.name);
            if (sub.get() < 0) return read_dir_error(child, errno);
            TRY(prune_empty(sub.get(), child, report));
            auto left = list_dir(sub.get());
            // A folder whose second listing fails is kept, as if not empty.
            if (!left || !left->empty()) continue;
        }
        // The inner block has closed the descriptor before the folder is removed.
        if (::unlinkat(fd, e.name.c_str(), AT_REMOVEDIR) != 0)
            return Error(fmt::format("Failed to remove empty directory: {}", shown(child)))
                .with_cause(file_io::os_error_cause(errno));
        report.dirs_pruned += 1;
    }
    return {};
}

// Dry run: whether pruning would find this folder empty after the removal walk; counts
// every such folder below it. `walked` is false for folders the removal walk never enters.
Result<bool> would_be_empty(int fd, const std::string& path, std::string_view folder, bool walked, CleanReport& report) {
    // Treats as gone what the removal walk would take: removable files and data directories, the
    // latter already counted by count_subtree. Kept files and Other or Unknown entries keep a
    // folder. The caller ignores the root's own answer, as the root is never pruned.
    auto entries = list_dir(fd);
    if (!entries) return read_dir_error(path, errno);
    // A folder with a name that is not valid UTF-8 is skipped by removal_walk, so every entry in
    // it stays, data directories included.
    auto removable = walked ? removable_files(folder, *entries) : std::vector<bool>(entries->size(), false);
    bool empty = true;
    for (size_t i = 0; i < entries->size(); ++i) {
        const auto& e = (*entries)[i];
        if (e.kind == Kind::Dir) {
            if (walked && is_data_dir_name(e.name)) continue;
            std::string child = file_io::join_path(path, e.name);
            Fd sub = open_child_dir(fd, e.name);
            if (sub.get() < 0) return read_dir_error(child, errno);
            bool sub_walked = walked && utf8::is_valid(e.name);
            if (TRY(would_be_empty(sub.get(), child, e.name, sub_walked, report))) report.dirs_pruned += 1;
            else empty = false;
        } else if (!removable[i]) {
            empty = false;
        }
    }
    return empty;
}

}  // namespace

// Exact names are case-sensitive ("README.MD" is not protected) while the suffixes are folded, so
// "CALL.PCAPNG" is a user file.
bool is_user_file(std::string_view name) {
    if (name == "trellisan.toml" || name == "README.md" || name == "readme.md" || name == "Readme.md" ||
        name == "hosts.txt")
        return true;
    for (std::string_view s : {".pcap", ".pcapng", ".pcap.gz", ".pcapng.gz", ".pdml", ".fxt.xml", ".remarks.md"})
        if (ends_with_folded(name, s)) return true;
    return false;
}

bool is_generated_artifact(std::string_view name) {
    // User files win, so "x.remarks.md" is never an artifact though it ends in ".md".
    if (is_user_file(name)) return false;
    if (name == "session_tree.json" || name == ".trellisan.json") return true;
    for (std::string_view s : {".pdf", ".html", ".html.gz", ".ndjson", ".md", ".ktl"})
        if (ends_with_folded(name, s)) return true;
    return false;
}

bool is_written_output(std::string_view folder, const std::vector<std::string>& siblings, std::string_view name) {
    if (name == "session_tree.json" || name == ".trellisan.json") return true;
    if ((name == "index.html" || name == "index.html.gz") && has_sibling(siblings, name, "session_tree.json"))
        return true;
    // In an outcome folder only a name of five or more leading digits and a written ending counts,
    // with no stem check and no fallback: "00001.pdf" passes, "0001.pdf" and "call.pdf" do not.
    if (is_outcome_folder(folder)) {
        size_t digits = 0;
        while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
        return digits >= 5 && is_annotated_output_suffix(name.substr(digits), false);
    }
    // Every split of the name into a stem and a written ending is a candidate.
    for (size_t cut = 1; cut < name.size(); ++cut) {
        if (!is_annotated_output_suffix(name.substr(cut), true)) continue;
        if (stem_is_witnessed(folder, siblings, name, name.substr(0, cut))) return true;
    }
    return false;
}

Result<CleanReport> clean_output_dir(const std::string& dir, bool dry_run, bool force) {
    if (dir.empty()) return Error("No directory to clean: the folder name is empty.");
    // The guard runs before stat, so a refused folder is refused even when it does not exist.
    TRY(path_guard::refuse_root_or_home(dir));
    const std::string whole = path_guard::absolute_as_named(dir);
    struct stat st;
    // stat follows links, so the root may itself be a link to a folder.
    if (::stat(dir.c_str(), &st) != 0) return Error(fmt::format("Directory does not exist: {}", shown(whole)));
    if (!S_ISDIR(st.st_mode)) return Error(fmt::format("Not a directory: {}", shown(whole)));

    // The root is the one path followed as given; everything below is opened without links.
    Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return read_dir_error(whole, errno);
    // The root's own name feeds the folder-stem rule: in "/data/call", "call.pdf" counts without a
    // capture beside it.
    const std::string folder = std::filesystem::path(whole).filename().string();

    if (!force) {
        // An unreadable root would otherwise look empty and be reported as clean.
        if (!list_dir(root.get())) return read_dir_error(whole, errno);
        // Without `force` there are three outcomes: artifacts found proceed to the walk; no
        // artifacts and only user files give an empty report marked nothing_to_clean; anything
        // else is refused.
        if (!scan_tree(root.get(), folder, Scan::Artifacts)) {
            if (!scan_tree(root.get(), folder, Scan::NonUserFile)) {
                CleanReport report;
                report.folder = whole;
                report.nothing_to_clean = true;
                return report;
            }
            // run_clean recognises this refusal by the "does not appear to contain Trellisan
            // output" wording, so that phrase must stay in step with it.
            return Error(fmt::format(
                "Refusing to clean {} — it does not appear to contain Trellisan output. Looking for any of: {}. "
                "Pass force=true to clean anyway.",
                shown(whole), kWhatCounts));
        }
    }

    CleanReport report;
    report.folder = whole;
    TRY(removal_walk(root.get(), whole, folder, dry_run, report));
    // The dry-run counterpart of pruning; it changes nothing and only adds to dirs_pruned.
    if (dry_run) TRY(would_be_empty(root.get(), whole, folder, true, report));
    else TRY(prune_empty(root.get(), whole, report));
    return report;
}

namespace {

// Strips the root and one separator: root "/a/b" and path "/a/b/c/d.pdf" give "c/d.pdf"; "/a/bc/x"
// is shown whole, its next byte not being "/".
std::string shown_below(const std::string& root, const std::string& path) {
    if (path.size() > root.size() && path.starts_with(root)) {
        if (root.ends_with('/')) return shown(path.substr(root.size()));
        if (path[root.size()] == '/') return shown(path.substr(root.size() + 1));
    }
    return shown(path);
}

}  // namespace

Status run_clean(const CleanArgs& args) {
    if (!args.output)
        return Error(
            "No directory to clean. Pass -o/--output <DIR>, or set [clean].output (or [generate].output) in "
            "trellisan.toml.");
    const std::string& dir = *args.output;
    // For the console lines below only.
    const std::string folder = utf8::visible(path_guard::absolute_as_named(dir));
    auto result = clean_output_dir(dir, args.dry_run, args.force);
    if (!result) {
        // The refusal is reworded for the command line (--force rather than force=true) and
        // replaced by a short error; other errors pass through unchanged.
        if (result.error().message().find("does not appear to contain Trellisan output") != std::string::npos) {
            // Flushing stdout first keeps earlier stdout lines ahead of the stderr lines when both
            // go to one terminal.
            std::fflush(stdout);
            fmt::print(stderr, "Refusing to clean {} — it does not appear to contain Trellisan output.\n", folder);
            fmt::print(stderr, "  (Looking for any of: {}.)\n", kWhatCounts);
            fmt::print(stderr, "  Use --force to clean anyway.\n");
            return Error("Aborted by safety check");
        }
        return std::move(result).error();
    }
    const CleanReport& report = *result;
    if (report.nothing_to_clean) {
        fmt::print("Nothing to clean: {} contains no Trellisan artifacts.\n", folder);
        return {};
    }
    if (args.dry_run)
        fmt::print("Dry run: would remove {} file(s) and prune {} directory(ies) under {}.\n", report.files_removed,
                   report.dirs_pruned, folder);
    else
        fmt::print("Cleaned {}: removed {} file(s), pruned {} directory(ies).\n", folder, report.files_removed,
                   report.dirs_pruned);
    if (!report.kept_files.empty()) {
        // At most eight kept paths are listed: with eleven, eight lines follow and then "… 3
        // more".
        constexpr size_t kShown = 8;
        fmt::print("Preserved {} non-artifact file(s):\n", report.kept_files.size());
        for (size_t i = 0; i < report.kept_files.size() && i < kShown; ++i)
            fmt::print("  {}\n", utf8::visible(shown_below(report.folder, report.kept_files[i])));
        if (report.kept_files.size() > kShown) fmt::print("  … {} more\n", report.kept_files.size() - kShown);
    }
    std::fflush(stdout);
    return {};
}

}  // namespace trellisan
