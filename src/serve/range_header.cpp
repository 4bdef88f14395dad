/*
 * Turns a Range header into one byte range clipped to the file, or a verdict: Ignore when
 * malformed, Unsatisfiable when outside the file, Multiple when several pieces name ranges. Every
 * piece is parsed before any is judged against the size.
 */
#include "serve/range_header.hpp"

#include "common/utf8.hpp"

#include <optional>
#include <vector>

namespace trellisan::serve {

namespace {

// At most 19 digits keeps the value below 10^19, so it cannot overflow 64 bits; signs and spaces
// are refused.
std::optional<uint64_t> parse_u64(std::string_view s) {
    if (s.empty() || s.size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

struct Piece {
    std::optional<uint64_t> first, last;
};

}  // namespace

RangeRequest parse_range(std::string_view header, uint64_t size) {
    std::string_view h = utf8::trim(header);
    if (h.size() < 6 || !utf8::iequals_ascii(h.substr(0, 6), "bytes=")) return {};
    h.remove_prefix(6);
    std::vector<Piece> pieces;
    size_t pos = 0;
    // "<=" lets the piece after the last comma be read; empty pieces, as in "bytes=0-1,", are
    // skipped.
    while (pos <= h.size()) {
        size_t comma = h.find(',', pos);
        if (comma == std::string_view::npos) comma = h.size();
        std::string_view piece = utf8::trim(h.substr(pos, comma - pos));
        pos = comma + 1;
        if (piece.empty()) continue;
        size_t dash = piece.find('-');
        if (dash == std::string_view::npos) return {};
        std::string_view a = utf8::trim(piece.substr(0, dash)), b = utf8::trim(piece.substr(dash + 1));
        Piece s;
        if (!a.empty()) {
            s.first = parse_u64(a);
            if (!s.first) return {};
        }
        if (!b.empty()) {
            s.last = parse_u64(b);
            if (!s.last) return {};
        }
        if (!s.first && !s.last) return {};
        pieces.push_back(s);
    }
    if (pieces.empty()) return {};
    if (pieces.size() > 1) return {RangeKind::Multiple, {}};
    const Piece& s = pieces.front();
    if (!s.first) {
        // Suffix: the last n bytes.
        uint64_t n = *s.last;
        if (n == 0 || size == 0) return {RangeKind::Unsatisfiable, {}};
        // Example: "bytes=-500" on a 300-byte file clips n to 300, giving {0, 300}.
        if (n > size) n = size;
        return {RangeKind::Single, {size - n, n}};
    }
    uint64_t first = *s.first;
    if (first >= size) return {RangeKind::Unsatisfiable, {}};
    uint64_t last = s.last ? *s.last : size - 1;
    if (last < first) return {RangeKind::Unsatisfiable, {}};
    // Example: "bytes=100-999" on 300 bytes clips last to 299, giving {100, 200}.
    if (last >= size) last = size - 1;
    return {RangeKind::Single, {first, last - first + 1}};
}

}  // namespace trellisan::serve
