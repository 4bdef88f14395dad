#pragma once
// Line-by-line reading of text files through an 8 KiB buffer; a line that is not valid
// UTF-8 is a read error, as for any text reader.

#include "common/result.hpp"

#include <string>

namespace trellisan {

class LineReader {
public:
    LineReader() = default;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    // The errno of a failed open, 0 on success.
    int open(const std::string& path);

    // The next line without its "\n" (and a "\r" before it); false at the end of the file.
    // The error carries the operating system's text, or "stream did not contain valid UTF-8".
    Result<bool> next(std::string& line);

private:
    int fd_ = -1;
    char buf_[8192];
    size_t pos_ = 0;
    size_t len_ = 0;
    bool eof_ = false;
};

}  // namespace trellisan
