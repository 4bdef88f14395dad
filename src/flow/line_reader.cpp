#include "flow/line_reader.hpp"

#include "common/file_io.hpp"
#include "common/utf8.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace trellisan {

LineReader::~LineReader() {
    if (fd_ >= 0) ::close(fd_);
}

int LineReader::open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ < 0 ? errno : 0;
}

Result<bool> LineReader::next(std::string& line) {
    line.clear();
    bool any = false;
    while (true) {
        if (pos_ == len_) {
            if (eof_) break;
            ssize_t r;
            do r = ::read(fd_, buf_, sizeof buf_);
            while (r < 0 && errno == EINTR);
            if (r < 0) return Error(file_io::os_error_cause(errno));
            pos_ = 0;
            len_ = static_cast<size_t>(r);
            if (r == 0) {
                eof_ = true;
                break;
            }
        }
        any = true;
        const char* start = buf_ + pos_;
        const void* nl = std::memchr(start, '\n', len_ - pos_);
        if (nl) {
            size_t n = static_cast<const char*>(nl) - start;
            line.append(start, n);
            pos_ += n + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            break;
        }
        line.append(start, len_ - pos_);
        pos_ = len_;
    }
    if (!any) return false;
    if (!utf8::is_valid(line)) return Error("stream did not contain valid UTF-8");
    return true;
}

}  // namespace trellisan
