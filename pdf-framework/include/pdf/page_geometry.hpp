#pragma once
// The settings of one diagram and the horizontal layout computed from them: where the
// lanes stand, how wide the remark column is and by how much everything is scaled down.

#include <cstdint>
#include <optional>
#include <utility>

#include "pdf/paper_size.hpp"
#include "pdf/pdf_document.hpp"

namespace pdf {

// Lengths in points before scaling; the defaults are those of the PDF output.
struct RenderConfig {
    PaperSize paper_size = NamedPaper::Tabloid;
    std::optional<float> remark_column = 150.0f;  // width of the remark column; absent: no column
    float margin_bottom = 10;
    float margin_left = 30;
    float margin_right = 30;
    std::uint64_t lane_count = 0;
    float lane_spacing = 80;
    float header_font_size = 12;
    float message_font_size = 10;
    float parameter_font_size = 9;
    float remark_font_size = 9;
    float line_height = 1.2f;       // row spacing factor, never scaled
    float text_line_height = 1.4f;  // line height of text boxes, never scaled
    float stroke_width = 1.0f;
    float text_padding = 8.0f;
    bool landscape = false;
    bool monochrome = false;
    Rgb monochrome_ink{0, 0, 0};
};

struct PageGeometry {
    std::optional<float> remark_column_x;
    float scale = 1;
    float first_lane_x = 0;
    float lane_spacing = 0;
    float lanes_left = 0, lanes_right = 0;
    float content_left = 0, content_right = 0;
    float remark_width = 0;
    float header_font_size = 0, message_font_size = 0, parameter_font_size = 0, remark_font_size = 0;
    float stroke_width = 0, text_padding = 0;
    float text_line_height = 0;
};

// Page width and height in points: the paper, turned when `landscape` is set; a size that
// is not finite and positive gives an A4 portrait page, for the layout as for the page.
std::pair<float, float> page_size_points(const RenderConfig& config);

PageGeometry page_geometry(const RenderConfig& config);

}  // namespace pdf
