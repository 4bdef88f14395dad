// Wrapping word spans into lines, and laying out table cells.
#include <fmt/format.h>

#include <algorithm>
#include <cfloat>

#include "detail.hpp"
#include "wrapping.hpp"

namespace pdf {

namespace detail {

// Bullets get U+2022; numbered markers print the item number followed by a dot, so number 3 gives
// "3."; any other kind gives an empty string.
std::string marker_text(const ListMarker& marker) {
    switch (marker.kind) {
        case ListMarker::Kind::Bullet: return "\u2022";
        case ListMarker::Kind::Numbered: return fmt::format("{}.", marker.number);
        default: return {};
    }
}

// A bullet indents a fixed 1.2 em. A numbered marker indents at least 1.5 em, or more when its
// text plus one space is wider: at size 10 the floor is 15. Kinds without a marker indent nothing.
float marker_indent(TextContext& ctx, const ListMarker& marker, float size) {
    switch (marker.kind) {
        case ListMarker::Kind::Bullet: return 1.2f * size;
        case ListMarker::Kind::Numbered:
            return std::max(1.5f * size,
                            measure_word(ctx, marker_text(marker), false, false, false, size) + space_width(ctx, size));
        default: return 0;
    }
}

namespace {

// Bytes [b, e) of `span`'s text in its face and style, with the punctuation joined to code
// kept in the text face where the piece holds it; measured at `size`. The flags that end a
// span (space, line and paragraph breaks) are left to the caller.
TextSpan span_slice(TextContext& ctx, const TextSpan& span, std::size_t b, std::size_t e, float size) {
    TextSpan p;
    p.text = span.text.substr(b, e - b);
    p.link = span.link;
    p.bold = span.bold;
    p.italic = span.italic;
    p.monospace = span.monospace;
    p.heading_level = span.heading_level;
    // The offsets move into the slice's own coordinates. With plain_from 15 in a 20-byte span,
    // slice [10,20) gets 5 and slice [16,20) gets 0. A slice ending before plain_from keeps p's
    // value untouched.
    if (span.plain_head > b)
        p.plain_head = static_cast<std::uint32_t>(std::min<std::size_t>(span.plain_head - b, e - b));
    if (span.plain_from < e) p.plain_from = span.plain_from > b ? span.plain_from - static_cast<std::uint32_t>(b) : 0;
    // Width is measured only after plain_head and plain_from are set, because the measurement
    // depends on which bytes stay in the text face.
    p.width = measure_span_text(ctx, p, size);
    return p;
}

}  // namespace

// X_ is the width limit of the current line and S_ the width already used on it. Both start with a
// full, unindented line.
LineWrapper::LineWrapper(TextContext& ctx, float font_size, float max_width, bool code_breaks_at_spaces)
    : ctx_(ctx),
      font_size_(font_size),
      max_width_(max_width),
      sw_(space_width(ctx, font_size)),
      code_breaks_at_spaces_(code_breaks_at_spaces),
      X_(max_width) {}

void LineWrapper::open_item(const ListMarker& marker) {
    // A span without a marker leaves indent_ as it is, so wrapped continuation lines of a list
    // item keep the item's indent until end_flags resets it.
    if (marker.kind != ListMarker::Kind::None) indent_ = marker_indent(ctx_, marker, font_size_);
}

void LineWrapper::push_line() {
    // An empty current line is never emitted. clear() leaves cur_ in a known empty state after the
    // move.
    if (!cur_.empty()) lines.push_back(std::move(cur_));
    cur_.clear();
}

// A line or paragraph break after the span just placed.
void LineWrapper::end_flags() {
    const TextSpan& last = cur_.back();
    if (!(last.line_break || last.paragraph_break)) return;
    bool gap = last.paragraph_break;
    push_line();
    // A paragraph break leaves an empty line behind as the gap between paragraphs.
    if (gap) lines.emplace_back();
    S_ = 0;
    indent_ = 0;
    X_ = max_width_;
}

void LineWrapper::place(std::vector<TextSpan>& pieces, float Z) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) push_line();
        // Only the first piece goes on a line limited by the caller's Z. Every later piece starts
        // a fresh line that is narrowed by the current indent.
        X_ = i == 0 ? Z : max_width_ - indent_;
        S_ = pieces[i].width;
        cur_.push_back(std::move(pieces[i]));
    }
    // Only the last piece can carry the span's own line or paragraph break, so it is checked once
    // after all pieces are placed.
    if (!cur_.empty()) end_flags();
}

// A code line wider than a line of width Z, in pieces that each end their line: cut where a
// run of spaces starts, as many words to a piece as fit. Only a word wider than the whole
// line is cut inside, as any long word; its last piece goes on with the words after it.
std::vector<TextSpan> LineWrapper::code_line_pieces(const TextSpan& span, float Z) {
    const float size = heading_size(font_size_, span.heading_level);
    const std::string_view text = span.text;
    auto slice = [&](std::size_t b, std::size_t e) {
        TextSpan p = span_slice(ctx_, span, b, e, size);
        p.line_break = true;
        return p;
    };
    std::vector<TextSpan> out;
    std::size_t from = 0;
    // Each pass emits one or more pieces and moves from past them. Spaces at a cut are dropped
    // rather than starting the next line.
    while (from < text.size()) {
        TextSpan rest = slice(from, text.size());
        if (rest.width <= Z) {
            out.push_back(std::move(rest));
            break;
        }
        // The first word ends at the first space after a character that is not one.
        const std::size_t lead = std::min(text.find_first_not_of(' ', from), text.size());
        const std::size_t word_end = std::min(text.find(' ', lead), text.size());
        std::optional<TextSpan> fitting;
        std::size_t next = word_end;
        // Greedy growth: the cut jumps from one word end to the next while the slice from `from`
        // still fits Z. next remembers the last cut that fit. The loop never tests the full
        // remainder, because the check above already showed it is too wide.
        for (std::size_t cut = word_end; cut < text.size();) {
            TextSpan piece = slice(from, cut);
            if (piece.width > Z) break;
            fitting = std::move(piece);
            next = cut;
            const std::size_t after = text.find_first_not_of(' ', cut);
            cut = after == std::string_view::npos ? text.size() : std::min(text.find(' ', after), text.size());
        }
        if (fitting) {
            out.push_back(std::move(*fitting));
            from = text.find_first_not_of(' ', next);
            if (from == std::string_view::npos) break;
            continue;
        }
        // Not even the first word fits.
        auto pieces = break_long_token(slice(from, word_end), ctx_, font_size_, Z);
        // The tail is carried on only when the breaker returned plain substrings whose last one
        // really ends the word. Otherwise the whole word is emitted as one piece that overflows
        // the line.
        const bool tail_goes_on = pieces.size() > 1 && pieces.back().text.size() < word_end - from &&
                                  text.substr(0, word_end).ends_with(pieces.back().text);
        if (!tail_goes_on) {
            out.push_back(slice(from, word_end));
            from = text.find_first_not_of(' ', word_end);
            if (from == std::string_view::npos) break;
            continue;
        }
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            pieces[i].line_break = true;
            out.push_back(std::move(pieces[i]));
        }
        // Example: a 25-character word on a line that holds 10 characters breaks into 10, 10 and 5
        // characters. The first two are emitted, and from moves back 5 bytes so the tail is sliced
        // again together with the words after it.
        from = word_end - pieces.back().text.size();
    }
    if (out.empty()) return out;
    // The marker and table cell belong to the start of the original span, and its ending flags
    // belong to its end, so only the first and last pieces take them.
    out.front().list_marker = span.list_marker;
    out.front().table_cell = span.table_cell;
    out.back().space_after = span.space_after;
    out.back().paragraph_break = span.paragraph_break;
    out.back().line_break = span.line_break;
    return out;
}

void LineWrapper::add(TextSpan span) {
    // Three cases follow: the span fits on the current line; it fits on a fresh line; or it is
    // wider than a whole line and must be broken.
    const float w = span.width;
    if (cur_.empty()) {
        open_item(span.list_marker);
        X_ = max_width_ - indent_;
    }
    // A space width is added only between spans, so the first span on a line costs just its own
    // width.
    const float W = cur_.empty() ? S_ + w : S_ + sw_ + w;
    if (W <= X_) {
        cur_.push_back(std::move(span));
        S_ = W;
        end_flags();
        return;
    }
    // The span moves down whole to a new line when it fits there, even if the current line has
    // room left over.
    if (w <= max_width_ - indent_) {
        push_line();
        open_item(span.list_marker);
        X_ = max_width_ - indent_;
        cur_.push_back(std::move(span));
        S_ = w;
        end_flags();
        return;
    }
    open_item(span.list_marker);
    const float Z = max_width_ - indent_;
    // Monospace text containing spaces is split at its spaces by code_line_pieces, and only when
    // the wrapper was built with code_breaks_at_spaces.
    if (code_breaks_at_spaces_ && span.monospace && span.text.find(' ') != std::string::npos) {
        push_line();
        auto pieces = code_line_pieces(span, Z);
        place(pieces, Z);
        return;
    }
    // Room is the space left on the current line after a separating space. Breaking into it is
    // tried only if it is at least a fifth of a full line: with Z 300 that needs room of 60 or
    // more.
    const float room = X_ - S_ - sw_;
    std::size_t cut = 0;
    std::vector<TextSpan> pieces;
    if (!cur_.empty() && room >= 0.2f * Z) {
        pieces = break_token(span, ctx_, font_size_, room, &cut);
        // An address starts in the room only when it breaks there at one of its marks: a first
        // piece that fits a whole line is not cut into syllables just to fill this one.
        const std::size_t lead = address_first_piece(span.text);
        if (pieces.size() > 1 && cut < lead &&
            measure_word(ctx_, std::string_view(span.text).substr(0, lead), span.bold, span.italic, span.monospace,
                         heading_size(font_size_, span.heading_level)) <= Z)
            pieces.clear();
    }
    // A word the breaker leaves whole (too short for a hyphen, or not two characters fit)
    // starts the next line rather than overflowing this one.
    if (pieces.size() > 1) {
        // pieces is filled only when cur_ is not empty, so a separating space is always due before
        // the first piece.
        S_ += sw_ + pieces.front().width;
        cur_.push_back(std::move(pieces.front()));
        TextSpan rest =
            span_slice(ctx_, span, cut, span.text.size(), heading_size(font_size_, span.heading_level));
        rest.space_after = span.space_after;
        rest.paragraph_break = span.paragraph_break;
        rest.line_break = span.line_break;
        push_line();
        // The rest of an address keeps the "-" of its labels even when it holds no mark itself.
        auto more = holds_address(span.text) ? break_token(rest, ctx_, font_size_, Z, nullptr, true)
                                             : break_long_token(rest, ctx_, font_size_, Z);
        place(more, Z);
    } else {
        push_line();
        pieces = break_long_token(span, ctx_, font_size_, Z);
        place(pieces, Z);
    }
}

void LineWrapper::finish() { push_line(); }

}  // namespace detail

std::vector<Line> wrap_spans(std::vector<TextSpan> spans, TextContext& ctx, float font_size, float max_width,
                             bool code_breaks_at_spaces) {
    // Empty input gives no lines. Otherwise finish() flushes the last line, which no break flag
    // would push.
    if (spans.empty()) return {};
    detail::LineWrapper wrapper(ctx, font_size, max_width, code_breaks_at_spaces);
    for (auto& span : spans) wrapper.add(std::move(span));
    wrapper.finish();
    return std::move(wrapper.lines);
}

// ---- Tables ----

namespace {

float line_width(const Line& l, float s) {
    float w = 0;
    // The spans' widths plus one space width s between each adjacent pair.
    for (std::size_t i = 0; i < l.size(); ++i) w += l[i].width + (i > 0 ? s : 0);
    return w;
}

// Column widths of a table for the box: natural widths, clamped, fitted to the available width.
std::vector<float> fit_columns(const TextBoxSpec& spec, const std::vector<std::vector<std::vector<const TextSpan*>>>& grid,
                               std::size_t columns, float s) {
    const float fs = spec.font_size;
    const float A = spec.width - detail::left_edge(spec) - detail::right_edge(spec);
    std::vector<float> widths(columns, 0.0f);
    for (const auto& row : grid)
        for (std::size_t c = 0; c < columns; ++c) {
            // Each cell's natural width starts at one font size, which covers the padding that
            // layout_table subtracts again as C.
            float w = fs;
            for (std::size_t i = 0; i < row[c].size(); ++i) w += row[c][i]->width + (i > 0 ? s : 0);
            widths[c] = std::max(widths[c], w);
        }
    // Every column is held between 2.5 em and 36 em before the total is compared with the
    // available width A.
    const float lo = 2.5f * fs, hi = 36 * fs;
    for (auto& w : widths) w = std::clamp(w, lo, hi);
    float T = 0;
    for (float w : widths) T += w;
    if (T <= A) return widths;
    if (columns == 2) {
        const float m = std::max(0.3f * A, lo);
        // Two columns: the first keeps its width if that leaves the second at least 30% of A.
        // Example: A 400 and widths 350 and 200 give m 120. Since 350 exceeds 280, the first
        // column scales to 350·400/550 ≈ 254.5 and the second gets ≈ 145.5.
        if (!(widths[0] <= A - m)) widths[0] = std::max(widths[0] * A / T, lo);
        widths[1] = std::max(A - widths[0], lo);
        return widths;
    }
    float sum = 0;
    for (auto& w : widths) {
        // More columns scale in proportion to their widths, with no column going below lo.
        w = std::max(w * A / T, lo);
        sum += w;
    }
    if (sum > A)
        for (auto& w : widths) w = std::max(A / static_cast<float>(columns), lo);
    return widths;
}

struct Grid {
    std::size_t rows = 0, columns = 0;
    std::vector<std::vector<std::vector<const TextSpan*>>> cells;
};

std::optional<Grid> make_grid(std::span<const TextSpan> spans) {
    Grid g;
    for (const auto& s : spans)
        if (s.table_cell) {
            // Table size is the largest rows and columns any span declares. Spans whose position
            // falls outside that size are skipped below.
            g.rows = std::max<std::size_t>(g.rows, s.table_cell->rows);
            g.columns = std::max<std::size_t>(g.columns, s.table_cell->columns);
        }
    if (spans.empty() || g.rows == 0 || g.columns == 0) return std::nullopt;
    g.cells.assign(g.rows, std::vector<std::vector<const TextSpan*>>(g.columns));
    for (const auto& s : spans)
        if (s.table_cell && s.table_cell->row < g.rows && s.table_cell->column < g.columns)
            g.cells[s.table_cell->row][s.table_cell->column].push_back(&s);
    return g;
}

}  // namespace

namespace detail {
float table_width(const TextBoxSpec& spec, std::span<const TextSpan> spans, TextContext& ctx) {
    auto g = make_grid(spans);
    if (!g) return 0;
    float total = 0;
    // The width a table will take, measured with the same space width that layout_table uses, or 0
    // when the spans form no table.
    for (float w : fit_columns(spec, g->cells, g->columns, space_width(ctx, spec.font_size))) total += w;
    return total;
}
}  // namespace detail

std::optional<TableLayout> layout_table(const TextBoxSpec& spec, std::span<const TextSpan> spans, TextContext& ctx) {
    auto g = make_grid(spans);
    if (!g) return std::nullopt;
    const float fs = spec.font_size;
    const float s = space_width(ctx, fs);
    TableLayout t;
    t.rows = g->rows;
    t.columns = g->columns;
    t.cell_padding = 0.5f * fs;
    t.line_height = fs * spec.line_height;
    t.x_offset = detail::left_edge(spec);
    t.column_widths = fit_columns(spec, g->cells, g->columns, s);
    t.cells.assign(t.rows, std::vector<std::vector<Line>>(t.columns));
    const float E = measure_word(ctx, "...", false, false, false, fs);
    for (std::size_t r = 0; r < t.rows; ++r) {
        std::size_t tallest = 1;
        for (std::size_t c = 0; c < t.columns; ++c) {
            const auto& cell = g->cells[r][c];
            if (cell.empty()) continue;
            // C is the text width of the column, after the font-size padding that fit_columns
            // added to each natural width.
            const float C = t.column_widths[c] - fs;
            std::vector<Line> lines;
            Line cur;
            for (const TextSpan* sp : cell) {
                const float lw = line_width(cur, s);
                // Spans wrap greedily within the cell. A span wider than C on its own is broken,
                // and every piece except the last becomes its own line.
                const bool fits = cur.empty() ? sp->width <= C : lw + s + sp->width <= C;
                if (fits) {
                    cur.push_back(*sp);
                } else if (sp->width <= C) {
                    if (!cur.empty()) lines.push_back(std::move(cur));
                    cur = Line{*sp};
                } else {
                    if (!cur.empty()) lines.push_back(std::move(cur));
                    cur.clear();
                    auto pieces = break_long_token(*sp, ctx, fs, C);
                    for (std::size_t i = 0; i < pieces.size(); ++i) {
                        if (i > 0) lines.push_back(std::move(cur));
                        cur = Line{std::move(pieces[i])};
                    }
                }
            }
            if (!cur.empty()) lines.push_back(std::move(cur));
            // Unless whole_cells is set, a cell is cut to three lines and the third line is marked
            // with "...". That is done by appending to the last span, replacing trailing spans
            // with a "..." span, or shortening the single remaining span.
            if (lines.size() > 3 && !spec.whole_cells) {
                lines.resize(3);
                Line& third = lines[2];
                if (line_width(third, s) + E <= C) {
                    // The ellipsis width E is added to the span's stored width instead of
                    // remeasuring the joined text.
                    third.back().text += "...";
                    third.back().width += E;
                } else {
                    while (third.size() > 1 && !(line_width(third, s) + s + E <= C)) third.pop_back();
                    if (line_width(third, s) + s + E <= C) {
                        TextSpan dots;
                        dots.text = "...";
                        dots.width = E;
                        third.push_back(std::move(dots));
                    } else {
                        TextSpan& only = third.front();
                        const std::size_t count = detail::char_count(only.text);
                        std::size_t low = 0, high = count, best = 0;
                        // Binary search for the longest character prefix that fits within C − E.
                        // mid rounds up, so low always advances and the loop ends. Example: count
                        // 10 with only 4 characters fitting settles on best 4.
                        while (low < high) {
                            std::size_t mid = (low + high + 1) / 2;
                            if (measure_word(ctx, take_chars(only.text, mid), only.bold, only.italic, false, fs) <=
                                C - E) {
                                best = mid;
                                low = mid;
                            } else {
                                high = mid - 1;
                            }
                        }
                        if (best >= 1) {
                            only.text = take_chars(only.text, best) + "...";
                            only.width = measure_word(ctx, only.text, only.bold, only.italic, false, fs);
                        } else {
                            only.text = "...";
                            only.width = E;
                        }
                    }
                }
            }
            tallest = std::max(tallest, lines.size());
            t.cells[r][c] = std::move(lines);
        }
        // tallest starts at 1, so a row whose cells are all empty still gets one line. Example:
        // font size 10 with line_height 1.2 and three lines gives 3·12 + 5 = 41.
        t.row_heights.push_back(static_cast<float>(tallest) * t.line_height + 0.5f * fs);
    }
    return t;
}

}  // namespace pdf
