#pragma once
// Vector shapes of diagram pages: header boxes, message arrows in five line styles,
// self-message loops and arrow heads. Page coordinates, y downwards.

#include <optional>

#include "pdf/pdf_document.hpp"
#include "pdf/sequence_style.hpp"

namespace pdf {

struct BoxStyle {
    std::optional<Rgb> fill;
    std::optional<Rgb> stroke;
    float x = 0, y = 0, width = 0, height = 0;
    float stroke_width = 1;
};

struct ArrowStyle {
    float width = 1;  // stroke width; every length of the arrow derives from it
    Rgb colour;
    LineStyle line_style = LineStyle::Regular;
};

void fill_and_stroke_rect(PageSurface& surface, const BoxStyle& box);
void draw_message_arrow(PageSurface& surface, const ArrowStyle& style, float x_from, float x_to, float y);
// The loop leaves the lane at (x, y) and comes back at (x, y + loop_height).
void draw_self_message(PageSurface& surface, const ArrowStyle& style, float x, float y, float loop_width,
                       float loop_height);
void fill_arrow_head(PageSurface& surface, bool points_right, const ArrowStyle& style, float tip_x, float y);

}  // namespace pdf
