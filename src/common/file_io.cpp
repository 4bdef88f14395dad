#include "common/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <dirent.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace trellisan::file_io {

std::string os_error_text(int err) {
    char buf[256];
    // GNU strerror_r returns the message pointer.
    return std::string(strerror_r(err, buf, sizeof buf));
}

bool is_descriptor_shortage(int err) { return err == EMFILE || err == ENFILE; }

std::string os_error_cause(int err) {
    if (err == ENFILE) return fmt::format("{}: the system's limit of open files was reached", os_error_text(ENFILE));
    if (err != EMFILE) return fmt::format("{} (os error {})", os_error_text(err), err);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return fmt::format("{}: the program reached its own limit of open files (ulimit -n)", os_error_text(EMFILE));
    return fmt::format("{}: the program reached its own limit of {} open files (ulimit -n)", os_error_text(EMFILE),
                       static_cast<unsigned long long>(limit.rlim_cur));
}

bool mentions_descriptor_shortage(std::string_view text) {
    // The system's text for ENFILE begins with the one for EMFILE.
    return text.find(os_error_text(EMFILE)) != std::string_view::npos;
}

bool is_descriptor_shortage(const Error& e) {
    if (mentions_descriptor_shortage(e.message())) return true;
    return std::any_of(e.causes().begin(), e.causes().end(),
                       [](const std::string& c) { return mentions_descriptor_shortage(c); });
}

Error shortage_first(Error e) {
    if (mentions_descriptor_shortage(e.message())) return e;
    const auto& causes = e.causes();
    const auto at = std::find_if(causes.begin(), causes.end(),
                                 [](const std::string& c) { return mentions_descriptor_shortage(c); });
    if (at == causes.end()) return e;
    std::vector<std::string> rest = {e.message()};
    for (auto it = causes.begin(); it != causes.end(); ++it)
        if (it != at) rest.push_back(*it);
    return Error(*at, std::move(rest));
}

std::string join_path(std::string_view base, std::string_view name) {
    if (base.empty()) return std::string(name);
    if (base.back() == '/') return fmt::format("{}{}", base, name);
    return fmt::format("{}/{}", base, name);
}

namespace {
// Read once, before any thread runs: umask() can only be read by setting it, and
// setting it while other threads create files would give those files wrong modes.
const mode_t kProcessUmask = [] {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}();
mode_t process_umask() { return kProcessUmask; }

Error os_error(const std::string& what, int err) { return Error(what).with_cause(os_error_cause(err)); }

std::pair<std::string, std::string> split_dir_name(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t w = ::write(fd, data.data(), data.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(w));
    }
    return true;
}

// Writes a temporary file beside `path` and hands its name to `commit`.
Status write_via_temp(const std::string& path, std::string_view data, bool replace) {
    std::string tmpl;
    int fd = open_temp_beside(path, tmpl);
    if (fd < 0) return os_error(fmt::format("Failed to write {}", path), errno);
    bool ok = write_all(fd, data);
    int err = errno;
    if (::close(fd) != 0 && ok) { ok = false; err = errno; }
    if (ok) {
        int rc = replace ? ::rename(tmpl.c_str(), path.c_str()) : ::link(tmpl.c_str(), path.c_str());
        if (rc != 0) { ok = false; err = errno; }
        else if (!replace) ::unlink(tmpl.c_str());
    }
    if (!ok) {
        ::unlink(tmpl.c_str());
        return os_error(fmt::format("Failed to write {}", path), err);
    }
    return {};
}
}  // namespace

int read_to_end(int fd, std::string& out) {
    char buf[65536];
    while (true) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) return 0;
        out.append(buf, static_cast<size_t>(r));
    }
}

namespace {
std::string kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

Error not_regular_reason(mode_t mode) {
    if (S_ISDIR(mode)) return Error(os_error_cause(EISDIR));
    std::string kind = kind_of(mode);
    return Error(kind.starts_with("a ") ? fmt::format("it is {}, not a regular file", kind) : kind);
}

Error not_regular(const std::string& what, mode_t mode) {
    return Error(what).with_cause(not_regular_reason(mode).message());
}

Result<std::string> read_regular(int dir_fd, const std::string& path, size_t max_bytes, struct stat* opened) {
    const std::string what = fmt::format("Failed to read {}", path);
    struct stat st {};
    auto fd = open_regular(path, st, dir_fd);
    if (!fd) return Error(what).with_cause(fd.error().message());
    if (opened) *opened = st;
    auto fail = [&](Error e) {
        ::close(*fd);
        return e;
    };
    Error too_large = Error(what).with_cause(larger_than(max_bytes));
    if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > max_bytes) return fail(too_large);
    std::string out;
    out.reserve(static_cast<size_t>(std::max<off_t>(st.st_size, 0)));
    char buf[65536];
    // One byte past the limit tells a file that grew while being read. Files of the
    // kernel's own (/proc) show size 0 and are read to their end all the same.
    while (out.size() <= max_bytes) {
        size_t want = std::min(sizeof buf, max_bytes + 1 - out.size());
        ssize_t r = ::read(*fd, buf, want);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(what, errno));
        }
        if (r == 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    if (out.size() > max_bytes) return fail(too_large);
    ::close(*fd);
    return out;
}
}  // namespace

namespace {
// The kernel's own file systems: their "regular" files are views of kernel state whose
// reads may never end, block, or have effects.
bool kernel_file_system(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case PROC_SUPER_MAGIC: case SYSFS_MAGIC: case DEBUGFS_MAGIC: case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC: case CGROUP_SUPER_MAGIC: case CGROUP2_SUPER_MAGIC:
        case DEVPTS_SUPER_MAGIC: case BPF_FS_MAGIC: case PSTOREFS_MAGIC: case EFIVARFS_MAGIC:
        case SELINUX_MAGIC: case SMACK_MAGIC: case BINFMTFS_MAGIC: case NSFS_MAGIC:
        case PIPEFS_MAGIC: case SOCKFS_MAGIC: case ANON_INODE_FS_MAGIC: case 0x62656570 /* configfs */:
        case 0x65735543 /* fusectl */: case 0x19800202 /* mqueue */:
            return true;
        default:
            return false;
    }
}

// Reads of a regular file never wait anyway; the flag is cleared so that the descriptor
// behaves like any other when handed on.
void clear_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

constexpr std::string_view kKernelFiles = "it is a file of the kernel's own (/proc, /sys or the like), not an ordinary file";

// What a reader outside the program may be handed.
enum class Wanted { File, Folder, FileOrFolder };

// The most entries a folder check looks at, in all: a folder of many thousand entries is no
// decoding data, and would only slow the check.
constexpr size_t kMaxFolderEntries = 10000;

// Opens `path` (relative to `dir_fd`) without blocking and judges the descriptor: nothing
// when it is of the wanted kind on an ordinary file system. `opened` receives its status;
// `keep_fd`, when given, receives the open descriptor on success.
std::optional<std::string> unfit_opened(int dir_fd, const char* path, Wanted wanted, struct stat& opened,
                                        int* keep_fd = nullptr) {
    auto wrong_kind = [&](mode_t mode) -> std::optional<std::string> {
        if (S_ISDIR(mode) ? wanted != Wanted::File : S_ISREG(mode) && wanted != Wanted::Folder) return std::nullopt;
        if (wanted == Wanted::Folder && S_ISREG(mode)) return std::string("it names no folder");
        return not_regular_reason(mode).message();
    };
    // Looked at before opening too: opening a device can have effects of its own.
    if (::fstatat(dir_fd, path, &opened, 0) != 0) return os_error_cause(errno);
    if (auto why = wrong_kind(opened.st_mode)) return why;
    int fd = ::openat(dir_fd, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return os_error_cause(errno);
    std::optional<std::string> why;
    if (::fstat(fd, &opened) != 0) why = os_error_cause(errno);
    else why = wrong_kind(opened.st_mode);
    if (!why && kernel_file_system(fd)) why = std::string(kKernelFiles);
    if (keep_fd && !why) *keep_fd = fd;
    else ::close(fd);
    return why;
}
}  // namespace

std::optional<std::string> unfit_for_reader(const std::string& path) {
    if (path.empty()) return std::string("it names no file");
    struct stat st {};
    return unfit_opened(AT_FDCWD, path.c_str(), Wanted::File, st);
}

void Descriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<Descriptor> open_for_reader(const std::string& path) {
    if (path.empty()) return Error("it names no file");
    struct stat st {};
    int fd = -1;
    if (auto why = unfit_opened(AT_FDCWD, path.c_str(), Wanted::File, st, &fd)) return Error(*why);
    if (fd < 3) {
        // Our own standard streams were closed: move it out of their way.
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        int err = errno;
        ::close(fd);
        if (moved < 0) return Error(os_error_cause(err));
        fd = moved;
    }
    clear_nonblocking(fd);
    return Descriptor(fd);
}

namespace {
// Entries of the folder `path`, opened as `fd` (taken over and closed), checked one by one;
// `below` is called for each folder and `each_file` for each regular file. `budget` counts
// down the entries allowed in all.
std::optional<std::string> check_entries(int fd, const std::string& path, size_t& budget,
                                         const std::function<std::optional<std::string>(const std::string&)>& below,
                                         const std::function<std::optional<std::string>(const std::string&)>& each_file) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int err = errno;
        ::close(fd);
        return os_error_cause(err);
    }
    std::optional<std::string> why;
    while (struct dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (budget == 0) {
            why = fmt::format("its folders hold more than {} entries", kMaxFolderEntries);
            break;
        }
        --budget;
        std::string entry = join_path(path, name);
        struct stat st {};
        if (auto bad = unfit_opened(::dirfd(dir), e->d_name, Wanted::FileOrFolder, st)) {
            why = fmt::format("its folder holds {}: {}", entry, *bad);
            break;
        }
        if (S_ISDIR(st.st_mode) ? below && (why = below(entry)) : each_file && (why = each_file(entry))) break;
    }
    ::closedir(dir);
    return why;
}

std::optional<std::string> open_folder(const std::string& path, int& fd) {
    if (path.empty()) return std::string("it names no folder");
    struct stat st {};
    return unfit_opened(AT_FDCWD, path.c_str(), Wanted::Folder, st, &fd);
}
}  // namespace

std::optional<std::string> unfit_folder_for_reader(const std::string& path) {
    int fd = -1;
    if (auto why = open_folder(path, fd)) return why;
    size_t budget = kMaxFolderEntries;
    return check_entries(fd, path, budget, nullptr, nullptr);
}

std::optional<std::string> unfit_tree_for_reader(
    const std::string& path, const std::function<std::optional<std::string>(const std::string&)>& each_file) {
    size_t budget = kMaxFolderEntries;
    std::function<std::optional<std::string>(const std::string&, int)> walk = [&](const std::string& at, int depth) {
        if (depth > 16) return std::optional<std::string>(fmt::format("its folders nest deeper than 16 levels at {}", at));
        int fd = -1;
        if (auto why = open_folder(at, fd)) return why;
        return check_entries(fd, at, budget, [&](const std::string& sub) { return walk(sub, depth + 1); }, each_file);
    };
    return walk(path, 0);
}

std::string size_text(size_t bytes) {
    constexpr size_t kMiB = size_t{1} << 20;
    if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
    return fmt::format("{} bytes", bytes);
}

std::string larger_than(size_t max_bytes) { return fmt::format("the file is larger than {}", size_text(max_bytes)); }

Result<int> open_regular(const std::string& path, struct stat& opened, int dir_fd) {
    // Looked at before opening too: opening a device can have effects of its own.
    if (::fstatat(dir_fd, path.c_str(), &opened, 0) != 0) return Error(os_error_cause(errno));
    if (!S_ISREG(opened.st_mode)) return not_regular_reason(opened.st_mode);
    int fd = ::openat(dir_fd, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Error(os_error_cause(errno));
    // The entry may have been swapped since the first look: the open file decides.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        Error e = S_ISREG(opened.st_mode) ? Error(os_error_cause(errno)) : not_regular_reason(opened.st_mode);
        ::close(fd);
        return e;
    }
    clear_nonblocking(fd);
    return fd;
}

Result<std::string> read_side_file(const std::string& path, size_t max_bytes, struct stat* opened) {
    return read_regular(AT_FDCWD, path, max_bytes, opened);
}

Result<std::string> read_side_file_at(int dir_fd, const std::string& name, size_t max_bytes) {
    return read_regular(dir_fd, name, max_bytes, nullptr);
}

Result<std::string> read_file(const std::string& path) { return read_regular(AT_FDCWD, path, kNoSizeLimit, nullptr); }

namespace {
// Writes into an existing file as it is (no create, no replace): devices, FIFOs and
// descriptors of other processes reached through /proc.
Status write_in_place(const std::string& path, std::string_view data, int extra_flags) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | extra_flags);
    if (fd < 0) return os_error(fmt::format("Failed to write {}", path), errno);
    bool ok = write_all(fd, data);
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) return os_error(fmt::format("Failed to write {}", path), err);
    return {};
}
}  // namespace

namespace {
// The descriptor number when `path` names one of this process's own descriptors
// ("/proc/self/fd/1", "/dev/fd/1", "/proc/{pid}/fd/1"), -1 otherwise.
int own_descriptor(std::string_view path) {
    const std::string own_pid = fmt::format("/proc/{}/fd/", ::getpid());
    for (std::string_view prefix : {std::string_view("/proc/self/fd/"), std::string_view("/proc/thread-self/fd/"),
                                    std::string_view("/dev/fd/"), std::string_view(own_pid)}) {
        if (!path.starts_with(prefix)) continue;
        std::string_view digits = path.substr(prefix.size());
        if (digits.empty() || digits.size() > 9) return -1;
        int fd = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return -1;
            fd = fd * 10 + (c - '0');
        }
        return fd;
    }
    return -1;
}
}  // namespace

Status write_through(const std::string& path, std::string_view data) {
    const std::string what = fmt::format("Failed to write {}", path);
    // Follow the links by hand, so that a link whose target does not exist yet still
    // gets its target created rather than being replaced by a file.
    std::string target = path;
    bool via_proc = false;
    int own_fd = -1;
    for (int hops = 0;; ++hops) {
        if ((own_fd = own_descriptor(target)) >= 0) break;
        struct stat ls {};
        if (::lstat(target.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) break;
        if (hops == 40) return os_error(what, ELOOP);
        char buf[PATH_MAX];
        ssize_t n = ::readlink(target.c_str(), buf, sizeof buf);
        if (n < 0) return os_error(what, errno);
        std::string next(buf, static_cast<size_t>(n));
        if (next.empty() || next.front() != '/') next = join_path(split_dir_name(target).first, next);
        via_proc = via_proc || next.starts_with("/proc/");
        target = std::move(next);
    }
    // "/dev/stdout" and its kin: the descriptor itself, after what stdio holds for it,
    // so the output lands where and in the order the shell's redirection says.
    if (own_fd >= 0) {
        std::fflush(nullptr);
        if (!write_all(own_fd, data)) return os_error(what, errno);
        return {};
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
        return write_in_place(path, data, 0);
    // Another process's descriptor: append to it rather than replace the file behind it.
    if (via_proc && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return write_in_place(path, data, O_APPEND);
    // Renaming over a device node or socket would replace it.
    if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return not_regular(what, st.st_mode);
    return write_atomic(target, data);
}

Status write_atomic(const std::string& path, std::string_view data) { return write_via_temp(path, data, true); }
Status write_new(const std::string& path, std::string_view data) { return write_via_temp(path, data, false); }

int open_temp_beside(const std::string& path, std::string& temp) {
    auto [dir, name] = split_dir_name(path);
    temp = dir == "." ? "." + name + ".tmp-XXXXXX" : (dir == "/" ? "" : dir) + "/." + name + ".tmp-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    // mkostemp creates 0600; give the file the usual mode for new files.
    if (fd >= 0) ::fchmod(fd, 0666 & ~process_umask());
    return fd;
}

std::optional<std::string_view> temp_file_target(std::string_view name) {
    constexpr std::string_view kMark = ".tmp-";
    constexpr size_t kRandom = 6;
    if (name.size() < 1 + 1 + kMark.size() + kRandom || name[0] != '.') return std::nullopt;
    if (name.substr(name.size() - kRandom - kMark.size(), kMark.size()) != kMark) return std::nullopt;
    return name.substr(1, name.size() - 1 - kMark.size() - kRandom);
}

}  // namespace trellisan::file_io
