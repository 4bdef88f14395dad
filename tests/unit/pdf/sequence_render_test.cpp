// Whole diagrams rendered into PDF documents and read back with poppler and qpdf.
#include <gtest/gtest.h>

#include <pdf/sequence.hpp>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

#include "unit/pdf/textbox_fixture.hpp"

using namespace pdf;

namespace {

// Holds one rendered document: its bytes, the bookmarks the renderer reported, and a file on disk
// for the command-line tools to read.
struct Rendered {
    std::string bytes;
    std::vector<DiagramBookmark> bookmarks;
    std::unique_ptr<pdftest::PdfFile> file;

    // Parses the page count from pdfinfo's output, returning -1 when that line is not found.
    int pages() const {
        auto info = pdftest::run_tool({"pdfinfo", file->path.string()}).out;
        std::smatch m;
        return std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1]) : -1;
    }
    // Returns the text between "Page size:" and " pts", such as 595.276 x 841.89, or empty if the
    // line is absent.
    std::string page_size() const {
        auto info = pdftest::run_tool({"pdfinfo", file->path.string()}).out;
        std::smatch m;
        return std::regex_search(info, m, std::regex(R"(Page size:\s+([^\n]*) pts)")) ? std::string(m[1]) : "";
    }
    std::string page_text(int page) const {
        const std::string n = std::to_string(page);
        // -raw keeps text in content-stream order, and -f and -l with the same number limit the
        // output to one page. The trailing "-" sends the text to standard output.
        return pdftest::run_tool({"pdftotext", "-raw", "-f", n, "-l", n, file->path.string(), "-"}).out;
    }
    std::string text() const { return file->raw_text(); }
    // Asks qpdf for JSON restricted to the outline key. A document without bookmarks shows
    // "outlines": [].
    std::string outlines() const {
        return pdftest::run_tool({"qpdf", "--json", "--json-key=outlines", file->path.string()}).out;
    }
};

// Renders a diagram and, when asked, writes its bookmarks as the document outline. It then
// requires the finished PDF to pass qpdf --check. The default decorations give the title "Title"
// and no footer template.
Rendered render(const SequenceDiagram& d, const PageDecorations& deco = {"Title", std::nullopt, 25},
                bool outline = true) {
    Rendered r;
    auto doc = PdfDocument::in_memory();
    render_sequence_diagram(r.bookmarks, d, *doc, deco);
    // Without this call the bookmarks stay only in r.bookmarks, and the document has no outline.
    if (outline) set_document_outline(r.bookmarks, *doc);
    auto fin = doc->finish();
    EXPECT_TRUE(fin) << fin.error;
    r.bytes = std::move(fin.bytes);
    r.file = std::make_unique<pdftest::PdfFile>(r.bytes, "diagram");
    auto check = pdftest::run_tool({"qpdf", "--check", r.file->path.string()});
    EXPECT_EQ(check.status, 0) << check.out;
    return r;
}

// Builds a flat diagram whose lane colours cycle through the 30-entry palette by index.
SequenceDiagram lanes(RenderConfig cfg, std::vector<std::string> names) {
    std::vector<Participant> ps;
    for (std::size_t i = 0; i < names.size(); ++i) ps.push_back({names[i], default_palette()[i % 30]});
    return new_flat_diagram(cfg, std::move(ps), pdftest::shared_fonts());
}

DiagramMessage msg(std::string label, std::uint64_t from, std::uint64_t to) {
    DiagramMessage m;
    m.label = std::move(label);
    m.from_lane = from;
    m.to_lane = to;
    return m;
}

// Joins n numbered words, so words("w", 3) is "w0 w1 w2". A test can then search for the first,
// last or a middle word.
std::string words(const char* stem, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += std::string(i ? " " : "") + stem + std::to_string(i);
    return out;
}

// Restarts one byte after each hit, so overlapping matches count too: "aa" occurs twice in "aaa".
std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// Switches the paper to A4 and keeps every other RenderConfig default.
RenderConfig a4() {
    RenderConfig c;
    c.paper_size = NamedPaper::A4;
    return c;
}

}  // namespace

// Both orientations give one A4 page with its sides swapped. The Markdown bold markers are
// stripped from the title, the lane names are drawn, the default footer appears, and there are no
// bookmarks.
TEST(SequenceRender, EmptyDiagramIsOneFramedPage) {
    struct Case {
        bool landscape;
        const char* size;
    };
    for (const Case c : {Case{false, "595.276 x 841.89"}, Case{true, "841.89 x 595.276"}}) {
        RenderConfig cfg = a4();
        cfg.landscape = c.landscape;
        auto r = render(lanes(cfg, {"Alice", "Bob"}), {"The **title**", std::nullopt, 25});
        EXPECT_EQ(r.pages(), 1);
        EXPECT_EQ(r.page_size(), c.size);
        const std::string t = r.text();
        for (const char* want : {"The title", "Alice", "Bob", "Page 1"}) EXPECT_NE(t.find(want), std::string::npos) << t;
        EXPECT_TRUE(r.bookmarks.empty());
        EXPECT_NE(r.outlines().find("\"outlines\": []"), std::string::npos);
    }
}

TEST(SequenceRender, FooterTemplatesNumberEveryPage) {
    auto d = lanes(a4(), {"a", "b", "c"});
    // 120 messages cycle over the three lanes (0→1, 1→2, 2→0), so the rows must run over several
    // pages.
    for (int i = 0; i < 120; ++i) push_message(d, msg("row " + std::to_string(i), i % 3, (i + 1) % 3));
    auto numbered = render(d, {"T", "p{page} of {page}", 25});
    const int pages = numbered.pages();
    ASSERT_GE(pages, 3);
    // Both placeholders take the current page number, so page 3 reads "p3 of 3".
    EXPECT_NE(numbered.page_text(3).find("p3 of 3"), std::string::npos);
    // Rows keep their order and none is lost.
    const std::string t = numbered.text();
    // The newline keeps "row 1" from matching "row 10" to "row 19", so a count of one means that
    // row was drawn exactly once.
    for (int i = 0; i < 120; ++i) EXPECT_EQ(count(t, "row " + std::to_string(i) + "\n"), 1u) << i;

    auto fixed = render(d, {"T", "Confidential", 25});
    // A footer without a placeholder is repeated verbatim once per page.
    EXPECT_EQ(count(fixed.text(), "Confidential"), static_cast<std::size_t>(pages));
    auto plain = render(d);
    // Without a footer template, the footer reads "Page N".
    EXPECT_NE(plain.page_text(2).find("Page 2"), std::string::npos);
}

// Items that cannot fit even an empty page are drawn there anyway, and the document ends.
TEST(SequenceRender, ItemsTooBigForAnyPageAreStillShown) {
    RenderConfig cfg;
    // A 2 × 2 inch page is 144 × 144 points.
    cfg.paper_size = CustomPaper{2, 2, LengthUnit::Inches};
    cfg.remark_column.reset();
    cfg.lane_spacing = 40;
    cfg.message_font_size = 24;  // title and frame leave less room than one line needs
    cfg.remark_font_size = 24;
    auto d = lanes(cfg, {"L0", "L1"});
    ASSERT_EQ(d.geometry.scale, 1.0f);
    push_message(d, msg("AB", 0, 1));
    push_message(d, msg("CD", 1, 1));
    push_divider(d, {"EF GH IJ", Rgb{255, 250, 205}, {0, 0, 0}});
    auto r = render(d);
    const std::string t = r.text();
    for (const char* label : {"AB", "CD", "EF", "GH", "IJ"})
        EXPECT_NE(t.find(label), std::string::npos) << label << "\n" << t;
    // The cap shows that oversized items are drawn and passed over, rather than moved to a fresh
    // page without end.
    EXPECT_LE(r.pages(), 8);
}

TEST(SequenceRender, LongLabelRunsOverPagesBeforeItsArrowAndParameters) {
    auto d = lanes(a4(), {"a", "b"});
    // 1500 words carry the label over more than one page. The parameter value must come after the
    // label's last word and before the next message.
    DiagramMessage m = msg(words("w", 1500) + " OMEGA", 0, 1);
    m.parameters = {ParamEntry::pair("key", "PARAMVALUE")};
    push_message(d, m);
    push_message(d, msg("AFTER", 1, 0));
    auto r = render(d);
    EXPECT_GE(r.pages(), 2);
    const std::string t = r.text();
    const auto omega = t.find("OMEGA"), param = t.find("PARAMVALUE"), after = t.find("AFTER");
    ASSERT_NE(omega, std::string::npos);
    EXPECT_LT(omega, param);
    EXPECT_LT(param, after);
    EXPECT_EQ(count(t, "w1499 "), 1u);  // nothing drawn twice
}

TEST(SequenceRender, LongRemarkContinuesInItsColumnBeforeTheNextRow) {
    auto d = lanes(a4(), {"a", "b"});
    DiagramMessage m = msg("first", 0, 1);
    // 900 words make the remark longer than a page in its column, and it must end before the next
    // row begins.
    m.remark = words("r", 900) + " REMARKEND";
    push_message(d, m);
    push_message(d, msg("NEXTROW", 1, 0));
    auto r = render(d);
    ASSERT_GE(r.pages(), 2);
    const std::string t = r.text();
    ASSERT_NE(t.find("REMARKEND"), std::string::npos);
    EXPECT_LT(t.find("REMARKEND"), t.find("NEXTROW"));
    EXPECT_EQ(count(t, "r899 "), 1u);
}

// Three bookmarks are set: an explicit title, one without text that takes its label, and a
// repeated title pushed after 90 fillers so that it lands on the last page.
TEST(SequenceRender, BookmarksBecomeTheOutlineInPlacementOrder) {
    auto d = lanes(a4(), {"a", "b"});
    DiagramMessage first = msg("first label", 0, 1);
    first.bookmarked = true;
    first.bookmark = "Start";
    push_message(d, first);
    DiagramMessage same = msg("second label", 1, 0);
    same.bookmarked = true;  // no text: the label is the title
    push_message(d, same);
    for (int i = 0; i < 90; ++i) push_message(d, msg("filler", 0, 1));
    DiagramMessage late = msg("late", 0, 1);
    late.bookmarked = true;
    late.bookmark = "Start";
    push_message(d, late);
    auto r = render(d);
    ASSERT_EQ(r.bookmarks.size(), 3u);
    EXPECT_EQ(r.bookmarks[0].title, "Start");
    EXPECT_EQ(r.bookmarks[1].title, "second label");
    // page_index counts from zero while qpdf's destpageposfrom1 counts from one, so the first two
    // bookmarks appear as page 1 in the outline.
    EXPECT_EQ(r.bookmarks[0].page_index, 0u);
    EXPECT_EQ(r.bookmarks[1].page_index, 0u);
    EXPECT_EQ(r.bookmarks[2].page_index, static_cast<std::uint64_t>(r.pages() - 1));
    // Rows are placed down the page with rising y, so the earlier bookmark has the smaller y.
    EXPECT_LT(r.bookmarks[0].y, r.bookmarks[1].y);
    const std::string o = r.outlines();
    // Repeated titles are kept as separate outline entries.
    EXPECT_EQ(count(o, "\"title\": \"Start\""), 2u);
    EXPECT_EQ(count(o, "\"title\": \"second label\""), 1u);
    EXPECT_EQ(count(o, "\"destpageposfrom1\": 1,"), 2u);
    EXPECT_EQ(count(o, "\"destpageposfrom1\": " + std::to_string(r.pages()) + ","), 1u);
}

TEST(SequenceRender, LinksInTitleFooterAndRowsButNotLaneNames) {
    // The lane name is written in link syntax to show that lane headers do not turn it into a
    // link.
    auto d = lanes(a4(), {"[lane](https://lane.example)", "b"});
    push_message(d, msg("see [row](https://row.example)", 0, 1));
    for (int i = 0; i < 90; ++i) push_message(d, msg("filler", 0, 1));
    auto r = render(d, {"[title](https://title.example)", "[foot](https://foot.example) {page}", 25});
    const auto pages = static_cast<std::size_t>(r.pages());
    ASSERT_GE(pages, 2u);
    // Title and footer are drawn on every page, so their link annotations occur once per page,
    // while the row's link occurs only once.
    EXPECT_EQ(count(r.bytes, "/URI (https://title.example)"), pages);
    EXPECT_EQ(count(r.bytes, "/URI (https://foot.example)"), pages);
    EXPECT_EQ(count(r.bytes, "/URI (https://row.example)"), 1u);
    // The lane URL appears nowhere in the document bytes.
    EXPECT_EQ(count(r.bytes, "lane.example"), 0u);
}

TEST(SequenceRender, GroupedLanesShowTheirBands) {
    std::vector<ParticipantNode> roots;
    HeaderStyle band{std::nullopt, 4, 1, Rgb{200, 220, 255}, Rgb{0, 0, 0}};
    roots.push_back(ParticipantNode::leaf({"client", default_palette()[0]}));
    roots.push_back(ParticipantNode::group(
        "Core network", {ParticipantNode::leaf({"gateway", default_palette()[1]}), ParticipantNode::leaf({"server", default_palette()[2]})},
        band));
    // Places a group band over two of three lanes, then checks that the group name is drawn with
    // the lanes and the message.
    auto d = new_grouped_diagram(a4(), std::move(roots), pdftest::shared_fonts());
    push_message(d, msg("hello", 0, 2));
    auto r = render(d);
    const std::string t = r.text();
    for (const char* want : {"Core network", "client", "gateway", "server", "hello"})
        EXPECT_NE(t.find(want), std::string::npos) << want;
}

// ---- Single rows at the foot of a page --------------------------------------------------

namespace {

// Result of placing one item: the outcome record and the cursor as left afterwards.
struct Placement {
    RowOutcome out;
    PageCursor cursor;
};

// Places a single item on a fresh 595 × 842 in-memory page. The cursor starts at y 100, with room
// points left before its bottom, so a test controls exactly how much space remains.
Placement place(const SequenceDiagram& d, DiagramItem item, float room) {
    auto doc = PdfDocument::in_memory();
    PageSurface& page = doc->begin_page(595, 842);
    Placement p;
    p.cursor = PageCursor{1, 100, 100 + room};
    place_diagram_item(p.out, d, page, item, 0, p.cursor, 0);
    return p;
}

}  // namespace

TEST(SequenceRows, FitDecisionsAtTheFootOfAPage) {
    RenderConfig cfg = a4();
    cfg.remark_column.reset();
    auto d = lanes(cfg, {"a", "b"});
    ASSERT_EQ(d.geometry.scale, 1.0f);  // a one-line label is 14 high
    // Six key/value rows make a table that cannot be finished within 45 points, so it must
    // continue.
    DiagramMessage with_params = msg("call", 0, 1);
    for (int i = 0; i < 6; ++i) with_params.parameters.push_back(ParamEntry::pair("k" + std::to_string(i), "v"));
    struct Case {
        const char* what;
        DiagramItem item;
        float room;
        bool page_full, split;
    };
    const Case cases[] = {
        {"arrow row with room", msg("x", 0, 1), 25, false, false},
        // A self message needs room for its loop too: it moves on rather than drawing it below the foot.
        {"self message short of its loop", msg("x", 1, 1), 25, true, false},
        {"self message with its loop", msg("x", 1, 1), 40, false, false},
        {"one-line label is never split", msg("x", 0, 1), 10, true, false},
        {"parameters continue", with_params, 45, true, true},
        {"divider too low", Divider{"band", std::nullopt, {}}, 5, true, false},
        {"divider split", Divider{words("d", 400), std::nullopt, {}}, 60, true, true},
    };
    // Places each case into its stated room, then checks whether the page counts as full and
    // whether the item was split.
    for (const auto& c : cases) {
        Placement p = place(d, c.item, c.room);
        EXPECT_EQ(p.out.page_full, c.page_full) << c.what;
        EXPECT_EQ(p.out.split, c.split) << c.what;
        // A page-full outcome without a split draws nothing: zero height, no remainder, and the
        // cursor left at 100.
        if (c.page_full && !c.split) {
            EXPECT_EQ(p.out.height, 0.0f) << c.what;
            EXPECT_FALSE(p.out.rest) << c.what;
            EXPECT_EQ(p.cursor.y, 100.0f) << c.what;
        } else if (!c.split) {
            // An item that fits may pass the cursor's bottom by at most 0.3 × 12 + 0.01 = 3.61
            // points.
            EXPECT_LE(p.cursor.y - 0.3f * 12 - 0.01f, p.cursor.bottom) << c.what;
        }
        // A split hands back the rest of the item for the next page.
        if (c.split) {
            EXPECT_TRUE(p.out.rest) << c.what;
        }
    }
    // The remainder of a split parameter table is held as a ParametersRest.
    Placement params = place(d, with_params, 45);
    ASSERT_TRUE(params.out.rest);
    EXPECT_TRUE(std::holds_alternative<ParametersRest>(*params.out.rest));
}

TEST(SequenceRender, OutlineTitleWithInvalidUtf8StillFinishes) {
    // Bookmark texts come from packets; a stray byte must not cost the whole document.
    auto d = lanes(a4(), {"a", "b"});
    DiagramMessage m = msg("label", 0, 1);
    m.bookmarked = true;
    m.bookmark = "bad \xff byte";
    push_message(d, m);
    auto r = render(d);
    // The outline title carries U+FFFD, whose UTF-8 bytes are EF BF BD, where the stray byte was.
    EXPECT_EQ(count(r.outlines(), "\"title\": \"bad \xEF\xBF\xBD byte\""), 1u);
}

// Pages too small or impossible for the layout, one lane, texts with malformed UTF-8:
// every label still reaches the page and the document stays valid.
TEST(SequenceRender, DegenerateDiagramsKeepEveryLabel) {
    RenderConfig narrow;  // narrower than its own margins
    // 0.5 inch is 36 points, less than the two 30-point margins together.
    narrow.paper_size = CustomPaper{0.5f, 0.5f, LengthUnit::Inches};
    RenderConfig zero = a4();  // only a caller can build it; drawn as A4
    zero.paper_size = CustomPaper{0, 0, LengthUnit::Inches};
    // Each of these texts holds bytes that are not valid UTF-8.
    DiagramMessage bad = msg("bad\xff\xfe" "label", 0, 1);
    bad.remark = "remark\xc3";
    bad.parameters = {ParamEntry::pair("key\xff", "v\xc0\x80"), ParamEntry::line("\xed\xa0\x80")};
    bad.bookmarked = true;
    struct Case {
        const char* what;
        RenderConfig cfg;
        std::vector<std::string> lane_names;
        std::vector<DiagramItem> items;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"narrow paper", narrow, {"a", "b"}, {msg("AB", 0, 1), msg("CD", 1, 1), Divider{"EF", Rgb{1, 2, 3}, {}}},
         {"AB", "CD", "EF"}},
        {"zero paper", zero, {"a", "b"}, {msg("AB", 0, 1)}, {"Title", "AB", "Page 1"}},
        {"one lane", a4(), {"solo"}, {msg("SELF", 0, 0), msg("AGAIN", 0, 0)}, {"solo", "SELF", "AGAIN"}},
        {"malformed UTF-8", a4(), {"lane\xff", "b"}, {bad, Divider{"div\xff", std::nullopt, {}}},
         {"bad\uFFFD", "remark\uFFFD", "key\uFFFD", "div\uFFFD", "lane\uFFFD"}},
    };
    // Each case pushes its items in order, renders them, caps the page count at 8, and looks for
    // every expected label.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = lanes(c.cfg, c.lane_names);
        // Even paper that cannot hold the layout must leave a positive scale.
        EXPECT_GT(d.geometry.scale, 0.0f);
        for (const auto& item : c.items) {
            if (const auto* m = std::get_if<DiagramMessage>(&item)) {
                push_message(d, *m);
            } else {
                push_divider(d, std::get<Divider>(item));
            }
        }
        // The title carries an invalid byte as well.
        auto r = render(d, {"Title\xff", std::nullopt, 25});
        EXPECT_LE(r.pages(), 8);
        const std::string t = r.text();
        for (const auto& label : c.labels) EXPECT_NE(t.find(label), std::string::npos) << label << "\n" << t;
    }
}
// A title or lane names taller than a page are cut, so that the rows still reach the page
// instead of being drawn below its edge on page after page.
TEST(SequenceRender, FrameTallerThanThePageKeepsTheRows) {
    std::vector<ParticipantNode> roots;
    // The group name alone is 400 words long.
    roots.push_back(ParticipantNode::group(words("g", 400), {ParticipantNode::leaf({"c", default_palette()[2]})},
                                           HeaderStyle{std::nullopt, 4, 1, Rgb{200, 220, 255}, Rgb{0, 0, 0}}));
    struct Case {
        const char* what;
        SequenceDiagram d;
    };
    // The flat lane header and the grouped band each carry 400 words, and the title below adds
    // 1500.
    Case cases[] = {{"flat", lanes(a4(), {words("h", 400), "b", "c"})},
                    {"grouped", new_grouped_diagram(a4(), std::move(roots), pdftest::shared_fonts())}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& d = c.d;
        const std::uint64_t last = d.lanes.size() - 1;
        // The long message runs from the first lane to the last one.
        DiagramMessage m = msg(words("w", 600) + " OMEGA", 0, last);
        m.remark = words("r", 600) + " REMEND";
        // 60 parameter rows are added, and finding p59 confirms that the last one reaches a page.
        for (int i = 0; i < 60; ++i) m.parameters.push_back(ParamEntry::pair("k", "p" + std::to_string(i)));
        push_message(d, m);
        push_message(d, msg(words("s", 300) + " SELFEND", last, last));
        push_divider(d, {words("d", 600) + " DEND", Rgb{1, 2, 3}, {}});
        auto r = render(d, {words("t", 1500), std::nullopt, 25});
        EXPECT_LE(r.pages(), 12);
        const std::string t = r.text();
        for (const char* w : {"OMEGA", "REMEND", "p59", "SELFEND", "DEND"}) EXPECT_NE(t.find(w), std::string::npos) << w;
    }
}

// Lane and group headers grow with their names: every word of a long name is on the page.
// Paper too short to hold a row below such a header is replaced by A4 for the whole
// diagram, as impossible paper is.
TEST(SequenceRender, HeadersGrowWithoutLimitAndShortPaperFallsBackToA4) {
    RenderConfig tiny;
    tiny.paper_size = CustomPaper{2, 2, LengthUnit::Inches};
    auto grouped = [](RenderConfig cfg, std::string group, std::string lane) {
        std::vector<ParticipantNode> roots;
        roots.push_back(ParticipantNode::group(
            std::move(group), {ParticipantNode::leaf({std::move(lane), default_palette()[1]}),
                               ParticipantNode::leaf({"b", default_palette()[2]})}));
        return new_grouped_diagram(cfg, std::move(roots), pdftest::shared_fonts());
    };
    // A long name with markers at its start, middle and end.
    auto name = [](const char* stem, int n) {
        const std::string s(stem);
        return s + "START " + words(stem, n) + " " + s + "MID " + words(stem, n) + " " + s + "END";
    };
    const char* a4_size = "595.276 x 841.89";
    struct Case {
        const char* what;
        SequenceDiagram d;
        const char* page_size;
        std::vector<std::string> names;
    };
    // Only the last case, with short names, keeps its 144 × 144 page. Long names on the tiny paper
    // fall back to A4's size.
    Case cases[] = {
        {"flat, A4", lanes(a4(), {name("h", 80), "b", name("k", 30)}), a4_size, {"h", "k"}},
        {"grouped, A4", grouped(a4(), name("g", 200), name("h", 30)), a4_size, {"g", "h"}},
        {"flat, 2x2in", lanes(tiny, {name("h", 60), "b", "c"}), a4_size, {"h"}},
        {"grouped, 2x2in", grouped(tiny, name("g", 120), "hSTART hMID hEND"), a4_size, {"g", "h"}},
        {"flat, 2x2in, short names", lanes(tiny, {"hSTART hMID hEND", "b"}), "144 x 144", {"h"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Six rows run from lane 0 to lane 1, and the first and last must both reach the page.
        for (int i = 0; i < 6; ++i) push_message(c.d, msg("row" + std::to_string(i) + "END", 0, 1));
        auto r = render(c.d, {"Title", std::nullopt, 25});
        EXPECT_EQ(r.page_size(), c.page_size);
        EXPECT_LE(r.pages(), 10);
        const std::string t = r.text();
        for (const char* w : {"row0END", "row5END"}) EXPECT_NE(t.find(w), std::string::npos) << w;
        for (const auto& stem : c.names)
            for (const char* mark : {"START", "MID", "END"})
                EXPECT_NE(t.find(stem + mark), std::string::npos) << stem + mark << "\n" << t;
    }
}

namespace {

// Page 1 of a PDF as pixels, read from pdftoppm's PPM output.
struct Raster {
    // rgb holds width × height pixels, row by row, three bytes each.
    int width = 0, height = 0, dpi = 0;
    std::string rgb;

    // Whether the pixel at page point (x, y) is red rather than black, grey or white.
    bool red_at(float x, float y) const {
        // Page points convert to pixels by dpi/72, so at 144 dpi the point (10, 20) is pixel (20,
        // 40). Points outside the image count as not red.
        const int px = static_cast<int>(x * dpi / 72), py = static_cast<int>(y * dpi / 72);
        if (px < 0 || py < 0 || px >= width || py >= height) return false;
        const auto at = [&](int c) { return static_cast<unsigned char>(rgb[(std::size_t(py) * width + px) * 3 + c]); };
        // The red channel must exceed the larger of green and blue by more than 60, which rules
        // out black, grey and white.
        return at(0) - std::max(at(1), at(2)) > 60;
    }
};

// Renders only page 1 with pdftoppm at the given resolution and reads the binary PPM. Its header
// is the P6 magic, width, height and maximum value, then one whitespace byte before the raw
// pixels.
Raster rasterise(const std::string& pdf_path, int dpi) {
    Raster r;
    r.dpi = dpi;
    const std::string out =
        pdftest::run_tool({"pdftoppm", "-r", std::to_string(dpi), "-f", "1", "-l", "1", pdf_path}).out;
    std::istringstream in(out);
    std::string magic;
    int max = 0;
    in >> magic >> r.width >> r.height >> max;
    in.get();
    // Only the P6 form is taken; anything else leaves rgb empty, and the check below fails.
    if (magic == "P6" && in) r.rgb = out.substr(static_cast<std::size_t>(in.tellg()));
    EXPECT_TRUE(r.width > 0 && r.rgb.size() == std::size_t(r.width) * r.height * 3) << "pdftoppm gave no page";
    return r;
}

}  // namespace

// Labels and parameter tables lie on the page's ground: no lifeline runs through their text,
// neither a self message's own lane nor the lanes an arrow passes over.
TEST(SequenceRender, LifelinesNeverRunThroughLabelsOrParameters) {
    std::vector<Participant> ps;
    // Every lane is pure red, so red pixels found by red_at mark where a lifeline is drawn.
    for (int i = 0; i < 7; ++i) ps.push_back({"L" + std::to_string(i), Rgb{255, 0, 0}});
    auto d = new_flat_diagram(a4(), std::move(ps), pdftest::shared_fonts());
    DiagramMessage self = msg("SELFLABEL", 3, 3);
    self.parameters = {ParamEntry::pair("n", "7"), ParamEntry::pair("addr", "216.69.252.101")};
    push_message(d, self);
    DiagramMessage across = msg("query answered by the resolver far away", 0, 4);
    across.parameters = {ParamEntry::pair("answers", "198.51.100.101 198.51.100.102 198.51.100.103 198.51.100.104")};
    push_message(d, across);
    auto r = render(d);
    const Raster page = rasterise(r.file->path.string(), 144);
    // Which texts a lifeline passes under, and whether it shows through any of their words.
    std::map<std::string, int> crossed;
    std::string struck;
    for (const auto& w : pdftest::read_words(r.file->path.string())) {
        // Words such as L3 are the lane headers.
        if (w.text.size() == 2 && w.text[0] == 'L') continue;  // lane headers sit on their lane's colour
        for (const auto& lane : d.lanes) {
            // A lane crosses a word only when its x lies inside the word's box by more than a
            // point on each side.
            if (lane.x <= w.x0 + 1 || lane.x >= w.x1 - 1) continue;
            ++crossed[w.text];
            bool red = false;
            // Samples from w.y + 1 to w.y + 6 in half-point steps, at the lane's x and half a
            // point to either side.
            for (float y = w.y + 1; y < w.y + 6; y += 0.5f)
                for (float dx : {-0.5f, 0.0f, 0.5f}) red = red || page.red_at(lane.x + dx, y);
            if (red) struck += w.text + " ";
        }
    }
    EXPECT_EQ(struck, "") << "lifelines drawn over these words";
    // The fixture shows the fault: lifelines pass under the self message's label and table,
    // and under the arrow's label and table.
    std::string seen;
    // Sorts the crossed words by source: addresses from the self table, words with a lowercase
    // initial from the arrow text, and addresses from the arrow's table.
    int self_table = 0, arrow_label = 0, arrow_table = 0;
    for (const auto& [text, n] : crossed) {
        seen += text + " ";
        self_table += text.starts_with("216.") || text.starts_with("252.");
        arrow_label += std::islower(static_cast<unsigned char>(text[0])) != 0;
        arrow_table += text.starts_with("198.");
    }
    // Each of these must be crossed; otherwise the empty struck list above would hold without any
    // lifeline lying under text.
    EXPECT_TRUE(crossed.count("SELFLABEL") && self_table && arrow_label && arrow_table) << seen;
}
