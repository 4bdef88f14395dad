#pragma once
// Line-by-line reading of text files through an 8 KiB buffer; a line that is not valid
// UTF-8 is a read error, as for any text reader. Only regular files are read (opened
// without blocking), a line is at most file_io::kLineLimit bytes, and a whole file at
// most the limit given to open: memory stays bounded whatever the path names.

#include "common/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace trellisan {

class LineReader {
public:
    LineReader() = default;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    // A failed open's error is only the reason ("No such file or directory (os error 2)",
    // "it is a FIFO, not a regular file"), for the caller's own message.
    Status open(const std::string& path, size_t max_bytes = SIZE_MAX);

    // The next line without its "\n" (and a "\r" before it); false at the end of the file.
    // The error carries the operating system's text, "stream did not contain valid UTF-8",
    // or the limit that was passed.
    Result<bool> next(std::string& line);

private:
    int fd_ = -1;
    char buf_[8192];
    size_t pos_ = 0;
    size_t len_ = 0;
    bool eof_ = false;
    size_t max_bytes_ = SIZE_MAX;
    size_t total_ = 0;
};

// Every line of a text file, read as LineReader reads them (a flow to patch is held
// whole); the error is only the reason, for the caller's own message.
Result<std::vector<std::string>> read_all_lines(const std::string& path);

}  // namespace trellisan
