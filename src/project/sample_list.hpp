#pragma once
// The `list` command: the installed sample projects by category, on the terminal or as a
// Markdown document.

#include "cli/args.hpp"
#include "common/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// True when the group of category `a` comes before that of `b`: known categories in their
// fixed order, every other text after them, ties in byte order.
bool compare_sample_categories(std::string_view a, std::string_view b);

// The last path component of each path, in order; a path without one, or whose last
// component is not UTF-8, is left out.
std::vector<std::string> dir_entry_file_names(const std::vector<std::string>& paths);

Status run_list(const ListArgs& args);

}  // namespace trellisan
