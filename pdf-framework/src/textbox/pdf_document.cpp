// PDF documents on a cairo PDF surface, and the page drawing operations of text boxes.
#include "pdf/pdf_document.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <unicode/ubidi.h>
#include <unicode/ustring.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "detail.hpp"
#include "glyph_images.hpp"

namespace pdf {

// ---- Paths ----

PathBuilder& PathBuilder::move_to(float x, float y) {
    path_.cmds.push_back({Path::Op::Move, {x, y}});
    cur_x_ = start_x_ = x;
    cur_y_ = start_y_ = y;
    ++points_;
    return *this;
}

PathBuilder& PathBuilder::line_to(float x, float y) {
    path_.cmds.push_back({Path::Op::Line, {x, y}});
    cur_x_ = x;
    cur_y_ = y;
    ++points_;
    return *this;
}

PathBuilder& PathBuilder::quad_to(float cx, float cy, float x, float y) {
    // The PDF writer has cubic curves only: raise the degree.
    float c1x = cur_x_ + 2.0f / 3.0f * (cx - cur_x_), c1y = cur_y_ + 2.0f / 3.0f * (cy - cur_y_);
    float c2x = x + 2.0f / 3.0f * (cx - x), c2y = y + 2.0f / 3.0f * (cy - y);
    path_.cmds.push_back({Path::Op::Cubic, {c1x, c1y, c2x, c2y, x, y}});
    cur_x_ = x;
    cur_y_ = y;
    points_ += 2;
    return *this;
}

PathBuilder& PathBuilder::close() {
    path_.cmds.push_back({Path::Op::Close, {}});
    cur_x_ = start_x_;
    cur_y_ = start_y_;
    return *this;
}

std::optional<Path> PathBuilder::finish() const {
    if (points_ < 2) return std::nullopt;
    for (const auto& c : path_.cmds) {
        int n = c.op == Path::Op::Cubic ? 6 : c.op == Path::Op::Close ? 0 : 2;
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(c.pts[i])) return std::nullopt;
    }
    return path_;
}

static void emit_path(cairo_t* cr, const Path& p) {
    cairo_new_path(cr);
    for (const auto& c : p.cmds) {
        switch (c.op) {
            case Path::Op::Move: cairo_move_to(cr, c.pts[0], c.pts[1]); break;
            case Path::Op::Line: cairo_line_to(cr, c.pts[0], c.pts[1]); break;
            case Path::Op::Cubic:
                cairo_curve_to(cr, c.pts[0], c.pts[1], c.pts[2], c.pts[3], c.pts[4], c.pts[5]);
                break;
            case Path::Op::Close: cairo_close_path(cr); break;
        }
    }
}

static void set_colour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

// Once the document cannot be written (a full disk), nothing more is drawn: the document
// fails at its finish anyway, and cairo 1.16 leaks the sources and groups of operations
// made on a context or surface in error.
static bool drawing_failed(cairo_t* cr) {
    return cairo_status(cr) != CAIRO_STATUS_SUCCESS || cairo_surface_status(cairo_get_target(cr)) != CAIRO_STATUS_SUCCESS;
}

}  // namespace pdf

namespace pdf::detail {

// Text of consecutive draw_text calls in one font, size and colour. The writer does work
// for every operation on a page (cairo 1.16 records it, then replays it twice, adding its
// extent to a region each time), so the words of a line go out as one operation.
struct TextBatch {
    const PdfFont* font = nullptr;
    float size = 0;
    Rgb colour;
    std::string utf8;
    std::vector<cairo_glyph_t> glyphs;
    std::vector<cairo_text_cluster_t> clusters;
};

}  // namespace pdf::detail

namespace pdf {

PageSurface::PageSurface(cairo_t* cr) : cr_(cr), batch_(std::make_unique<detail::TextBatch>()) {}
PageSurface::~PageSurface() = default;

void PageSurface::flush_text() {
    auto& b = *batch_;
    if (!b.font) return;
    if (drawing_failed(cr_)) {
        b.font = nullptr;
        b.utf8.clear();
        b.glyphs.clear();
        b.clusters.clear();
        return;
    }
    cairo_set_font_face(cr_, b.font->cairo_face());
    cairo_set_font_size(cr_, b.size);
    set_colour(cr_, b.colour);
    cairo_show_text_glyphs(cr_, b.utf8.data(), static_cast<int>(b.utf8.size()), b.glyphs.data(),
                           static_cast<int>(b.glyphs.size()), b.clusters.data(), static_cast<int>(b.clusters.size()),
                           cairo_text_cluster_flags_t(0));
    b.font = nullptr;
    b.utf8.clear();
    b.glyphs.clear();
    b.clusters.clear();
}

void PageSurface::draw_path(const Path& path) {
    flush_text();
    if (!fill_ && !stroke_) return;
    if (drawing_failed(cr_)) return;
    emit_path(cr_, path);
    if (fill_) {
        set_colour(cr_, *fill_);
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
        if (stroke_)
            cairo_fill_preserve(cr_);
        else
            cairo_fill(cr_);
    }
    if (stroke_) {
        set_colour(cr_, stroke_->colour);
        cairo_set_line_width(cr_, stroke_->width);
        cairo_set_miter_limit(cr_, stroke_->miter_limit);
        cairo_set_line_cap(cr_, stroke_->cap == LineCap::Round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr_, stroke_->join == LineJoin::Round ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
        cairo_set_dash(cr_, nullptr, 0, 0);
        cairo_stroke(cr_);
    }
}

void PageSurface::push_clip(const Path& path) {
    flush_text();
    cairo_save(cr_);
    ++clip_depth_;
    emit_path(cr_, path);
    cairo_clip(cr_);
}

void PageSurface::pop_clip() {
    flush_text();
    if (clip_depth_ == 0) return;
    --clip_depth_;
    cairo_restore(cr_);
}

// ---- Text ----

namespace {

bool may_hold_rtl(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0xD6) {  // below U+0590
            detail::decode_utf8(text, i);
            continue;
        }
        char32_t c = detail::decode_utf8(text, i);
        if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
            (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF))
            return true;
    }
    return false;
}

struct VisualRun {
    std::size_t start, length;
    bool rtl;
};

// Visual runs of a line by the Unicode bidirectional algorithm.
std::vector<VisualRun> visual_runs(std::string_view text, bool rtl_paragraph) {
    if (!rtl_paragraph && !may_hold_rtl(text)) return {{0, text.size(), false}};
    std::vector<UChar> u16;
    std::vector<std::size_t> to_utf8;  // utf-16 index -> utf-8 offset
    for (std::size_t i = 0; i < text.size();) {
        std::size_t at = i;
        char32_t c = detail::decode_utf8(text, i);
        if (c >= 0x10000) {
            u16.push_back(static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10)));
            u16.push_back(static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            to_utf8.push_back(at);
            to_utf8.push_back(at);
        } else {
            u16.push_back(static_cast<UChar>(c));
            to_utf8.push_back(at);
        }
    }
    to_utf8.push_back(text.size());
    UErrorCode err = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_open();
    std::vector<VisualRun> runs;
    ubidi_setPara(bidi, u16.data(), static_cast<int32_t>(u16.size()),
                  rtl_paragraph ? UBIDI_RTL : UBIDI_DEFAULT_LTR, nullptr, &err);
    int32_t count = U_SUCCESS(err) ? ubidi_countRuns(bidi, &err) : 0;
    if (U_FAILURE(err)) count = 0;
    for (int32_t r = 0; r < count; ++r) {
        int32_t start = 0, length = 0;
        UBiDiDirection dir = ubidi_getVisualRun(bidi, r, &start, &length);
        std::size_t b0 = to_utf8[start], b1 = to_utf8[start + length];
        runs.push_back({b0, b1 - b0, dir == UBIDI_RTL});
    }
    ubidi_close(bidi);
    if (runs.empty()) runs.push_back({0, text.size(), rtl_paragraph});
    return runs;
}

const detail::GlyphImage& glyph_image(const PdfFont& font, std::uint32_t gid) {
    auto& cache = font.glyph_images();
    std::lock_guard lock(cache.mutex);
    auto [it, fresh] = cache.images.try_emplace(gid);
    if (!fresh) return it->second;
    FT_Face ft = font.ft_face();
    if (!ft || ft->num_fixed_sizes <= 0) return it->second;
    // The largest strike keeps the glyph sharp when zoomed.
    int best = 0;
    for (int i = 1; i < ft->num_fixed_sizes; ++i)
        if (ft->available_sizes[i].y_ppem > ft->available_sizes[best].y_ppem) best = i;
    if (FT_Select_Size(ft, best) != 0 || FT_Load_Glyph(ft, gid, FT_LOAD_COLOR) != 0) return it->second;
    FT_Bitmap& bm = ft->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) return it->second;
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(bm.width),
                                                      static_cast<int>(bm.rows));
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(img);
        return it->second;
    }
    cairo_surface_flush(img);
    unsigned char* dst = cairo_image_surface_get_data(img);
    int stride = cairo_image_surface_get_stride(img);
    // FreeType's BGRA is premultiplied, as cairo's ARGB32 is in memory on little-endian machines.
    for (unsigned row = 0; row < bm.rows; ++row)
        std::memcpy(dst + row * stride, bm.buffer + static_cast<long>(row) * bm.pitch, bm.width * 4u);
    cairo_surface_mark_dirty(img);
    it->second.image = img;
    it->second.left = ft->glyph->bitmap_left;
    it->second.top = ft->glyph->bitmap_top;
    it->second.ppem = ft->size->metrics.y_ppem;
    return it->second;
}

// The glyphs of one directional run, from the font's cache of texts already shaped.
float shaped_run(const PdfFont& font, hb_buffer_t* buf, std::string_view piece, float size, bool rtl,
                 std::vector<detail::ShapedGlyph>& glyphs) {
    auto& cache = font.glyph_images();
    std::string key(sizeof size + 1, '\0');
    std::memcpy(key.data(), &size, sizeof size);
    key[sizeof size] = rtl ? 1 : 0;
    key.append(piece);
    {
        std::lock_guard lock(cache.shaped_mutex);
        auto it = cache.shaped.find(key);
        if (it != cache.shaped.end()) {
            glyphs = it->second.glyphs;
            return it->second.advance;
        }
    }
    float adv = detail::shape_run(buf, font.face(), piece, size, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR, &glyphs);
    std::lock_guard lock(cache.shaped_mutex);
    if (cache.shaped.size() >= detail::GlyphImageCache::kShapedLimit) cache.shaped.clear();
    cache.shaped.emplace(std::move(key), detail::GlyphImageCache::Shaped{glyphs, adv});
    return adv;
}

}  // namespace

float PageSurface::draw_text(const PdfFont& font, float size, float x, float y, std::string_view text,
                             TextDirection direction) {
    if (text.empty()) return 0;
    // The writer takes UTF-8 only; one malformed byte would fail the whole document.
    if (!detail::is_valid_utf8(text)) return draw_text(font, size, x, y, detail::repair_utf8(text), direction);
    // One shaping buffer per thread, freed when the thread ends (server renders run on pool threads).
    thread_local std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> owned_buf(hb_buffer_create(),
                                                                                      &hb_buffer_destroy);
    hb_buffer_t* buf = owned_buf.get();
    thread_local std::vector<detail::ShapedGlyph> glyphs;
    std::vector<cairo_glyph_t> cg;
    std::vector<cairo_text_cluster_t> clusters;
    const Rgb colour = fill_.value_or(Rgb{0, 0, 0});
    float pen = x;
    for (const auto& run : visual_runs(text, direction == TextDirection::RightToLeft)) {
        std::string_view piece = text.substr(run.start, run.length);
        float adv = shaped_run(font, buf, piece, size, run.rtl, glyphs);
        if (font.has_colour_bitmaps()) {
            flush_text();
            for (const auto& g : glyphs) {
                if (drawing_failed(cr_)) break;
                const auto& im = glyph_image(font, g.id);
                if (!im.image || im.ppem <= 0) continue;
                double scale = size / im.ppem;
                cairo_save(cr_);
                cairo_translate(cr_, pen + g.x + im.left * scale, y - g.y - im.top * scale);
                cairo_scale(cr_, scale, scale);
                // cairo 1.16 names an image in the page's resources once for every time it is
                // painted there, and a PDF dictionary may not repeat a key. Inside a group of
                // its own the image is named once; the groups are distinct and the image data
                // is still written only once.
                cairo_push_group(cr_);
                cairo_set_source_surface(cr_, im.image, 0, 0);
                cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
                cairo_paint(cr_);
                cairo_pop_group_to_source(cr_);
                cairo_paint(cr_);
                cairo_restore(cr_);
            }
        } else if (!glyphs.empty() && font.cairo_face()) {
            cg.clear();
            clusters.clear();
            for (const auto& g : glyphs) cg.push_back({g.id, pen + g.x, static_cast<double>(y - g.y)});
            // Clusters in logical order tie the glyphs to their text for extraction.
            const std::size_t n = glyphs.size();
            std::size_t k = 0;
            while (k < n) {
                std::size_t idx = run.rtl ? n - 1 - k : k;
                std::uint32_t c = glyphs[idx].cluster;
                int count = 0;
                while (k < n && glyphs[run.rtl ? n - 1 - k : k].cluster == c) {
                    ++k;
                    ++count;
                }
                std::uint32_t next = k < n ? glyphs[run.rtl ? n - 1 - k : k].cluster
                                           : static_cast<std::uint32_t>(piece.size());
                if (next <= c) {  // not monotonic: give up on clusters for this run
                    clusters.clear();
                    break;
                }
                clusters.push_back({static_cast<int>(next - c), count});
            }
            if (!clusters.empty() && glyphs[run.rtl ? n - 1 : 0].cluster != 0) clusters.clear();
            auto& b = *batch_;
            if (b.font && (b.font != &font || b.size != size || !(b.colour == colour))) flush_text();
            if (!run.rtl && !clusters.empty()) {
                b.font = &font;
                b.size = size;
                b.colour = colour;
                b.utf8.append(piece);
                b.glyphs.insert(b.glyphs.end(), cg.begin(), cg.end());
                b.clusters.insert(b.clusters.end(), clusters.begin(), clusters.end());
                pen += adv;
                continue;
            }
            flush_text();
            if (drawing_failed(cr_)) {
                pen += adv;
                continue;
            }
            cairo_set_font_face(cr_, font.cairo_face());
            cairo_set_font_size(cr_, size);
            set_colour(cr_, colour);
            if (clusters.empty())
                cairo_show_glyphs(cr_, cg.data(), static_cast<int>(cg.size()));
            else
                cairo_show_text_glyphs(cr_, piece.data(), static_cast<int>(piece.size()), cg.data(),
                                       static_cast<int>(cg.size()), clusters.data(),
                                       static_cast<int>(clusters.size()),
                                       run.rtl ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD : cairo_text_cluster_flags_t(0));
        }
        pen += adv;
    }
    return pen - x;
}

// ---- Links ----

bool is_allowed_link_target(std::string_view t) {
    // "//host/path" (or with backslashes) names a network share to viewers on Windows.
    if (t.size() >= 2 && (t[0] == '/' || t[0] == '\\') && (t[1] == '/' || t[1] == '\\')) return false;
    std::size_t stop = t.find_first_of("/?#");
    std::size_t colon = t.find(':');
    if (colon == std::string_view::npos || (stop != std::string_view::npos && colon > stop)) return true;
    std::string scheme;
    for (char c : t.substr(0, colon)) scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// The target as the link annotation carries it: bytes a URI may not hold raw, and the
// characters of the PDF string syntax, are percent-encoded.
static std::string encode_uri(std::string_view t) {
    std::string out;
    for (unsigned char c : t) {
        if (c <= 0x20 || c >= 0x7F || c == '(' || c == ')' || c == '\\' || c == '<' || c == '>' || c == '"' ||
            c == '{' || c == '}' || c == '|' || c == '^' || c == '`')
            out += fmt::format("%{:02X}", c);
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

// Quoting for cairo's tag attribute syntax: a string in single quotes, with a
// backslash before a quote or a backslash.
static std::string quote_attribute(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

bool PageSurface::add_link(const LinkArea& a) {
    flush_text();
    if (a.url.empty() || !is_allowed_link_target(a.url)) return false;
    float w = a.x1 - a.x0, h = a.y1 - a.y0;
    if (!(w >= 0) || !(h >= 0) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(a.x0) ||
        !std::isfinite(a.y0))
        return false;
    if (drawing_failed(cr_)) return false;
    std::string attrs = fmt::format("rect=[{} {} {} {}] uri={}", a.x0, a.y0, w, h, quote_attribute(encode_uri(a.url)));
    cairo_tag_begin(cr_, CAIRO_TAG_LINK, attrs.c_str());
    cairo_tag_end(cr_, CAIRO_TAG_LINK);
    return true;
}

// ---- Documents ----

std::unique_ptr<PdfDocument> PdfDocument::in_memory() { return std::unique_ptr<PdfDocument>(new PdfDocument()); }

namespace {
cairo_status_t write_file(void* closure, const unsigned char* data, unsigned length) {
    auto* f = static_cast<std::FILE*>(closure);
    return std::fwrite(data, 1, length, f) == length ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}
cairo_status_t write_memory(void* closure, const unsigned char* data, unsigned length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}
}  // namespace

std::unique_ptr<PdfDocument> PdfDocument::to_file(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return nullptr;
    auto doc = std::unique_ptr<PdfDocument>(new PdfDocument());
    doc->surface_ = cairo_pdf_surface_create_for_stream(write_file, f, 595, 842);
    doc->file_ = f;
    return doc;
}

PdfDocument::~PdfDocument() {
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
    if (file_) std::fclose(file_);
}

PageSurface& PdfDocument::begin_page(float width, float height) {
    if (!surface_) surface_ = cairo_pdf_surface_create_for_stream(write_memory, &buffer_, width, height);
    if (!cr_) {
        cairo_pdf_surface_set_size(surface_, width, height);
        cr_ = cairo_create(surface_);
        // cairo 1.16 writes the structure tree that link annotations point into only when
        // the document has a structure element besides links; without one, any page with
        // a link comes out damaged.
        cairo_tag_begin(cr_, "Document", nullptr);
        cairo_tag_end(cr_, "Document");
    } else {
        if (page_) page_->flush_text();
        cairo_show_page(cr_);
        cairo_pdf_surface_set_size(surface_, width, height);
    }
    ++pages_;
    page_.emplace(cr_);
    return *page_;
}

FinishedPdf PdfDocument::finish() {
    FinishedPdf out;
    if (finished_) {
        out.error = "document already finished";
        return out;
    }
    finished_ = true;
    if (!surface_) surface_ = cairo_pdf_surface_create_for_stream(write_memory, &buffer_, 595, 842);
    if (page_) page_->flush_text();
    cairo_status_t st = cr_ ? cairo_status(cr_) : CAIRO_STATUS_SUCCESS;
    if (cr_) {
        cairo_show_page(cr_);
        cairo_destroy(cr_);
        cr_ = nullptr;
        page_.reset();
    }
    cairo_surface_finish(surface_);
    if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(surface_);
    // The surface holds the fonts and pages written so far; release them now, failed or not.
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    if (file_) {
        if (std::fclose(file_) != 0 && st == CAIRO_STATUS_SUCCESS) st = CAIRO_STATUS_WRITE_ERROR;
        file_ = nullptr;
    }
    if (st != CAIRO_STATUS_SUCCESS) {
        out.error = cairo_status_to_string(st);
        return out;
    }
    out.bytes = std::move(buffer_);
    return out;
}

}  // namespace pdf
