// Natural widths and fitted heights of text boxes, with the wrapping of the layout pass.
#include <algorithm>
#include <cmath>

#include "detail.hpp"
#include "wrapping.hpp"

namespace pdf {

// Borrows the box's font context only for the run building, splits the text at code fences, and
// styles the pieces at `base_size`.
std::vector<TextSpan> layout_text_runs(TextBox& box, std::string_view text, float base_size) {
    auto lease = font_context(box);
    auto segments = split_code_fences(text);
    return build_styled_runs(segments, *lease, base_size);
}

namespace {

// Calls `f(kind, spans)` for each run of table cells or of text, in order, without copying.
template <typename F>
void for_each_block(const std::vector<TextSpan>& spans, F&& f) {
    // Groups maximal stretches of spans that agree on having a table cell; for example, cell,
    // cell, text, cell gives Table(2), Text(1), Table(1).
    for (std::size_t i = 0; i < spans.size();) {
        const bool table = spans[i].table_cell.has_value();
        std::size_t j = i + 1;
        while (j < spans.size() && spans[j].table_cell.has_value() == table) ++j;
        f(table ? SpanBlock::Kind::Table : SpanBlock::Kind::Text,
          std::span<const TextSpan>(spans.data() + i, j - i));
        i = j;
    }
}

}  // namespace

// Width of the widest unwrapped line, with each table block counted at its own table width, plus
// padding on both sides and 0.01.
float natural_width(const TextBoxSpec& spec, const std::vector<TextSpan>& spans, TextContext& ctx) {
    const float fs = spec.font_size;
    const float s = space_width(ctx, fs);
    float widest = 0;
    auto raise = [&](float candidate) {
        if (candidate > widest) widest = candidate;
    };
    for_each_block(spans, [&](SpanBlock::Kind kind, std::span<const TextSpan> block) {
        if (kind == SpanBlock::Kind::Table) {
            raise(detail::table_width(spec, block, ctx));
            return;
        }
        float indent = 0, words = 0;
        std::size_t count = 0;
        for (const auto& sp : block) {
            // A list marker starts a new line: the line so far is measured first, then the item's
            // marker indent applies.
            if (sp.list_marker.kind != ListMarker::Kind::None) {
                if (count > 0) raise(indent + words);
                indent = detail::marker_indent(ctx, sp.list_marker, fs);
                words = sp.width;
                count = 1;
            } else {
                // Spaces go only between words: widths 10 and 20 with a space of 3 give 33.
                words += (count > 0 ? s : 0) + sp.width;
                ++count;
            }
            // A break ends the line after this span's width has been added.
            if (sp.paragraph_break || sp.line_break) {
                raise(indent + words);
                indent = 0;
                words = 0;
                count = 0;
            }
        }
        if (count > 0) raise(indent + words);
    });
    return widest + 2 * spec.padding + 0.01f;
}

// Returns the total line count and the box height; lines past the limit are still counted, but
// they no longer move the baseline `b`.
std::pair<std::uint64_t, float> fit_height(const TextBoxSpec& spec, const std::vector<TextSpan>& spans,
                                           TextContext& ctx) {
    const float fs = spec.font_size;
    const float W = spec.width - detail::left_edge(spec) - detail::right_edge(spec);
    const bool limited = spec.height || spec.max_height;
    const float H = spec.height ? *spec.height : spec.max_height ? *spec.max_height : 0.0f;
    // Text lines must keep their baseline above the bottom padding, while tables may reach the
    // bottom edge itself.
    const float line_limit = spec.y + H - spec.padding, table_limit = spec.y + H;
    const float L = fs * spec.line_height, half = 0.5f * L;
    // `b` starts at the first baseline: the top padding plus one font size.
    float b = spec.y + spec.padding + fs;
    std::uint64_t n = 0;
    bool stopped = false;
    for_each_block(spans, [&](SpanBlock::Kind kind, std::span<const TextSpan> block) {
        if (stopped) return;
        if (kind == SpanBlock::Kind::Text) {
            // Lines are counted as they are made and not kept: a long text is never held
            // twice, once as spans and once as lines.
            detail::LineWrapper wrapper(ctx, fs, W, spec.code_breaks_at_spaces);
            bool full = false;
            auto take = [&] {
                for (const auto& line : wrapper.lines) {
                    ++n;
                    // Once one baseline passes the limit, `full` stays set and every later line of
                    // the block is only counted.
                    if (full || (limited && b > line_limit)) {
                        full = true;
                        continue;
                    }
                    if (line.empty()) {
                        b += half;
                        continue;
                    }
                    std::uint8_t k = 0;
                    for (const auto& s : line) k = std::max(k, s.heading_level);
                    // Headings of levels 1 to 4 advance by fs + (5 - k) * 1.5, so fs 10 at level 1
                    // gives 16. Level 5 and above advance by fs, and plain lines by L.
                    b += k >= 1 && k <= 4 ? fs + static_cast<float>(5 - k) * 1.5f : k >= 5 ? fs : L;
                }
                wrapper.lines.clear();
            };
            for (const auto& sp : block) {
                wrapper.add(sp);
                // Draining after every span keeps `wrapper.lines` from growing.
                take();
            }
            wrapper.finish();
            take();
            return;
        }
        auto table = layout_table(spec, block, ctx);
        if (!table) return;
        // The row count is capped by the row count that the block's first cell gives.
        const std::size_t rows = std::min<std::size_t>(table->rows, block.front().table_cell->rows);
        float th = table->row_heights.empty() ? 0 : table->row_heights[0];
        for (std::size_t r = 1; r < rows; ++r) th += table->row_heights[r];
        // A table advances by the sum of its row heights plus half a line. Past the limit, every
        // later block is skipped and none of its lines are counted.
        b += th + half;
        if (limited && b > table_limit) stopped = true;
    });
    if (spec.height) return {n, *spec.height};
    // `b` has already moved one line past the last baseline. For example, with y 0, padding 2, fs
    // 10 and L 12, one plain line gives b = 24 and C = 24 + 2 − 12 = 14.
    float C = std::max(b - spec.y + spec.padding - L, 0.0f);
    if (spec.max_height) {
        float m = std::fmin(C, *spec.max_height);
        if (!std::isnan(m)) C = m;
    }
    // The height is never less than one font size plus the padding on both sides.
    const float floor = 2 * spec.padding + fs;
    float out = std::fmax(C, floor);
    if (std::isnan(out)) out = C;
    return {n, out};
}

// One font lease serves both measures, and the spans are kept in the result through a shared
// pointer.
TextMeasure measure_text_box(const TextBoxSpec& spec, std::string_view text) {
    auto spans = std::make_shared<const std::vector<TextSpan>>(layout_text_runs(*spec.text_box, text, spec.font_size));
    auto lease = font_context(*spec.text_box);
    TextMeasure m;
    m.width = natural_width(spec, *spans, *lease);
    auto [lines, height] = fit_height(spec, *spans, *lease);
    m.height = height;
    m.lines = lines;
    m.spans = std::move(spans);
    return m;
}

// Builds the spans afresh on each call, with nothing reused from `measure_text_box`.
std::pair<std::uint64_t, float> fit_text_height(const TextBoxSpec& spec, std::string_view text) {
    auto lease = font_context(*spec.text_box);
    auto spans = build_styled_runs(split_code_fences(text), *lease, spec.font_size);
    return fit_height(spec, spans, *lease);
}

float measure_text_width(const TextBoxSpec& spec, std::string_view text) {
    auto lease = font_context(*spec.text_box);
    auto spans = build_styled_runs(split_code_fences(text), *lease, spec.font_size);
    return natural_width(spec, spans, *lease);
}

}  // namespace pdf
