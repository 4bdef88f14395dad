// Page geometry and construction of sequence diagrams.
#include <algorithm>
#include <cmath>

#include "pdf/sequence.hpp"

namespace pdf {

std::pair<float, float> page_size_points(const RenderConfig& config) {
    auto [w, h] = paper_size_points(config.paper_size);
    // Landscape only swaps the two sides.
    if (config.landscape) std::swap(w, h);
    // The lanes must be laid out on the page that is drawn, not on an impossible paper.
    if (!(std::isfinite(w) && w > 0 && std::isfinite(h) && h > 0)) return {595.2756f, 841.8898f};
    return {w, h};
}

PageGeometry page_geometry(const RenderConfig& c) {
    PageGeometry g;
    const float page_w = page_size_points(c).first;
    const float R = c.remark_column.value_or(0.0f);
    float ml = c.margin_left, mr = c.margin_right;
    // Margins that leave no room at all would give a negative scale, and nothing would be
    // drawn; on such a narrow page the content takes the whole width instead.
    if (!(page_w - ml - mr > 0)) ml = mr = 0;
    g.content_left = ml;
    g.content_right = page_w - mr;
    if (c.lane_count == 0) {
        g.scale = 1;
        g.lane_spacing = 0;
        g.lanes_left = ml;
        g.lanes_right = page_w - mr - R;
        g.first_lane_x = ml;
        g.remark_width = R;
        if (c.remark_column) g.remark_column_x = page_w - mr - R;
    } else {
        // The lanes span k lane spacings: 0.45 of a spacing before the first lane, n−1 spacings
        // between lanes, and 0.45 after the last.
        const float k = c.lane_count == 1 ? 0.9f : static_cast<float>(c.lane_count - 1) + 0.9f;
        const float A = page_w - ml - mr;
        // The ratio of the usable width to the natural width. With a 595.28-wide page, margins of
        // 36, no remark column, 3 lanes and a spacing of 150, r is 523.28/435, about 1.20.
        const float r = A / (R + k * c.lane_spacing);
        // When the content is too wide, everything shrinks by r, including fonts and strokes
        // below.
        if (r < 1) {
            g.scale = r;
            g.lane_spacing = r * c.lane_spacing;
            g.remark_width = R * r;
        } else {
            g.scale = 1;
            g.remark_width = R;
            // When there is room to spare, the scale stays 1 and the lanes stretch to fill the
            // width left after the remark column. In the example above the spacing becomes
            // 523.28/2.9, about 180.4, so the first lane sits at 36 + 81.2.
            g.lane_spacing = (A - R) / (k * c.lane_spacing) * c.lane_spacing;
        }
        g.lanes_left = ml;
        g.lanes_right = g.lanes_left + k * g.lane_spacing;
        g.first_lane_x = g.lanes_left + 0.45f * g.lane_spacing;
        if (c.remark_column) g.remark_column_x = g.lanes_right;
    }
    const float s = g.scale;
    g.header_font_size = c.header_font_size * s;
    g.message_font_size = c.message_font_size * s;
    g.parameter_font_size = c.parameter_font_size * s;
    g.remark_font_size = c.remark_font_size * s;
    g.stroke_width = c.stroke_width * s;
    g.text_padding = c.text_padding * s;
    // Line height is not multiplied by the scale, unlike the sizes above it.
    g.text_line_height = c.text_line_height;
    return g;
}

// ---- Lane tree ------------------------------------------------------------------------

std::uint64_t count_leaf_participants(const ParticipantNode& node) {
    // A leaf counts as 1 and a group with no children counts as 0.
    if (std::holds_alternative<Participant>(node.node)) return 1;
    std::uint64_t n = 0;
    for (const auto& child : std::get<LaneGroup>(node.node).children) n += count_leaf_participants(child);
    return n;
}

static void collect_leaves(const ParticipantNode& node, std::vector<const Participant*>& out) {
    if (const auto* p = std::get_if<Participant>(&node.node)) {
        out.push_back(p);
        return;
    }
    for (const auto& child : std::get<LaneGroup>(node.node).children) collect_leaves(child, out);
}

std::vector<const Participant*> collect_leaf_participants(const ParticipantNode& node) {
    std::vector<const Participant*> out;
    collect_leaves(node, out);
    return out;
}

std::uint64_t participant_tree_depth(const ParticipantNode& node) {
    // A leaf has depth 0 and a group with no children has depth 1, so a group's depth is its
    // height above its deepest leaf.
    if (std::holds_alternative<Participant>(node.node)) return 0;
    std::uint64_t deepest = 0;
    for (const auto& child : std::get<LaneGroup>(node.node).children)
        deepest = std::max(deepest, participant_tree_depth(child));
    return 1 + deepest;
}

static HeaderStyle default_leaf_style(Rgb c) {
    HeaderStyle s;
    s.border = c;
    s.padding = 4.0f;
    s.border_width = 1.0f;
    // The fill is the border colour mixed halfway toward a pale tint, so the fill stays lighter
    // than its border.
    s.fill = Rgb{static_cast<std::uint8_t>((c.r + 240) / 2), static_cast<std::uint8_t>((c.g + 240) / 2),
                 static_cast<std::uint8_t>((c.b + 255) / 2)};
    s.text_colour = Rgb{0, 0, 0};
    return s;
}

void layout_group_headers(const ParticipantNode& node, std::vector<HeaderRow>& rows, std::uint64_t& cursor) {
    // Linear search for the row with this level; when no row has that level, the header is
    // dropped.
    auto row_of = [&](std::uint64_t level) -> HeaderRow* {
        for (auto& r : rows)
            if (r.level == level) return &r;
        return nullptr;
    };
    if (const auto* p = std::get_if<Participant>(&node.node)) {
        if (HeaderRow* row = row_of(0))
            row->headers.push_back(
                {p->name, cursor, cursor, 0, node.header_style ? *node.header_style : default_leaf_style(p->colour)});
        // The cursor counts leaves in the same depth-first order as collect_leaves, so header
        // spans index the lanes created by place_lanes.
        ++cursor;
        return;
    }
    const auto& group = std::get<LaneGroup>(node.node);
    const std::uint64_t first = cursor;
    for (const auto& child : group.children) layout_group_headers(child, rows, cursor);
    // A group without lanes below it has nothing to stand over.
    if (cursor == first) return;
    // A group sits at the row of its own depth, not at its distance from the root. For example, a
    // root G holding A, B and a group H holding C puts H at level 1 spanning lane 2, and G at
    // level 2 spanning lanes 0–2.
    const std::uint64_t level = participant_tree_depth(node);
    if (HeaderRow* row = row_of(level))
        row->headers.push_back({group.label, first, cursor - 1, level, node.header_style.value_or(HeaderStyle{})});
}

// ---- Construction -----------------------------------------------------------------------

static void place_lanes(SequenceDiagram& d, std::vector<Participant> lanes) {
    // lane_count must be set before page_geometry runs, because the spacing depends on it.
    d.config.lane_count = lanes.size();
    d.geometry = page_geometry(d.config);
    d.lanes.reserve(lanes.size());
    for (std::size_t i = 0; i < lanes.size(); ++i)
        d.lanes.push_back({std::move(lanes[i].name), lanes[i].colour, i,
                           d.geometry.first_lane_x + static_cast<float>(i) * d.geometry.lane_spacing});
}

SequenceDiagram new_flat_diagram(RenderConfig config, std::vector<Participant> participants, TextBox& text_box) {
    SequenceDiagram d;
    d.config = std::move(config);
    // Only the address of text_box is stored, so the caller must keep it alive as long as the
    // diagram.
    d.text_box = &text_box;
    place_lanes(d, std::move(participants));
    return d;
}

SequenceDiagram new_grouped_diagram(RenderConfig config, std::vector<ParticipantNode> roots, TextBox& text_box) {
    SequenceDiagram d;
    d.config = std::move(config);
    d.text_box = &text_box;
    std::vector<Participant> leaves;
    std::uint64_t max_depth = 0;
    for (const auto& root : roots) {
        // Leaves are copied before the roots are moved into d.groups below, because the pointers
        // point into roots.
        for (const Participant* p : collect_leaf_participants(root)) leaves.push_back(*p);
        max_depth = std::max(max_depth, participant_tree_depth(root));
    }
    place_lanes(d, std::move(leaves));
    d.header_rows.resize(max_depth + 1);
    for (std::uint64_t k = 0; k <= max_depth; ++k) d.header_rows[k].level = k;
    std::uint64_t cursor = 0;
    for (const auto& root : roots) layout_group_headers(root, d.header_rows, cursor);
    // Rows are built with level k at index k and then reversed, so the outermost groups come first
    // and the lane-name row comes last.
    std::reverse(d.header_rows.begin(), d.header_rows.end());
    d.groups = std::move(roots);
    return d;
}

SequenceDiagram& push_divider(SequenceDiagram& diagram, Divider divider) {
    // In monochrome mode the colours are overwritten here when an item is added, so the colours
    // stored with the item never reach the page. The diagram is returned to allow chained calls.
    if (diagram.config.monochrome) {
        divider.text_colour = Rgb{0, 0, 0};
        if (divider.background) divider.background = Rgb{240, 240, 240};
    }
    diagram.items.emplace_back(std::move(divider));
    return diagram;
}

SequenceDiagram& push_message(SequenceDiagram& diagram, DiagramMessage message) {
    if (diagram.config.monochrome) {
        message.colour = diagram.config.monochrome_ink;
        message.remark_colour = Rgb{0, 0, 0};
    }
    diagram.items.emplace_back(std::move(message));
    return diagram;
}

// ---- Parameter tables ---------------------------------------------------------------------

std::string escape_table_cell(std::string_view text) {
    if (text.find_first_of("*[\\`|") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    // The five characters are ASCII, so a byte walk never splits a multi-byte character.
    for (char c : text) {
        // For example, "a|b" becomes "a\|b", so a value cannot end the cell early.
        if (c == '*' || c == '[' || c == '\\' || c == '`' || c == '|') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

const std::string& format_parameter_table(DiagramMessage& message) {
    // The table is built once and cached on the message; later edits to its parameters do not
    // change the cached text.
    if (message.parameter_markdown) return *message.parameter_markdown;
    std::string out;
    for (std::size_t i = 0; i < message.parameters.size(); ++i) {
        const auto& p = message.parameters[i];
        out += "| ";
        out += escape_table_cell(p.name);
        out += " | ";
        if (p.value) out += escape_table_cell(*p.value);
        out += " |\n";
        // The separator follows the first row, so the first parameter serves as the table's header
        // row. With no parameters the cached text is empty.
        if (i == 0) out += "|---|---|\n";
    }
    message.parameter_markdown = std::move(out);
    return *message.parameter_markdown;
}

}  // namespace pdf
