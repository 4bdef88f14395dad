// The page loop of sequence diagrams: page frame, message rows, divider bands and the
// continuation of rows that run over the foot of a page.
#include <algorithm>
#include <cmath>
#include <tuple>
#include <fmt/format.h>

#include "pdf/sequence.hpp"
#include "pdf/shapes.hpp"

namespace pdf {

namespace {

// base_spec puts this grey behind tables. Parameter tables clear it and draw on kPageGround
// instead.
constexpr Rgb kCodeBackground{240, 240, 240};
// Labels and parameter tables are laid on the page's own colour, so the lifelines drawn
// before them never run through their text.
constexpr Rgb kPageGround{255, 255, 255};

// A horizontal span in page x coordinates, used to place and centre a row's text boxes.
struct Band {
    float left = 0, right = 0;
    float width() const { return right - left; }
};

// Page width and height in points, as the diagram's configuration gives them.
std::pair<float, float> page_dims(const SequenceDiagram& d) { return page_size_points(d.config); }

// Each text box in the file starts from these shared fields. Callers then add background, colour,
// alignment or height limits.
TextBoxSpec base_spec(const SequenceDiagram& d, float x, float y, float width, float font, float line_height,
                      float padding) {
    TextBoxSpec s;
    s.text_box = d.text_box;
    s.x = x;
    s.y = y;
    s.width = width;
    s.font_size = font;
    s.line_height = line_height;
    s.padding = padding;
    s.table_background = kCodeBackground;
    return s;
}

// A lane index outside the lanes gives x = 0 instead of failing.
float lane_x(const SequenceDiagram& d, std::uint64_t i) { return i < d.lanes.size() ? d.lanes[i].x : 0.0f; }

bool is_self(const DiagramMessage& m) { return m.from_lane == m.to_lane; }

// The band centred on an arrow, as wide as a lane header at least, kept within the lanes.
Band arrow_band(const SequenceDiagram& d, const DiagramMessage& m) {
    const auto& g = d.geometry;
    const float xf = lane_x(d, m.from_lane), xt = lane_x(d, m.to_lane);
    // Example: lanes at x 100 and 300, lane_spacing 150 and scale 1 give half = max(135, 60)/2 =
    // 67.5. The band is then [32.5, 367.5] before clamping to the lanes' edges.
    const float half = std::max(0.9f * g.lane_spacing, 60 * g.scale) / 2;
    return {std::max(std::min(xf, xt) - half, g.lanes_left), std::min(std::max(xf, xt) + half, g.lanes_right)};
}

// Where a row's texts are drawn: the arrow's band, or a self message's own lane column.
Band drawing_band(const SequenceDiagram& d, const DiagramMessage& m) {
    // A self message's band is one lane spacing wide and centred on its lane. An arrow's band runs
    // between its two lanes.
    if (!is_self(m)) return arrow_band(d, m);
    const auto& g = d.geometry;
    const float x = lane_x(d, m.from_lane);
    return {std::max(x - g.lane_spacing / 2, g.lanes_left), std::min(x + g.lane_spacing / 2, g.lanes_right)};
}

// The natural width of a text that continues over many pages is the same on each of them:
// the last one measured is kept, so a label or parameter table that runs over hundreds of
// pages is not measured again from its start on every page.
struct LastWidth {
    std::string text;
    const TextBox* box = nullptr;
    float font_size = 0, width = 0, padding = 0, natural = 0;

    bool holds(const TextBoxSpec& spec, const std::string& t) const {
        return box == spec.text_box && font_size == spec.font_size && width == spec.width && padding == spec.padding &&
               text == t;
    }
    void keep(const TextBoxSpec& spec, const std::string& t, float w) {
        natural = w;
        text = t;
        box = spec.text_box;
        font_size = spec.font_size;
        width = spec.width;
        padding = spec.padding;
    }
};

// thread_local gives each thread its own entry. draw_label fills it before a label spills over, so
// the next page's continued_text_width finds it without measuring again.
LastWidth& last_width() {
    thread_local LastWidth last;
    return last;
}

// On a miss the whole text is measured from its start and replaces the previous entry.
float continued_text_width(const TextBoxSpec& spec, const std::string& text) {
    LastWidth& last = last_width();
    if (!last.holds(spec, text)) last.keep(spec, text, measure_text_width(spec, text));
    return last.natural;
}

// Moves the links over but leaves `from` holding moved-from entries rather than emptying it.
void take_links(std::vector<LinkArea>& to, std::vector<LinkArea>& from) {
    for (auto& l : from) to.push_back(std::move(l));
}

// The remark box sits in the remark column, so callers call this only when remark_column_x is set.
// It is cut at `bottom`, and its remainder lets a later page resume it. Continuations pass empty
// text together with the remaining content.
LayoutResult draw_remark(PageSurface& page, const SequenceDiagram& d, const DiagramMessage& m, float y, float bottom,
                         std::string_view text, const TextContent& content) {
    const auto& g = d.geometry;
    TextBoxSpec spec = base_spec(d, *g.remark_column_x, y, g.remark_width, g.remark_font_size, g.text_line_height,
                                 4 * g.scale);
    spec.max_height = bottom - y;
    spec.text_colour = m.remark_colour;
    return layout_text_box(spec, page, text, content);
}

// The y reached by a drawn part, plus whatever content did not fit above the page bottom.
struct PartDraw {
    float bottom = 0;
    std::optional<TextContent> rest;
};

// The label box, centred in the band; limited so that the arrow or loop still fits below it.
// `measured`, when given, is the label already measured in this band.
PartDraw draw_label(PageSurface& page, const SequenceDiagram& d, const DiagramMessage& m, const Band& band, float y,
                    float bottom, const TextContent* rest, std::vector<LinkArea>& links,
                    const TextMeasure* measured = nullptr) {
    const auto& g = d.geometry;
    const float s = g.scale;
    // The label's own cap keeps this much room below it for the arrow, or for a self message's
    // loop.
    const float allowance = is_self(m) ? 22 * s : 3 * s;
    TextBoxSpec spec = base_spec(d, band.left, y, band.width(), g.message_font_size, g.text_line_height, 2 * s);
    spec.background = kPageGround;
    float natural;
    std::shared_ptr<const std::vector<TextSpan>> spans;
    // First part of a label: it reuses the measurement place_message made in the same band, when
    // there is one, instead of measuring again.
    if (!rest) {
        const TextMeasure tm = measured ? *measured : measure_text_box(spec, m.label);
        natural = tm.width;
        const float room = bottom - y;
        // Only labels of two or more lines are cut. Example: room 40, allowance 3 and a 4-line
        // label 60 high give max_height 37. A one-line label is drawn whole even if it overruns.
        if (tm.lines >= 2 && tm.height + allowance > room) {
            // When the room is no larger than the allowance, the label may use all of it rather
            // than a negative height.
            spec.max_height = room > allowance ? room - allowance : room;
            // The rest goes on to the next page, where its width is asked for again.
            last_width().keep(spec, m.label, natural);
        }
        spans = tm.spans;
    } else {
        // Continuation of a label: the width comes from the cache and the room is clamped at zero,
        // so a cursor below the bottom still gives a valid limit.
        natural = continued_text_width(spec, m.label);
        const float room = std::max(bottom - y, 0.0f);
        spec.max_height = allowance < room ? room - allowance : room;
    }
    // The box shrinks to the text's natural width and is centred in the band. Band [100, 300] and
    // natural width 80 give width 80 at x = 100 + 60 = 160.
    spec.width = std::min(natural, band.width());
    spec.x = band.left + (band.width() - spec.width) / 2;
    spec.align = is_self(m) ? 0 : 1;
    LayoutResult r;
    // Content is drawn from one of three sources: the stored remainder, the spans already
    // measured, or, when neither exists, the label parsed afresh as markdown.
    if (rest) {
        r = layout_text_box(spec, page, {}, *rest);
    } else if (spans) {
        SpansContent measured_spans;
        measured_spans.shared.push_back({std::move(spans), 0});
        r = layout_text_box(spec, page, {}, measured_spans);
    } else {
        r = layout_text_box(spec, page, m.label, MarkdownContent{});
    }
    take_links(links, r.links);
    return {y + r.height, std::move(r.remainder)};
}

// The arrow or self-message loop under a label; returns the y below it.
float draw_row_arrow(PageSurface& page, const SequenceDiagram& d, const DiagramMessage& m, float label_bottom) {
    const auto& g = d.geometry;
    const float s = g.scale;
    const bool wave = m.line_style == LineStyle::Wave;
    // The arrow sits one scale unit under the label. A wave line gets 3.5 s more, and gets the
    // same again below the arrow.
    float arrow_y = label_bottom + s + (wave ? 3.5f * s : 0.0f);
    // A label that holds both '[' and "](" gets an extra fifth of the message font size above its
    // arrow.
    if (m.label.find('[') != std::string::npos && m.label.find("](") != std::string::npos)
        arrow_y += 0.2f * g.message_font_size;
    const ArrowStyle style{s, m.colour, m.line_style};
    if (is_self(m)) {
        // The self-message loop is 0.4 lane spacings wide and 18 s tall. The row continues below
        // its bottom.
        draw_self_message(page, style, lane_x(d, m.from_lane), arrow_y, 0.4f * g.lane_spacing, 18 * s);
        return arrow_y + 18 * s;
    }
    draw_message_arrow(page, style, lane_x(d, m.from_lane), lane_x(d, m.to_lane), arrow_y);
    return arrow_y + s + (wave ? 3.5f * s : 0.0f);
}

// The parameter table at `top`, as wide as its widest line and centred in the band.
PartDraw draw_parameters(PageSurface& page, const SequenceDiagram& d, const Band& band, float top, float bottom,
                         const std::string& text, const TextContent* rest, std::vector<LinkArea>& links) {
    // First part: the table is laid out into runs once, sized to its widest line and drawn from
    // those same runs. A continuation takes its width from the cache instead.
    const auto& g = d.geometry;
    const float s = g.scale;
    TextBoxSpec spec = base_spec(d, band.left, top, band.width(), g.parameter_font_size, g.text_line_height, 2 * s);
    spec.inset_scale = s;
    spec.table_background = std::nullopt;
    spec.background = kPageGround;
    LayoutResult r;
    if (!rest) {
        std::vector<TextSpan> runs = layout_text_runs(*d.text_box, text, g.parameter_font_size);
        float widest;
        {
            // The font context lease is held only while the width is measured and is released
            // before drawing.
            auto lease = font_context(*d.text_box);
            widest = natural_width(spec, runs, *lease);
        }
        spec.width = std::min(widest, band.width());
        spec.x = band.left + (band.width() - spec.width) / 2;
        spec.max_height = bottom - top;
        r = layout_and_draw_rich_text(spec, page, runs, MarkdownContent{});
    } else {
        spec.width = std::min(continued_text_width(spec, text), band.width());
        spec.x = band.left + (band.width() - spec.width) / 2;
        spec.max_height = std::max(bottom - top, 0.0f);
        r = layout_text_box(spec, page, {}, *rest);
    }
    take_links(links, r.links);
    return {top + r.height, std::move(r.remainder)};
}

// The bookmark title is the explicit bookmark when one is set, else the label. For a split row,
// split_row makes cursor minus height equal the row's top y0.
void add_bookmark(RowOutcome& out, const DiagramMessage& m, std::uint64_t page_index, float cursor_y) {
    if (!m.bookmarked) return;
    out.bookmarks.push_back({m.bookmark ? *m.bookmark : m.label, page_index, cursor_y - out.height});
}

// Marks the page as full, so the page loop moves to a new page and resumes from `rest`. The cursor
// stays at the lowest part drawn.
void split_row(RowOutcome& out, RowContinuation rest, PageCursor& cursor, float y0, float drawn_bottom) {
    cursor.y = drawn_bottom;
    out.height = drawn_bottom - y0;
    out.rest = std::move(rest);
    out.split = true;
    out.page_full = true;
}

// Measures the row, decides whether it goes on this page, then draws remark, label, arrow and
// parameter table. It stops with a continuation at the first part cut by the page bottom.
void place_message(RowOutcome& out, const SequenceDiagram& d, PageSurface& page, DiagramMessage& m,
                   std::uint64_t item_index, PageCursor& cur, std::uint64_t page_index, bool force) {
    const auto& g = d.geometry;
    const float s = g.scale, tlh = g.text_line_height;
    const bool self = is_self(m);
    // Measuring always uses the arrow band. Drawing uses drawing_band, which for a self message is
    // its lane column.
    const Band measuring = arrow_band(d, m);

    // Measure first, so that a row that moves to the next page leaves nothing here.
    const TextBoxSpec label_spec =
        base_spec(d, measuring.left, cur.y, measuring.width(), g.message_font_size, tlh, 2 * s);
    // An arrow's label is drawn in the band it is measured in: measured once for both.
    std::optional<TextMeasure> label_measure;
    std::uint64_t lines = 0;
    float label_h = 0;
    // A self message needs only line count and height. An arrow's full measurement is kept for
    // draw_label, which draws in this same band.
    if (self) {
        std::tie(lines, label_h) = fit_text_height(label_spec, m.label);
    } else {
        label_measure = measure_text_box(label_spec, m.label);
        lines = label_measure->lines;
        label_h = label_measure->height;
    }
    const bool has_params = !m.parameters.empty();
    float params_h = 0;
    if (has_params) {
        const std::string& table = format_parameter_table(m);
        params_h = fit_text_height(base_spec(d, measuring.left, cur.y, measuring.width(), g.parameter_font_size, tlh, 2 * s),
                                   table)
                       .second;
    }
    // A self message's 18 s loop must fit under its label as well as an arrow's 3 s.
    const float below_label = self ? 22 * s : 3 * s;
    // Full height: label, the space below it, and for parameters their table plus the 2 s gap
    // above it.
    const float full = label_h + below_label + (has_params ? params_h + 2 * s : 0.0f);
    // A row can be split only across several label lines or at its parameter table. The least room
    // then needs one label line plus 7 s, or the whole one-line label, its arrow or loop and a
    // first parameter line. For s = 1, font 10 and line height 1.2, the first is 7 + 12 = 19.
    const bool splittable = lines >= 2 || has_params;
    const float min_room = lines >= 2 ? 7 * s + g.message_font_size * tlh
                                      : label_h + (self ? 22 * s : 5 * s) + 1.5f * g.parameter_font_size;
    const float room = std::max(cur.bottom - cur.y, 0.0f);
    // A row that does not fit draws nothing and sets only page_full, so the page loop tries it
    // again on a fresh page. `force` skips this test for the first item on a page.
    if (!force && !(room >= full || (splittable && room >= min_room))) {
        out.page_full = true;
        return;
    }

    // The row's top and the page bottom are taken before drawing changes anything.
    const float y0 = cur.y, bottom = cur.bottom;
    const Band band = drawing_band(d, m);

    std::optional<TextContent> remark_rest;
    float remark_h = 0;
    // The remark starts at the row's top in its own column. Its remainder travels inside the label
    // or parameter continuation, or becomes a RemarkRest of its own.
    if (g.remark_column_x && m.remark) {
        LayoutResult r = draw_remark(page, d, m, y0, bottom, *m.remark, MarkdownContent{});
        remark_h = r.height;
        take_links(out.links, r.links);
        remark_rest = std::move(r.remainder);
    }

    PartDraw label = draw_label(page, d, m, band, y0, bottom, nullptr, out.links,
                                label_measure ? &*label_measure : nullptr);
    // A cut label ends the row on this page at the lower of label and remark. The arrow and table
    // are drawn after the rest of the label on the next page.
    if (label.rest) {
        split_row(out, LabelRest{item_index, std::move(*label.rest), std::move(remark_rest)}, cur, y0,
                  std::max(label.bottom, y0 + remark_h));
        add_bookmark(out, m, page_index, cur.y);
        return;
    }
    float end = draw_row_arrow(page, d, m, label.bottom);

    float params_drawn = 0;
    if (has_params) {
        // The table starts 2 s under the arrow.
        const float top = end + 2 * s;
        PartDraw p = draw_parameters(page, d, band, top, bottom, *m.parameter_markdown, nullptr, out.links);
        params_drawn = p.bottom - top;
        // The table text goes with the continuation so the next page can look up its cached width.
        if (p.rest) {
            split_row(out, ParametersRest{item_index, *m.parameter_markdown, std::move(*p.rest), std::move(remark_rest)},
                      cur, y0, std::max(p.bottom, y0 + remark_h));
            add_bookmark(out, m, page_index, cur.y);
            return;
        }
        end = p.bottom;
    }

    // One configured line height at the message font is the unit of spacing between rows.
    const float gap = d.config.line_height * g.message_font_size;
    const float label_drawn = label.bottom - y0;
    // A self message adds 20 s for its loop, and an arrow adds one gap. This height is compared
    // with the remark's.
    const float content_h = self ? 20 * s + label_drawn + params_drawn : label_drawn + gap + params_drawn;
    // The next row starts 0.3 gap under the arrow or table. It is pushed lower by however much the
    // remark is taller than the content, plus half a gap when the row has a remark.
    float y = end + 0.3f * gap;
    if (remark_h > content_h) y += remark_h - content_h;
    if (m.remark) y += 0.5f * gap;
    out.height = std::max(content_h, remark_h);
    cur.y = y;
    add_bookmark(out, m, page_index, cur.y);
    // The rest of the row is done but the remark is not, so the page still ends and only the
    // remark resumes on the next one.
    if (remark_rest) {
        out.rest = RemarkRest{item_index, std::move(*remark_rest)};
        out.split = true;
        out.page_full = true;
    }
}

// A divider is a full-width box across the content area. It goes on the page whole when its text
// plus 1.5 gaps fits. It is split when at least its padding and 1.5 remark font sizes fit.
// Otherwise it waits for the next page, unless forced.
void place_divider(RowOutcome& out, const SequenceDiagram& d, PageSurface& page, const Divider& dv,
                   std::uint64_t item_index, PageCursor& cur, bool force) {
    const auto& g = d.geometry;
    const float gap = d.config.line_height * g.remark_font_size;
    const float pad = g.text_padding;
    // Measured with line height 1.4. A divider that fits whole is drawn with text_line_height, and
    // a split one with 1.4 under a height cap.
    TextBoxSpec spec = base_spec(d, g.content_left, cur.y, g.content_right - g.content_left, g.remark_font_size, 1.4f, pad);
    const float text_h = fit_text_height(spec, dv.text).second;
    const float room = std::max(cur.bottom - cur.y, 0.0f);
    const bool whole = room >= text_h + 1.5f * gap;
    const bool splittable = room >= 2 * pad + 1.5f * g.remark_font_size;
    if (!whole && !splittable && !force) {
        out.page_full = true;
        return;
    }
    // Half a gap above and a full gap below add up to the 1.5 gaps the `whole` test allows.
    const float top = cur.y + 0.5f * gap;
    spec.y = top;
    spec.background = dv.background;
    spec.text_colour = dv.text_colour;
    if (whole) {
        spec.line_height = g.text_line_height;
    } else {
        spec.max_height = std::max(cur.bottom - top, 0.0f);
    }
    LayoutResult r = layout_text_box(spec, page, dv.text, MarkdownContent{});
    take_links(out.links, r.links);
    out.height = r.height;
    cur.y = top + r.height + gap;
    // The remainder and the divider's text go into DividerRest, to be resumed at the top of the
    // next page.
    if (r.remainder) {
        out.rest = DividerRest{item_index, dv.text, std::move(*r.remainder)};
        out.split = true;
        out.page_full = true;
    }
}

}  // namespace

// `work` is the page loop's own copy of the item, which place_message may change.
void place_diagram_item(RowOutcome& outcome, const SequenceDiagram& diagram, PageSurface& page, DiagramItem& work,
                        std::uint64_t item_index, PageCursor& cursor, std::uint64_t page_index, bool force) {
    if (auto* m = std::get_if<DiagramMessage>(&work))
        place_message(outcome, diagram, page, *m, item_index, cursor, page_index, force);
    else
        place_divider(outcome, diagram, page, std::get<Divider>(work), item_index, cursor, force);
}

// Resumes a row cut on the previous page, starting at the page's first content y. Each kind draws
// what is left and may store another continuation. An index that no longer names the right kind of
// item draws nothing and stores nothing, so the loop simply drops the continuation.
void place_continuation(RowOutcome& out, const SequenceDiagram& d, PageSurface& page, const RowContinuation& rest,
                        PageCursor& cur) {
    const auto& g = d.geometry;
    const float s = g.scale;
    auto message_at = [&](std::uint64_t i) -> const DiagramMessage* {
        return i < d.items.size() ? std::get_if<DiagramMessage>(&d.items[i]) : nullptr;
    };
    auto store = [&](RowContinuation next) {
        out.rest = std::move(next);
        out.split = true;
        out.page_full = true;
    };
    const float y0 = cur.y, bottom = cur.bottom;

    // A remark continuation moves the cursor by its own height only, with no gap after it.
    if (const auto* r = std::get_if<RemarkRest>(&rest)) {
        const DiagramMessage* m = message_at(r->item_index);
        if (!m || !g.remark_column_x) return;
        LayoutResult lr = draw_remark(page, d, *m, y0, bottom, {}, r->remark_rest);
        take_links(out.links, lr.links);
        cur.y += lr.height;
        out.height = lr.height;
        if (lr.remainder) store(RemarkRest{r->item_index, std::move(*lr.remainder)});
        return;
    }
    // A resumed divider gets a gap below but no half gap above.
    if (const auto* r = std::get_if<DividerRest>(&rest)) {
        const Divider* dv = r->item_index < d.items.size() ? std::get_if<Divider>(&d.items[r->item_index]) : nullptr;
        if (!dv) return;
        TextBoxSpec spec =
            base_spec(d, g.content_left, y0, g.content_right - g.content_left, g.remark_font_size, 1.4f, g.text_padding);
        spec.background = dv->background;
        spec.text_colour = dv->text_colour;
        spec.max_height = std::max(bottom - y0, 0.0f);
        LayoutResult lr = layout_text_box(spec, page, {}, r->text_rest);
        take_links(out.links, lr.links);
        out.height = lr.height;
        cur.y += lr.height + d.config.line_height * g.remark_font_size;
        if (lr.remainder) store(DividerRest{r->item_index, r->text, std::move(*lr.remainder)});
        return;
    }

    // Label and parameter continuations: the remark column goes first.
    const std::uint64_t item_index =
        std::holds_alternative<LabelRest>(rest) ? std::get<LabelRest>(rest).item_index : std::get<ParametersRest>(rest).item_index;
    const DiagramMessage* mp = message_at(item_index);
    if (!mp) return;
    // Label and parameter continuations both carry the remark's remainder. It is drawn first,
    // beside them, from the page's top.
    const std::optional<TextContent>& old_remark =
        std::holds_alternative<LabelRest>(rest) ? std::get<LabelRest>(rest).remark_rest : std::get<ParametersRest>(rest).remark_rest;
    float hr = 0;
    std::optional<TextContent> remark_rest;
    if (old_remark && g.remark_column_x) {
        LayoutResult lr = draw_remark(page, d, *mp, y0, bottom, {}, *old_remark);
        take_links(out.links, lr.links);
        hr = lr.height;
        remark_rest = std::move(lr.remainder);
    }
    const Band band = drawing_band(d, *mp);
    // Stores a RemarkRest only when label and table finished but the remark still did not.
    auto finish_with_remark = [&] {
        if (remark_rest) store(RemarkRest{item_index, std::move(*remark_rest)});
    };

    if (const auto* r = std::get_if<ParametersRest>(&rest)) {
        PartDraw p = draw_parameters(page, d, band, y0, bottom, r->parameter_text, &r->parameter_rest, out.links);
        const float hp = p.bottom - y0;
        // The cursor goes below the taller of table and remark, with no row gap, as this page
        // still belongs to the same row.
        cur.y = y0 + std::max(hp, hr);
        out.height = cur.y - y0;
        if (p.rest)
            store(ParametersRest{item_index, r->parameter_text, std::move(*p.rest), std::move(remark_rest)});
        else
            finish_with_remark();
        return;
    }

    // The rest of the label is drawn first, then the arrow, then the parameter table from its
    // beginning.
    const auto& lr = std::get<LabelRest>(rest);
    PartDraw label = draw_label(page, d, *mp, band, y0, bottom, &lr.label_rest, out.links);
    if (label.rest) {
        cur.y = std::max(label.bottom, y0 + hr);
        out.height = cur.y - y0;
        store(LabelRest{item_index, std::move(*label.rest), std::move(remark_rest)});
        return;
    }
    float end = draw_row_arrow(page, d, *mp, label.bottom);
    if (!mp->parameters.empty()) {
        // format_parameter_table takes a mutable message and `d` is const here, so it works on a
        // copy.
        DiagramMessage work = *mp;
        const std::string& table = format_parameter_table(work);
        PartDraw p = draw_parameters(page, d, band, end + 2 * s, bottom, table, nullptr, out.links);
        if (p.rest) {
            cur.y = std::max(p.bottom, y0 + hr);
            out.height = cur.y - y0;
            store(ParametersRest{item_index, table, std::move(*p.rest), std::move(remark_rest)});
            return;
        }
        end = p.bottom;
    }
    const float gap = d.config.line_height * g.message_font_size;
    // The next row starts 0.3 gap under the row's last part and never above the remark's bottom.
    cur.y = std::max(end + 0.3f * gap, y0 + hr);
    out.height = cur.y - y0;
    finish_with_remark();
}

// ---- Page frame --------------------------------------------------------------------------

namespace {

// The title box: the content width, no height limit.
TextBoxSpec title_spec(const SequenceDiagram& d) {
    // The title box starts at y = 0.3F + 5 and has line height 1.2, padding 0.3F and a dark blue
    // text colour.
    const auto& g = d.geometry;
    const float F = g.message_font_size;
    // The content edges are the configured margins (unscaled), unless the page is too
    // narrow for them.
    TextBoxSpec title = base_spec(d, g.content_left, 0.3f * F + 5, g.content_right - g.content_left, F, 1.2f, 0.3f * F);
    title.text_colour = Rgb{0, 51, 102};
    return title;
}

// Lane headers share arrow_band's least width: 0.9 lane spacings, or 60 s when that is wider.
float flat_header_width(const SequenceDiagram& d) {
    return std::max(0.9f * d.geometry.lane_spacing, 60 * d.geometry.scale);
}

// One height for every flat lane header: the tallest name, without limit.
float flat_header_height(const SequenceDiagram& d, float y_h) {
    // Starts from one line plus padding, 2p + Fh, so a diagram with no lanes still gets a header
    // row.
    const auto& g = d.geometry;
    const float w = flat_header_width(d), p = g.text_padding, Fh = g.header_font_size;
    float hh = 2 * p + Fh;
    for (const auto& lane : d.lanes)
        hh = std::max(hh, fit_text_height(base_spec(d, lane.x - w / 2, y_h, w, Fh, g.text_line_height, p), lane.name).second);
    return hh;
}

// Each nesting level is 10% smaller, down to at most 30% smaller. Level 1 gives 0.9 Fh, and levels
// 3 and deeper give 0.7 Fh.
float row_font(const SequenceDiagram& d, std::uint64_t level) {
    const float Fh = d.geometry.header_font_size;
    return level == 0 ? Fh : (1 - std::min(0.1f * static_cast<float>(level), 0.3f)) * Fh;
}
float header_x(const SequenceDiagram& d, const GroupHeader& h) {
    const auto& g = d.geometry;
    return g.first_lane_x + static_cast<float>(h.first_lane) * g.lane_spacing - 0.45f * g.lane_spacing;
}
float header_w(const SequenceDiagram& d, const GroupHeader& h) {
    return static_cast<float>(h.last_lane - h.first_lane) * d.geometry.lane_spacing + 0.9f * d.geometry.lane_spacing;
}

// The height of each header row of a grouped diagram: its tallest label, without limit.
std::vector<float> group_row_heights(const SequenceDiagram& d) {
    // Each row is at least its font size plus 8 s tall.
    const auto& g = d.geometry;
    std::vector<float> heights;
    for (const auto& row : d.header_rows) {
        const float f = row_font(d, row.level);
        float rh = f + 8 * g.scale;
        for (const auto& h : row.headers)
            rh = std::max(rh, fit_text_height(base_spec(d, header_x(d, h), 0, header_w(d, h), f, g.text_line_height,
                                                        h.style.padding * g.scale),
                                              h.label)
                                  .second);
        heights.push_back(rh);
    }
    return heights;
}

// Whether a one-line message row still fits between the page frame and `bottom`.
bool frame_leaves_a_row(const SequenceDiagram& d, const PageDecorations& decorations, float bottom) {
    // Repeats draw_page_top's uncut layout. The title height plus 5 gives the header top, and the
    // headers give y_b. The first row starts half a header font size lower.
    const auto& g = d.geometry;
    const float F = g.message_font_size;
    const float y_h = 0.3f * F + 5 + fit_text_height(title_spec(d), decorations.title).second + 5;
    float y_b = y_h;
    if (d.header_rows.empty()) {
        y_b += flat_header_height(d, y_h);
    } else {
        for (float h : group_row_heights(d)) y_b += h;
    }
    const float first_row = y_b + 0.5f * g.header_font_size;
    // A one-line label box (padding 2 s) and the arrow below it.
    return first_row + F + 7 * g.scale <= bottom;
}

// The diagram laid out again on A4 portrait paper, lanes and fonts scaled for it.
SequenceDiagram on_a4(const SequenceDiagram& d) {
    // Only paper and orientation change. The geometry is recomputed from them, and each lane's x
    // is placed again from its index.
    SequenceDiagram a4 = d;
    a4.config.paper_size = NamedPaper::A4;
    a4.config.landscape = false;
    a4.geometry = page_geometry(a4.config);
    for (auto& lane : a4.lanes)
        lane.x = a4.geometry.first_lane_x + static_cast<float>(lane.index) * a4.geometry.lane_spacing;
    return a4;
}

}  // namespace

PageTop draw_page_top(PageSurface& page, const SequenceDiagram& d, const PageDecorations& decorations, float bottom,
                      std::vector<LinkArea>& links) {
    const auto [W, H] = page_dims(d);
    const auto& g = d.geometry;
    const auto& cfg = d.config;
    const float s = g.scale;

    const float F = g.message_font_size;
    const float Fh = g.header_font_size;
    // Title and headers grow with their text. Only when even then no row would fit below them
    // on this page (paper too short has been replaced by A4 already) are they cut: the title
    // to a quarter of the page's room, the header rows to half of what is left, so that the
    // rows are still seen.
    const bool cut = !frame_leaves_a_row(d, decorations, bottom);
    TextBoxSpec title = title_spec(d);
    // A cut title is limited to a quarter of the room between its top and the page bottom.
    if (cut) title.max_height = std::max(0.25f * (bottom - title.y), 0.0f);
    LayoutResult tr = layout_text_box(title, page, decorations.title, MarkdownContent{});
    take_links(links, tr.links);
    // Headers start 5 points under the title as drawn, cut or not.
    const float y_h = 0.3f * F + 5 + tr.height + 5;
    const float header_room = std::max(0.5f * (bottom - y_h), 0.0f);
    // Header text in a box of fixed height, or cut at that height when the box was shortened.
    auto header_text = [&](TextBoxSpec& spec, float height) {
        if (cut)
            spec.max_height = height;
        else
            spec.height = height;
    };

    float y_b = y_h;
    if (d.header_rows.empty()) {
        const float w = flat_header_width(d);
        const float p = g.text_padding;
        float hh = flat_header_height(d, y_h);
        // Cut flat headers may shrink to header_room but never below one line plus padding.
        if (cut) hh = std::min(hh, std::max(header_room, 2 * p + Fh));
        for (const auto& lane : d.lanes) {
            const Rgb c = lane.colour;
            // Each lane colour is averaged with (240, 240, 255), giving a light tint. Red (255, 0,
            // 0) becomes (247, 120, 127).
            Rgb fill{static_cast<std::uint8_t>((c.r + 240) / 2), static_cast<std::uint8_t>((c.g + 240) / 2),
                     static_cast<std::uint8_t>((c.b + 255) / 2)};
            Rgb outline = c;
            if (cfg.monochrome) {
                fill = Rgb{240, 240, 240};
                outline = Rgb{0, 0, 0};
            }
            fill_and_stroke_rect(page, {fill, outline, lane.x - w / 2, y_h, w, hh, g.stroke_width});
            TextBoxSpec spec = base_spec(d, lane.x - w / 2, y_h, w, Fh, g.text_line_height, p);
            header_text(spec, hh);
            spec.align = 1;
            layout_text_box(spec, page, lane.name, MarkdownContent{});  // header links stay plain text
        }
        y_b = y_h + hh;
    } else {
        std::vector<float> heights = group_row_heights(d);
        float total = 0;
        for (float h : heights) total += h;
        // Cut group rows shrink in proportion. Rows totalling 200 against a header_room of 100 are
        // each halved.
        if (cut && total > header_room)
            for (float& h : heights) h *= header_room / total;
        float y = y_h;
        for (std::size_t i = 0; i < d.header_rows.size(); ++i) {
            const auto& row = d.header_rows[i];
            const float f = row_font(d, row.level), rh = heights[i];
            for (const auto& h : row.headers) {
                Rgb fill = h.style.fill;
                // Without a border colour, the outline is the fill with each channel at 70%.
                auto dark = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::clamp(int(v * 0.7f), 0, 255)); };
                Rgb outline = h.style.border ? *h.style.border : Rgb{dark(fill.r), dark(fill.g), dark(fill.b)};
                if (cfg.monochrome) {
                    fill = Rgb{240, 240, 240};
                    outline = Rgb{0, 0, 0};
                }
                fill_and_stroke_rect(page, {fill, outline, header_x(d, h), y, header_w(d, h), rh, h.style.border_width * s});
                TextBoxSpec spec =
                    base_spec(d, header_x(d, h), y, header_w(d, h), f, g.text_line_height, h.style.padding * s);
                header_text(spec, rh);
                spec.align = 1;
                spec.text_colour = h.style.text_colour;
                layout_text_box(spec, page, h.label, MarkdownContent{});
            }
            y += rh;
        }
        y_b = y;
    }

    // With a footer, the lifelines stop at H − 1.6 Ff − 15, which is 5 points above the footer
    // box's top at H − 1.6 Ff − 10.
    float y_e = bottom;
    if (decorations.footer) {
        const float Ff = g.parameter_font_size;
        y_e = H - (Ff + 2 * 0.3f * Ff) - 15;
    }
    for (const auto& lane : d.lanes) {
        auto path = PathBuilder().move_to(lane.x, y_b).line_to(lane.x, y_e).finish();
        // A lane whose path cannot be built gets no lifeline, and the other lanes still do.
        if (!path) continue;
        page.set_fill(std::nullopt);
        page.set_stroke(StrokeStyle{lane.colour, 0.5f * g.stroke_width, 4.0f, LineCap::Round, LineJoin::Miter});
        page.draw_path(*path);
        // The stroke is cleared after each lifeline so that later shapes and text do not inherit
        // it.
        page.set_stroke(std::nullopt);
    }
    // Returns the header bottom and the first row's y, half a header font size below it.
    return {y_b, y_b + 0.5f * Fh};
}

void draw_page_footer(PageSurface& page, const SequenceDiagram& d, const PageDecorations& decorations,
                      std::uint64_t page_number, std::vector<LinkArea>& links) {
    const auto [W, H] = page_dims(d);
    std::string text;
    if (decorations.footer) {
        const std::string number = fmt::format("{}", page_number);
        const std::string& t = *decorations.footer;
        // Each "{page}" is replaced by the number and every other byte is copied, so "p. {page}"
        // on page 3 reads "p. 3".
        for (std::size_t i = 0; i < t.size();) {
            if (t.compare(i, 6, "{page}") == 0) {
                text += number;
                i += 6;
            } else {
                text += t[i++];
            }
        }
    } else {
        text = fmt::format("Page {}", page_number);
    }
    const float Ff = d.geometry.parameter_font_size;
    const auto& g = d.geometry;
    // The footer box's top is 1.6 Ff + 10 above the page's bottom edge.
    TextBoxSpec spec = base_spec(d, g.content_left, H - (Ff + 2 * 0.3f * Ff) - 10, g.content_right - g.content_left,
                                 Ff, 1.2f, 0.3f * Ff);
    spec.text_colour = Rgb{128, 128, 128};
    LayoutResult r = layout_text_box(spec, page, text, MarkdownContent{});
    take_links(links, r.links);
}

// ---- Page loop ---------------------------------------------------------------------------

void render_sequence_diagram(std::vector<DiagramBookmark>& bookmarks, const SequenceDiagram& given,
                             PdfDocument& document, const PageDecorations& decorations) {
    // The lowest y rows may use: page height minus the scaled bottom margin and footer band.
    auto bottom_of = [&](const SequenceDiagram& d) {
        return page_dims(d).second - (d.config.margin_bottom + decorations.footer_band) * d.geometry.scale;
    };
    // Paper too short to hold one row below its own title and headers is replaced by A4,
    // as paper that cannot exist is.
    std::optional<SequenceDiagram> fallback;
    // Decided once for the whole document, so every page uses the same paper and geometry.
    if (!frame_leaves_a_row(given, decorations, bottom_of(given))) fallback = on_a4(given);
    const SequenceDiagram& diagram = fallback ? *fallback : given;
    const auto [W, H] = page_dims(diagram);
    const float bottom = bottom_of(diagram);
    std::uint64_t page_number = 1, item = 0;
    std::optional<RowContinuation> pending;
    std::vector<LinkArea> links;
    while (true) {
        PageSurface& page = document.begin_page(W, H);
        links.clear();
        PageCursor cursor{page_number, 0, bottom};
        cursor.y = draw_page_top(page, diagram, decorations, bottom, links).first_content_y;
        // The first placement on each page is forced, so an item too big for an empty page is
        // still drawn and the loop keeps moving.
        bool tried_any = false;
        while (true) {
            RowOutcome out;
            // True when this placement starts a new item rather than resuming one.
            const bool fresh = !pending;
            if (pending) {
                place_continuation(out, diagram, page, *pending, cursor);
            } else if (item < diagram.items.size()) {
                DiagramItem work = diagram.items[item];
                // An item too big for an empty page is drawn there anyway rather than lost.
                place_diagram_item(out, diagram, page, work, item, cursor, page_number - 1, !tried_any);
            } else {
                break;
            }
            tried_any = true;
            for (auto& b : out.bookmarks) bookmarks.push_back(std::move(b));
            take_links(links, out.links);
            // After a split the continuation is kept and the page ends. The item index moves on
            // only when the split item started here, since a resumed item was already counted.
            if (out.split) {
                pending = std::move(out.rest);
                if (fresh) ++item;
                break;
            }
            // Nothing was drawn, so the same item is tried on the next page, where it is forced.
            if (out.page_full) break;  // retried on the next page
            // A finished row moves on to the next item, or clears the continuation it came from.
            if (fresh)
                ++item;
            else
                pending.reset();
        }
        // Footer and links come after the rows, so the page's links include those of title, rows
        // and footer.
        draw_page_footer(page, diagram, decorations, page_number, links);
        for (const auto& l : links) page.add_link(l);
        // The document ends once all items are placed and nothing is pending. With no items it
        // still has one page holding its frame.
        if (item >= diagram.items.size() && !pending) break;
        ++page_number;
    }
}

}  // namespace pdf
