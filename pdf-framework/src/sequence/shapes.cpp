// Header boxes, arrows, self-message loops and arrow heads.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "pdf/shapes.hpp"

namespace pdf {

namespace {

// The writer's stroke state has no dash pattern, so dashed strokes go to cairo directly.
void stroke_path(PageSurface& surface, const Path& path, Rgb colour, float width, bool round_join,
                 std::initializer_list<double> dashes) {
    // Replays the Move, Line, Cubic and Close commands into a fresh cairo path, so nothing left
    // over from earlier drawing on the same context is stroked with it.
    cairo_t* cr = surface.cairo();
    cairo_new_path(cr);
    for (const auto& c : path.cmds) {
        switch (c.op) {
            case Path::Op::Move: cairo_move_to(cr, c.pts[0], c.pts[1]); break;
            case Path::Op::Line: cairo_line_to(cr, c.pts[0], c.pts[1]); break;
            case Path::Op::Cubic: cairo_curve_to(cr, c.pts[0], c.pts[1], c.pts[2], c.pts[3], c.pts[4], c.pts[5]); break;
            case Path::Op::Close: cairo_close_path(cr); break;
        }
    }
    // Rgb channels are 0–255 and cairo takes 0–1, so each channel is divided by 255.
    cairo_set_source_rgb(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
    cairo_set_line_width(cr, width);
    // Round caps are what make the Dotted pattern, whose dash is only one line width long, show as
    // dots rather than short squares.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, round_join ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 4.0);
    // An empty list gives a null array with count 0, which turns dashing off for Regular and Wave
    // strokes.
    std::vector<double> d(dashes);
    cairo_set_dash(cr, d.empty() ? nullptr : d.data(), static_cast<int>(d.size()), 0);
    cairo_stroke(cr);
    // Dashing is cleared after the stroke because later drawing through the surface does not reset
    // it and would otherwise come out dashed.
    cairo_set_dash(cr, nullptr, 0, 0);
}

// Dash lengths scale with the line width; for example, a Dashed stroke of width 1.5 uses 6 on and
// 3 off. Wave is stroked solid here, because its waviness is already in the path geometry.
void stroke_styled(PageSurface& surface, const Path& path, const ArrowStyle& st, bool round_join) {
    const double w = st.width;
    switch (st.line_style) {
        case LineStyle::Dashed: stroke_path(surface, path, st.colour, st.width, round_join, {4 * w, 2 * w}); break;
        case LineStyle::Dotted: stroke_path(surface, path, st.colour, st.width, round_join, {w, 2 * w}); break;
        case LineStyle::DotDash:
            stroke_path(surface, path, st.colour, st.width, round_join, {6 * w, 2 * w, w, 2 * w});
            break;
        case LineStyle::Regular:
        case LineStyle::Wave: stroke_path(surface, path, st.colour, st.width, round_join, {}); break;
    }
}

void fill_path(PageSurface& surface, const Path& path, Rgb colour) {
    // The stroke is cleared first so draw_path only fills the shape, and the fill is cleared
    // afterwards so later draws do not inherit it.
    surface.set_stroke(std::nullopt);
    surface.set_fill(colour);
    surface.draw_path(path);
    surface.set_fill(std::nullopt);
}

}  // namespace

void fill_and_stroke_rect(PageSurface& surface, const BoxStyle& box) {
    // A box with neither fill nor stroke draws nothing and builds no path.
    if (!box.fill && !box.stroke) return;
    auto path = PathBuilder()
                    .move_to(box.x, box.y)
                    .line_to(box.x + box.width, box.y)
                    .line_to(box.x + box.width, box.y + box.height)
                    .line_to(box.x, box.y + box.height)
                    .close()
                    .finish();
    if (!path) return;
    surface.set_fill(box.fill);
    if (box.stroke)
        surface.set_stroke(StrokeStyle{*box.stroke, box.stroke_width, 4.0f, LineCap::Round, LineJoin::Miter});
    else
        surface.set_stroke(std::nullopt);
    surface.draw_path(*path);
    // Fill and stroke are both reset so the next shape drawn on the surface starts with no paint.
    surface.set_fill(std::nullopt);
    surface.set_stroke(std::nullopt);
}

void fill_arrow_head(PageSurface& surface, bool points_right, const ArrowStyle& style, float tip_x, float y) {
    // The head is an isosceles triangle 6 widths long and 6 widths tall. For width 1 pointing
    // right with the tip at x 100, the base runs from (94, y−3) to (94, y+3).
    const float h = 6 * style.width, d = points_right ? h : -h;
    auto path = PathBuilder().move_to(tip_x, y).line_to(tip_x - d, y - h / 2).line_to(tip_x - d, y + h / 2).close().finish();
    if (path) fill_path(surface, *path, style.colour);
}

void draw_message_arrow(PageSurface& surface, const ArrowStyle& style, float x_from, float x_to, float y) {
    const float w = style.width;
    const float dir = x_to > x_from ? 1.0f : -1.0f;
    const float len = std::fabs(x_to - x_from);
    // The line stops 6 widths short of the target, where the head's base lies, so that neither
    // dashes nor the wave reach past the head.
    const float start_inset = 0, end_inset = 6 * w;
    if (style.line_style != LineStyle::Wave) {
        auto path = PathBuilder().move_to(x_from + dir * start_inset, y).line_to(x_to - dir * end_inset, y).finish();
        if (path) stroke_styled(surface, *path, style, false);
    } else {
        const float L = len - start_inset - end_inset;
        const float x0 = x_from + dir * start_inset;
        // The wave has m half-periods, at least 4, with about one half-period per 6 units of
        // length. For L 100, m is 17 and lambda is 100/8.5, about 11.76.
        const float m = std::max(std::round(L / 6), 4.0f);
        const float lambda = L / (0.5f * m);
        // Twenty points per period; for L 100 with lambda 11.76 this is ceil(170) = 170 points.
        const double samples = std::ceil(static_cast<double>(L / lambda) * 20);
        // 20 samples per period need some 24000 points across the widest page PDF allows;
        // the cap only keeps an absurd paper size from building a path of billions of points.
        constexpr double kMaxSamples = 1 << 17;
        // A negative L, where the arrow is shorter than its head, or a NaN gives 0 samples, so
        // only the closing line_to below is drawn.
        const std::int64_t n = std::isfinite(samples) ? static_cast<std::int64_t>(std::clamp(samples, 0.0, kMaxSamples)) : 0;
        // The amplitude is at most 3 times the width (using at least 1), and it shrinks for
        // periods shorter than 12. For lambda 11.76 and width 1 it is about 2.94.
        const float a = std::min(lambda / 12, 1.0f) * 3 * std::max(w, 1.0f);
        PathBuilder pb;
        pb.move_to(x0, y);
        constexpr double two_pi = 6.283185307179586;
        for (std::int64_t i = 1; i <= n; ++i) {
            const float t = static_cast<float>(i) * L / static_cast<float>(n);
            // The sine's argument is negated so the wave first moves toward smaller y. Because L
            // spans m/2 whole periods, the last sample lands back on the baseline.
            pb.line_to(x0 + dir * t, y + a * static_cast<float>(std::sin(-two_pi * t / lambda)));
        }
        // Ends the path exactly at the head's base, whatever rounding happened in the sampling.
        pb.line_to(x_from + dir * (len - end_inset), y);
        if (auto path = pb.finish()) stroke_styled(surface, *path, style, true);
    }
    fill_arrow_head(surface, x_to > x_from, style, x_to, y);
}

void draw_self_message(PageSurface& surface, const ArrowStyle& style, float x, float y, float loop_width,
                       float loop_height) {
    const float w = style.width;
    const float xr = x + loop_width, yb = y + loop_height;
    // The corner radius is 0.4 of the smaller of the loop width and half its height. A loop 40
    // wide and 30 tall gets r = 6.
    float r = 0.4f * std::fmin(loop_width, loop_height / 2);
    if (std::isnan(std::min(loop_width, loop_height / 2))) r = 0.4f * loop_width;
    auto path = PathBuilder()
                    .move_to(x, y)
                    .line_to(xr - r, y)
                    .quad_to(xr, y, xr, y + r)
                    .line_to(xr, yb - r)
                    .quad_to(xr, yb, xr - r, yb)
                    .line_to(x + 6 * w, yb)
                    .finish();
    if (path) {
        ArrowStyle st = style;
        // The loop always has a straight outline; a Wave style is stroked as a solid line here.
        if (st.line_style == LineStyle::Wave) st.line_style = LineStyle::Regular;
        stroke_styled(surface, *path, st, true);
    }
    // The head's tip is at (x, yb), pointing back at the lane, with the same 6-by-6-width size as
    // fill_arrow_head.
    auto head = PathBuilder().move_to(x, yb).line_to(x + 6 * w, yb - 3 * w).line_to(x + 6 * w, yb + 3 * w).close().finish();
    if (head) fill_path(surface, *head, style.colour);
}

}  // namespace pdf
