#pragma once
// The capture list of a `generate` run: --input entries, wildcard patterns, the
// working directory's captures as a fallback, and the per-capture output names.

#include "common/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

Error glob_pattern_error(std::string_view pattern, std::string_view message);

// The regular files a pattern matches (relative patterns below "."); "**" spans levels.
Result<std::vector<std::string>> expand_input_pattern(std::string_view pattern);

// Entries expanded in order, the default capture patterns when nothing results, sorted
// byte-wise; fails when the list stays empty.
Result<std::vector<std::string>> expand_inputs(const std::vector<std::string>& entries);

// One output name per input, in input order: the base name, or "{name}_{n}" free of
// every name given so far and of every input's own base name.
std::vector<std::string> assign_output_names(const std::vector<std::string>& inputs);

}  // namespace trellisan
