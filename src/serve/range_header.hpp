#pragma once
// The Range request header, as far as a single-part file server answers it.

#include <cstdint>
#include <string_view>

namespace trellisan::serve {

struct ByteRange {
    uint64_t first = 0;
    uint64_t length = 0;
};

enum class RangeKind {
    Ignore,         // not a byte-range set we can read: serve the whole file
    Single,         // one satisfiable range
    Unsatisfiable,  // one range that lies outside the file
    Multiple,       // more than one range: not served
};

struct RangeRequest {
    RangeKind kind = RangeKind::Ignore;
    ByteRange range;
};

// "bytes=a-b", "bytes=a-" or "bytes=-n" against a file of `size` bytes.
RangeRequest parse_range(std::string_view header, uint64_t size);

}  // namespace trellisan::serve
