// The diagram a flow becomes, checked on the model before anything is drawn.
#include "backend/pdf_flow_diagram.hpp"
#include "flow/message_view.hpp"
#include "unit/backend/flow_builders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace trellisan;
using namespace backend_test;

namespace {

// Builds FlowDiagram models from hand-made flows with build_flow_diagram and checks them before
// anything is drawn. Covered here are lane caps, paper orientation, parameter truncation, labels
// and links, remarks, colours, dividers, footer and fonts. build expects success and unwraps the
// value, while arrows and dividers pull one item kind from the diagram's item list in order.
// EnvVar sets an environment variable for its scope and unsets it when destroyed, which is how the
// axis cap is lowered. chain(n) yields n distinct addresses, hence n lanes.
struct EnvVar {
    std::string name;
    EnvVar(std::string n, const char* value) : name(std::move(n)) { ::setenv(name.c_str(), value, 1); }
    ~EnvVar() { ::unsetenv(name.c_str()); }
};

FlowDiagram build(const std::vector<FlowMessage>& flow, const PdfRenderOptions& options = {},
                  const PdfFontSettings& fonts = {}) {
    auto r = refs(flow);
    auto built = build_flow_diagram(fonts, r, options);
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message());
    return std::move(built).value();
}

std::vector<pdf::DiagramMessage> arrows(const FlowDiagram& d) {
    std::vector<pdf::DiagramMessage> out;
    for (const auto& item : d.diagram.items)
        if (const auto* m = std::get_if<pdf::DiagramMessage>(&item)) out.push_back(*m);
    return out;
}

std::vector<pdf::Divider> dividers(const FlowDiagram& d) {
    std::vector<pdf::Divider> out;
    for (const auto& item : d.diagram.items)
        if (const auto* m = std::get_if<pdf::Divider>(&item)) out.push_back(*m);
    return out;
}

// A flow with `lanes` distinct addresses in a chain.
std::vector<FlowMessage> chain(int lanes) {
    std::vector<FlowMessage> flow;
    // i + 1 < lanes gives lanes - 1 messages, each from 10.0.0.i to 10.0.0.i+1, so chain(3) spans
    // three addresses.
    for (int i = 0; i + 1 < lanes; ++i)
        flow.push_back(msg(ep(fmt::format("10.0.0.{}", i)), ep(fmt::format("10.0.0.{}", i + 1))));
    return flow;
}

}  // namespace

TEST(PdfFlowModel, LaneCapRefusesOneLaneMore) {
    // TRELLISAN_MAX_AXIS lowers the cap to 3 for this test only: three lanes pass and four are
    // refused.
    EnvVar cap("TRELLISAN_MAX_AXIS", "3");
    auto at_cap = chain(3), over = chain(4);
    EXPECT_TRUE(build_flow_diagram({}, refs(at_cap), {}).ok());

    PdfRenderOptions named;
    named.input_path = "/tmp/x/capture.pcapng";
    auto refused = build_flow_diagram({}, refs(over), named);
    ASSERT_FALSE(refused.ok());
    // rfind at position 0 checks that the message starts with this text. With input_path set the
    // path is named; without it the message reads "refused: diagram has".
    EXPECT_EQ(refused.error().message().rfind("📏 PDF rendering refused: /tmp/x/capture.pcapng: diagram has 4 axes "
                                              "which exceeds the cap of 3. PDFs beyond",
                                              0),
              0u)
        << refused.error().message();
    auto bare = build_flow_diagram({}, refs(over), {});
    ASSERT_FALSE(bare.ok());
    EXPECT_NE(bare.error().message().find("refused: diagram has 4 axes"), std::string::npos);
}

TEST(PdfFlowModel, PaperOrientationAndRemarkColumn) {
    struct Case {
        int lanes;
        pdf::NamedPaper paper;
        bool landscape;
    };
    // Seven lanes fit A4 portrait while eight turn it landscape; Ledger keeps eight lanes
    // portrait.
    for (auto c : {Case{7, pdf::NamedPaper::A4, false}, Case{8, pdf::NamedPaper::A4, true},
                   Case{8, pdf::NamedPaper::Ledger, false}}) {
        PdfRenderOptions o;
        o.paper_size = c.paper;
        EXPECT_EQ(build(chain(c.lanes), o).diagram.config.landscape, c.landscape) << c.lanes;
    }
    // Default options give a remark column of 150, Tabloid paper and a 1.4 line height.
    auto d = build(chain(2));
    EXPECT_EQ(d.diagram.config.remark_column, std::optional<float>(150.0f));
    EXPECT_TRUE(std::holds_alternative<pdf::NamedPaper>(d.diagram.config.paper_size));
    EXPECT_EQ(std::get<pdf::NamedPaper>(d.diagram.config.paper_size), pdf::NamedPaper::Tabloid);
    EXPECT_FLOAT_EQ(d.diagram.config.text_line_height, 1.4f);
    PdfRenderOptions none;
    none.remark_width = 0;
    // remark_width 0 drops the remark column, and font settings {nullopt, true} give the taller
    // 1.6 line height.
    EXPECT_FALSE(build(chain(2), none, {std::nullopt, true}).diagram.config.remark_column);
    EXPECT_FLOAT_EQ(build(chain(2), none, {std::nullopt, true}).diagram.config.text_line_height, 1.6f);
}

TEST(PdfFlowModel, ParameterCap) {
    // Produces n name: value pairs plus one plain line, so n + 1 parameters.
    auto with_params = [](int n) {
        FlowMessage m = msg(ep("A"), ep("B"));
        for (int i = 0; i < n; ++i) m.occurrences[0].params.push_back(fmt::format("p{}: v{}", i, i));
        m.occurrences[0].params.push_back("plain line");
        return std::vector<FlowMessage>{m};
    };
    // 20 parameters exceed the default of 15: fifteen are kept and a sixteenth "..." entry counts
    // the 5 left out.
    auto twenty = arrows(build(with_params(19)))[0].parameters;  // 19 pairs + one plain line
    ASSERT_EQ(twenty.size(), 16u);
    EXPECT_EQ(twenty[15].name, "...");
    EXPECT_EQ(twenty[15].value, std::optional<std::string>("5 more"));
    // Exactly 15 fit with no marker, and the plain line has a name but no value.
    auto fifteen = arrows(build(with_params(14)))[0].parameters;
    ASSERT_EQ(fifteen.size(), 15u);
    EXPECT_EQ(fifteen[14].name, "plain line");
    EXPECT_FALSE(fifteen[14].value);
    PdfRenderOptions zero;
    // A cap of zero drops every parameter without adding a marker.
    zero.max_params = 0;
    EXPECT_TRUE(arrows(build(with_params(3), zero))[0].parameters.empty());
}

TEST(PdfFlowModel, LabelsLinksFramePrefixesAndBookmarks) {
    FlowMessage two = msg(ep("A"), ep("B"), "a[1]", 1234);
    two.occurrences.push_back(MessageOccurrence{"second", {}, std::nullopt, std::nullopt});
    two.bookmark = true;
    two.remark = "  the remark ";
    std::vector<FlowMessage> flow = {msg(ep("A"), ep("B"), "INVITE", 1234), two, msg(ep("B"), ep("A"), "BYE")};

    PdfRenderOptions o;
    o.frame_numbers = true;
    auto plain = arrows(build(flow, o));
    // Three messages give four arrows because the second has two occurrences. Those share frame
    // 1234 and get .1 and .2 suffixes.
    ASSERT_EQ(plain.size(), 4u);
    EXPECT_EQ(plain[0].label, "[1234] INVITE");
    EXPECT_EQ(plain[1].label, "[1234.1] a[1]");
    EXPECT_EQ(plain[2].label, "[1234.2] second");
    EXPECT_EQ(plain[3].label, "BYE");
    // Remark and bookmark belong to the first arrow of a message only.
    EXPECT_EQ(plain[1].remark, std::optional<std::string>("**[Frame 1234.1]** the remark"));
    EXPECT_FALSE(plain[2].remark);
    EXPECT_EQ(plain[1].bookmark, std::optional<std::string>("a[1]"));
    EXPECT_TRUE(plain[1].bookmarked);
    EXPECT_FALSE(plain[2].bookmarked);

    o.frame_numbers = false;
    // With a viewer path, labels become Markdown links to the viewer's file name beside the PDF,
    // with brackets escaped. Anchors number arrows from m00001, so BYE, the fourth arrow, is
    // m00004, and the bookmark keeps the raw label.
    o.viewer_path = "/out/call_viewer.html";
    auto linked = arrows(build(flow, o));
    EXPECT_EQ(linked[0].label, "[INVITE](./call_viewer.html#m00001)");
    EXPECT_EQ(linked[1].label, "[a\\[1\\]](./call_viewer.html#m00002)");
    EXPECT_EQ(linked[3].label, "[BYE](./call_viewer.html#m00004)");
    EXPECT_EQ(linked[1].bookmark, std::optional<std::string>("a[1]"));
}

TEST(PdfFlowModel, RemarkFallbacksAndFramePrefixes) {
    FlowMessage framed = msg(ep("A"), ep("B"), "X", 7);
    framed.timestamp = engine::Timestamp{1700000000, 0};
    FlowMessage bare = msg(ep("A"), ep("B"));
    FlowMessage timed = msg(ep("A"), ep("B"));
    timed.timestamp = engine::Timestamp{1700000001, 0};
    FlowMessage listed = msg(ep("A"), ep("B"), "L", 9);
    listed.occurrences[0].remark = "- item";
    FlowMessage worded = msg(ep("A"), ep("B"), "W", 10);
    worded.occurrences[0].remark = "word";
    std::vector<FlowMessage> flow = {framed, bare, timed, listed, worded};

    auto first = framed.timestamp;
    // With no remark, a message falls back to its frame and timestamp, or only the timestamp when
    // it has no frame. With neither, it gets no remark, and times are formatted against the first
    // message's timestamp.
    auto a = arrows(build(flow));
    EXPECT_EQ(a[0].remark, "Frame 7 | " + format_message_timestamp(first, TimestampFormat::Absolute, first, {}));
    EXPECT_FALSE(a[1].remark);
    EXPECT_EQ(a[2].remark, format_message_timestamp(timed.timestamp, TimestampFormat::Absolute, first, {}));
    // An explicit remark replaces the fallback.
    EXPECT_EQ(a[3].remark, std::optional<std::string>("- item"));

    PdfRenderOptions o;
    o.frame_numbers = true;
    auto f = arrows(build(flow, o));
    // With frame numbers on, a remark that starts a Markdown block gets the prefix as its own
    // paragraph, while plain words follow it on the same line.
    EXPECT_EQ(f[3].remark, std::optional<std::string>("**[Frame 9]**\n\n- item"));
    EXPECT_EQ(f[4].remark, std::optional<std::string>("**[Frame 10]** word"));

    // Leading spaces are allowed before a marker, and an ordered-list marker needs digits, a dot
    // or parenthesis, then a space. A bare dash, a lone digit or a letter marker does not count.
    EXPECT_FALSE(starts_markdown_block("   "));
    for (const char* block : {"# h", "  > q", "| t", "* x", "+ x", "```", "~~~", "12. x", "3) x"})
        EXPECT_TRUE(starts_markdown_block(block)) << block;
    for (const char* text : {"12.x", "-x", "word", "1", "a. b"}) EXPECT_FALSE(starts_markdown_block(text)) << text;
}

TEST(PdfFlowModel, StylesAndColours) {
    FlowMessage styled = msg(ep("A"), ep("B"));
    styled.occurrences[0].style = "rgb(10, 20, 30) dashed";
    std::vector<FlowMessage> flow = {styled, msg(ep("B"), ep("A"))};
    // The style string sets both the arrow and the remark colour plus the line style; an unstyled
    // arrow gets the default colours and a regular line.
    auto a = arrows(build(flow));
    EXPECT_EQ(a[0].colour, (pdf::Rgb{10, 20, 30}));
    EXPECT_EQ(a[0].remark_colour, (pdf::Rgb{10, 20, 30}));
    EXPECT_EQ(a[0].line_style, pdf::LineStyle::Dashed);
    EXPECT_EQ(a[1].colour, (pdf::Rgb{0, 0, 0}));
    EXPECT_EQ(a[1].remark_colour, (pdf::Rgb{100, 100, 100}));
    EXPECT_EQ(a[1].line_style, pdf::LineStyle::Regular);
}

TEST(PdfFlowModel, SourceFileTitleAndClosingDividers) {
    std::vector<std::string> files = {"a.pcap", "b.pcap"};
    auto in_file = [](FlowMessage m, uint16_t f) {
        m.source_file = f;
        return m;
    };
    // Source indexes 0, 0, 1, 5, 5: a divider appears where the index changes, and index 5, past
    // the two names, draws none.
    std::vector<FlowMessage> flow = {in_file(msg(ep("A"), ep("B")), 0), in_file(msg(ep("A"), ep("B")), 0),
                                     in_file(msg(ep("A"), ep("B")), 1), in_file(msg(ep("A"), ep("B")), 5),
                                     in_file(msg(ep("A"), ep("B")), 5)};
    PdfRenderOptions o;
    o.source_files = &files;
    o.input_path = "/caps/series.pcap";
    o.closing_text = "✅ done";
    o.session_result = "timeout";
    auto d = dividers(build(flow, o));
    ASSERT_EQ(d.size(), 3u);  // no title divider with source files; index 5 draws nothing
    EXPECT_EQ(d[0].text, "📁 **a.pcap**");
    EXPECT_EQ(d[0].background, (pdf::Rgb{255, 250, 205}));
    EXPECT_EQ(d[1].text, "📁 **b.pcap**");
    // The closing text adds a last divider whose background follows session_result.
    EXPECT_EQ(d[2].text, "✅ done");
    EXPECT_EQ(d[2].background, (pdf::Rgb{232, 200, 220}));

    PdfRenderOptions titled;
    titled.input_path = "/caps/trace.pcapng";
    titled.closing_text = "  \t";
    titled.monochrome = true;
    // Without source files, input_path gives one title divider with its file name. Whitespace-only
    // closing text adds no closing divider, and monochrome changes the title background.
    auto t = dividers(build(flow, titled));
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].text, "📁 **trace.pcapng**");
    EXPECT_EQ(t[0].background, (pdf::Rgb{240, 240, 240}));

    // Matching is exact: lowercase "timeout" above got its own colour, while "Timeout" gets the
    // same background as no result.
    EXPECT_EQ(closing_divider_background(std::string("Timeout")), (pdf::Rgb{240, 255, 240}));
    EXPECT_EQ(closing_divider_background(std::nullopt), (pdf::Rgb{240, 255, 240}));
    EXPECT_EQ(closing_divider_background(std::string("success")), (pdf::Rgb{220, 255, 220}));
}

TEST(PdfFlowModel, FooterAndTitle) {
    PdfRenderOptions o;
    o.page_title = "Session **1**";
    o.footer = "  ";
    // The title is kept as given, and a whitespace-only footer is dropped.
    auto blank = build(chain(2), o);
    EXPECT_EQ(blank.decorations.title, "Session **1**");
    EXPECT_FALSE(blank.decorations.footer);
    o.footer = " p{page} ";
    // Any other footer is kept untrimmed, {page} placeholder included.
    EXPECT_EQ(build(chain(2), o).decorations.footer, std::optional<std::string>(" p{page} "));
}

TEST(PdfFlowModel, FontsDirectory) {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("pdf-fonts-{}", ::getpid());
    std::filesystem::create_directories(dir);
    // Only the colour emoji file is read from the font folder: an unrelated .ttf is ignored, and a
    // bad NotoColorEmoji.ttf fails colour builds but not monochrome ones.
    std::ofstream(dir / "unrelated.ttf") << "junk";
    EXPECT_TRUE(build_flow_diagram({dir, false}, refs(chain(2)), {}).ok());
    std::ofstream(dir / "NotoColorEmoji.ttf") << "junk";
    PdfRenderOptions mono;
    mono.monochrome = true;
    EXPECT_TRUE(build_flow_diagram({dir, false}, refs(chain(2)), mono).ok());  // not read in monochrome
    auto colour = build_flow_diagram({dir, false}, refs(chain(2)), {});
    ASSERT_FALSE(colour.ok());
    EXPECT_EQ(colour.error().message(), "Failed to parse font file " + (dir / "NotoColorEmoji.ttf").string());
    std::filesystem::remove_all(dir);
}

TEST(PdfFlowModel, TruncateParams) {
    ParamPairs three = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
    // Keeping n of more pairs appends a "..." pair counting the rest, n equal to the size returns
    // them unchanged, and zero gives an empty list with no marker.
    EXPECT_EQ(truncate_params(three, 2), (ParamPairs{{"a", "1"}, {"b", "2"}, {"...", "1 more"}}));
    EXPECT_EQ(truncate_params(three, 3), three);
    EXPECT_TRUE(truncate_params(three, 0).empty());
}
