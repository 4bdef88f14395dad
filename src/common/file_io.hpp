#pragma once
// Whole-file reads and atomic writes.

#include "common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>

namespace trellisan::file_io {

// Size limits, one per kind of file the program reads: generous for real files, and what
// stops a planted or mistaken file from growing memory without end.
inline constexpr size_t kConfigSideFileLimit = size_t{1} << 20;    // tshark.env, trellisan.toml
inline constexpr size_t kManifestFileLimit = size_t{1} << 20;      // .trellisan.json
inline constexpr size_t kTemplateFileLimit = size_t{64} << 20;     // FXT templates
inline constexpr size_t kHostsFileLimit = size_t{16} << 20;        // hosts files
inline constexpr size_t kRemarksSideFileLimit = size_t{64} << 20;  // remarks
inline constexpr size_t kTreeManifestFileLimit = size_t{64} << 20; // session_tree.json
inline constexpr size_t kBucketFileLimit = size_t{256} << 20;      // a page's bucket data
inline constexpr size_t kLineLimit = size_t{64} << 20;             // one line of a flow or trees sidecar
// Font files are read by the PDF library itself, within pdf::kFontFileLimit (64 MiB).
inline constexpr size_t kNoSizeLimit = SIZE_MAX - 1;               // the program's own files

// The one way the program opens a file it reads: without blocking (a FIFO cannot hang
// it), and only a regular file (a link to /dev/zero is refused; a link to a regular file
// is followed). Returns the descriptor, its status in `opened`, and, on failure, an error
// that is only the reason ("it is a FIFO, not a regular file"), for the caller to put
// under its own message. `dir_fd` anchors a relative `path` as for openat.
Result<int> open_regular(const std::string& path, struct stat& opened, int dir_fd = AT_FDCWD);

// Why a file that another program (tshark) will be given to read is unfit, as the reason
// alone; nothing when it is a regular file on an ordinary file system, of any size. The
// kernel's own files (/proc, /sys and the like) are refused: /proc/self/pagemap looks like a
// regular file of size 0 whose reading never ends, /proc/kmsg blocks. Decided on a
// descriptor opened without blocking (a FIFO is seen as one, never waited for), after any
// links are followed, so what is judged is what the reader will reach.
std::optional<std::string> unfit_for_reader(const std::string& path);
// An open descriptor, closed when its owner goes (what open_for_reader hands out).
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    void reset();

private:
    int fd_ = -1;
};

// The check of unfit_for_reader, keeping what it opened: a read-only, close-on-exec descriptor (never
// 0, 1 or 2, so that it can be handed to a child under its own number) on the very file
// that was judged fit, or the reason alone.
Result<Descriptor> open_for_reader(const std::string& path);
// The same for a folder another program reads entry by entry: the folder itself on an
// ordinary file system, and each entry a regular file there or a folder.
std::optional<std::string> unfit_folder_for_reader(const std::string& path);
// The same for a folder another program searches through, down to every level: each entry
// of every folder below a regular file or a folder, on an ordinary file system (at most 16
// levels and 10,000 entries in all). `each_file` sees each regular file's path and may
// refuse it with a reason.
std::optional<std::string> unfit_tree_for_reader(
    const std::string& path, const std::function<std::optional<std::string>(const std::string&)>& each_file);

// A limit as a reader says it: "1 MiB", "16 bytes".
std::string size_text(size_t bytes);
// "the file is larger than 1 MiB"
std::string larger_than(size_t max_bytes);

// Reads a whole file opened by open_regular, up to `max_bytes`; anything else fails with
// "Failed to read {path}" over the reason. `opened`, when given, receives the status of
// the file actually opened, for checks that must not race with the path.
Result<std::string> read_side_file(const std::string& path, size_t max_bytes, struct stat* opened = nullptr);
// The same for `name` in the folder open as `dir_fd`.
Result<std::string> read_side_file_at(int dir_fd, const std::string& name, size_t max_bytes);

// A file of the program's own making, read whole by the same rules and without a size limit.
Result<std::string> read_file(const std::string& path);

// Appends what is left to read from `fd` to `out`; 0, or the errno of a failed read. The
// descriptor stays open.
int read_to_end(int fd, std::string& out);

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
// The cause line of a failed system call: "Permission denied (os error 13)"; for a
// descriptor shortage, the limit that was reached (below).
std::string os_error_cause(int err);

// Running out of descriptors (EMFILE: this process's own limit, ENFILE: the system's) says
// nothing about the file being opened; a run that meets it ends with it rather than judging
// the file. os_error_cause names the limit for these: "Too many open files: the program
// reached its own limit of 64 open files (ulimit -n)".
bool is_descriptor_shortage(int err);
// Whether a text (a tool's message) or an error, its causes included, tells of that shortage.
bool mentions_descriptor_shortage(std::string_view text);
bool is_descriptor_shortage(const Error& e);
// `e` told with the shortage first, for a failure that says nothing of the file being read:
// the shortage's own line becomes the headline and the others follow as its causes. Any
// other error as it is.
Error shortage_first(Error e);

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
