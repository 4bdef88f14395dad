// Hostile text and geometry: malformed Markdown, invalid UTF-8, unusual graphemes, huge
// words, empty and zero-width boxes. Nothing may crash or hang, remainder chains must end,
// and the document must stay a valid PDF whose text keeps every word.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "unit/pdf/textbox_fixture.hpp"

using namespace pdf;

namespace {

// Lays the text out in boxes of the given geometry, page after page, until no remainder is left.
// Returns the number of boxes used, or 0 when the chain did not end within the limit.
std::size_t lay_out_chain(PdfDocument& doc, TextBox& box, std::string_view text, float width, float max_height,
                          std::uint8_t shape, float font_size = 10, float line_height = 1.4f) {
    // Every box takes at least one line, and no line is empty of text for long.
    const std::size_t limit = 2 * text.size() + 10;
    // The spec is built once and reused for every box of the chain, so each remainder is laid out
    // with the same geometry, with border, background and table background set rather than plain
    // text alone.
    auto spec = pdftest::spec_for(box, 10, 10, width);
    spec.max_height = max_height;
    spec.font_size = font_size;
    spec.line_height = line_height;
    spec.padding = 4;
    spec.shape = shape;
    spec.inset_scale = 1;
    spec.border = Rgb{0, 0, 0};
    spec.background = Rgb{250, 250, 250};
    spec.table_background = Rgb{240, 240, 240};
    auto& first = doc.begin_page(400, 400);
    auto r = layout_text_box(spec, first, text, MarkdownContent{});
    std::size_t boxes = 1;
    // The limit is checked before another page is begun, so a chain whose remainder never runs out
    // returns 0 instead of looping; with empty text the limit is 10, with a 400-byte word it is
    // 810.
    while (r.remainder) {
        if (boxes >= limit) return 0;
        auto& page = doc.begin_page(400, 400);
        // The remainder is copied out of r first, so the content handed to the call does not live
        // inside the result that its return value replaces.
        const TextContent rem = *r.remainder;
        // The text argument is empty because the copied remainder carries everything still to be
        // shown.
        r = layout_text_box(spec, page, "", rem);
        ++boxes;
    }
    return boxes;
}

}  // namespace

// Each text is laid out at five widths times three shapes, 15 chains appended to one document, so
// qpdf checks every box of that text in a single pass.
TEST(HostileText, NeverCrashesHangsOrBreaksTheDocument) {
    TextBox& box = pdftest::shared_fonts();
    const std::string long_word(400, 'w');
    const std::string texts[] = {
        "",
        "   \n\n\t\n",
        "\xff\xfe broken \xc3 utf \xe2\x82 eight \xf0\x9f\x98 end \x80\x80 \xed\xa0\x80 surrogate",
        "**unclosed *italic `code [link](http://x \\",
        "[a](", "[", "]", "![", "![x](", "[[[[[[]]]]]]", "[x](<y", "- ", "-", "1.", "99999999999999999999999. x",
        "# ", "####### seven", "```", "``` \n", "```rust\nfn x()\n", "a ``` b ``` c ```",
        "| a |\n|---|\n", "|", "||\n||\n", "| a | b |\n|---|---|\n| " + long_word + " | x |",
        long_word,
        "https://example.com/" + long_word,
        "e\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81 \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0"
        "\x9f\x91\xa7 \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa \xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97 \xd8\xb9\xd8\xb1\xd8\xa8\xd9"
        "\x8a",
        std::string("nul\0inside", 10),
        "- a\n- b\n  - c\n1. d\n2. e\n\n# Head\ntext after",
    };
    // Zero, one point and a negative width sit beside normal widths to reach the paths where not
    // even one character fits.
    const float widths[] = {0.0f, 1.0f, 30.0f, 200.0f, -20.0f};
    for (const auto& text : texts) {
        auto doc = PdfDocument::in_memory();
        for (float width : widths)
            for (std::uint8_t shape : {0, 1, 2}) {
                // A result of 0 means the chain hit its limit; the message keeps only the first 40
                // bytes of the text.
                const std::size_t boxes = lay_out_chain(*doc, box, text, width, 60.0f, shape);
                EXPECT_GT(boxes, 0u) << "chain does not end: width " << width << " text " << text.substr(0, 40);
            }
        auto pdf = doc->finish();
        ASSERT_TRUE(pdf) << pdf.error;
        pdftest::PdfFile file(pdf.bytes);
        auto check = pdftest::run_tool({"qpdf", "--check", file.path.string()});
        EXPECT_EQ(check.status, 0) << text.substr(0, 40) << "\n" << check.out;
    }
}

// Font size, line height, width and max height each take zero, negative, NaN or 1e30 in turn, one
// bad value per case, and each case gets its own document.
TEST(HostileText, DegenerateSizesStillEndTheChain) {
    TextBox& box = pdftest::shared_fonts();
    const std::string text = "# Head\n\nsome words - and\n- items here\n\n| a | b |\n|---|---|\n| c | d |\n\n"
                             "https://example.com/a/b/c/d/e/f tail";
    const float nan = std::nanf("");
    struct Case {
        float font_size, line_height, width, max_height;
    } cases[] = {{0, 1.4f, 200, 60},  {-5, 1.4f, 200, 60}, {10, 0, 200, 60},  {10, -1, 200, 60},
                 {nan, 1.4f, 200, 60}, {10, nan, 200, 60}, {10, 1.4f, nan, 60}, {10, 1.4f, 200, nan},
                 {1e30f, 1.4f, 200, 60}, {10, 1.4f, 1e30f, 60}, {10, 1.4f, 200, 0}, {10, 1.4f, 200, -50}};
    for (const auto& c : cases) {
        auto doc = PdfDocument::in_memory();
        EXPECT_GT(lay_out_chain(*doc, box, text, c.width, c.max_height, 0, c.font_size, c.line_height), 0u)
            << c.font_size << " " << c.line_height << " " << c.width << " " << c.max_height;
        auto pdf = doc->finish();
        ASSERT_TRUE(pdf) << pdf.error;
        pdftest::PdfFile file(pdf.bytes);
        EXPECT_EQ(pdftest::run_tool({"qpdf", "--check", file.path.string()}).status, 0) << c.font_size;
    }
}

// The fixed seed 12345 makes all 150 rounds repeat exactly, so a failing text printed by the
// message can be replayed.
TEST(HostileText, RandomMarkdownKeepsValidPdf) {
    TextBox& box = pdftest::shared_fonts();
    const char* atoms[] = {"*", "**", "***", "`", "```", "[", "]", "(", ")", "<", ">", "!", "\\", "|", "-", "1.",
                           "#", " ", "  ", "\n", "\n\n", "\r\n", "word", "x", "\xc3", "\xff", "\xcc\x81",
                           "\xe2\x80\x8d", "\xf0\x9f\x98\x80", "\xe4\xb8\xad", "http://a/b", "longlonglonglonglong",
                           "...", ":", "_"};
    std::mt19937 rng(12345);
    for (int round = 0; round < 150; ++round) {
        std::string text;
        // n runs from 0 to 59, so a round may lay out empty text; width runs from 0 to 119 and
        // shape from 0 to 2.
        const int n = static_cast<int>(rng() % 60);
        for (int i = 0; i < n; ++i) text += atoms[rng() % std::size(atoms)];
        auto doc = PdfDocument::in_memory();
        const float width = static_cast<float>(rng() % 120);
        EXPECT_GT(lay_out_chain(*doc, box, text, width, 40.0f, static_cast<std::uint8_t>(rng() % 3)), 0u) << text;
        // Only the finish is checked here, not qpdf, keeping the 150 rounds short.
        auto pdf = doc->finish();
        ASSERT_TRUE(pdf) << pdf.error;
    }
}

TEST(HostileText, MalformedUtf8IsShownAsReplacementCharacters) {
    TextBox& box = pdftest::shared_fonts();
    auto doc = PdfDocument::in_memory();
    auto& page = doc->begin_page(400, 400);
    auto spec = pdftest::spec_for(box, 10, 10, 380);
    // A stray byte, a cut-off sequence, an encoded surrogate and an overlong slash.
    const std::string text = "alpha \xff beta \xe2\x82 gamma \xed\xa0\x80 delta \xc0\xaf end";
    layout_text_box(spec, page, text, MarkdownContent{});
    // The spans are built apart from the drawing, to show that no run keeps the raw 0xFF byte.
    auto spans = layout_text_runs(box, text, 10);
    for (const auto& s : spans) EXPECT_EQ(s.text.find('\xff'), std::string::npos);
    auto pdf = doc->finish();
    ASSERT_TRUE(pdf) << pdf.error;
    pdftest::PdfFile file(pdf.bytes);
    const std::string shown = file.text();
    // The last entry is the UTF-8 form of U+FFFD, which must appear where the bad bytes were.
    for (const char* word : {"alpha", "beta", "gamma", "delta", "end", "\xef\xbf\xbd"})
        EXPECT_NE(shown.find(word), std::string::npos) << word << " missing from: " << shown;
    EXPECT_EQ(pdftest::run_tool({"qpdf", "--check", file.path.string()}).status, 0);
}

// Each piece must fit 73 points, be as wide as its own text measures, and carry the paragraph
// break only if it is the last piece; joining the pieces, less their added hyphens, must give back
// the input.
TEST(HostileText, HugeWordsAreCutIntoPiecesThatFitAndKeepEveryCharacter) {
    TextBox& box = pdftest::shared_fonts();
    auto lease = font_context(box);
    struct Case {
        std::string text;
        bool natural;  // natural words gain a hyphen on every piece but the last
    };
    std::string hex, accents, mixed;
    // The hex word is 6000 characters cycling 0 to f; the accented word repeats "été" 1500 times.
    for (int i = 0; i < 6000; ++i) hex.push_back("0123456789abcdef"[i % 16]);
    for (int i = 0; i < 1500; ++i) accents += "\xc3\xa9t\xc3\xa9";                 // non-ASCII natural word
    // When i % 7 is 0 the unit is a CJK character with a combining acute, otherwise "mW": i = 0,
    // 7, 14 give the CJK unit, so 115 of the 800 units are CJK.
    for (int i = 0; i < 800; ++i) mixed += i % 7 ? "mW" : "\xe4\xb8\xad\xcc\x81";  // CJK and combining marks
    const Case cases[] = {{hex, false}, {std::string(5000, 'w'), true}, {accents, true}, {mixed, false}};
    for (const auto& c : cases) {
        TextSpan token;
        token.text = c.text;
        // The token starts with a paragraph break so the test can see it moves to the last piece
        // alone.
        token.paragraph_break = true;
        token.width = measure_word(*lease, token.text, false, false, false, 10);
        const float max_width = 73;
        auto pieces = break_long_token(token, *lease, 10, max_width);
        ASSERT_GT(pieces.size(), 10u);
        std::string rebuilt;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const auto& p = pieces[i];
            EXPECT_LE(p.width, max_width) << i;
            EXPECT_FLOAT_EQ(p.width, measure_word(*lease, p.text, false, false, false, 10));
            EXPECT_EQ(p.paragraph_break, i + 1 == pieces.size());
            std::string t = p.text;
            if (c.natural && i + 1 < pieces.size()) {
                ASSERT_EQ(t.back(), '-');
                t.pop_back();
            }
            rebuilt += t;
        }
        EXPECT_EQ(rebuilt, c.text);
    }
}

// Words run w1000 to w1239, all of the same length, so finding one never matches part of another.
TEST(HostileText, RemainderChainShowsEveryWordOnce) {
    TextBox& box = pdftest::shared_fonts();
    std::string text;
    for (int i = 0; i < 240; ++i) {
        text += "w" + std::to_string(1000 + i);
        // Precedence picks the separator: i = 36 ends a paragraph, i = 22 opens a list item, i =
        // 10 opens a heading, and i = 65 is 65 % 11 = 10, a heading too.
        text += i % 37 == 36 ? "\n\n" : i % 23 == 22 ? "\n- " : i % 11 == 10 ? "\n\n# " : " ";
    }
    for (float max_height : {30.0f, 45.0f, 80.0f}) {
        auto doc = PdfDocument::in_memory();
        // Each height must need more than one box, so remainders carry words across pages.
        ASSERT_GT(lay_out_chain(*doc, box, text, 120, max_height, 1), 1u);
        auto pdf = doc->finish();
        ASSERT_TRUE(pdf) << pdf.error;
        const std::string shown = pdftest::PdfFile(pdf.bytes).text();
        for (int i = 0; i < 240; ++i) {
            const std::string w = "w" + std::to_string(1000 + i);
            const auto first = shown.find(w);
            EXPECT_NE(first, std::string::npos) << w << " lost at max_height " << max_height;
            if (first != std::string::npos) {
                // A second find past the first hit catches a word that both the end of one box and
                // the start of the next have drawn.
                EXPECT_EQ(shown.find(w, first + 1), std::string::npos) << w << " twice";
            }
        }
    }
}

TEST(HostileText, SpansWithMalformedUtf8AreDrawnWithReplacementCharacters) {
    TextBox& box = pdftest::shared_fonts();
    auto doc = PdfDocument::in_memory();
    auto& page = doc->begin_page(400, 400);
    // Ready-made spans skip the Markdown reader; the drawing still gets valid text.
    SpansContent content;
    for (const char* t : {"raw", "\xff\xfe", "bytes"}) {
        TextSpan span;
        span.text = t;
        span.width = 30;
        content.spans.push_back(span);
    }
    layout_text_box(pdftest::spec_for(box, 10, 10, 300), page, "", content);
    // draw_text takes bytes cut off after a lead byte, which must come out as one replacement
    // character.
    page.draw_text(*box.regular_font, 10, 10, 100, "direct\xc3");
    auto pdf = doc->finish();
    ASSERT_TRUE(pdf) << pdf.error;
    const std::string shown = pdftest::PdfFile(pdf.bytes).text();
    // Two stray bytes must give two replacement characters between the spaced words.
    EXPECT_NE(shown.find("raw \xef\xbf\xbd\xef\xbf\xbd bytes"), std::string::npos) << shown;
    EXPECT_NE(shown.find("direct\xef\xbf\xbd"), std::string::npos) << shown;
}

TEST(HostileText, LinkAreasWithExtremeCoordinatesKeepTheDocument) {
    auto doc = PdfDocument::in_memory();
    auto& page = doc->begin_page(400, 400);
    // Areas reach 1e20, fall to 1e-30, span minus to plus a billion, or are 1e-7 wide; no text box
    // is involved, only the page's link list and qpdf's check.
    const LinkArea areas[] = {{"https://a.b/1", 1e20f, 0, 2e20f, 10},
                              {"https://a.b/2", 1e-20f, 1e-30f, 5, 5},
                              {"https://a.b/3", -1e9f, -1e9f, 1e9f, 1e9f},
                              {"https://a.b/4", 0, 0, 1e-7f, 3}};
    for (const auto& a : areas) page.add_link(a);
    auto pdf = doc->finish();
    ASSERT_TRUE(pdf) << pdf.error;
    pdftest::PdfFile file(pdf.bytes);
    EXPECT_EQ(pdftest::run_tool({"qpdf", "--check", file.path.string()}).status, 0);
}
