/*
 * Streams one page into a temporary file beside its target and renames that file over the target
 * only in finish(). Text goes into an 8 KiB buffer. drain() empties the buffer either straight to
 * the file or through zlib deflate, which has its own 32 KiB output window. Calls run open, then
 * any number of puts, then finish. The first error sticks in failed_/error_, and later writes are
 * dropped. discard() closes the descriptor and unlinks the temporary file; it runs on reopen, on
 * failure and in the destructor.
 */
#include "backend/html_page_writer.hpp"

#include "common/file_io.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

namespace trellisan {

// `started` guards deflateEnd, so a compressor whose init failed is never ended.
struct PageWriter::Gzip {
    z_stream zs{};
    std::array<unsigned char, 32768> out;
    bool started = false;
    ~Gzip() {
        if (started) deflateEnd(&zs);
    }
};

PageWriter::PageWriter() = default;

PageWriter::~PageWriter() { discard(); }

void PageWriter::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

Status PageWriter::open(const std::string& path, bool gzip) {
    // Throws away any page still open from an earlier use before state is reset.
    discard();
    path_ = gzip ? path + ".gz" : path;
    used_ = 0;
    failed_ = false;
    error_ = Error();
    fd_ = file_io::open_temp_beside(path_, temp_);
    if (fd_ < 0) {
        int err = errno;
        // Cleared so that discard() cannot unlink a name when no file was created.
        temp_.clear();
        return Error(fmt::format("Failed to create file {}", path_)).with_cause(file_io::os_error_cause(err));
    }
    gzip_.reset();
    if (gzip) {
        gzip_ = std::make_unique<Gzip>();
        // 15 window bits + 16: a gzip wrapper with a blank header (no name, mtime 0).
        if (deflateInit2(&gzip_->zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            // Removes the temporary file that was just created.
            discard();
            return Error(fmt::format("Failed to create file {}", path_)).with_cause("gzip compressor did not start");
        }
        gzip_->started = true;
        // The output window is set once here and reset after each full flush, so deflate output
        // persists across drains.
        gzip_->zs.next_out = gzip_->out.data();
        gzip_->zs.avail_out = static_cast<uInt>(gzip_->out.size());
    }
    return {};
}

void PageWriter::fail(Error error) {
    // A later failure never replaces the first error.
    if (failed_) return;
    failed_ = true;
    error_ = std::move(error);
}

Status PageWriter::status() const {
    if (failed_) return error_;
    return {};
}

void PageWriter::write_out(const char* data, size_t size) {
    // Loops over partial writes and retries on EINTR; any other error ends the loop.
    while (size > 0 && !failed_) {
        ssize_t w = ::write(fd_, data, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail(Error(fmt::format("Failed to write {}", path_)).with_cause(file_io::os_error_cause(errno)));
            return;
        }
        data += w;
        size -= static_cast<size_t>(w);
    }
}

void PageWriter::drain() {
    if (used_ == 0) return;
    size_t n = used_;
    // The buffer is emptied even after a failure, so puts keep working but their bytes are
    // dropped.
    used_ = 0;
    if (failed_ || fd_ < 0) return;
    if (!gzip_) {
        write_out(buffer_.data(), n);
        return;
    }
    auto& zs = gzip_->zs;
    zs.next_in = reinterpret_cast<Bytef*>(buffer_.data());
    zs.avail_in = static_cast<uInt>(n);
    // Deflate takes in the whole buffer. A full 32 KiB window is written and reset. Partly filled
    // output stays for the next drain or finish.
    while (zs.avail_in > 0 && !failed_) {
        if (deflate(&zs, Z_NO_FLUSH) == Z_STREAM_ERROR) {
            fail(Error(fmt::format("Failed to write {}", path_)).with_cause("gzip compression failed"));
            return;
        }
        if (zs.avail_out == 0) {
            write_out(reinterpret_cast<const char*>(gzip_->out.data()), gzip_->out.size());
            zs.next_out = gzip_->out.data();
            zs.avail_out = static_cast<uInt>(gzip_->out.size());
        }
    }
}

void PageWriter::put_slow(std::string_view text) {
    while (!text.empty()) {
        if (used_ == buffer_.size()) drain();
        // Example: with 100 bytes used, a 10000-byte text copies 8092 bytes, drains, then copies
        // the remaining 1908.
        size_t n = std::min(text.size(), buffer_.size() - used_);
        text.copy(buffer_.data() + used_, n);
        used_ += n;
        text.remove_prefix(n);
    }
}

void PageWriter::put_uint(uint64_t value) {
    // format_int formats into its own storage, with no allocation.
    fmt::format_int f(value);
    put(std::string_view(f.data(), f.size()));
}

void PageWriter::put_int(int64_t value) {
    fmt::format_int f(value);
    put(std::string_view(f.data(), f.size()));
}

Status PageWriter::finish() {
    // A failure while the page was being written is reported as it was.
    if (failed_) {
        discard();
        return error_;
    }
    // Covers finish() being called without a successful open(), or called again after it.
    if (fd_ < 0) return Error("Failed to flush output").with_cause("the page file is not open");
    // Sends the last buffered bytes before the gzip stream is closed.
    drain();
    if (gzip_ && !failed_) {
        auto& zs = gzip_->zs;
        zs.next_in = nullptr;
        zs.avail_in = 0;
        int rc;
        // Each Z_FINISH round writes whatever the window holds and resets it, until zlib reports
        // the stream end.
        do {
            rc = deflate(&zs, Z_FINISH);
            if (rc == Z_STREAM_ERROR) {
                fail(Error(fmt::format("Failed to write {}", path_)).with_cause("gzip compression failed"));
                break;
            }
            size_t produced = gzip_->out.size() - zs.avail_out;
            write_out(reinterpret_cast<const char*>(gzip_->out.data()), produced);
            zs.next_out = gzip_->out.data();
            zs.avail_out = static_cast<uInt>(gzip_->out.size());
        } while (rc != Z_STREAM_END && !failed_);
    }
    if (!failed_) {
        // close can report a write error that surfaced late, so its result is checked before the
        // rename.
        int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) fail(Error(fmt::format("Failed to write {}", path_)).with_cause(file_io::os_error_cause(errno)));
    }
    // The rename runs only on a fully written and closed file, which keeps an older page intact
    // until then.
    if (!failed_ && ::rename(temp_.c_str(), path_.c_str()) != 0)
        fail(Error(fmt::format("Failed to write {}", path_)).with_cause(file_io::os_error_cause(errno)));
    if (failed_) {
        discard();
        // discard() unlinks the temporary file; fd_ is already -1 if close ran.
        return error_.context("Failed to flush output");
    }
    // Cleared so the destructor's discard() does not unlink that name after the rename.
    temp_.clear();
    return {};
}

}  // namespace trellisan
