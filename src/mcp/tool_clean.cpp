// The clean tool: the clean command's core, worded for an assistant.
#include "common/utf8.hpp"
#include "mcp/tools.hpp"
#include "project/clean.hpp"

#include <fmt/format.h>

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>

namespace trellisan::mcp {

namespace {

constexpr std::size_t kKeptSample = 16;

std::optional<std::string> canonical(const std::string& path) {
    if (path.empty()) return std::nullopt;
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

std::optional<std::string> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir);
    return std::nullopt;
}

// An assistant can name any folder; these two would take a user's whole world with them.
bool is_root_or_home(const std::string& dir) {
    const auto target = canonical(dir);
    if (!target) return false;
    if (*target == "/") return true;
    const auto home = home_dir();
    if (!home) return false;
    const auto home_canonical = canonical(*home);
    return home_canonical && *home_canonical == *target;
}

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
    auto fail = [&](const std::string& message) {
        result.success = false;
        result.summary = fmt::format("Clean failed: {}", message);
        result.error = message;
        return result;
    };
    if (is_root_or_home(params.output_dir))
        return fail(fmt::format(
            "Refusing to clean {}: the file-system root and the home directory are never cleaned.", params.output_dir));

    // Summaries name the folder whole: "." or ".." would read as a full stop or as the folder above.
    const std::string folder = canonical(params.output_dir).value_or(params.output_dir);
    auto report = clean_output_dir(params.output_dir, params.dry_run, params.force);
    if (!report) return fail(report.error().message());

    result.success = true;
    result.files_removed = report->files_removed;
    result.dirs_removed = report->dirs_pruned;
    result.files_kept_total = report->kept_files.size();
    for (std::size_t i = 0; i < report->kept_files.size() && i < kKeptSample; ++i)
        result.files_kept_sample.push_back(kept_entry(params.output_dir, report->kept_files[i]));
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
