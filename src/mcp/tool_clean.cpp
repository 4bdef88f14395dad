// The clean tool: the clean command's core, worded for an assistant.
#include "common/utf8.hpp"
#include "mcp/tools.hpp"
#include "project/clean.hpp"

#include <fmt/format.h>

namespace trellisan::mcp {

namespace {

// Caps how many kept files are listed. files_kept_total still counts every kept file.
constexpr std::size_t kKeptSample = 16;

// The prefix gets one trailing slash and is stripped only when kept is longer than it, so the
// result is never empty. With "out" and "out/a/b.txt" the result is "a/b.txt". A path outside the
// folder, like "other/x", stays whole. Backslashes are turned into slashes after the text is made
// valid UTF-8.
std::string kept_entry(const std::string& output_dir, const std::string& kept) {
    std::string rel = kept;
    std::string prefix = output_dir;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    if (!prefix.empty() && kept.size() > prefix.size() && kept.compare(0, prefix.size(), prefix) == 0)
        rel = kept.substr(prefix.size());
    rel = utf8::to_valid(rel);
    for (char& c : rel)
        if (c == '\\') c = '/';
    return rel;
}

}  // namespace

CleanResult clean(CleanParams params) {
    CleanResult result;
    result.output_dir = params.output_dir;
    result.dry_run = params.dry_run;
    // The lambda captures result by reference, so each failure returns a copy that already carries
    // output_dir and dry_run.
    auto fail = [&](const std::string& message) {
        result.success = false;
        result.summary = fmt::format("Clean failed: {}", message);
        result.error = message;
        return result;
    };
    auto report = clean_output_dir(params.output_dir, params.dry_run, params.force);
    if (!report) return fail(report.error().message());
    // The summary names the folder the report resolved, not the caller's raw output_dir.
    const std::string folder = utf8::to_valid(report->folder);

    result.success = true;
    result.files_removed = report->files_removed;
    result.dirs_removed = report->dirs_pruned;
    result.files_kept_total = report->kept_files.size();
    // Sample entries are made relative to the report's folder, the same folder the summary names.
    for (std::size_t i = 0; i < report->kept_files.size() && i < kKeptSample; ++i)
        result.files_kept_sample.push_back(kept_entry(report->folder, report->kept_files[i]));
    // nothing_to_clean is checked first, so a dry run over an empty folder reports nothing to
    // clean rather than "would remove 0 file(s)".
    if (report->nothing_to_clean)
        result.summary = fmt::format("Nothing to clean: {} contains no Trellisan artifacts.", folder);
    else if (params.dry_run)
        result.summary = fmt::format("Dry run: would remove {} file(s) and prune {} directory(ies) under {}.",
                                     result.files_removed, result.dirs_removed, folder);
    else
        result.summary = fmt::format("Cleaned {}: removed {} file(s), pruned {} directory(ies).", folder,
                                     result.files_removed, result.dirs_removed);
    return result;
}

}  // namespace trellisan::mcp
