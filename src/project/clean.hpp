#pragma once
// Removing generated outputs from an output directory while keeping the user's own files.

#include "cli/args.hpp"
#include "common/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// The outcome of one clean.
struct CleanReport {
    // The cleaned folder as messages name it: absolute, normalised, no trailing "/".
    std::string folder;
    // Regular files met and left in place, as `folder` joined with the path below it.
    std::vector<std::string> kept_files;
    std::size_t files_removed = 0;
    std::size_t dirs_pruned = 0;
    // The tree held nothing but user files; nothing was touched.
    bool nothing_to_clean = false;
};

// Captures, templates, configuration, hosts, READMEs and remarks: never generated.
bool is_user_file(std::string_view name);
// Of a kind the program writes (pdf, html, ndjson, md, ...), judged on the bare name alone.
bool is_generated_artifact(std::string_view name);
// A name the program itself writes in a folder named `folder` whose regular files are
// `siblings`: the kind alone is not enough, since users keep PDFs and notes in output trees.
bool is_written_output(std::string_view folder, const std::vector<std::string>& siblings, std::string_view name);

// Removes generated outputs below `dir` (as the caller gave it), prunes folders left empty
// and reports what went and what stayed; a dry run only reports. Without `force` a tree
// that shows no output of the program is refused; the file-system root, the home
// folder and every folder holding it are refused always.
Result<CleanReport> clean_output_dir(const std::string& dir, bool dry_run, bool force);

// The `clean` command: cleans `args.output` and prints the report.
Status run_clean(const CleanArgs& args);

}  // namespace trellisan
