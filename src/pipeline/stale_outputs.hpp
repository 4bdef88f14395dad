#pragma once
// Clearing what an earlier run left in an output folder before it is rendered again:
// only files of the kinds the program writes, never annotated twins, nothing else.

#include "common/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace trellisan {

// What an earlier run left, found before a run and removed only once the run has written
// its own outputs: a run that fails leaves the earlier outputs whole, and a file the run
// wrote again (its inode or time changed since it was found) is never removed.
struct StaleOutputs {
    struct File {
        std::string path;
        uint64_t dev = 0;
        uint64_t ino = 0;
        int64_t mtime_ns = 0;
        int64_t size = 0;
    };
    std::string root;
    std::vector<File> files;
    std::vector<std::string> dirs;  // removed if empty, innermost first
};

// The current session-type folders of a sessions template: each type's slug as a run may
// file it (types that slugify alike get "~2", "~3" folders), then the one of "implicit".
std::vector<std::string> stale_session_slugs(const std::vector<std::string>& type_names);

Result<StaleOutputs> find_stale_outputs(const std::string& folder, bool sessions,
                                        const std::vector<std::string>& slugs, const std::vector<std::string>& stems);
// The number of files removed, or the first failure.
Result<size_t> remove_stale(const StaleOutputs& plan);

// Both at once, for callers with nothing to write in between.
Result<size_t> remove_stale_outputs(const std::string& folder, bool sessions, const std::vector<std::string>& slugs,
                                    const std::vector<std::string>& stems);

// Session-type folders of other templates (recognised by their outcome folders).
Status remove_stale_outputs_in_dir(const std::string& folder, const std::vector<std::string>& slugs, size_t& removed);

bool is_generated_output_file(const std::string& path);
bool is_result_file(const std::string& path);
Status remove_output_file(const std::string& path);

// A name the program gives a per-session file: five or more digits followed by ".pdf",
// ".html", ".ndjson", ".md", ".ktl", ".result", "_viewer.html" or ".trees.ndjson".
bool is_session_output_name(std::string_view name);

}  // namespace trellisan
