#pragma once
// Sequence diagrams: lanes (flat, or grouped under nested header bands), message
// arrows and full-width divider bands, laid out over PDF pages with a title, lane
// headers, lifelines, a footer and a document outline.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pdf/page_geometry.hpp"
#include "pdf/pdf_document.hpp"
#include "pdf/sequence_style.hpp"
#include "pdf/textbox.hpp"

namespace pdf {

// ---- Model -----------------------------------------------------------------------------

struct Participant {
    std::string name;  // Markdown
    Rgb colour;
};

struct HeaderStyle {
    std::optional<Rgb> border;  // absent: the fill darkened to 70 %
    float padding = 4.0f;
    float border_width = 1.0f;
    Rgb fill;
    Rgb text_colour{0, 0, 0};
};

struct ParticipantNode;

struct LaneGroup {
    std::string label;
    std::vector<ParticipantNode> children;
};

// One node of the lane tree: a lane, or a group whose header band spans its lanes.
struct ParticipantNode {
    std::variant<Participant, LaneGroup> node;
    std::optional<HeaderStyle> header_style;

    static ParticipantNode leaf(Participant p, std::optional<HeaderStyle> style = std::nullopt) {
        return {std::move(p), style};
    }
    static ParticipantNode group(std::string label, std::vector<ParticipantNode> children,
                                 std::optional<HeaderStyle> style = std::nullopt) {
        return {LaneGroup{std::move(label), std::move(children)}, style};
    }
};

struct DiagramLane {
    std::string name;
    Rgb colour;
    std::uint64_t index = 0;
    float x = 0;  // centre of the lane
};

struct GroupHeader {
    std::string label;
    std::uint64_t first_lane = 0, last_lane = 0;  // inclusive
    std::uint64_t level = 0;                      // 0: a lane's own header
    HeaderStyle style;
};

struct HeaderRow {
    std::vector<GroupHeader> headers;  // left to right
    std::uint64_t level = 0;
};

// A name and value pair, or a single line of text (no value).
struct ParamEntry {
    std::string name;
    std::optional<std::string> value;

    static ParamEntry pair(std::string name, std::string value) { return {std::move(name), std::move(value)}; }
    static ParamEntry line(std::string text) { return {std::move(text), std::nullopt}; }
};

struct DiagramMessage {
    std::string label;  // Markdown
    std::vector<ParamEntry> parameters;
    std::optional<std::string> bookmark;
    std::optional<std::string> remark;  // Markdown
    std::uint64_t from_lane = 0, to_lane = 0;
    std::optional<std::string> parameter_markdown;  // the parameter table, built on first need
    Rgb colour{0, 0, 0};
    LineStyle line_style = LineStyle::Regular;
    bool bookmarked = false;
    Rgb remark_colour{100, 100, 100};
};

struct Divider {
    std::string text;  // Markdown
    std::optional<Rgb> background;
    Rgb text_colour{0, 0, 0};
};

using DiagramItem = std::variant<DiagramMessage, Divider>;

struct SequenceDiagram {
    std::vector<DiagramLane> lanes;
    std::vector<DiagramItem> items;
    std::vector<HeaderRow> header_rows;  // outermost first; empty for flat lanes
    std::optional<std::vector<ParticipantNode>> groups;
    PageGeometry geometry;
    RenderConfig config;
    TextBox* text_box = nullptr;  // the caller's; must outlive the diagram
};

SequenceDiagram new_flat_diagram(RenderConfig config, std::vector<Participant> participants, TextBox& text_box);
SequenceDiagram new_grouped_diagram(RenderConfig config, std::vector<ParticipantNode> roots, TextBox& text_box);
SequenceDiagram& push_divider(SequenceDiagram& diagram, Divider divider);
SequenceDiagram& push_message(SequenceDiagram& diagram, DiagramMessage message);

std::uint64_t count_leaf_participants(const ParticipantNode& node);
std::vector<const Participant*> collect_leaf_participants(const ParticipantNode& node);
std::uint64_t participant_tree_depth(const ParticipantNode& node);
// Appends the node's headers to `rows` (indexed by level); `cursor` counts lanes.
void layout_group_headers(const ParticipantNode& node, std::vector<HeaderRow>& rows, std::uint64_t& cursor);

// ---- Parameter tables ----------------------------------------------------------------

// The message's parameters as a two-column Markdown table (the first entry is its header
// row); stored in `parameter_markdown` on first call and reused afterwards.
const std::string& format_parameter_table(DiagramMessage& message);
std::string escape_table_cell(std::string_view text);

// ---- Pages -----------------------------------------------------------------------------

struct PageDecorations {
    std::string title;                  // Markdown
    std::optional<std::string> footer;  // "{page}" becomes the page number
    float footer_band = 25;
};

struct DiagramBookmark {
    std::string title;
    std::uint64_t page_index = 0;  // 0-based
    float y = 0;                   // from the top of the page
};

// Draws the diagram on new pages of `document` and appends the bookmarks the rows ask
// for, in placement order.
void render_sequence_diagram(std::vector<DiagramBookmark>& bookmarks, const SequenceDiagram& diagram,
                             PdfDocument& document, const PageDecorations& decorations);

// One flat outline entry per bookmark; an empty list leaves the document without one.
void set_document_outline(const std::vector<DiagramBookmark>& bookmarks, PdfDocument& document);

// ---- Row placement (the page loop's building blocks) ----------------------------------

struct PageCursor {
    std::uint64_t page_number = 1;
    float y = 0;
    float bottom = 0;  // the lowest y rows may reach
};

// What an item left undrawn at the foot of a page, drawn first on the next one.
struct LabelRest {
    std::uint64_t item_index = 0;
    TextContent label_rest;
    std::optional<TextContent> remark_rest;
};
struct ParametersRest {
    std::uint64_t item_index = 0;
    std::string parameter_text;
    TextContent parameter_rest;
    std::optional<TextContent> remark_rest;
};
struct RemarkRest {
    std::uint64_t item_index = 0;
    TextContent remark_rest;
};
struct DividerRest {
    std::uint64_t item_index = 0;
    std::string text;
    TextContent text_rest;
};
using RowContinuation = std::variant<LabelRest, ParametersRest, RemarkRest, DividerRest>;

struct RowOutcome {
    std::optional<RowContinuation> rest;
    std::vector<DiagramBookmark> bookmarks;
    std::vector<LinkArea> links;
    float height = 0;
    bool split = false;
    bool page_full = false;
};

// Places a working copy of one item at the cursor. With `force` an item that does not
// fit is drawn anyway (as if the room were enough), so that nothing is lost when even
// an empty page is too small for it.
void place_diagram_item(RowOutcome& outcome, const SequenceDiagram& diagram, PageSurface& page, DiagramItem& work,
                        std::uint64_t item_index, PageCursor& cursor, std::uint64_t page_index, bool force = false);

// Draws a continuation at the cursor (at the top of a page).
void place_continuation(RowOutcome& outcome, const SequenceDiagram& diagram, PageSurface& page,
                        const RowContinuation& rest, PageCursor& cursor);

struct PageTop {
    float header_bottom = 0;
    float first_content_y = 0;
};
PageTop draw_page_top(PageSurface& page, const SequenceDiagram& diagram, const PageDecorations& decorations,
                      float bottom, std::vector<LinkArea>& links);
void draw_page_footer(PageSurface& page, const SequenceDiagram& diagram, const PageDecorations& decorations,
                      std::uint64_t page_number, std::vector<LinkArea>& links);

}  // namespace pdf
