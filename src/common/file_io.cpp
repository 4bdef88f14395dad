#include "common/file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trellisan::file_io {

std::string os_error_text(int err) {
    char buf[256];
    // GNU strerror_r returns the message pointer.
    return std::string(strerror_r(err, buf, sizeof buf));
}

std::string os_error_cause(int err) { return fmt::format("{} (os error {})", os_error_text(err), err); }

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
    auto [dir, name] = split_dir_name(path);
    std::string tmpl = (dir == "/" ? "" : dir) + "/." + name + ".tmp-XXXXXX";
    if (dir == ".") tmpl = "." + name + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return os_error(fmt::format("Failed to write {}", path), errno);
    // mkstemp creates 0600; give the file the usual mode for new files.
    ::fchmod(fd, 0666 & ~process_umask());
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

Result<std::string> read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(fmt::format("Failed to read {}", path), errno);
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return os_error(fmt::format("Failed to read {}", path), err);
        }
        if (r == 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    return out;
}

Status write_atomic(const std::string& path, std::string_view data) { return write_via_temp(path, data, true); }
Status write_new(const std::string& path, std::string_view data) { return write_via_temp(path, data, false); }

}  // namespace trellisan::file_io
