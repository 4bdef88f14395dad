#pragma once
// Removing generated outputs from an output directory while keeping the user's own files.

#include "cli/args.hpp"
#include "common/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// The outcome of one clean.
struct CleanReport {
    // Regular files met and left in place, as the cleaned path joined with the path below it.
    std::vector<std::string> kept_files;
    std::size_t files_removed = 0;
    std::size_t dirs_pruned = 0;
    // The tree held nothing but user files; nothing was touched.
    bool nothing_to_clean = false;
};

// The `clean` command: cleans `args.output` and prints the report.
Status run_clean(const CleanArgs& args);

}  // namespace trellisan
