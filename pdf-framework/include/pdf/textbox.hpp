#pragma once
// Text boxes: styled rich text (a small Markdown dialect or ready-made spans) laid out,
// wrapped, measured and drawn inside rectangles, capsules and hexagons on PDF pages.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "pdf/pdf_document.hpp"

namespace pdf {

namespace detail {
struct LoadedFace;
struct FontCollection;
}  // namespace detail

// The bytes of one font file, shared read-only between copies.
class FaceData {
public:
    FaceData() = default;
    // Copies the bytes.
    static FaceData from_bytes(std::span<const std::uint8_t> bytes);
    // The bytes of an already parsed face, shared with it (no copy).
    static FaceData from_face(std::shared_ptr<detail::LoadedFace> face);
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    // The parsed face (null when the bytes do not parse).
    const std::shared_ptr<detail::LoadedFace>& face() const { return face_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::shared_ptr<const void> owner_;
    std::shared_ptr<detail::LoadedFace> face_;
};

using FontRef = std::shared_ptr<const PdfFont>;

struct FallbackFace {
    FaceData data;
    FontRef font;
};

struct TextContext;

// The fonts of one document, with the measuring context built on first use.
struct TextBox {
    FaceData regular_data, bold_data, italic_data, bold_italic_data;
    std::vector<FallbackFace> fallback_faces;
    std::optional<FaceData> mono_regular_data, mono_bold_data, mono_italic_data, mono_bold_italic_data;
    FontRef regular_font, bold_font, italic_font, bold_italic_font;
    FontRef mono_regular_font, mono_bold_font, mono_italic_font, mono_bold_italic_font;  // null = absent
    std::unique_ptr<TextContext> context;
    bool context_in_use = false;

    TextBox();
    TextBox(TextBox&&) noexcept;
    TextBox& operator=(TextBox&&) noexcept;
    ~TextBox();
};

TextBox new_text_box(FaceData regular_data, FontRef regular_font, FaceData bold_data, FontRef bold_font,
                     FaceData italic_data, FontRef italic_font, FaceData bold_italic_data,
                     FontRef bold_italic_font);
TextBox push_fallback_font(TextBox box, FontRef font, FaceData data);
TextBox set_mono_regular_font(TextBox box, FontRef font, FaceData data);
TextBox set_mono_bold_font(TextBox box, FontRef font, FaceData data);
TextBox set_mono_italic_font(TextBox box, FontRef font, FaceData data);
TextBox set_mono_bold_italic_font(TextBox box, FontRef font, FaceData data);

struct TextBoxSpec {
    std::optional<float> height;
    std::optional<float> max_height;
    std::optional<float> inset_left;
    std::optional<float> inset_right;
    std::optional<Rgb> background;
    std::optional<Rgb> border;
    std::optional<Rgb> table_background;
    float x = 0;
    float y = 0;
    float width = 0;
    float font_size = 10;
    float line_height = 1.4f;
    float padding = 0;
    float border_width = 1.0f;
    float inset_scale = 1.0f;
    bool right_to_left = false;
    std::uint8_t shape = 0;           // 0 rectangle, 1 capsule, 2 hexagon
    std::uint8_t vertical_align = 0;  // 0 top, 1 middle, 2 bottom
    std::uint8_t align = 0;           // 0 left, 1 centre, 2 right, 3 justified
    // A diagram shows three lines of a table cell at most, the third ending in "...", breaks
    // a code line wider than the box as it breaks any long word (an address after its marks),
    // and splits a table after any row. A document that must keep every word (the manual)
    // asks instead for table cells as tall as their text; code lines wrapped at their spaces,
    // a word cut inside only when it is wider than the line; and tables that a box as tall
    // holds whole moved on whole, a longer one split with two rows or more on each side.
    // A diagram's box and its table cells clip their text to their rectangles, which are as
    // tall as their lines; a document's grow to hold their text, so it asks for no clip and
    // keeps the tops of tall glyphs on a first line and the descenders on a last one.
    bool whole_cells = false;
    bool code_breaks_at_spaces = false;
    bool keep_tables_together = false;
    bool unclipped = false;
    Rgb text_colour{0, 0, 0};
    Rgb link_colour{0, 0, 200};
    TextBox* text_box = nullptr;
};

struct ListMarker {
    enum class Kind : std::uint64_t { None = 0, Bullet = 1, Numbered = 2 };
    Kind kind = Kind::None;
    std::uint64_t number = 0;
    static ListMarker bullet() { return {Kind::Bullet, 0}; }
    static ListMarker numbered(std::uint64_t n) { return {Kind::Numbered, n}; }
    bool operator==(const ListMarker&) const = default;
};

struct TableCell {
    std::uint64_t row = 0, column = 0, columns = 0, rows = 0;
    bool is_header = false;
    bool operator==(const TableCell&) const = default;
};

struct TextSpan {
    ListMarker list_marker;
    std::string text;
    std::optional<std::string> link;
    std::optional<TableCell> table_cell;
    float width = 0;
    bool bold = false, italic = false, monospace = false, space_after = false, paragraph_break = false,
         line_break = false;
    std::uint8_t heading_level = 0;
    // Punctuation joined to a code span keeps the text face: in a monospace span the first
    // `plain_head` bytes of `text` and those from byte `plain_from` on are not monospace.
    std::uint32_t plain_head = 0;
    std::uint32_t plain_from = UINT32_MAX;
};

// A piece of a span's text and whether it is set in the monospace face.
struct FacePart {
    std::string_view text;
    bool monospace = false;
};
// The pieces, in order, of bytes [begin, end) of `text`, the text of `span` or its drawn form.
std::vector<FacePart> face_parts(const TextSpan& span, std::string_view text, std::size_t begin, std::size_t end);
// Width of a span's text set in its faces, at `size`.
float measure_span_text(TextContext& ctx, const TextSpan& span, float size);

struct MarkdownContent {};

// Spans shared by a box and the remainders it hands on, read from `from` to the end: a
// long text passed from page to page is never copied whole for each page.
struct SharedSpans {
    std::shared_ptr<const std::vector<TextSpan>> spans;
    std::size_t from = 0;
};

struct SpansContent {
    std::optional<std::size_t> resume_row;
    std::vector<TextSpan> spans;      // laid out first
    std::vector<SharedSpans> shared;  // laid out after `spans`, in order
    std::uint8_t half_line_before = 0;
    bool continued = false;

    // Every span, in layout order, in one list.
    std::vector<TextSpan> all_spans() const;
};

using TextContent = std::variant<MarkdownContent, SpansContent>;

struct LayoutResult {
    std::optional<TextContent> remainder;  // always SpansContent when present
    std::vector<LinkArea> links;
    float last_baseline = 0;
    float height = 0;
};

struct SpanBlock {
    enum class Kind { Table, Text };
    Kind kind = Kind::Text;
    std::vector<TextSpan> spans;
};

std::vector<SpanBlock> group_blocks(const std::vector<TextSpan>& spans);

// The horizontal inset of a capsule or hexagon when none is given; 0 for rectangles.
float automatic_inset(const TextBoxSpec& spec);
// Font size of a span of the given heading level.
float heading_size(float base, std::uint8_t level);

// ---- Font context -------------------------------------------------------------------

struct WordKey {
    std::uint64_t hash;
    std::uint32_t size_bits;
    bool bold, italic, monospace;
    bool operator==(const WordKey&) const = default;
};
struct WordKeyHash {
    std::size_t operator()(const WordKey& k) const noexcept;
};

// Font collection, family names and measuring caches of one TextBox.
struct TextContext {
    std::unique_ptr<detail::FontCollection> collection;
    std::string body_family;
    std::vector<std::string> fallback_families;
    std::optional<std::string> mono_family;
    std::unordered_map<std::uint32_t, float> space_widths;
    std::unordered_map<WordKey, float, WordKeyHash> word_widths;
    // The last long word cut to a width, with its pieces: a text box is measured and then
    // drawn, and both cut the same word the same way.
    struct CutWord {
        TextSpan token;
        float font_size = 0, max_width = 0;
        std::vector<TextSpan> pieces;
    };
    std::optional<CutWord> last_cut;
    std::uint64_t builds = 0;  // how many times a context was built for the box (diagnostics)

    TextContext();
    ~TextContext();
};

// Exclusive use of a box's context, built on first use; given back on destruction.
class ContextLease {
public:
    explicit ContextLease(TextBox& box);
    ~ContextLease();
    ContextLease(const ContextLease&) = delete;
    ContextLease& operator=(const ContextLease&) = delete;
    TextContext& operator*() const { return *box_.context; }
    TextContext* operator->() const { return box_.context.get(); }

private:
    TextBox& box_;
};

inline ContextLease font_context(TextBox& box) { return ContextLease(box); }

// Advance width of `text` set on one line in the style (uncached).
float measure_run(TextContext& ctx, std::string_view text, bool bold, bool italic, bool monospace,
                  float size);
// Cached width of a word (texts up to 64 bytes).
float measure_word(TextContext& ctx, std::string_view text, bool bold, bool italic, bool monospace,
                   float size);
float space_width(TextContext& ctx, float size);

// ---- Markdown --------------------------------------------------------------------------

struct MarkdownSegment {
    ListMarker list_marker;
    std::string text;
    std::optional<std::string> link;
    std::optional<TableCell> table_cell;
    bool bold = false, italic = false, monospace = false, paragraph_break = false, line_break = false;
    std::uint8_t heading_level = 0;
};

std::vector<MarkdownSegment> parse_inline_markdown(std::string_view text, ListMarker marker, bool last);
std::vector<MarkdownSegment> parse_table_cell_markdown(std::string_view text, TableCell cell);
std::string parse_link_destination(std::string_view destination);
std::vector<MarkdownSegment> split_code_fences(std::string_view text);
std::vector<MarkdownSegment> layout_markdown_blocks(std::string_view prose, bool last_segment);
bool is_table_separator_row(std::string_view line);
std::vector<TextSpan> build_styled_runs(const std::vector<MarkdownSegment>& segments, TextContext& ctx,
                                        float base_size);

// ---- Breaking, wrapping, tables --------------------------------------------------------

std::string take_chars(std::string_view text, std::size_t n);
std::vector<TextSpan> break_long_token(const TextSpan& token, TextContext& ctx, float font_size,
                                       float max_width);
using Line = std::vector<TextSpan>;
// With `code_breaks_at_spaces`, as TextBoxSpec::code_breaks_at_spaces.
std::vector<Line> wrap_spans(std::vector<TextSpan> spans, TextContext& ctx, float font_size, float max_width,
                             bool code_breaks_at_spaces = false);

struct TableLayout {
    std::vector<float> column_widths;
    std::vector<float> row_heights;
    std::vector<std::vector<std::vector<Line>>> cells;  // row, column, lines
    std::size_t rows = 0;
    std::size_t columns = 0;
    float cell_padding = 0;
    float line_height = 0;
    float x_offset = 0;
};

std::optional<TableLayout> layout_table(const TextBoxSpec& spec, std::span<const TextSpan> spans,
                                        TextContext& ctx);

// ---- Layout pass and drawing -----------------------------------------------------------

LayoutResult layout_text_box(const TextBoxSpec& spec, PageSurface& surface, std::string_view text,
                             const TextContent& content);
LayoutResult layout_and_draw_rich_text(const TextBoxSpec& spec, PageSurface& surface,
                                       const std::vector<TextSpan>& spans, const TextContent& content);

struct FontRun {
    std::string text;
    const PdfFont* font = nullptr;
    float width = 0;
};

bool face_has_char(std::span<const std::uint8_t> face_bytes, char32_t ch);
struct RunStyle {
    float size = 10;
    bool bold = false, italic = false, monospace = false;
};
std::vector<FontRun> font_runs(std::string_view text, const PdfFont& primary_font, const FaceData& primary_data,
                               const TextBox& box, TextContext& ctx, RunStyle style);

// ---- Measuring and fitting ---------------------------------------------------------------

struct TextMeasure {
    float width = 0;
    float height = 0;
    std::uint64_t lines = 0;
    // The styled spans measured: drawing the same text at the same size lays these out
    // instead of reading and shaping the text again.
    std::shared_ptr<const std::vector<TextSpan>> spans;
};

std::vector<TextSpan> layout_text_runs(TextBox& box, std::string_view text, float base_size);
TextMeasure measure_text_box(const TextBoxSpec& spec, std::string_view text);
std::pair<std::uint64_t, float> fit_text_height(const TextBoxSpec& spec, std::string_view text);
float measure_text_width(const TextBoxSpec& spec, std::string_view text);
float natural_width(const TextBoxSpec& spec, const std::vector<TextSpan>& spans, TextContext& ctx);
std::pair<std::uint64_t, float> fit_height(const TextBoxSpec& spec, const std::vector<TextSpan>& spans,
                                           TextContext& ctx);

}  // namespace pdf

#include <filesystem>

namespace pdf {

// The largest font file read (the biggest CJK faces are about 20 MiB).
inline constexpr std::size_t kFontFileLimit = std::size_t{64} << 20;

// The fonts of one document: embedded Roboto and Roboto Mono, the emoji fallbacks (no
// colour emoji in monochrome mode) and the known files of an optional fonts directory.
// Fails with the message naming the font that could not be read or parsed.
struct AssembledTextBox {
    std::optional<TextBox> box;
    std::string error;
    std::string cause;  // the system's reason, when a file could not be read
};
AssembledTextBox assemble_text_box(bool monochrome, const std::optional<std::filesystem::path>& fonts_dir);

}  // namespace pdf
