#pragma once
// Clearing what an earlier run left in an output folder before it is rendered again:
// only files of the kinds the program writes, never annotated twins, nothing else.

#include "common/result.hpp"

#include <string>
#include <vector>

namespace trellisan {

// The number of files removed, or the first failure.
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
