/*
 * Implements TreeSpool as an unlinked temporary file with an in-memory pending buffer in front of
 * it. append hands back an offset and length at the current logical end, and buffers small trees.
 * read flushes when a ref reaches bytes not yet on disk, then reads them with pread. flushed_
 * counts bytes already written, and size() adds the pending ones.
 */
#include "engine/tree_spool.hpp"

#include "common/file_io.hpp"
#include "common/utf8.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace trellisan::engine {

namespace {

// Trees are written in blocks of this size; a larger tree goes out on its own.
constexpr size_t kSpoolBuffer = size_t{1} << 20;

// Loops over short writes and retries on EINTR. Any other failure stores errno in `err` and
// returns false.
bool write_all(int fd, std::string_view data, int& err) {
    while (!data.empty()) {
        ssize_t w = ::write(fd, data.data(), data.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(w));
    }
    return true;
}

}  // namespace

// mkostemp replaces the trailing XXXXXX of `name` in place. An empty folder means the current
// directory.
Result<std::shared_ptr<TreeSpool>> TreeSpool::create(const std::string& folder) {
    std::string name = file_io::join_path(folder.empty() ? "." : folder, ".trellisan-trees.tmp-XXXXXX");
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return Error(fmt::format("Failed to create a temporary file for packet trees in {}", utf8::to_valid(folder)))
            .with_cause(file_io::os_error_cause(errno));
    }
    // The open descriptor keeps the data; without a name nothing can be left behind.
    ::unlink(name.c_str());
    return std::shared_ptr<TreeSpool>(new TreeSpool(fd, folder));
}

TreeSpool::~TreeSpool() {
    if (fd_ >= 0) ::close(fd_);
}

Error TreeSpool::write_error(int err) const {
    return Error(fmt::format("Failed to write packet trees to a temporary file in {}", utf8::to_valid(folder_)))
        .with_cause(file_io::os_error_cause(err));
}

// flushed_ advances only after a successful write. On failure the pending bytes stay buffered.
Status TreeSpool::flush() {
    int err = 0;
    if (!write_all(fd_, pending_, err)) return write_error(err);
    flushed_ += pending_.size();
    pending_.clear();
    return {};
}

// The offset is taken before anything is written. Flushing whenever the new text would overflow
// the buffer keeps the bytes on disk in offset order. For example, 900 KiB pending plus a 200 KiB
// tree flushes first and then buffers the new tree. A tree of at least the buffer size is written
// straight through, and the pending buffer is always empty when that happens.
Result<TreeRef> TreeSpool::append(std::string_view json) {
    TreeRef ref{size(), json.size()};
    if (pending_.size() + json.size() > kSpoolBuffer) TRY(flush());
    if (json.size() >= kSpoolBuffer) {
        int err = 0;
        if (!write_all(fd_, json, err)) return write_error(err);
        flushed_ += json.size();
    } else {
        if (pending_.capacity() < kSpoolBuffer) pending_.reserve(kSpoolBuffer);
        pending_ += json;
    }
    return ref;
}

// Refuses refs past the logical end and refs whose end overflows. Flushing first lets pread see
// buffered bytes. A zero-byte read ends the loop as "unexpected end of file".
Status TreeSpool::read(const TreeRef& ref, std::string& out) {
    if (ref.offset + ref.length > size() || ref.offset + ref.length < ref.offset)
        return Error(fmt::format("Packet tree at byte {} is not in the temporary file in {}", ref.offset,
                                 utf8::to_valid(folder_)));
    if (ref.offset + ref.length > flushed_) TRY(flush());
    out.resize(ref.length);
    uint64_t done = 0;
    while (done < ref.length) {
        ssize_t r = ::pread(fd_, out.data() + done, ref.length - done, static_cast<off_t>(ref.offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            Error e(fmt::format("Failed to read packet trees back from a temporary file in {}",
                                utf8::to_valid(folder_)));
            return r < 0 ? e.with_cause(file_io::os_error_cause(errno)) : e.with_cause("unexpected end of file");
        }
        done += static_cast<uint64_t>(r);
    }
    return {};
}

}  // namespace trellisan::engine
