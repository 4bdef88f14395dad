// The fonts of a text box, its measuring context, and system font fallback.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "detail.hpp"

namespace pdf {

// Reports misuse of the text box API and ends the process.
[[noreturn]] static void programming_error(const char* what) {
    std::fprintf(stderr, "text box: %s\n", what);
    std::abort();
}

namespace detail {

// System fonts for characters the document's faces do not cover. Built once per process;
// answers are cached per character and style.
class SystemFallback {
public:
    static SystemFallback& instance() {
        static SystemFallback s;
        return s;
    }

    std::shared_ptr<LoadedFace> face_for(char32_t c, bool bold, bool italic) {
        std::lock_guard lock(mutex_);
        if (!config_) return nullptr;
        // Packs the code point above two style bits: 'A' in bold, not italic, gives (0x41 << 2) |
        // 2 = 0x106.
        std::uint64_t key = (static_cast<std::uint64_t>(c) << 2) | (bold ? 2u : 0u) | (italic ? 1u : 0u);
        auto it = by_char_.find(key);
        if (it != by_char_.end()) return it->second;
        auto face = lookup(c, bold, italic);
        // Misses are cached as null too, so a character no system font has is looked up in
        // fontconfig only once per style.
        by_char_.emplace(key, face);
        return face;
    }

private:
    SystemFallback() {
        config_ = FcInitLoadConfigAndFonts();
        if (config_) {
            FcFontSet* set = FcConfigGetFonts(config_, FcSetSystem);
            // A configuration with no system fonts is dropped, and face_for then returns null for
            // every character.
            if (!set || set->nfont == 0) {
                FcConfigDestroy(config_);
                config_ = nullptr;
            }
        }
    }
    ~SystemFallback() {
        if (config_) FcConfigDestroy(config_);
    }

    std::shared_ptr<LoadedFace> lookup(char32_t c, bool bold, bool italic) {
        FcPattern* pat = FcPatternCreate();
        FcCharSet* cs = FcCharSetCreate();
        FcCharSetAddChar(cs, c);
        FcPatternAddCharSet(pat, FC_CHARSET, cs);
        FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcConfigSubstitute(config_, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult res;
        // FcFontSort returns candidates best-first for the requested character, weight and slant;
        // each is checked below until one really has the character.
        FcFontSet* sorted = FcFontSort(config_, pat, FcTrue, nullptr, &res);
        std::shared_ptr<LoadedFace> found;
        for (int i = 0; sorted && i < sorted->nfont && !found; ++i) {
            FcCharSet* fcs = nullptr;
            if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &fcs) != FcResultMatch ||
                !FcCharSetHasChar(fcs, c))
                continue;
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
            FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index);
            // Only the first face of a file is used, since LoadedFace::load always parses face 0;
            // collection entries with another index are skipped.
            if (index != 0) continue;
            found = load_file(reinterpret_cast<const char*>(file));
            // The parsed face must confirm the character too, in case fontconfig's charset claims
            // more than the face maps.
            if (found && !found->has_char(c)) found = nullptr;
        }
        if (sorted) FcFontSetDestroy(sorted);
        FcCharSetDestroy(cs);
        FcPatternDestroy(pat);
        return found;
    }

    // Results are cached by path, failures included. A file shared by many characters is read and
    // parsed once, and an unreadable one is not retried.
    std::shared_ptr<LoadedFace> load_file(const std::string& path) {
        auto it = by_file_.find(path);
        if (it != by_file_.end()) return it->second;
        std::shared_ptr<LoadedFace> face;
        if (auto bytes = read_whole_file(path, nullptr)) {
            auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
            face = LoadedFace::load({owned->data(), owned->size()}, owned);
        }
        by_file_.emplace(path, face);
        return face;
    }

    // Guards both caches; face_for holds it across lookup and load_file, which touch them without
    // locking.
    std::mutex mutex_;
    FcConfig* config_ = nullptr;
    // Entries are never removed, so raw pointers to these faces stay valid for the rest of the
    // process.
    std::unordered_map<std::uint64_t, std::shared_ptr<LoadedFace>> by_char_;
    std::map<std::string, std::shared_ptr<LoadedFace>> by_file_;
};

// The faces registered from the box's bytes, and per style the faces text is measured
// with: the face a span of that style is drawn with, then the fallback faces in the
// box's order, then system fonts. Drawing picks faces by the same rule, so every run is
// measured with the face that draws it.
struct FontCollection {
    // Owns every registered face so that the raw pointers in primary and fallbacks stay valid
    // while the collection exists.
    std::vector<std::shared_ptr<LoadedFace>> faces;
    const LoadedFace* primary[2][4] = {};  // [monospace][bold * 2 + italic]
    std::vector<const LoadedFace*> fallbacks;
    // Drawing fonts of this document for the system faces its text needed.
    std::unordered_map<const LoadedFace*, FontRef> system_fonts;
    // One shaping buffer, reused by every measurement made through this collection.
    hb_buffer_t* buf = hb_buffer_create();
    ~FontCollection() { hb_buffer_destroy(buf); }

    // Registers a face; returns the family it yields (empty for none).
    std::string add(const FaceData& d) {
        // A face that failed to parse is not registered.
        if (!d.face()) return {};
        faces.push_back(d.face());
        return d.face()->family;
    }

};

}  // namespace detail

// ---- TextBox ----

TextBox::TextBox() = default;
TextBox::TextBox(TextBox&&) noexcept = default;
TextBox& TextBox::operator=(TextBox&&) noexcept = default;
TextBox::~TextBox() = default;
TextContext::TextContext() = default;
TextContext::~TextContext() = default;

// Every font change drops the cached context so the next lease rebuilds it; changing fonts while a
// lease is held aborts.
static void discard_context(TextBox& box) {
    if (box.context_in_use) programming_error("font changed while the font context is in use");
    box.context.reset();
}

TextBox new_text_box(FaceData regular_data, FontRef regular_font, FaceData bold_data, FontRef bold_font,
                     FaceData italic_data, FontRef italic_font, FaceData bold_italic_data,
                     FontRef bold_italic_font) {
    TextBox b;
    b.regular_data = std::move(regular_data);
    b.bold_data = std::move(bold_data);
    b.italic_data = std::move(italic_data);
    b.bold_italic_data = std::move(bold_italic_data);
    b.regular_font = std::move(regular_font);
    b.bold_font = std::move(bold_font);
    b.italic_font = std::move(italic_font);
    b.bold_italic_font = std::move(bold_italic_font);
    return b;
}

// Fallback faces are tried in the order they were pushed.
TextBox push_fallback_font(TextBox box, FontRef font, FaceData data) {
    discard_context(box);
    box.fallback_faces.push_back({std::move(data), std::move(font)});
    return box;
}

TextBox set_mono_regular_font(TextBox box, FontRef font, FaceData data) {
    discard_context(box);
    box.mono_regular_font = std::move(font);
    box.mono_regular_data = std::move(data);
    return box;
}
TextBox set_mono_bold_font(TextBox box, FontRef font, FaceData data) {
    discard_context(box);
    box.mono_bold_font = std::move(font);
    box.mono_bold_data = std::move(data);
    return box;
}
TextBox set_mono_italic_font(TextBox box, FontRef font, FaceData data) {
    discard_context(box);
    box.mono_italic_font = std::move(font);
    box.mono_italic_data = std::move(data);
    return box;
}
TextBox set_mono_bold_italic_font(TextBox box, FontRef font, FaceData data) {
    discard_context(box);
    box.mono_bold_italic_font = std::move(font);
    box.mono_bold_italic_data = std::move(data);
    return box;
}

// Registers every face of the box, records the body, monospace and fallback family names, and
// fills the per-style face table that measuring and drawing both use.
static std::unique_ptr<TextContext> build_context(const TextBox& box) {
    auto ctx = std::make_unique<TextContext>();
    ctx->collection = std::make_unique<detail::FontCollection>();
    auto& col = *ctx->collection;
    std::string body = col.add(box.regular_data);
    // The body family is "Roboto" when the regular face is missing or has no family name.
    ctx->body_family = body.empty() ? "Roboto" : body;
    col.add(box.bold_data);
    col.add(box.italic_data);
    col.add(box.bold_italic_data);
    if (box.mono_regular_data) {
        std::string mono = col.add(*box.mono_regular_data);
        if (!mono.empty()) ctx->mono_family = mono;
    }
    for (const auto* d : {&box.mono_bold_data, &box.mono_italic_data, &box.mono_bold_italic_data})
        if (*d) col.add(**d);
    // The body family always comes first, and later families are added only once each.
    ctx->fallback_families.push_back(ctx->body_family);
    for (const auto& f : box.fallback_faces) {
        std::string fam = col.add(f.data);
        if (fam.empty()) continue;
        bool seen = false;
        for (const auto& e : ctx->fallback_families) seen = seen || e == fam;
        if (!seen) ctx->fallback_families.push_back(fam);
    }
    // The faces spans are drawn with, style by style.
    auto face_of = [](const FaceData& d) { return d.face().get(); };
    // Ordered by bold * 2 + italic: regular, italic, bold, bold italic.
    const detail::LoadedFace* by_style[4] = {face_of(box.regular_data), face_of(box.italic_data), face_of(box.bold_data),
                                 face_of(box.bold_italic_data)};
    const std::optional<FaceData>* mono[4] = {&box.mono_regular_data, &box.mono_italic_data, &box.mono_bold_data,
                                              &box.mono_bold_italic_data};
    const FontRef* mono_fonts[4] = {&box.mono_regular_font, &box.mono_italic_font, &box.mono_bold_font,
                                    &box.mono_bold_italic_font};
    for (int style = 0; style < 4; ++style) {
        col.primary[0][style] = by_style[style];
        // A monospace style without its own face falls back to the monospace regular face,
        // and without that to the body regular face.
        int m = (*mono_fonts[style] && *mono[style]) ? style : 0;
        // A monospace face counts only when both its font and its data are set. For example, bold
        // (style 2) without a monospace bold face uses the monospace regular face.
        if (*mono_fonts[m] && *mono[m])
            col.primary[1][style] = face_of(**mono[m]);
        else
            col.primary[1][style] = by_style[0];
    }
    for (const auto& f : box.fallback_faces)
        if (f.data.face()) col.fallbacks.push_back(f.data.face().get());
    ctx->word_widths.reserve(448);
    return ctx;
}

// Only one lease may exist per box at a time. The context is built on the first lease and reused
// by later ones until a font changes.
ContextLease::ContextLease(TextBox& box) : box_(box) {
    if (box.context_in_use) programming_error("font context is already in use");
    if (!box.context) box.context = build_context(box);
    box.context_in_use = true;
}

ContextLease::~ContextLease() { box_.context_in_use = false; }

// ---- Measuring ----

namespace detail {

// The face a grapheme cluster is measured and drawn with: emoji sequences go to the
// fallback faces first; other clusters to the style's face when it has their first
// character, else to the first fallback face that has it, else to a system font; the
// style's face draws what nothing covers.
static const LoadedFace* choose_face(const FontCollection& col, const LoadedFace* primary, std::string_view cluster,
                                     bool bold, bool italic) {
    // Only the first code point of the cluster decides which face is used.
    std::size_t i = 0;
    const char32_t g = decode_utf8(cluster, i);
    const bool sequence = is_emoji_sequence(cluster);
    // Emoji sequences skip the style's face so that a fallback face with the whole sequence can
    // draw it.
    if (!sequence && primary && primary->has_char(g)) return primary;
    for (const auto* f : col.fallbacks)
        if (f->has_char(g)) return f;
    // Kept alive by the process-wide fallback cache.
    if (auto sys = SystemFallback::instance().face_for(g, bold, italic)) return sys.get();
    return primary;
}

// Returns this document's drawing font for the system face that covers c, or null when there is
// none or it cannot be opened.
const PdfFont* system_font(TextContext& ctx, char32_t c, bool bold, bool italic) {
    auto sys = SystemFallback::instance().face_for(c, bold, italic);
    if (!sys) return nullptr;
    auto& fonts = ctx.collection->system_fonts;
    auto it = fonts.find(sys.get());
    if (it == fonts.end()) {
        FontRef font = PdfFont::from_face(sys);
        // A font that cannot be opened is cached as null, so it is not tried again for this
        // document.
        if (font && !font->ready()) font = nullptr;
        it = fonts.emplace(sys.get(), std::move(font)).first;
    }
    return it->second.get();
}

}  // namespace detail

float measure_run(TextContext& ctx, std::string_view text, bool bold, bool italic, bool monospace, float size) {
    if (text.empty()) return 0;
    auto& col = *ctx.collection;
    // Indexed as in build_context; a null face, from a body face that failed to parse, measures
    // everything as zero width.
    const detail::LoadedFace* primary = col.primary[monospace ? 1 : 0][(bold ? 2 : 0) + (italic ? 1 : 0)];
    if (!primary) return 0;
    bool ascii = true;
    for (unsigned char c : text)
        if (c >= 0x80 || !primary->ascii[c]) {
            ascii = false;
            break;
        }
    if (ascii) return detail::shape_run(col.buf, *primary, text, size, HB_DIRECTION_INVALID, nullptr);

    auto bounds = detail::grapheme_boundaries(text);
    float total = 0;
    const detail::LoadedFace* cur = nullptr;
    std::size_t run_start = 0;
    // Consecutive clusters that choose the same face are shaped as one run. In "a😀b", with an
    // emoji face only among the fallbacks, there are three runs, and their widths are added.
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const auto* f =
            detail::choose_face(col, primary, text.substr(bounds[k], bounds[k + 1] - bounds[k]), bold, italic);
        // A face change closes the current run at bounds[k] and starts the next one there.
        if (f != cur) {
            if (cur)
                total += detail::shape_run(col.buf, *cur, text.substr(run_start, bounds[k] - run_start), size,
                                           HB_DIRECTION_INVALID, nullptr);
            cur = f;
            run_start = bounds[k];
        }
    }
    if (cur)
        total += detail::shape_run(col.buf, *cur, text.substr(run_start), size, HB_DIRECTION_INVALID, nullptr);
    return total;
}

// 64-bit FNV-1a over the bytes; the word cache keys on this hash rather than the text.
static std::uint64_t fnv1a(std::string_view s) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Sizes are compared by exact bit pattern, so two sizes differing in the last bit get separate
// cache entries.
static std::uint32_t float_bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

std::size_t WordKeyHash::operator()(const WordKey& k) const noexcept {
    // The size bits are spread by a large odd multiplier, and the three style flags go into the
    // lowest bits.
    std::uint64_t h = k.hash ^ (static_cast<std::uint64_t>(k.size_bits) * 0x9E3779B97F4A7C15ull);
    h ^= (k.bold ? 1u : 0u) | (k.italic ? 2u : 0u) | (k.monospace ? 4u : 0u);
    return static_cast<std::size_t>(h);
}

float measure_word(TextContext& ctx, std::string_view text, bool bold, bool italic, bool monospace, float size) {
    if (text.empty()) return 0;
    // Words over 64 bytes are measured directly and never cached.
    if (text.size() > 64) return measure_run(ctx, text, bold, italic, monospace, size);
    WordKey key{fnv1a(text), float_bits(size), bold, italic, monospace};
    auto it = ctx.word_widths.find(key);
    if (it != ctx.word_widths.end()) return it->second;
    float w = measure_run(ctx, text, bold, italic, monospace, size);
    // The cache is emptied whole at 1024 entries, which bounds its memory without tracking use.
    if (ctx.word_widths.size() >= 1024) ctx.word_widths.clear();
    ctx.word_widths.emplace(key, w);
    return w;
}

// A monospace span splits into a proportional head [0, plain_head), a monospace middle and a
// proportional tail from plain_from, each clipped to [begin, end). With size 10, plain_head 2 and
// plain_from 8, the range 3 to 9 gives [3, 8) monospace and [8, 9) plain.
std::vector<FacePart> face_parts(const TextSpan& span, std::string_view text, std::size_t begin, std::size_t end) {
    end = std::min(end, text.size());
    begin = std::min(begin, end);
    if (!span.monospace || (span.plain_head == 0 && span.plain_from >= text.size()))
        return {{text.substr(begin, end - begin), span.monospace}};
    const std::size_t head = std::min<std::size_t>(span.plain_head, text.size());
    // The tail start is clamped to at least head, so the three parts never overlap.
    const std::size_t tail = std::max<std::size_t>(std::min<std::size_t>(span.plain_from, text.size()), head);
    std::vector<FacePart> parts;
    auto add = [&](std::size_t a, std::size_t b, bool mono) {
        a = std::max(a, begin);
        b = std::min(b, end);
        if (a < b) parts.push_back({text.substr(a, b - a), mono});
    };
    add(0, head, false);
    add(head, tail, true);
    add(tail, text.size(), false);
    return parts;
}

float measure_span_text(TextContext& ctx, const TextSpan& span, float size) {
    float w = 0;
    for (const FacePart& part : face_parts(span, span.text, 0, span.text.size()))
        w += measure_word(ctx, part.text, span.bold, span.italic, part.monospace, size);
    return w;
}

float space_width(TextContext& ctx, float size) {
    std::uint32_t bits = float_bits(size);
    auto it = ctx.space_widths.find(bits);
    if (it != ctx.space_widths.end()) return it->second;
    // The difference between "a a" and "aa" is the space as it actually sits between letters,
    // kerning included.
    float d = measure_word(ctx, "a a", false, false, false, size) - measure_word(ctx, "aa", false, false, false, size);
    // The width never drops below a quarter of the size, for example 3 at size 12.
    float floor = 0.25f * size;
    float w = (d < floor) ? floor : d;  // a NaN difference is kept
    ctx.space_widths.emplace(bits, w);
    return w;
}

// ---- Shared helpers ----

std::vector<SpanBlock> group_blocks(const std::vector<TextSpan>& spans) {
    // Adjacent spans of the same kind share a block, and a change of kind starts a new one; the
    // spans are copied.
    std::vector<SpanBlock> out;
    for (const auto& s : spans) {
        auto kind = s.table_cell ? SpanBlock::Kind::Table : SpanBlock::Kind::Text;
        if (out.empty() || out.back().kind != kind) out.push_back({kind, {}});
        out.back().spans.push_back(s);
    }
    return out;
}

float automatic_inset(const TextBoxSpec& spec) {
    if (spec.shape == 0) return 0;
    // The height used is the fixed height, else the maximum height, else the width.
    float h = spec.height ? *spec.height : spec.max_height ? *spec.max_height : spec.width;
    // fmin ignores a single NaN argument; with width 100 and height 40 this gives min(15, 4) = 4.
    float m = std::fmin(0.15f * spec.width, 0.1f * h);
    if (std::isnan(m)) m = 0.15f * spec.width;
    float lo = 5 * spec.inset_scale, hi = 12 * spec.inset_scale;
    if (!(lo <= hi)) programming_error("inset_scale must be non-negative");
    // Clamped to [5, 12] times inset_scale, so the 4 above becomes 5 at scale 1.
    return m < lo ? lo : m > hi ? hi : m;
}

// Levels 1 to 4 add 6, 4.5, 3 and 1.5 to the base size; any other level keeps the base.
float heading_size(float base, std::uint8_t level) {
    return level >= 1 && level <= 4 ? base + static_cast<float>(5 - level) * 1.5f : base;
}

}  // namespace pdf
