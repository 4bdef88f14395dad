/*
 * Reads written pages back in tests: slurp returns a file or a "<missing>" marker, and gunzip
 * inflates one gzip member.
 */
#pragma once
// Reading written pages back in backend tests: plain files and gzip members.

#include "common/file_io.hpp"

#include <zlib.h>

#include <string>

namespace trellisan::page_test {

inline std::string slurp(const std::string& path) {
    auto r = file_io::read_file(path);
    return r.ok() ? *r : std::string("<missing>");
}

inline std::string gunzip(const std::string& data) {
    z_stream zs{};
    // Window bits 15 + 16 make zlib expect a gzip header and trailer.
    inflateInit2(&zs, 15 + 16);
    // A single Z_FINISH pass into 1 MiB: larger output misses Z_STREAM_END and returns "<bad
    // gzip>".
    std::string out(1 << 20, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : std::string("<bad gzip>");
}

}  // namespace trellisan::page_test
