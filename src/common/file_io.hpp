#pragma once
// Whole-file reads and atomic writes.

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace trellisan::file_io {

Result<std::string> read_file(const std::string& path);

// Writes `data` to a hidden temporary file in the target's folder and renames it
// over `path`; on failure the temporary file is removed and the old file stays whole.
Status write_atomic(const std::string& path, std::string_view data);

// Like write_atomic but never replaces an existing file; fails with EEXIST then.
Status write_new(const std::string& path, std::string_view data);

// The operating system's text for an errno value ("Permission denied").
std::string os_error_text(int err);
// The cause line of a failed system call: "Permission denied (os error 13)".
std::string os_error_cause(int err);

// `base` and `name` joined with one "/"; `name` alone when `base` is empty.
std::string join_path(std::string_view base, std::string_view name);

}  // namespace trellisan::file_io
