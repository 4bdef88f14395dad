// What a document that keeps every word asks of a text box (code lines wrapped at their
// spaces, table cells as tall as their text, tables kept together), against the defaults
// diagrams are drawn with.
#include <gtest/gtest.h>

#include "unit/pdf/textbox_fixture.hpp"

using namespace pdf;

namespace {

std::vector<TextSpan> runs(TextContext& ctx, const std::string& md) {
    return build_styled_runs(split_code_fences(md), ctx, 10);
}

std::vector<std::string> line_texts(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) text += (i > 0 ? " " : "") + line[i].text;
        out.push_back(text);
    }
    return out;
}

// A width that holds `n` characters of the code face.
float code_chars(TextContext& ctx, std::size_t n) {
    return measure_word(ctx, std::string(n, 'x'), false, false, true, 10) + 0.01f;
}

// A table of a header and `rows` rows, each 19 points high at size 10.
std::string table(int rows) {
    std::string md = "| n | v |\n|---|---|\n";
    for (int i = 1; i <= rows; ++i) md += "| r" + std::to_string(i) + " | x |\n";
    return md;
}

}  // namespace

TEST(TextboxDocumentOptions, CodeLinesBreakAtSpacesAndOnlyOverWideWordsInside) {
    auto lease = font_context(pdftest::shared_fonts());
    TextContext& ctx = *lease;
    struct Case {
        const char* line;
        std::size_t width;  // in characters
        std::vector<std::string> lines;
    } cases[] = {
        // The break falls inside "explore.fxt.xml": the whole word goes on.
        {"trellisan generate --input call.pcap --fxt explore.fxt.xml --output output", 55,
         {"trellisan generate --input call.pcap --fxt", "explore.fxt.xml --output output"}},
        // One word wider than the line is cut inside, after its own marks.
        {"less call.remarks/explore.remarks.md", 20, {"less", "call.remarks/", "explore.remarks.md"}},
        // The last piece of a cut word goes on with the words after it.
        {"aaaa/bbbbbbbbbbbb/cc dd ee", 14, {"aaaa/", "bbbbbbbbbbbb/", "cc dd ee"}},
        // Spaces inside a piece are kept, those at a break dropped.
        {"a  b    c", 5, {"a  b", "c"}},
    };
    for (const auto& c : cases) {
        const float width = code_chars(ctx, c.width);
        const auto lines = wrap_spans(runs(ctx, std::string("```\n") + c.line + "\n```"), ctx, 10, width, true);
        EXPECT_EQ(line_texts(lines), c.lines) << c.line;
        for (const auto& line : lines) {
            ASSERT_EQ(line.size(), 1u) << c.line;
            EXPECT_TRUE(line[0].monospace) << c.line;
            EXPECT_LE(line[0].width, width) << c.line;
        }
    }
    // Ended by a paragraph break, a code line's last piece keeps it.
    const auto lines = wrap_spans(runs(ctx, "```\na  b    c\n```\nafter"), ctx, 10, code_chars(ctx, 5), true);
    ASSERT_EQ(lines.size(), 4u);  // "a  b", "c", a blank line, "after"
    EXPECT_TRUE(lines[2].empty());
}

// Diagrams keep their rules: a code line, as any long token, breaks after the marks of an
// address, and an address in a label breaks after "." or "/".
TEST(TextboxDocumentOptions, DiagramTextKeepsBreakingAddressesAtTheirMarks) {
    auto lease = font_context(pdftest::shared_fonts());
    TextContext& ctx = *lease;
    const std::string command = "trellisan generate --input call.pcap --fxt explore.fxt.xml --output output";
    auto code = line_texts(wrap_spans(runs(ctx, "```\n" + command + "\n```"), ctx, 10, code_chars(ctx, 55)));
    ASSERT_GE(code.size(), 2u);
    std::string whole;
    for (const auto& l : code) whole += l;
    EXPECT_EQ(whole, command);
    EXPECT_EQ(code[0].back(), '.') << code[0];

    const std::string url = "https://example.com/alpha/beta/gamma/delta.html";
    auto label = wrap_spans(runs(ctx, "see " + url), ctx, 10, 100);
    ASSERT_GE(label.size(), 3u);
    whole.clear();
    for (std::size_t i = 0; i < label.size(); ++i)
        for (std::size_t k = i == 0 ? 1 : 0; k < label[i].size(); ++k) {
            const std::string& piece = label[i][k].text;
            whole += piece;
            if (i + 1 < label.size()) EXPECT_TRUE(piece.back() == '/' || piece.back() == '.') << piece;
        }
    EXPECT_EQ(whole, url);
}

TEST(TextboxDocumentOptions, TableCellsKeepAllTheirLinesOnlyWhenAsked) {
    TextBox& box = pdftest::shared_fonts();
    auto lease = font_context(box);
    TextContext& ctx = *lease;
    const std::string cell =
        "The capture's endpoints as JSON: the IPv4 and IPv6 addresses, port address:port pairs of TCP, UDP and "
        "SCTP, mac Ethernet and 802.11 addresses. A display filter (-Y F, or -2 with -R F) narrows the lists.";
    const auto spans = runs(ctx, "| command | purpose |\n|---|---|\n| endpoints | " + cell + " |");
    auto spec = pdftest::spec_for(box, 0, 0, 300);

    auto diagram = layout_table(spec, spans, ctx);
    ASSERT_TRUE(diagram);
    ASSERT_EQ(diagram->cells[1][1].size(), 3u);
    const std::string& cut = diagram->cells[1][1][2].back().text;
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    EXPECT_FLOAT_EQ(diagram->row_heights[1], 3 * 14 + 5.0f);

    spec.whole_cells = true;
    auto document = layout_table(spec, spans, ctx);
    ASSERT_TRUE(document);
    const auto& lines = document->cells[1][1];
    EXPECT_GT(lines.size(), 3u);
    std::string all;
    for (const auto& l : line_texts(lines)) all += (all.empty() ? "" : " ") + l;
    EXPECT_EQ(all, cell);
    EXPECT_FLOAT_EQ(document->row_heights[1], static_cast<float>(lines.size()) * 14 + 5.0f);
}

// A table that does not fit the rest of a box: where the box ends it, by default and when
// tables are kept together. A table no box holds whole still splits, leaving two rows or
// more on each side.
TEST(TextboxDocumentOptions, TablesKeptTogetherLeaveNoLoneRows) {
    TextBox& box = pdftest::shared_fonts();
    auto doc = PdfDocument::in_memory();
    auto& page = doc->begin_page(300, 600);
    struct Case {
        std::string md;
        float max_height;
        std::optional<std::size_t> diagram_resume, document_resume;  // nothing: the table goes on whole
    } cases[] = {
        // The table opens the box, which holds all its rows but the last: two go on.
        {table(9), 19 * 9 + 10, 9, 8},
        // After a paragraph, with room for all rows but one of a table a box holds whole.
        {"intro\n\n" + table(9), 31 + 19 * 9, 9, std::nullopt},
        // After a paragraph, with room for the header alone of a table taller than a box.
        {"intro\n\n" + table(19), 31 + 19 + 5, 1, std::nullopt},
        // A box holds the table whole, but not after its heading (21.5 high with the half
        // line after it): moved on, the heading would only open the next box alone again.
        {"## Head\n\n" + table(9), 10 + 21.5f + 19 * 9 + 2, 9, 8},
    };
    for (const auto& c : cases) {
        for (const bool together : {false, true}) {
            auto spec = pdftest::spec_for(box, 10, 10, 200);
            spec.max_height = c.max_height;
            spec.keep_tables_together = together;
            auto r = layout_text_box(spec, page, c.md, MarkdownContent{});
            ASSERT_TRUE(r.remainder) << c.md;
            const auto& rem = std::get<SpansContent>(*r.remainder);
            EXPECT_EQ(rem.resume_row, together ? c.document_resume : c.diagram_resume) << c.max_height;
            if (together && !c.document_resume) EXPECT_EQ(rem.all_spans().front().text, "n") << c.max_height;
        }
    }
}

// A document's boxes draw every glyph whole: the tops of a heading that opens the box, the
// descenders of the last line a full box shows and of a one-line footer. The same boxes in
// a diagram keep their clips, which cut those glyphs (and show that the check sees a cut).
TEST(TextboxDocumentOptions, UnclippedBoxesKeepTopsAndDescenders) {
    TextBox& box = pdftest::shared_fonts();
    auto doc = PdfDocument::in_memory();
    std::string body = "# Tall Heading fjord\n\n";
    for (int i = 0; i < 12; ++i) body += "jumpy gypsy quip ";
    for (const bool document : {true, false}) {
        auto& page = doc->begin_page(300, 300);
        auto spec = pdftest::spec_for(box, 20, 20, 260);
        spec.max_height = 60;
        spec.unclipped = document;
        auto r = layout_text_box(spec, page, body, MarkdownContent{});
        ASSERT_TRUE(r.remainder);  // the box is full: its last line is not the text's
        auto footer = pdftest::spec_for(box, 20, 260, 260);
        footer.font_size = 8;
        footer.unclipped = document;
        layout_text_box(footer, page, "Manual — page 1", MarkdownContent{});
    }
    auto pdf = doc->finish();
    ASSERT_TRUE(pdf) << pdf.error;
    pdftest::PdfFile file(pdf.bytes);
    bool tops = false, descenders = false;
    for (const auto& cut : pdftest::text_past_clips(file.path.string())) {
        EXPECT_EQ(cut.page, 2) << "a document's text reaches from " << cut.low << " to " << cut.high
                               << " past its clip from " << cut.clip_low << " to " << cut.clip_high;
        tops = tops || cut.high > cut.clip_high;
        descenders = descenders || cut.low < cut.clip_low;
    }
    EXPECT_TRUE(tops && descenders) << "a diagram's box no longer clips its text";
}
