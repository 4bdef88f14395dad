// Diagram records without drawing: style texts, page geometry, lane trees and header
// rows, monochrome pushes and parameter tables.
#include <gtest/gtest.h>

#include <pdf/sequence.hpp>

#include "unit/pdf/textbox_fixture.hpp"

using namespace pdf;

TEST(SequenceStyle, ParsesColoursAndLineStyles) {
    struct Case {
        const char* text;
        std::optional<Rgb> colour;
        std::optional<LineStyle> style;
    };
    const Case cases[] = {
        {"Crimson DASHED", Rgb{220, 20, 60}, LineStyle::Dashed},
        {"rgb( 10 , 20 , 30 ) wave", Rgb{10, 20, 30}, LineStyle::Wave},
        {"RGB(1,2,3)", Rgb{1, 2, 3}, std::nullopt},
        {"rgb(256,0,0)", std::nullopt, std::nullopt},
        {"rgb(1,2)", std::nullopt, std::nullopt},
        {"rgb(-1,2,3)", std::nullopt, std::nullopt},
        {"rgb(1,2,3,4)", std::nullopt, std::nullopt},
        {"rgb(+7,0,0)", Rgb{7, 0, 0}, std::nullopt},
        {"teal crimson", Rgb{0, 128, 128}, std::nullopt},
        {"dotted wave", std::nullopt, LineStyle::Dotted},
        {"dotdash", std::nullopt, LineStyle::DotDash},
        {"dot-dash", std::nullopt, LineStyle::DotDash},
        {"bold dashed", std::nullopt, LineStyle::Dashed},
        {"", std::nullopt, std::nullopt},
        {"dashed\u00a0teal", Rgb{0, 128, 128}, LineStyle::Dashed},
    };
    for (const auto& c : cases) {
        ParsedStyle p = parse_style(c.text);
        EXPECT_EQ(p.colour, c.colour) << c.text;
        EXPECT_EQ(p.line_style, c.style) << c.text;
    }
}

// The palette holds 30 fixed colours. The lane helper in the render tests wraps with i % 30, so a
// 31st lane reuses entry 0.
TEST(SequenceStyle, PaletteAndBracketEscaping) {
    const auto& p = default_palette();
    ASSERT_EQ(p.size(), 30u);
    EXPECT_EQ(p[0], (Rgb{70, 130, 180}));   // steel-blue
    EXPECT_EQ(p[15], (Rgb{220, 20, 60}));   // crimson
    EXPECT_EQ(p[29], (Rgb{85, 85, 85}));    // graphite
    // A backslash and both square brackets each gain a leading backslash, so a[b\c]d becomes
    // a\[b\\c\]d. Round brackets are left alone.
    EXPECT_EQ(escape_markdown_brackets("a[b\\c]d"), "a\\[b\\\\c\\]d");
    EXPECT_EQ(escape_markdown_brackets("plain (text)"), "plain (text)");
}

// Parameters become a two-column Markdown table. The first entry forms the header row, then comes
// the |---|---| separator, then one row per further entry.
TEST(SequenceParameters, TableRowsAndEscaping) {
    DiagramMessage m;
    m.parameters = {ParamEntry::pair("a", "b"), ParamEntry::pair("c", "d")};
    EXPECT_EQ(format_parameter_table(m), "| a | b |\n|---|---|\n| c | d |\n");
    // Built once: later calls return what is stored.
    m.parameters.clear();
    EXPECT_EQ(format_parameter_table(m), "| a | b |\n|---|---|\n| c | d |\n");

    // A line entry fills only the first cell and leaves the second empty. With a single entry, the
    // table is just the header and the separator.
    DiagramMessage single;
    single.parameters = {ParamEntry::line("only text")};
    EXPECT_EQ(format_parameter_table(single), "| only text |  |\n|---|---|\n");
    // A message with no parameters yields the empty string, not an empty table.
    DiagramMessage none;
    EXPECT_EQ(format_parameter_table(none), "");

    // Cells escape the pipe, asterisk, backtick, backslash and opening bracket. The closing
    // bracket and parentheses pass through, and non-ASCII text is left unchanged.
    EXPECT_EQ(escape_table_cell("x|y*z`w\\v[l](u)"), "x\\|y\\*z\\`w\\\\v\\[l](u)");
    EXPECT_EQ(escape_table_cell("grüße → ok"), "grüße → ok");
}

// With one A4 lane and no remark column, the spacing and the first lane's position follow from the
// page width alone. Nothing is scaled and no remark column is placed.
TEST(PageGeometry, LanesSpreadOrShrinkToTheWidth) {
    RenderConfig one;
    one.paper_size = NamedPaper::A4;
    one.remark_column.reset();
    one.lane_count = 1;
    PageGeometry g = page_geometry(one);
    EXPECT_NEAR(g.lane_spacing, 594.75f, 0.01f);
    EXPECT_NEAR(g.first_lane_x, 30 + 267.64f, 0.01f);
    EXPECT_EQ(g.scale, 1.0f);
    EXPECT_FALSE(g.remark_column_x);

    // The scale is the 732-point content width (792 less two 30-point margins) over 1742. The font
    // sizes 10 and 12 shrink with it while the 1.4 line height does not, and the remark column
    // stays flush with the right margin.
    RenderConfig many;
    many.lane_count = 20;  // Tabloid, remark column 150, not turned
    g = page_geometry(many);
    EXPECT_NEAR(g.scale, 732.0f / 1742.0f, 1e-4f);
    EXPECT_NEAR(g.lane_spacing, 33.62f, 0.01f);
    EXPECT_NEAR(g.remark_width, 63.03f, 0.01f);
    EXPECT_NEAR(g.message_font_size, 10 * g.scale, 1e-4f);
    EXPECT_NEAR(g.header_font_size, 12 * g.scale, 1e-4f);
    EXPECT_EQ(g.text_line_height, 1.4f);
    ASSERT_TRUE(g.remark_column_x);
    EXPECT_NEAR(*g.remark_column_x + g.remark_width, 792 - 30, 0.01f);

    // Zero lanes leave the scale at 1 and the spacing at 0. The remark column starts its full 150
    // points left of the right margin: 792 − 30 − 150 = 612.
    RenderConfig empty;  // no lanes: nothing scaled, the column at the right margin
    g = page_geometry(empty);
    EXPECT_EQ(g.scale, 1.0f);
    EXPECT_EQ(g.lane_spacing, 0.0f);
    EXPECT_EQ(g.first_lane_x, 30.0f);
    EXPECT_EQ(*g.remark_column_x, 792 - 30 - 150.0f);

    // Landscape swaps the Tabloid sides, so the content now ends 30 points short of 1224.
    RenderConfig turned;
    turned.landscape = true;
    turned.lane_count = 8;
    g = page_geometry(turned);
    EXPECT_EQ(g.content_right, 1224 - 30.0f);
    EXPECT_EQ(page_size_points(turned), (std::pair<float, float>{1224, 792}));
}

namespace {

// Builds a leaf node whose colour defaults to black.
ParticipantNode leaf(const char* name, Rgb c = {0, 0, 0}) { return ParticipantNode::leaf({name, c}); }

// Gathers one row's header labels in left-to-right order for comparison.
std::vector<std::string> labels(const HeaderRow& row) {
    std::vector<std::string> out;
    for (const auto& h : row.headers) out.push_back(h.label);
    return out;
}

}  // namespace

// An empty participant list still yields a diagram, with zero lanes recorded in its config.
TEST(DiagramConstruction, FlatLanesTakeTheirPlaces) {
    TextBox& box = pdftest::shared_fonts();
    SequenceDiagram empty = new_flat_diagram(RenderConfig{}, {}, box);
    EXPECT_TRUE(empty.lanes.empty());
    EXPECT_EQ(empty.config.lane_count, 0u);

    // Lanes take their list index and sit at equal spacing from the first lane, so lane 2 is at
    // first_lane_x + 2 × lane_spacing. Flat diagrams get no header rows and no group tree.
    SequenceDiagram d = new_flat_diagram(RenderConfig{}, {{"a", {1, 2, 3}}, {"b", {4, 5, 6}}, {"c", {7, 8, 9}}}, box);
    ASSERT_EQ(d.lanes.size(), 3u);
    EXPECT_EQ(d.config.lane_count, 3u);
    EXPECT_TRUE(d.header_rows.empty());
    EXPECT_FALSE(d.groups);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(d.lanes[i].index, i);
        EXPECT_FLOAT_EQ(d.lanes[i].x, d.geometry.first_lane_x + i * d.geometry.lane_spacing);
    }
    EXPECT_EQ(d.lanes[2].colour, (Rgb{7, 8, 9}));
}

TEST(DiagramConstruction, GroupHeadersSitOnTheirLevels) {
    TextBox& box = pdftest::shared_fonts();
    // All leaves: one row of lane headers, with the default leaf style.
    SequenceDiagram flat = new_grouped_diagram(RenderConfig{}, {leaf("x", {100, 50, 10}), leaf("y")}, box);
    ASSERT_EQ(flat.header_rows.size(), 1u);
    EXPECT_EQ(labels(flat.header_rows[0]), (std::vector<std::string>{"x", "y"}));
    // A leaf's default header uses the lane colour as its border, with a lighter fill derived from
    // that colour.
    const HeaderStyle& st = flat.header_rows[0].headers[0].style;
    EXPECT_EQ(st.border, (Rgb{100, 50, 10}));
    EXPECT_EQ(st.fill, (Rgb{170, 145, 132}));

    // a, G(b, c): G over lanes 1..2 one row above the lane headers.
    std::vector<ParticipantNode> roots;
    roots.push_back(leaf("a"));
    roots.push_back(ParticipantNode::group("G", {leaf("b"), leaf("c")}));
    SequenceDiagram d = new_grouped_diagram(RenderConfig{}, std::move(roots), box);
    ASSERT_EQ(d.lanes.size(), 3u);
    EXPECT_EQ(d.lanes[1].name, "b");
    // Header rows run from the highest group level down, with the lane header row last. first_lane
    // and last_lane are inclusive lane indices.
    ASSERT_EQ(d.header_rows.size(), 2u);
    EXPECT_EQ(d.header_rows[0].level, 1u);
    ASSERT_EQ(d.header_rows[0].headers.size(), 1u);
    EXPECT_EQ(d.header_rows[0].headers[0].first_lane, 1u);
    EXPECT_EQ(d.header_rows[0].headers[0].last_lane, 2u);
    EXPECT_EQ(labels(d.header_rows[1]), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_TRUE(d.groups);

    // Outer(Sub(p, q), r): Outer at level 2, Sub at level 1, two rows above the lanes;
    // an empty group shows no header.
    std::vector<ParticipantNode> nested;
    nested.push_back(ParticipantNode::group(
        "Outer", {ParticipantNode::group("Sub", {leaf("p"), leaf("q")}), leaf("r"), ParticipantNode::group("Empty", {})}));
    // Levels count up from the lanes: Sub spans p and q at level 1, and Outer spans all three
    // lanes at level 2. The empty group adds neither lanes nor a header.
    SequenceDiagram n = new_grouped_diagram(RenderConfig{}, std::move(nested), box);
    EXPECT_EQ(n.config.lane_count, 3u);
    ASSERT_EQ(n.header_rows.size(), 3u);
    EXPECT_EQ(labels(n.header_rows[0]), (std::vector<std::string>{"Outer"}));
    EXPECT_EQ(labels(n.header_rows[1]), (std::vector<std::string>{"Sub"}));
    EXPECT_EQ(labels(n.header_rows[2]), (std::vector<std::string>{"p", "q", "r"}));
    EXPECT_EQ(n.header_rows[0].headers[0].last_lane, 2u);
}

// An empty group counts as one level with no leaves, and a leaf has depth zero. Leaves are
// collected depth-first in child order.
TEST(DiagramConstruction, TreeCounts) {
    auto g = ParticipantNode::group("G", {leaf("a"), ParticipantNode::group("H", {leaf("b"), leaf("c")}),
                                          ParticipantNode::group("E", {})});
    EXPECT_EQ(count_leaf_participants(g), 3u);
    EXPECT_EQ(participant_tree_depth(g), 2u);
    EXPECT_EQ(participant_tree_depth(ParticipantNode::group("E", {})), 1u);
    EXPECT_EQ(participant_tree_depth(leaf("a")), 0u);
    std::vector<std::string> names;
    for (const Participant* p : collect_leaf_participants(g)) names.push_back(p->name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

// In monochrome mode, pushing rewrites colours. Message lines take the configured ink, while
// remarks and divider text become black. A divider band turns light grey, and a divider without a
// band stays without one.
TEST(DiagramConstruction, MonochromePushesAndOrder) {
    TextBox& box = pdftest::shared_fonts();
    RenderConfig cfg;
    cfg.monochrome = true;
    cfg.monochrome_ink = Rgb{20, 20, 20};
    SequenceDiagram d = new_flat_diagram(cfg, {{"a", {}}}, box);
    DiagramMessage m;
    m.label = "first";
    m.colour = *named_colour("crimson");
    m.remark_colour = *named_colour("crimson");
    push_message(d, m);
    push_divider(d, {"plain", std::nullopt, {200, 0, 0}});
    push_divider(d, {"banded", Rgb{255, 250, 205}, {200, 0, 0}});
    ASSERT_EQ(d.items.size(), 3u);
    // Items keep their push order, with messages and dividers held in one sequence.
    const auto& pm = std::get<DiagramMessage>(d.items[0]);
    EXPECT_EQ(pm.colour, (Rgb{20, 20, 20}));
    EXPECT_EQ(pm.remark_colour, (Rgb{0, 0, 0}));
    EXPECT_FALSE(std::get<Divider>(d.items[1]).background);
    EXPECT_EQ(std::get<Divider>(d.items[1]).text_colour, (Rgb{0, 0, 0}));
    EXPECT_EQ(std::get<Divider>(d.items[2]).background, (Rgb{240, 240, 240}));
}
