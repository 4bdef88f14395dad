/*
 * Validates, repairs and decodes UTF-8 byte strings, and builds escaping, trimming and column
 * counting on top. valid_sequence_length is the single test for a well-formed sequence; it narrows
 * the second byte's range after E0, ED, F0 and F4, which rules out overlong forms, surrogates and
 * code points past U+10FFFF. is_valid, to_valid and decode all rely on it. invalid_prefix_length
 * decides how many bad bytes one U+FFFD covers. visible and visible_keeping_lines repair with
 * to_valid first, so visible_text never meets invalid bytes; trim and display_width rely on decode
 * stepping one byte over invalid input.
 */
#include "common/utf8.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

namespace trellisan::utf8 {

namespace {
// Length of the valid sequence at s[pos], or 0 when the bytes there are invalid.
size_t valid_sequence_length(std::string_view s, size_t pos) {
    auto b = [&](size_t i) -> unsigned { return static_cast<unsigned char>(s[i]); };
    unsigned c = b(pos);
    size_t n = s.size() - pos;
    if (c < 0x80) return 1;
    // A two-byte lead needs one continuation byte (10xxxxxx) inside the string, e.g. C3 A9 gives
    // 2.
    if (c >= 0xC2 && c <= 0xDF) return (n >= 2 && (b(pos + 1) & 0xC0) == 0x80) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3) return 0;
        unsigned c1 = b(pos + 1);
        // E0 followed by 80..9F would encode a code point below U+0800 that fits in two bytes, so
        // it is rejected.
        if (c == 0xE0 && c1 < 0xA0) return 0;
        // ED followed by A0..BF would encode a surrogate (U+D800..U+DFFF).
        if (c == 0xED && c1 > 0x9F) return 0;
        if ((c1 & 0xC0) != 0x80 || (b(pos + 2) & 0xC0) != 0x80) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4) return 0;
        unsigned c1 = b(pos + 1);
        // F0 below 90 would be overlong, and F4 above 8F would exceed U+10FFFF.
        if (c == 0xF0 && c1 < 0x90) return 0;
        if (c == 0xF4 && c1 > 0x8F) return 0;
        if ((c1 & 0xC0) != 0x80 || (b(pos + 2) & 0xC0) != 0x80 || (b(pos + 3) & 0xC0) != 0x80) return 0;
        return 4;
    }
    return 0;
}

// Length of the maximal prefix of an invalid sequence (at least 1), so that one
// U+FFFD replaces it, as the WHATWG/Unicode "maximal subpart" practice does.
size_t invalid_prefix_length(std::string_view s, size_t pos) {
    auto b = [&](size_t i) -> unsigned { return static_cast<unsigned char>(s[i]); };
    unsigned c = b(pos);
    size_t need = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) { need = 2; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
    else if (c >= 0xF0 && c <= 0xF4) { need = 3; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
    else return 1;
    size_t len = 1;
    // Stops at the end of the string, so a truncated sequence at the end counts as one prefix: a
    // trailing "E2 82" gives 2.
    for (size_t k = 0; k < need && pos + len < s.size(); ++k) {
        unsigned cc = b(pos + len);
        if (cc < lo || cc > hi) break;
        lo = 0x80; hi = 0xBF;
        ++len;
    }
    return len;
}
}  // namespace

bool is_valid(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // ASCII bytes skip the call to valid_sequence_length.
        if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
        size_t n = valid_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string to_valid(std::string_view s) {
    std::string out;
    // Only an estimate: each invalid prefix becomes three bytes, so one stray byte grows the
    // output.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t n = valid_sequence_length(s, i);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // The whole maximal prefix is skipped: "F0 9F 98" followed by "A" yields one U+FFFD,
            // then "A". A lone continuation byte is a prefix of length 1.
            i += invalid_prefix_length(s, i);
        }
    }
    return out;
}

namespace {

// `s` is valid UTF-8.
std::string visible_text(std::string_view s, bool keep_lines) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        char32_t cp = decode(s, i);
        // Covers C0 (below U+0020), DEL and C1 (U+0080..U+009F). C1 here are decoded two-byte code
        // points, never raw bytes, because the input has been repaired.
        const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        // Carriage return stays escaped even in keep_lines mode.
        if (!control || (keep_lines && (cp == '\n' || cp == '\t'))) {
            out.append(s.substr(start, i - start));
            continue;
        }
        switch (cp) {
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            // Every escaped code point is at most 0x9F, so two uppercase hex digits always
            // suffice, e.g. U+0085 gives \x85.
            default: out += fmt::format("\\x{:02X}", static_cast<unsigned>(cp));
        }
    }
    return out;
}

}  // namespace

// Invalid input therefore shows as U+FFFD, never as a \x escape.
std::string visible(std::string_view s) { return visible_text(to_valid(s), false); }
std::string visible_keeping_lines(std::string_view s) { return visible_text(to_valid(s), true); }

char32_t decode(std::string_view s, size_t& pos) {
    // Callers keep pos below s.size(), since valid_sequence_length reads s[pos] unconditionally.
    size_t n = valid_sequence_length(s, pos);
    auto b = [&](size_t i) -> char32_t { return static_cast<unsigned char>(s[i]); };
    char32_t cp;
    switch (n) {
        case 1: cp = b(pos); break;
        // The lead byte's length bits are masked off, and six bits are taken from each
        // continuation byte: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
        case 2: cp = ((b(pos) & 0x1F) << 6) | (b(pos + 1) & 0x3F); break;
        case 3: cp = ((b(pos) & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F); break;
        case 4:
            cp = ((b(pos) & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) | ((b(pos + 2) & 0x3F) << 6) |
                 (b(pos + 3) & 0x3F);
            break;
        default: pos += 1; return 0xFFFD;
    }
    pos += n;
    return cp;
}

// The thresholds pick the byte count, e.g. U+20AC encodes as E2 82 AC.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Only bytes A..Z change; every byte of a multi-byte sequence is 0x80 or above, so non-ASCII text
// passes through unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    // Strings of different byte lengths can never match; the comparison then runs byte by byte
    // without allocating.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim(std::string_view s) {
    size_t start = 0;
    while (start < s.size()) {
        size_t p = start;
        if (!is_white_space(decode(s, p))) break;
        start = p;
    }
    size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last code point.
        size_t b = end - 1;
        while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
        size_t p = b;
        // p != end rejects a back-step that does not land on a code point ending exactly at end.
        // For "a" followed by a stray 0x85, the step reaches "a", so the byte is not taken for
        // U+0085 and nothing is trimmed.
        if (!is_white_space(decode(s, p)) || p != end) break;
        end = b;
    }
    return s.substr(start, end - start);
}

size_t display_width(std::string_view s) {
    size_t width = 0, pos = 0;
    while (pos < s.size()) {
        auto c = static_cast<UChar32>(decode(s, pos));
        // Zero-width general categories add nothing: "e" followed by U+0301 counts 1.
        switch (u_charType(c)) {
            case U_NON_SPACING_MARK:
            case U_ENCLOSING_MARK:
            case U_FORMAT_CHAR:
            case U_CONTROL_CHAR: continue;
            default: break;
        }
        int east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
        // "a" followed by a CJK ideograph counts 1 + 2 = 3; invalid bytes decode to U+FFFD and
        // count one.
        width += east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH ? 2 : 1;
    }
    return width;
}

}  // namespace trellisan::utf8
