#pragma once
// A page file written as a stream: an 8 KiB buffer, optionally gzip-compressed, into a
// hidden temporary file beside the target that is renamed over it only once the page is
// whole. Until then an older page at the path stays as it was.

#include "common/result.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace trellisan {

class PageWriter {
public:
    PageWriter();
    ~PageWriter();  // an unfinished page is thrown away
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    // Opens the temporary file for `path` (`path` + ".gz" with gzip). Fails with
    // "Failed to create file {}" over the system's reason.
    Status open(const std::string& path, bool gzip);

    // The first failure sticks: later writes do nothing and status() reports it.
    void put(std::string_view text) {
        if (text.size() <= buffer_.size() - used_) {
            text.copy(buffer_.data() + used_, text.size());
            used_ += text.size();
        } else {
            put_slow(text);
        }
    }
    void put(char c) {
        if (used_ == buffer_.size()) drain();
        buffer_[used_++] = c;
    }
    void put_uint(uint64_t value);
    void put_int(int64_t value);

    bool failed() const { return failed_; }
    Status status() const;

    // Flushes the buffer, completes a gzip stream and renames the file into place.
    // A failure here gives "Failed to flush output" over the reason; the temporary
    // file is removed and the old page stays.
    Status finish();

    // The file the page lands in (with ".gz" when compressed).
    const std::string& path() const { return path_; }

private:
    struct Gzip;
    void put_slow(std::string_view text);
    void drain();
    void write_out(const char* data, size_t size);
    void fail(Error error);
    void discard();

    std::array<char, 8192> buffer_;
    size_t used_ = 0;
    int fd_ = -1;
    std::string path_;
    std::string temp_;
    std::unique_ptr<Gzip> gzip_;
    bool failed_ = false;
    Error error_;
};

}  // namespace trellisan
