#include "serve/registry.hpp"

#include "common/file_io.hpp"
#include "common/path_guard.hpp"
#include "common/utf8.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <limits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trellisan::serve {

namespace {

constexpr std::string_view kNotPrivate = "not a private directory of this user";

std::optional<std::string> env_utf8(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !utf8::is_valid(v)) return std::nullopt;
    return std::string(v);
}

// Decimal digits with one optional leading "+"; anything else, or overflow, is no number.
template <typename T>
std::optional<T> parse_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    T value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        T digit = static_cast<T>(c - '0');
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

// Splits at "\n" and trims each line; a last line without "\n" counts.
template <typename F>
void for_each_trimmed_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        f(utf8::trim(line));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// The warning is printed once per folder and process: one command looks at the records
// several times.
void warn_not_private(const std::string& dir) {
    static std::mutex mu;
    static std::set<std::string> warned;
    std::lock_guard lock(mu);
    if (!warned.insert(dir).second) return;
    fmt::print(stderr, "⚠️  Ignoring server records in {}: {}\n", utf8::visible(dir), kNotPrivate);
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A folder fit to hold records: a real directory (not a link), owned by this user, with
// no permission bits for group or others.
bool is_private_dir(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Opens the private folder after checking it. Missing: created when `create`, else an
// error of ENOENT. A folder that fails the check draws the warning and the error text
// kNotPrivate (errno 0).
struct DirOpen {
    Fd fd;
    int err = 0;  // errno of the failure; 0 with an invalid fd means "not private"
};

DirOpen open_checked_dir(const std::string& path, int parent_fd, const char* name, bool create) {
    DirOpen out;
    struct stat st {};
    auto look = [&] { return parent_fd >= 0 ? ::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) : ::lstat(path.c_str(), &st); };
    if (look() != 0) {
        if (errno != ENOENT || !create) {
            out.err = errno;
            return out;
        }
        int rc = parent_fd >= 0 ? ::mkdirat(parent_fd, name, 0700) : ::mkdir(path.c_str(), 0700);
        if (rc != 0 && errno != EEXIST) {
            out.err = errno;
            return out;
        }
        if (look() != 0) {
            out.err = errno;
            return out;
        }
    }
    if (!is_private_dir(st)) {
        warn_not_private(path);
        return out;
    }
    int fd = parent_fd >= 0 ? ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                            : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) warn_not_private(path);
        else out.err = errno;
        return out;
    }
    Fd held(fd);
    // The entry may have been swapped between the look and the open: the open folder decides.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
        !is_private_dir(opened)) {
        warn_not_private(path);
        return out;
    }
    out.fd = std::move(held);
    return out;
}

DirOpen open_private_dir(bool create) { return open_checked_dir(serve_private_dir(), -1, nullptr, create); }

std::string failure_text(const DirOpen& d) {
    return d.err == 0 ? std::string(kNotPrivate) : file_io::os_error_text(d.err);
}

std::string pid_file_name() { return fmt::format("trellisan-mcp-serve-{}.pid", serve_namespace()); }
std::string registry_dir_name() { return fmt::format("trellisan-serve-{}.d", serve_namespace()); }

// Reads a record file of this user inside an open folder; links, non-regular files,
// files of others and unreadable files give nothing.
std::optional<std::string> read_record(int dir_fd, const char* name) {
    int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    Fd held(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    std::string out;
    char buf[4096];
    while (true) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (r == 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    if (!utf8::is_valid(out)) return std::nullopt;
    return out;
}

// Writes `data` through a hidden temporary file renamed over `path`, mode 0600; the
// rename replaces a link at `path` rather than writing through it.
Status write_record(const std::string& path, std::string_view data) {
    std::string temp;
    int fd = file_io::open_temp_beside(path, temp);
    if (fd < 0) return Error(file_io::os_error_text(errno));
    Fd held(fd);
    int err = 0;
    if (::fchmod(fd, 0600) != 0) err = errno;
    std::string_view rest = data;
    while (err == 0 && !rest.empty()) {
        ssize_t w = ::write(fd, rest.data(), rest.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        rest.remove_prefix(static_cast<size_t>(w));
    }
    int closing = held.fd;
    held.fd = -1;
    if (::close(closing) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return Error(file_io::os_error_text(err));
    }
    return {};
}

uint64_t now_seconds() {
    time_t t = ::time(nullptr);
    return t > 0 ? static_cast<uint64_t>(t) : 0;
}

// File stem and extension as path libraries split them: at the last ".", except that a
// name whose only "." is its first character is all stem.
std::pair<std::string_view, std::optional<std::string_view>> stem_and_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::string sanitize_namespace(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    size_t pos = 0;
    while (pos < value.size()) {
        unsigned char c = static_cast<unsigned char>(value[pos]);
        if (c < 0x80) {
            bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
            out.push_back(keep ? static_cast<char>(c) : '_');
            ++pos;
        } else {
            utf8::decode(value, pos);
            out.push_back('_');
        }
    }
    return out;
}

std::string serve_namespace() {
    if (auto ns = env_utf8("TRELLISAN_SERVE_NAMESPACE"); ns && !utf8::trim(*ns).empty()) return sanitize_namespace(*ns);
    if (auto user = env_utf8("USER")) return sanitize_namespace(*user);
    if (auto user = env_utf8("USERNAME")) return sanitize_namespace(*user);
    return "default";
}

std::string serve_temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp ? std::string(tmp) : std::string("/tmp");
}

std::string serve_private_dir() {
    return file_io::join_path(serve_temp_dir(), fmt::format("trellisan-{}", ::geteuid()));
}

std::string auto_serve_pid_path() { return file_io::join_path(serve_private_dir(), pid_file_name()); }
std::string serve_registry_dir() { return file_io::join_path(serve_private_dir(), registry_dir_name()); }
std::string user_serve_entry_path(uint32_t pid) {
    return file_io::join_path(serve_registry_dir(), fmt::format("{}.serve", pid));
}

// A record is the program's own, written without NUL bytes: one that holds any is not
// taken, since its root would name another folder than the one judged.
std::optional<AutoServePidRecord> parse_auto_serve_pid_text(std::string_view text) {
    if (path_guard::holds_nul(text)) return std::nullopt;
    std::optional<uint32_t> pid;
    std::optional<uint16_t> port;
    std::optional<uint64_t> spawned_at;
    std::optional<std::string> root;
    for_each_trimmed_line(text, [&](std::string_view line) {
        if (line.size() < 4) return;
        if (line.starts_with("pid=")) pid = parse_unsigned<uint32_t>(utf8::trim(line.substr(4)));
        else if (line.starts_with("port=")) port = parse_unsigned<uint16_t>(utf8::trim(line.substr(5)));
        else if (line.starts_with("spawned_at=")) spawned_at = parse_unsigned<uint64_t>(utf8::trim(line.substr(11)));
        else if (line.starts_with("root=")) {
            std::string_view value = utf8::trim(line.substr(5));
            if (!value.empty()) root = std::string(value);
        }
    });
    if (!pid || !port || !root) return std::nullopt;
    return AutoServePidRecord{.pid = *pid, .port = *port, .spawned_at = spawned_at.value_or(0), .root = std::move(*root)};
}

std::optional<UserServeFields> parse_user_serve_text(std::string_view text) {
    if (path_guard::holds_nul(text)) return std::nullopt;
    std::optional<uint16_t> port;
    std::optional<std::string> root;
    UserServeFields fields;
    for_each_trimmed_line(text, [&](std::string_view line) {
        if (line.size() < 5) return;
        if (line.starts_with("port=")) port = parse_unsigned<uint16_t>(utf8::trim(line.substr(5)));
        else if (line.starts_with("root=")) {
            std::string_view value = utf8::trim(line.substr(5));
            if (!value.empty()) root = std::string(value);
        } else if (line.starts_with("addr=")) {
            std::string_view value = utf8::trim(line.substr(5));
            if (!value.empty()) fields.address = std::string(value);
        }
    });
    if (!port || !root) return std::nullopt;
    fields.port = *port;
    fields.root = std::move(*root);
    return fields;
}

std::optional<uint32_t> user_serve_entry_pid(std::string_view file_name) {
    if (!utf8::is_valid(file_name)) return std::nullopt;
    auto [stem, ext] = stem_and_extension(file_name);
    auto pid = parse_unsigned<uint32_t>(stem);
    if (!pid || ext != std::optional<std::string_view>("serve")) return std::nullopt;
    return pid;
}

Status write_auto_serve_pid_file(uint32_t pid, uint16_t port, const std::string& root) {
    const std::string path = auto_serve_pid_path();
    auto fail = [&](const std::string& why) { return Error(fmt::format("failed to write PID file at {}: {}", path, why)); };
    DirOpen dir = open_private_dir(true);
    if (dir.fd.fd < 0) return fail(failure_text(dir));
    std::string content =
        fmt::format("pid={}\nport={}\nspawned_at={}\nroot={}\n", pid, port, now_seconds(), utf8::to_valid(root));
    auto written = write_record(path, content);
    if (!written) return fail(written.error().message());
    return {};
}

std::optional<AutoServePidRecord> read_auto_serve_pid_file() {
    DirOpen dir = open_private_dir(false);
    if (dir.fd.fd < 0) return std::nullopt;
    auto text = read_record(dir.fd.fd, pid_file_name().c_str());
    if (!text) return std::nullopt;
    return parse_auto_serve_pid_text(*text);
}

bool remove_auto_serve_pid_file() {
    DirOpen dir = open_private_dir(false);
    if (dir.fd.fd < 0) return false;
    return ::unlinkat(dir.fd.fd, pid_file_name().c_str(), 0) == 0;
}

std::vector<UserServeEntry> list_user_serves() {
    std::vector<UserServeEntry> out;
    DirOpen priv = open_private_dir(false);
    if (priv.fd.fd < 0) return out;
    const std::string name = registry_dir_name();
    DirOpen reg = open_checked_dir(serve_registry_dir(), priv.fd.fd, name.c_str(), false);
    if (reg.fd.fd < 0) return out;
    // fdopendir takes the descriptor over; listing goes through a duplicate so entries are
    // still opened relative to the checked folder.
    int list_fd = ::fcntl(reg.fd.fd, F_DUPFD_CLOEXEC, 0);
    if (list_fd < 0) return out;
    DIR* d = ::fdopendir(list_fd);
    if (!d) {
        ::close(list_fd);
        return out;
    }
    while (true) {
        errno = 0;
        struct dirent* e = ::readdir(d);
        if (!e) break;
        std::string_view file_name = e->d_name;
        if (file_name == "." || file_name == "..") continue;
        auto pid = user_serve_entry_pid(file_name);
        if (!pid) continue;
        auto text = read_record(reg.fd.fd, e->d_name);
        if (!text) continue;
        auto fields = parse_user_serve_text(*text);
        if (!fields) continue;
        out.push_back(UserServeEntry{
            .root = std::move(fields->root), .pid = *pid, .port = fields->port, .address = std::move(fields->address)});
    }
    ::closedir(d);
    return out;
}

Status write_user_serve_entry(uint32_t pid, uint16_t port, const std::string& root, const std::string& address) {
    const std::string path = user_serve_entry_path(pid);
    auto fail = [&](const std::string& why) {
        return Error(fmt::format("failed to write server registry entry at {}: {}", path, why));
    };
    DirOpen priv = open_private_dir(true);
    if (priv.fd.fd < 0) return fail(failure_text(priv));
    const std::string name = registry_dir_name();
    DirOpen reg = open_checked_dir(serve_registry_dir(), priv.fd.fd, name.c_str(), true);
    if (reg.fd.fd < 0) return fail(failure_text(reg));
    // The default address is left unsaid, so such an entry reads as it always did.
    std::string content = fmt::format("port={}\nroot={}\n", port, utf8::to_valid(root));
    if (address != "127.0.0.1") content += fmt::format("addr={}\n", address);
    auto written = write_record(path, content);
    if (!written) return fail(written.error().message());
    return {};
}

bool remove_user_serve_entry(uint32_t pid) {
    DirOpen priv = open_private_dir(false);
    if (priv.fd.fd < 0) return false;
    const std::string name = registry_dir_name();
    DirOpen reg = open_checked_dir(serve_registry_dir(), priv.fd.fd, name.c_str(), false);
    if (reg.fd.fd < 0) return false;
    return ::unlinkat(reg.fd.fd, fmt::format("{}.serve", pid).c_str(), 0) == 0;
}

namespace {

bool valid_target_pid(uint32_t pid) {
    // 0 and values that turn negative as pid_t would signal groups or every process.
    return pid > 0 && pid <= static_cast<uint32_t>(INT_MAX) && static_cast<pid_t>(pid) != ::getpid();
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool command_line_is_ours(uint32_t pid) {
    auto text = file_io::read_file(fmt::format("/proc/{}/cmdline", pid));
    if (!text) return false;
    std::vector<std::string_view> args;
    std::string_view rest = *text;
    while (!rest.empty()) {
        size_t nul = rest.find('\0');
        args.push_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    if (args.empty()) return false;
    std::string_view program = args.front();
    if (auto slash = program.rfind('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
    if (program != "trellisan") return false;
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == "serve") return true;
    return false;
}

}  // namespace

bool is_own_program_process(uint32_t pid) {
    if (!valid_target_pid(pid)) return false;
    const std::string proc = fmt::format("/proc/{}", pid);
    struct stat st {};
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
    if (same_file(proc + "/exe", "/proc/self/exe")) return true;
    return command_line_is_ours(pid);
}

bool kill_process(uint32_t pid) {
    if (!valid_target_pid(pid)) return false;
    // Held before the check, the handle keeps naming the process that was checked: if the
    // pid is reused meanwhile the signal fails instead of reaching the newcomer.
    // Through syscall(): this glibc's <sys/pidfd.h> lacks C linkage for C++ callers.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (pidfd < 0 && errno != ENOSYS) return false;
    Fd held(pidfd);
    if (!is_own_program_process(pid)) return false;
    if (pidfd >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

}  // namespace trellisan::serve
