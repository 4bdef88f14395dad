/*
 * Reads a regular file line by line through a fixed buffer; open() must succeed before next() is
 * called. open() records the byte limit and rejects a file whose size already exceeds it. next()
 * counts every byte it reads against the same limit, so a file that grows while it is read is
 * caught too. read_all_lines drives one reader to the end and keeps each line.
 */
#include "flow/line_reader.hpp"

#include "common/file_io.hpp"
#include "common/utf8.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trellisan {

LineReader::~LineReader() {
    if (fd_ >= 0) ::close(fd_);
}

Status LineReader::open(const std::string& path, size_t max_bytes) {
    struct stat st {};
    auto fd = file_io::open_regular(path, st);
    if (!fd) return std::move(fd).error();
    fd_ = *fd;
    max_bytes_ = max_bytes;
    // fd_ is already set on this failure, so the destructor still closes the descriptor.
    if (static_cast<uint64_t>(st.st_size) > max_bytes_) return Error(file_io::larger_than(max_bytes_));
    return {};
}

Result<bool> LineReader::next(std::string& line) {
    line.clear();
    bool any = false;
    while (true) {
        // eof_ stays set after the zero-byte read, so every later call returns false without
        // reading again.
        if (pos_ == len_) {
            if (eof_) break;
            ssize_t r;
            do r = ::read(fd_, buf_, sizeof buf_);
            while (r < 0 && errno == EINTR);
            if (r < 0) return Error(file_io::os_error_cause(errno));
            pos_ = 0;
            len_ = static_cast<size_t>(r);
            total_ += len_;
            // The file grew past its limit while being read.
            if (total_ > max_bytes_) return Error(file_io::larger_than(max_bytes_));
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
            // Only one "\r" is removed, so "a\r\r\n" yields "a\r".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            break;
        }
        if (line.size() + (len_ - pos_) > file_io::kLineLimit)
            return Error(fmt::format("a line is longer than {}", file_io::size_text(file_io::kLineLimit)));
        line.append(start, len_ - pos_);
        pos_ = len_;
    }
    // any is set only once buffered bytes exist. A file ending in "\n" therefore yields no extra
    // empty line, and an empty file yields false at once.
    if (!any) return false;
    if (!utf8::is_valid(line)) return Error("stream did not contain valid UTF-8");
    return true;
}

Result<std::vector<std::string>> read_all_lines(const std::string& path) {
    LineReader reader;
    TRY(reader.open(path));
    std::vector<std::string> lines;
    std::string line;
    while (TRY(reader.next(line))) lines.push_back(std::move(line));
    return lines;
}

}  // namespace trellisan
