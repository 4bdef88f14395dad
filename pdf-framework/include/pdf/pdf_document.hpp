#pragma once
// The PDF writer: documents on a cairo PDF surface, page drawing operations, fonts
// parsed from face bytes, and link annotations.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_font_face cairo_font_face_t;
typedef struct FT_FaceRec_* FT_Face;

namespace pdf {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

namespace detail {
struct LoadedFace;
struct FtFace;
struct GlyphImageCache;
struct TextBatch;
}  // namespace detail

// One font of the PDF writer over the bytes of a TrueType/OpenType face (index 0). The
// bytes are used in place; the FreeType and cairo faces are made when text is first drawn.
class PdfFont {
public:
    // Copies the bytes; nullptr when they do not parse as a font.
    static std::shared_ptr<const PdfFont> from_bytes(std::span<const std::uint8_t> bytes);
    // A font over an already parsed face, sharing its bytes; nullptr for no face.
    static std::shared_ptr<const PdfFont> from_face(std::shared_ptr<detail::LoadedFace> face);
    ~PdfFont();
    PdfFont(const PdfFont&) = delete;
    PdfFont& operator=(const PdfFont&) = delete;

    const detail::LoadedFace& face() const { return *face_; }
    const std::shared_ptr<detail::LoadedFace>& shared_face() const { return face_; }
    // The writer's face (made on first use); null when FreeType cannot open the bytes.
    cairo_font_face_t* cairo_face() const;
    // The FreeType face behind it, for the bitmap glyphs; null as above.
    FT_Face ft_face() const;
    // Makes the writer's face now: false when FreeType cannot open the bytes.
    bool ready() const { return cairo_face() != nullptr; }
    // Bitmap colour glyphs (CBDT) that are drawn as images.
    bool has_colour_bitmaps() const;
    detail::GlyphImageCache& glyph_images() const { return *images_; }

private:
    PdfFont() = default;
    void open() const;
    std::shared_ptr<detail::LoadedFace> face_;
    mutable std::once_flag opened_;
    mutable std::shared_ptr<detail::FtFace> ft_;
    mutable cairo_font_face_t* cairo_face_ = nullptr;
    std::unique_ptr<detail::GlyphImageCache> images_;
};

// A path in page coordinates; quadratic curves are kept as cubics.
struct Path {
    enum class Op : std::uint8_t { Move, Line, Cubic, Close };
    struct Cmd {
        Op op;
        float pts[6];
    };
    std::vector<Cmd> cmds;
};

class PathBuilder {
public:
    PathBuilder& move_to(float x, float y);
    PathBuilder& line_to(float x, float y);
    PathBuilder& quad_to(float cx, float cy, float x, float y);
    PathBuilder& close();
    // Nothing when the path has fewer than two points or a bounding box that is not finite.
    std::optional<Path> finish() const;

private:
    Path path_;
    std::size_t points_ = 0;
    float cur_x_ = 0, cur_y_ = 0, start_x_ = 0, start_y_ = 0;
};

enum class LineCap : std::uint8_t { Butt, Round };
enum class LineJoin : std::uint8_t { Miter, Round };

struct StrokeStyle {
    Rgb colour;
    float width = 1.0f;
    float miter_limit = 4.0f;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
};

enum class TextDirection : std::uint8_t { Auto, RightToLeft };

// One rectangle of link text on a page (page coordinates, y downwards).
struct LinkArea {
    std::string url;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Link targets that may become PDF link annotations: relative references and the
// http, https and mailto schemes. Anything else (javascript:, file:, ...) stays plain text.
bool is_allowed_link_target(std::string_view target);

// The drawing surface of the current page.
class PageSurface {
public:
    explicit PageSurface(cairo_t* cr);
    ~PageSurface();
    PageSurface(const PageSurface&) = delete;
    PageSurface& operator=(const PageSurface&) = delete;

    void set_fill(std::optional<Rgb> colour) { fill_ = colour; }
    void set_stroke(std::optional<StrokeStyle> stroke) { stroke_ = stroke; }
    // Fills, then strokes, with the current states.
    void draw_path(const Path& path);
    void push_clip(const Path& path);
    void pop_clip();
    // Shapes and draws `text` with its left end at (x, baseline y) in the fill colour;
    // returns the advance width.
    float draw_text(const PdfFont& font, float size, float x, float y, std::string_view text,
                    TextDirection direction = TextDirection::Auto);
    // Adds a URI link annotation over the area; false (and nothing added) when the
    // target is not allowed or the rectangle is degenerate.
    bool add_link(const LinkArea& area);

    // The writer's context, for drawing it does itself (text still pending is drawn first).
    cairo_t* cairo() {
        flush_text();
        return cr_;
    }
    // Draws the text still pending; the page end and every other operation do it too.
    void flush_text();

private:
    cairo_t* cr_;
    std::optional<Rgb> fill_;
    std::optional<StrokeStyle> stroke_;
    int clip_depth_ = 0;
    std::unique_ptr<detail::TextBatch> batch_;
};

struct FinishedPdf {
    std::string bytes;  // the document (empty for a document written to a file)
    std::string error;  // the writer's error text; empty on success
    explicit operator bool() const { return error.empty(); }
};

// A PDF document on a cairo PDF surface, written to memory or to a file.
class PdfDocument {
public:
    static std::unique_ptr<PdfDocument> in_memory();
    static std::unique_ptr<PdfDocument> to_file(const std::filesystem::path& path);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Ends the current page, if any, and starts a new one of the given size in points.
    PageSurface& begin_page(float width, float height);
    PageSurface* current_page() { return page_ ? &*page_ : nullptr; }
    std::size_t page_count() const { return pages_; }
    cairo_surface_t* cairo_surface() const { return surface_; }

    // Ends the last page and finishes the document.
    FinishedPdf finish();

private:
    PdfDocument() = default;
    std::FILE* file_ = nullptr;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    std::optional<PageSurface> page_;
    std::size_t pages_ = 0;
    std::string buffer_;
    bool finished_ = false;
};

}  // namespace pdf
