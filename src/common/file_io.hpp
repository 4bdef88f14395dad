#pragma once
// Whole-file reads and atomic writes.

#include "common/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace trellisan::file_io {

Result<std::string> read_file(const std::string& path);

// Appends what is left to read from `fd` to `out`; 0, or the errno of a failed read. The
// descriptor stays open.
int read_to_end(int fd, std::string& out);

// Size limits for files found beside the user's inputs rather than named by the user.
inline constexpr size_t kConfigSideFileLimit = size_t{1} << 20;   // tshark.env, trellisan.toml
inline constexpr size_t kRemarksSideFileLimit = size_t{64} << 20;  // remarks

// Reads a file found beside the user's inputs, which may have been planted there: it is
// opened without blocking (a FIFO cannot hang the run), accepted only as a regular file
// (a link to /dev/zero is refused) and read up to `max_bytes`; anything else fails with
// "Failed to read {path}" over the reason. `opened`, when given, receives the status of
// the file actually opened, for checks that must not race with the path.
Result<std::string> read_side_file(const std::string& path, size_t max_bytes, struct stat* opened = nullptr);

// Writes `data` to a hidden temporary file in the target's folder and renames it
// over `path`; on failure the temporary file is removed and the old file stays whole.
Status write_atomic(const std::string& path, std::string_view data);

// Writes an output file the user named: through a symbolic link into its target
// (atomically, beside the target, so the link stays), straight into a character device
// or FIFO (so "/dev/stdout" or a pipe works and is never replaced), and otherwise like
// write_atomic. Other kinds of file (directories, block devices) are refused.
Status write_through(const std::string& path, std::string_view data);

// Like write_atomic but never replaces an existing file; fails with EEXIST then.
Status write_new(const std::string& path, std::string_view data);

// The operating system's text for an errno value ("Permission denied").
std::string os_error_text(int err);
// The cause line of a failed system call: "Permission denied (os error 13)".
std::string os_error_cause(int err);

// Opens a new hidden file beside `path` (".<name>.tmp-XXXXXX"), created exclusively with
// the usual mode for new files, for output that is renamed over `path` once it is whole.
// Returns the descriptor (or -1 with errno set) and the temporary path in `temp`.
int open_temp_beside(const std::string& path, std::string& temp);

// The output name inside a name of the temporary-file form above; a run killed
// mid-write leaves such files behind.
std::optional<std::string_view> temp_file_target(std::string_view name);

// `base` and `name` joined with one "/"; `name` alone when `base` is empty.
std::string join_path(std::string_view base, std::string_view name);

}  // namespace trellisan::file_io
