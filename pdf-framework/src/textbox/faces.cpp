// Faces parsed from bytes, shaping, and the Unicode helpers of the text boxes.
#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ot.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "detail.hpp"
#include "glyph_images.hpp"

namespace pdf {
namespace detail {

// Serializes every FreeType call in this code: face creation here, face_has_char and the FtFace
// destructor all lock it around calls on the shared library object.
std::mutex& freetype_mutex() {
    static std::mutex m;
    return m;
}

// The library is created on first use and kept for the process; if FT_Init_FreeType fails it stays
// null for good, so every caller checks for null before use.
static FT_Library freetype_library() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) l = nullptr;
        return l;
    }();
    return lib;
}

// A first call with no buffer returns the length without the terminator. The second call is then
// given room for it, and cap comes back as the count actually written. An entry that is missing
// yields an empty string.
static std::string name_entry(hb_face_t* face, hb_ot_name_id_t id) {
    unsigned len = hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, nullptr, nullptr);
    if (len == 0) return {};
    std::string s(len + 1, '\0');
    unsigned cap = len + 1;
    hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, &cap, s.data());
    s.resize(cap);
    return s;
}

std::shared_ptr<LoadedFace> LoadedFace::load(std::span<const std::uint8_t> bytes,
                                             std::shared_ptr<const void> owner) {
    // Anything under 12 bytes is refused before parsing. The upper bound keeps the size within a
    // signed 32-bit length for the unsigned and FT_Long casts made later.
    if (bytes.size() < 12 || bytes.size() > 0x7fffffffu) return nullptr;
    // Every early return below drops f, and its destructor releases whatever HarfBuzz objects had
    // been created so far.
    auto f = std::make_shared<LoadedFace>();
    f->bytes = bytes;
    f->owner = std::move(owner);
    // Read-only mode: HarfBuzz reads the tables where they lie.
    f->blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                             HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    // A face count of zero means HarfBuzz did not recognise the bytes as a font or collection;
    // only face 0 is ever used.
    if (hb_face_count(f->blob) == 0) return nullptr;
    f->hb_face = hb_face_create(f->blob, 0);
    f->upem = hb_face_get_upem(f->hb_face);
    if (f->upem == 0 || hb_face_get_glyph_count(f->hb_face) == 0) return nullptr;
    f->hb_font = hb_font_create(f->hb_face);
    // With the scale equal to units per em, shaping returns positions in font units, and shape_run
    // scales them by size / upem.
    hb_font_set_scale(f->hb_font, static_cast<int>(f->upem), static_cast<int>(f->upem));
    hb_ot_font_set_funcs(f->hb_font);
    // The typographic family is preferred, and the plain family entry is read only when it is
    // absent.
    f->family = name_entry(f->hb_face, HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY);
    if (f->family.empty()) f->family = name_entry(f->hb_face, HB_OT_NAME_ID_FONT_FAMILY);
    f->weight = static_cast<int>(hb_style_get_value(f->hb_font, HB_STYLE_TAG_WEIGHT));
    f->italic = hb_style_get_value(f->hb_font, HB_STYLE_TAG_ITALIC) > 0.5f;
    f->colour_bitmaps = hb_ot_color_has_png(f->hb_face);
    // Caches, for each ASCII code point, whether the face has a nominal glyph; measure_run uses
    // this to shape pure-ASCII text with one face and skip per-cluster face choice.
    for (char32_t c = 0; c < 128; ++c) {
        hb_codepoint_t g;
        f->ascii[c] = hb_font_get_nominal_glyph(f->hb_font, c, &g);
    }
    // Once immutable, the font can be read from several documents and threads at the same time.
    hb_font_make_immutable(f->hb_font);
    return f;
}

// Released in the reverse order of creation; each pointer may be null when load gave up part way.
LoadedFace::~LoadedFace() {
    if (hb_font) hb_font_destroy(hb_font);
    if (hb_face) hb_face_destroy(hb_face);
    if (blob) hb_blob_destroy(blob);
}

// A FreeType face over a parsed face's bytes; the cairo face that draws with it keeps it
// (and so the bytes) alive as long as cairo needs them.
struct FtFace {
    // Null when FreeType could not open the bytes. The destructor then has nothing to release.
    FT_Face face = nullptr;
    // Holds the parsed face, and through it the bytes, because FreeType reads a memory face in
    // place for as long as the face exists.
    std::shared_ptr<const LoadedFace> source;
    ~FtFace() {
        if (!face) return;
        std::lock_guard lock(freetype_mutex());
        FT_Done_Face(face);
    }
};

// Returns the whole file, or nullopt with a readable reason stored in *error when error is not
// null.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path, std::string* error) {
    auto fail = [&](std::string reason) -> std::optional<std::vector<std::uint8_t>> {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    auto os_fail = [&](int err) { return fail(fmt::format("{} (os error {})", std::strerror(err), err)); };
    auto kind_fail = [&](mode_t mode) {
        // A directory is reported as the OS error EISDIR. The other non-regular kinds get a
        // sentence naming the kind.
        if (S_ISDIR(mode)) return os_fail(EISDIR);
        const char* kind = S_ISFIFO(mode) ? "a FIFO" : S_ISCHR(mode) ? "a character device"
                           : S_ISBLK(mode) ? "a block device" : S_ISSOCK(mode) ? "a socket" : nullptr;
        return fail(kind ? fmt::format("it is {}, not a regular file", kind) : "not a regular file");
    };
    auto too_large = [&] { return fail(fmt::format("the file is larger than {} MiB", kFontFileLimit >> 20)); };
    struct stat st {};
    // Looked at before opening: opening a device can have effects of its own.
    if (::stat(path.c_str(), &st) != 0) return os_fail(errno);
    if (!S_ISREG(st.st_mode)) return kind_fail(st.st_mode);
    // O_NONBLOCK keeps the open from hanging if the path turned into a FIFO after the stat, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return os_fail(errno);
    std::vector<std::uint8_t> bytes;
    // Every return after a successful open goes through this lambda, so the descriptor is closed
    // on each path.
    auto closing = [fd](std::optional<std::vector<std::uint8_t>> r) {
        ::close(fd);
        return r;
    };
    // The open file decides: the entry may have been swapped since the first look.
    if (::fstat(fd, &st) != 0) return closing(os_fail(errno));
    if (!S_ISREG(st.st_mode)) return closing(kind_fail(st.st_mode));
    // The size was only checked against the limit; the reserve below relies on it being at most
    // kFontFileLimit.
    if (static_cast<std::uint64_t>(st.st_size) > kFontFileLimit) return closing(too_large());
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[65536];
    // One byte past the limit tells a file that grew while being read.
    while (bytes.size() <= kFontFileLimit) {
        // Each read asks for no more than one byte past the limit. A file of exactly
        // kFontFileLimit bytes reads fully, and the next read returns 0. A file one byte larger
        // reaches limit + 1 and ends the loop, which leads to the too_large result.
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, kFontFileLimit + 1 - bytes.size()));
        if (n == 0) break;
        if (n < 0) {
            // A read interrupted by a signal is retried rather than treated as an error.
            if (errno == EINTR) continue;
            return closing(os_fail(errno));
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    if (bytes.size() > kFontFileLimit) return closing(too_large());
    return closing(std::move(bytes));
}

// Shapes text with one face and returns its total advance in the units of size. When glyphs is not
// null, it is refilled with each glyph's id, pen-relative x and y offsets, and the byte offset of
// its cluster in text.
float shape_run(hb_buffer_t* buf, const LoadedFace& face, std::string_view text, float size,
                hb_direction_t direction, std::vector<ShapedGlyph>* glyphs) {
    hb_buffer_clear_contents(buf);
    // The whole string is both the item and its context, so clusters are byte offsets into text.
    hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    // Script, language and direction are guessed from the text first. A caller's direction other
    // than HB_DIRECTION_INVALID then overrides the guessed one.
    hb_buffer_guess_segment_properties(buf);
    if (direction != HB_DIRECTION_INVALID) hb_buffer_set_direction(buf, direction);
    hb_shape(face.hb_font, buf, nullptr, 0);
    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    // Worked example: with upem 2048 and size 12, an advance of 1130 units becomes 1130 * 12 /
    // 2048 ≈ 6.62.
    const float scale = size / static_cast<float>(face.upem);
    // The pen adds up integer font units and is scaled only when read, so rounding does not build
    // up along long runs.
    std::int64_t pen = 0;
    if (glyphs) glyphs->clear();
    for (unsigned i = 0; i < n; ++i) {
        if (glyphs)
            glyphs->push_back({info[i].codepoint, static_cast<float>(pen + pos[i].x_offset) * scale,
                               static_cast<float>(pos[i].y_offset) * scale, info[i].cluster});
        pen += pos[i].x_advance;
    }
    return static_cast<float>(pen) * scale;
}

// Encodes one code point as 1 to 4 UTF-8 bytes. For example, U+00E9 gives 0xC0 | (0xE9 >> 6) =
// 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Returns the length of the well-formed sequence that starts at s[i], or 0. The caller must ensure
// i < s.size().
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) return 1;
    std::size_t n;
    // The narrowed second-byte ranges reject overlong forms (E0 below A0, F0 below 90), surrogates
    // (ED above 9F) and code points past U+10FFFF (F4 above 8F). Lead bytes C0, C1 and F5 to FF
    // fall to the else branch.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string counts as malformed, so reads never go past
    // s.size().
    if (i + n > s.size()) return 0;
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    return n;
}

namespace {
// Length of the sequence at s[i] when cairo accepts it as text, or 0. Besides malformed
// bytes, cairo refuses noncharacters, and a NUL ends its reading of a cluster early, so
// that clusters no longer add up to the text.
std::size_t drawable_sequence_length(std::string_view s, std::size_t i) {
    const std::size_t n = utf8_sequence_length(s, i);
    if (n == 0 || s[i] == '\0') return 0;
    // Noncharacters all lie at or above U+FDD0, so one- and two-byte sequences never need decoding
    // here.
    if (n < 3) return n;
    std::size_t k = i;
    const char32_t c = decode_utf8(s, k);
    // Covers U+FDD0 to U+FDEF, and every code point whose low 16 bits are FFFE or FFFF, such as
    // U+FFFE or U+1FFFF.
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return 0;
    return n;
}
}  // namespace

// True only when every sequence is one cairo accepts; an empty string is valid.
bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = drawable_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Each rejected sequence becomes one U+FFFD. A well-formed but refused sequence, such as a
// noncharacter or NUL, is skipped whole. A malformed one is skipped one byte at a time, so the
// next byte is read again as a possible lead: "a\xC3" becomes "a" then U+FFFD.
std::string repair_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = drawable_sequence_length(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            const std::size_t whole = utf8_sequence_length(s, i);
            i += whole ? whole : 1;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool is_whitespace(char32_t c) {
    // In ASCII this means space and tab through carriage return (0x09 to 0x0D); other code points
    // use ICU's White_Space property.
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_alphanumeric(char32_t c) {
    // OR-ing 0x20 folds 'A'..'Z' onto 'a'..'z', so one range test covers both cases.
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (u_isUAlphabetic(static_cast<UChar32>(c))) return true;
    auto t = u_charType(static_cast<UChar32>(c));
    // Beyond alphabetic characters, decimal digits, letter numbers and other numbers all count as
    // alphanumeric.
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_uppercase(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    return u_isUUppercase(static_cast<UChar32>(c));
}

// Counts bytes that are not continuation bytes (10xxxxxx), which for valid UTF-8 is the number of
// code points.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Advances n code points and returns the byte offset reached. An n past the end gives s.size().
std::size_t byte_offset(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    while (n > 0 && i < s.size()) {
        decode_utf8(s, i);
        --n;
    }
    return i;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = i;
        // Decodes into j so that i moves only past whitespace and stays at the start of the first
        // other character.
        if (!is_whitespace(decode_utf8(s, j))) break;
        i = j;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    // Walk forward, remembering where the last non-whitespace character ends.
    std::size_t end = 0, i = 0;
    while (i < s.size()) {
        char32_t c = decode_utf8(s, i);
        // Since decode_utf8 has already moved i past c, end is the byte just after the last
        // non-whitespace character. All-whitespace input keeps end at 0 and yields an empty view.
        if (!is_whitespace(c)) end = i;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Splits on '\n' only, so a '\r' stays at the end of its line. "a\nb\n" gives "a", "b", "", and an
// empty input gives one empty line.
std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t p = s.find('\n', start);
        if (p == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, p - start));
        start = p + 1;
    }
}

namespace {
// One character break iterator per thread.
struct GraphemeIterator {
    // Null when ICU could not open the iterator; grapheme_boundaries then falls back to one
    // cluster per code point.
    UBreakIterator* it = nullptr;
    GraphemeIterator() {
        UErrorCode err = U_ZERO_ERROR;
        it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &err);
        if (U_FAILURE(err)) it = nullptr;
    }
    ~GraphemeIterator() {
        if (it) ubrk_close(it);
    }
};
}  // namespace

// Returns ascending byte offsets that begin with 0 and end with text.size(); cluster k spans
// [out[k], out[k+1]).
std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
    std::vector<std::size_t> out;
    out.push_back(0);
    if (text.empty()) return out;
    bool ascii = true;
    for (unsigned char c : text)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        for (std::size_t i = 1; i < text.size(); ++i)
            if (!(text[i - 1] == '\r' && text[i] == '\n')) out.push_back(i);
        out.push_back(text.size());
        return out;
    }
    // A break iterator cannot be shared between threads, so each thread keeps its own and reuses
    // it on later calls.
    thread_local GraphemeIterator gi;
    UErrorCode err = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &err);
    if (!gi.it || U_FAILURE(err)) {
        // Without ICU every character is its own cluster.
        for (std::size_t i = 0; i < text.size();) {
            decode_utf8(text, i);
            out.push_back(i);
        }
        utext_close(&ut);
        return out;
    }
    ubrk_setUText(gi.it, &ut, &err);
    // Over a UTF-8 UText the boundaries ICU returns are byte offsets into text.
    for (int32_t p = ubrk_next(gi.it); p != UBRK_DONE; p = ubrk_next(gi.it)) out.push_back(static_cast<std::size_t>(p));
    // Detaches the iterator before ut is closed, so the thread-local iterator never keeps a
    // pointer to this call's text.
    ubrk_setText(gi.it, nullptr, 0, &err);
    utext_close(&ut);
    if (out.back() != text.size()) out.push_back(text.size());
    return out;
}

// True for a cluster of more than one code point that contains a ZWJ, the keycap mark U+20E3,
// VS16, a regional indicator or a skin-tone modifier. "1" + U+FE0F + U+20E3 qualifies, while a
// lone regional indicator does not.
bool is_emoji_sequence(std::string_view cluster) {
    std::size_t i = 0, n = 0;
    bool marker = false;
    while (i < cluster.size()) {
        char32_t c = decode_utf8(cluster, i);
        ++n;
        if (c == 0x200D || c == 0x20E3 || c == 0xFE0F || (c >= 0x1F1E6 && c <= 0x1F1FF) ||
            (c >= 0x1F3FB && c <= 0x1F3FF))
            marker = true;
    }
    return n > 1 && marker;
}

}  // namespace detail

// ---- FaceData and PdfFont ----

FaceData FaceData::from_bytes(std::span<const std::uint8_t> bytes) {
    // The copy is owned by the FaceData, so the caller's buffer may go away once this returns;
    // face_ stays null if the bytes do not parse.
    auto copy = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    FaceData d;
    d.bytes_ = {copy->data(), copy->size()};
    d.face_ = detail::LoadedFace::load(d.bytes_, copy);
    d.owner_ = std::move(copy);
    return d;
}

// A null face gives an empty FaceData; otherwise the bytes view is the face's own, which the face
// keeps alive.
FaceData FaceData::from_face(std::shared_ptr<detail::LoadedFace> face) {
    FaceData d;
    if (!face) return d;
    d.bytes_ = face->bytes;
    d.face_ = std::move(face);
    return d;
}

// Only the address of this key matters: it names the cairo user-data slot that holds the FreeType
// face.
static cairo_user_data_key_t kFaceKey;

std::shared_ptr<const PdfFont> PdfFont::from_bytes(std::span<const std::uint8_t> bytes) {
    auto copy = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    std::span<const std::uint8_t> view(copy->data(), copy->size());
    auto font = from_face(detail::LoadedFace::load(view, std::move(copy)));
    // A font that parses but cannot be opened for drawing is refused here rather than at draw
    // time.
    if (font && !font->ready()) return nullptr;
    return font;
}

std::shared_ptr<const PdfFont> PdfFont::from_face(std::shared_ptr<detail::LoadedFace> face) {
    if (!face) return nullptr;
    std::shared_ptr<PdfFont> font(new PdfFont());
    font->face_ = std::move(face);
    font->images_ = std::make_unique<detail::GlyphImageCache>();
    // The colour flag comes from the parsed face, so has_colour_bitmaps never needs to open
    // FreeType or cairo.
    font->images_->colour = font->face_->colour_bitmaps;
    return font;
}

void PdfFont::open() const {
    // Runs once per font, even on failure: a face FreeType rejects leaves ft_ and cairo_face_ null
    // for good, and later calls return null without retrying.
    std::call_once(opened_, [this] {
        auto ft = std::make_shared<detail::FtFace>();
        ft->source = face_;
        {
            std::lock_guard lock(detail::freetype_mutex());
            FT_Library lib = detail::freetype_library();
            if (!lib || FT_New_Memory_Face(lib, face_->bytes.data(), static_cast<FT_Long>(face_->bytes.size()), 0,
                                           &ft->face) != 0) {
                ft->face = nullptr;
                return;
            }
        }
        cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(ft->face, 0);
        // cairo may keep the font face past our reference; it owns a share of the FreeType face.
        auto* keep = new std::shared_ptr<detail::FtFace>(ft);
        // The heap shared_ptr is deleted by cairo's destroy callback when the cairo face is
        // finally released, so the FreeType face outlives every cairo reference to it.
        if (cairo_font_face_set_user_data(cf, &kFaceKey, keep, [](void* p) {
                delete static_cast<std::shared_ptr<detail::FtFace>*>(p);
            }) != CAIRO_STATUS_SUCCESS) {
            // When the slot cannot be set, both are released here; ft then drops its last
            // reference and FT_Done_Face runs.
            delete keep;
            cairo_font_face_destroy(cf);
            return;
        }
        ft_ = std::move(ft);
        cairo_face_ = cf;
    });
}

// May return null when the face could not be opened.
cairo_font_face_t* PdfFont::cairo_face() const {
    open();
    return cairo_face_;
}

FT_Face PdfFont::ft_face() const {
    open();
    return ft_ ? ft_->face : nullptr;
}

// Releases only this font's reference; cairo can keep the face, and through the user data the
// FreeType face, alive after this.
PdfFont::~PdfFont() {
    if (cairo_face_) cairo_font_face_destroy(cairo_face_);
}

bool PdfFont::has_colour_bitmaps() const { return images_->colour; }

// Opens a temporary FreeType face over the bytes and reports whether any Unicode charmap of a
// known format maps ch to a glyph other than 0. Empty bytes or an unreadable face give false.
bool face_has_char(std::span<const std::uint8_t> face_bytes, char32_t ch) {
    std::lock_guard lock(detail::freetype_mutex());
    FT_Library lib = detail::freetype_library();
    FT_Face face = nullptr;
    if (!lib || face_bytes.empty() ||
        FT_New_Memory_Face(lib, face_bytes.data(), static_cast<FT_Long>(face_bytes.size()), 0, &face) != 0)
        return false;
    bool found = false;
    for (int i = 0; i < face->num_charmaps && !found; ++i) {
        FT_CharMap cm = face->charmaps[i];
        long format = FT_Get_CMap_Format(cm);
        // Unicode platform 0 is always usable. Windows platform 3 is used with its BMP encoding 1,
        // or with full-repertoire encoding 10 in formats 12 and 13.
        bool usable = cm->platform_id == 0 ||
                      (cm->platform_id == 3 &&
                       (cm->encoding_id == 1 || ((format == 12 || format == 13) && cm->encoding_id == 10)));
        bool known = format == 0 || format == 2 || format == 4 || format == 6 || format == 10 || format == 12 ||
                     format == 13;
        if (!usable || !known) continue;
        if (FT_Set_Charmap(face, cm) != 0) continue;
        found = FT_Get_Char_Index(face, ch) != 0;
    }
    FT_Done_Face(face);
    return found;
}

}  // namespace pdf
