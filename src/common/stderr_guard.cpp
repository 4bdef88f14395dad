#include "common/stderr_guard.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace trellisan {

namespace {

std::atomic<bool> g_failed{false};

ssize_t write_stderr(void*, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t w = ::write(STDERR_FILENO, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            g_failed.store(true, std::memory_order_relaxed);
            break;
        }
        done += static_cast<size_t>(w);
    }
    // The whole text counts as taken: a writer cannot do better, and must not stop here.
    return static_cast<ssize_t>(size);
}

}  // namespace

void guard_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Read-only on purpose: what is written to a closed stdout or stderr still fails.
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    cookie_io_functions_t io{};
    io.write = write_stderr;
    if (FILE* guarded = ::fopencookie(nullptr, "w", io)) {
        std::setvbuf(guarded, nullptr, _IONBF, 0);
        std::fflush(stderr);
        stderr = guarded;
    }
}

bool stderr_write_failed() { return g_failed.load(std::memory_order_relaxed); }

}  // namespace trellisan
