#pragma once
// Internals shared by the text box sources: parsed faces, shaping and Unicode helpers.

#include <hb.h>

#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/textbox.hpp"

namespace pdf::detail {

// FreeType's library object is shared; creating and destroying faces is serialised.
std::mutex& freetype_mutex();

// A face parsed once from its bytes with HarfBuzz, for coverage, measuring and shaping.
// The bytes are used in place: the built-in fonts straight from the binary, a font file
// from the buffer `owner` keeps alive. Immutable after loading, so it may be shared.
struct LoadedFace {
    std::span<const std::uint8_t> bytes;
    std::shared_ptr<const void> owner;  // null for bytes that live as long as the program
    hb_blob_t* blob = nullptr;
    hb_face_t* hb_face = nullptr;
    hb_font_t* hb_font = nullptr;
    unsigned upem = 1000;
    std::string family;  // empty when the face names none
    int weight = 400;
    bool italic = false;
    bool colour_bitmaps = false;  // CBDT or sbix glyphs, drawn as images
    std::bitset<128> ascii;

    static std::shared_ptr<LoadedFace> load(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner);
    LoadedFace() = default;
    LoadedFace(const LoadedFace&) = delete;
    LoadedFace& operator=(const LoadedFace&) = delete;
    ~LoadedFace();
    bool has_char(char32_t c) const {
        if (c < 128) return ascii[c];
        hb_codepoint_t g;
        return hb_font_get_nominal_glyph(hb_font, c, &g);
    }
};

// The whole content of a font file; on failure, nothing and the reason in `error`. Only a
// regular file of at most kFontFileLimit bytes is read, opened without blocking: a FIFO or
// a link to a device in a fonts folder fails at once instead of hanging or filling memory.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path, std::string* error);

// The drawing font for a character that no face of the box covers: a system font found
// through fontconfig (the one measuring uses), made a font of this document on first use.
// Null when no system font has the character.
const PdfFont* system_font(TextContext& ctx, char32_t c, bool bold, bool italic);

struct ShapedGlyph {
    std::uint32_t id;
    float x, y;  // offset from the run's pen origin, in points (y upwards as in fonts)
    std::uint32_t cluster;
};

// Shapes one run; returns its advance width in points.
float shape_run(hb_buffer_t* buf, const LoadedFace& face, std::string_view text, float size,
                hb_direction_t direction, std::vector<ShapedGlyph>* glyphs);

// ---- UTF-8 and Unicode ----

inline char32_t decode_utf8(std::string_view s, std::size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (n < 0 || i + static_cast<std::size_t>(n) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += n + 1;
    return cp;
}

void append_utf8(std::string& out, char32_t c);
// Length of the well-formed UTF-8 sequence at s[i] (no overlongs, surrogates or values past
// U+10FFFF), or 0 when the bytes there are malformed.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);
// Whether cairo takes the text as it is: well-formed, without noncharacters or NUL.
bool is_valid_utf8(std::string_view s);
// The text with every malformed byte sequence, noncharacter and NUL replaced by U+FFFD.
std::string repair_utf8(std::string_view s);
bool is_whitespace(char32_t c);
bool is_alphanumeric(char32_t c);
bool is_uppercase(char32_t c);
std::size_t char_count(std::string_view s);
// Byte offset of the n-th character (the size when n is past the end).
std::size_t byte_offset(std::string_view s, std::size_t n);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Splits at every '\n'.
std::vector<std::string_view> split_lines(std::string_view s);

// Extended grapheme cluster boundaries of a UTF-8 text, as byte offsets (0 and size included).
std::vector<std::size_t> grapheme_boundaries(std::string_view text);

// Emoji sequence clusters go to the fallback faces first.
bool is_emoji_sequence(std::string_view cluster);

// For a plain word holding an address (a domain name, a mail or SIP address, a path): the bytes
// up to and including its first break mark; 0 for any other token.
std::size_t address_first_piece(std::string_view text);

// True when a word holds an address: a ".", "/", "@" or ":" between letters or digits.
bool holds_address(std::string_view text);

// break_long_token, also telling how many bytes of the token the first piece took. With
// `keep_hyphens` the token is the rest of an address, whose "-" are no places to break.
std::vector<TextSpan> break_token(const TextSpan& token, TextContext& ctx, float font_size, float max_width,
                                  std::size_t* first_cut, bool keep_hyphens = false);

// Sum of a table's fitted column widths (0 without a table).
float table_width(const TextBoxSpec& spec, std::span<const TextSpan> spans, TextContext& ctx);

// A list item's marker as drawn: a bullet or its number and a full stop; empty for none.
std::string marker_text(const ListMarker& marker);
// Where a list item's text starts after its marker: past a bullet, or past its number and a
// space but never before 1.5 font sizes, where the text of items 1 to 9 has always started.
float marker_indent(TextContext& ctx, const ListMarker& marker, float size);

// Left and right text edges of a box (inset plus padding).
inline float left_edge(const TextBoxSpec& s) { return (s.inset_left ? *s.inset_left : automatic_inset(s)) + s.padding; }
inline float right_edge(const TextBoxSpec& s) {
    return (s.inset_right ? *s.inset_right : automatic_inset(s)) + s.padding;
}

}  // namespace pdf::detail
