// Drawing text boxes into real PDF documents: links, remainder chains, font runs, emoji.
#include <gtest/gtest.h>

#include <pdf/embedded_fonts.hpp>

#include <regex>

#include "unit/pdf/textbox_fixture.hpp"

using namespace pdf;

namespace {

// Captures the PDF string after each /URI key. Backslash escapes are allowed, and bare parentheses
// are not. The text is returned as written in the file, escapes included.
std::vector<std::string> uri_annotations(const std::string& pdf_bytes) {
    std::vector<std::string> out;
    std::regex uri(R"(/URI \(((?:[^()\\]|\\.)*)\))");
    for (auto it = std::sregex_iterator(pdf_bytes.begin(), pdf_bytes.end(), uri); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    // The search resumes one byte past each hit, so overlapping matches are counted too.
    for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

}  // namespace

TEST(RenderLinks, OnlySafeTargetsBecomeAnnotations) {
    TextBox& box = pdftest::shared_fonts();
    auto doc = PdfDocument::in_memory();
    auto& page = doc->begin_page(400, 400);
    auto spec = pdftest::spec_for(box, 10, 10, 380);
    // Only links whose targets are accepted reach r.links. Javascript, file and "//" targets are
    // left out, while https, relative, mailto and angle-bracket destinations stay.
    auto r = layout_text_box(spec, page,
                             "[x](javascript:alert(1)) [y](file:///secret.txt) [z](https://a.b/c?x='y') "
                             "[v](00001_viewer.html#m00003) [odd](<https://h/a)b>) [w](mailto:a@b.c) "
                             "[n](//host/share/x.pdf)",
                             MarkdownContent{});
    // Each accepted link is also turned into a page annotation, so the finished file can be
    // checked below.
    for (const auto& l : r.links) page.add_link(l);
    std::vector<std::string> urls;
    for (const auto& l : r.links) urls.push_back(l.url);
    EXPECT_EQ(urls, (std::vector<std::string>{"https://a.b/c?x='y'", "00001_viewer.html#m00003", "https://h/a)b",
                                              "mailto:a@b.c"}));
    // add_link refuses unsafe targets itself, returning false, even when called directly.
    EXPECT_FALSE(page.add_link({"javascript:alert(1)", 0, 0, 10, 10}));
    // Network shares on Windows.
    EXPECT_FALSE(page.add_link({"//host/share", 0, 0, 10, 10}));
    EXPECT_FALSE(page.add_link({"\\\\host\\share", 0, 0, 10, 10}));
    auto pdf = doc->finish();
    ASSERT_TRUE(pdf) << pdf.error;
    // In the written file the ")" inside a URL is percent-encoded as %29 rather than escaped.
    EXPECT_EQ(uri_annotations(pdf.bytes), (std::vector<std::string>{"https://a.b/c?x='y'", "00001_viewer.html#m00003",
                                                                     "https://h/a%29b", "mailto:a@b.c"}));
    pdftest::PdfFile file(pdf.bytes);
    // qpdf --check exits with status 0 only when the file's structure passes its checks.
    auto check = pdftest::run_tool({"qpdf", "--check", file.path.string()});
    EXPECT_EQ(check.status, 0) << check.out;
    // Unsafe links are still shown, as plain text.
    EXPECT_NE(file.text().find("x y z v odd w n"), std::string::npos) << file.text();
}

// Nine body rows, where row 5 holds enough text to wrap over several lines in a 160-wide box.
TEST(RenderChain, TableWithOverTallRowEndsAndDrawsEachRowOnce) {
    TextBox& box = pdftest::shared_fonts();
    std::string md = "| name | value |\n|---|---|\n";
    for (int i = 1; i <= 9; ++i)
        md += "| row" + std::to_string(i) + " | " +
              (i == 5 ? std::string("tall cell text that wraps over three lines in this narrow column here") : "v") +
              " |\n";
    auto doc = PdfDocument::in_memory();
    auto spec = pdftest::spec_for(box, 20, 20, 160);
    // Each box may grow only 50 high, which forces the table to continue over several boxes.
    spec.max_height = 50;
    spec.table_background = Rgb{240, 240, 240};
    spec.border = Rgb{0, 0, 0};
    TextContent content = MarkdownContent{};
    int boxes = 0;
    // Each box goes on a new page. The first pass lays out the Markdown; later passes draw the
    // SpansContent remainder of the previous box. The loop stops when no remainder is left, and
    // the limit of 50 ends a chain that never finishes.
    for (; boxes < 50; ++boxes) {
        auto& page = doc->begin_page(200, 100);
        const auto& spans = std::holds_alternative<SpansContent>(content) ? std::get<SpansContent>(content).spans
                                                                          : std::vector<TextSpan>{};
        auto r = std::holds_alternative<SpansContent>(content)
                     ? layout_and_draw_rich_text(spec, page, spans, content)
                     : layout_text_box(spec, page, md, content);
        if (!r.remainder) break;
        content = std::move(*r.remainder);
    }
    EXPECT_EQ(boxes, 5);  // rows 0-1, 2-3, 4, 5 (clipped), 6-7, 8-9
    auto pdf = doc->finish();
    ASSERT_TRUE(pdf) << pdf.error;
    pdftest::PdfFile file(pdf.bytes);
    std::string text = file.raw_text();
    // The header text must appear once in the whole file.
    EXPECT_EQ(count(text, "name"), 1u) << text;
    // Each row's name must be followed once by a newline or a space. That proves no row is drawn
    // twice across the boxes and none is lost.
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(count(text, "row" + std::to_string(i) + "\n") + count(text, "row" + std::to_string(i) + " "), 1u) << i << text;
}

TEST(FontRuns, FacesByGraphemeCluster) {
    TextBox& box = pdftest::shared_fonts();
    auto lease = font_context(box);
    auto runs = [&](TextBox& b, const char* text) {
        std::string out;
        // Each run is labelled by comparing font pointers: the body face, fallback face 0, or
        // anything else.
        for (const auto& r : font_runs(text, *b.regular_font, b.regular_data, b, *lease, {10}))
            out += "[" + r.text + "@" + (r.font == b.regular_font.get() ? "body" : r.font == b.fallback_faces[0].font.get() ? "fb0" : "fb1") + "]";
        return out;
    };
    EXPECT_EQ(runs(box, ""), "");
    EXPECT_EQ(runs(box, "plain"), "[plain@body]");
    // The emoji is split off into fallback 0, and the letters around it stay in the body face.
    EXPECT_EQ(runs(box, "a\U0001F600b"), "[a@body][\U0001F600@fb0][b@body]");
    // A keycap sequence (digit, variation selector, combining keycap) stays one cluster and goes
    // whole to the fallback.
    EXPECT_EQ(runs(box, "1\uFE0F\u20E3"), "[1\uFE0F\u20E3@fb0]");
    // The pair of regional indicators and the emoji after them form one fallback run.
    EXPECT_EQ(runs(box, "\U0001F1E9\U0001F1EA\U0001F600"), "[\U0001F1E9\U0001F1EA\U0001F600@fb0]");
    // A character no face covers stays inside the body run instead of splitting it.
    EXPECT_EQ(runs(box, "a\U000F0000b"), "[a\U000F0000b@body]");  // nobody covers a private-use plane
    auto plain = font_runs("plain", *box.regular_font, box.regular_data, box, *lease, {10});
    // A run's width matches measure_word for the same text in the regular style.
    EXPECT_FLOAT_EQ(plain[0].width, measure_word(*lease, "plain", false, false, false, 10));

    TextBox& mono = pdftest::shared_fonts(true);
    auto mono_lease = font_context(mono);
    // Same check with the alternate fonts from shared_fonts(true): the emoji lands in
    // fallback_faces[0], and the lease records two fallback families.
    auto r = font_runs("a\U0001F600", *mono.regular_font, mono.regular_data, mono, *mono_lease, {10});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].font, mono.fallback_faces[0].font.get());
    EXPECT_EQ(mono_lease->fallback_families, (std::vector<std::string>{"Roboto", "Noto Emoji"}));

    auto roboto = *embedded_font("Roboto-Regular.ttf");
    EXPECT_TRUE(face_has_char(roboto, U'a'));
    EXPECT_FALSE(face_has_char(roboto, 0x1F600));
    // Empty font data covers nothing.
    EXPECT_FALSE(face_has_char({}, U'a'));
}

TEST(RenderFonts, FontsEmbeddedAndColourEmojiAsFullResolutionImages) {
    TextBox& box = pdftest::shared_fonts();
    auto doc = PdfDocument::in_memory();
    auto& page = doc->begin_page(300, 200);
    auto spec = pdftest::spec_for(box, 10, 10, 280);
    spec.border = Rgb{0, 0, 0};
    spec.background = Rgb{255, 255, 230};
    // A nonzero shape value together with a border and background exercises the decorated box
    // path.
    spec.shape = 1;
    layout_text_box(spec, page, "Hello **bold** *it* `mono` \U0001F600\n\n- item\n1. one", MarkdownContent{});
    auto pdf = doc->finish();
    ASSERT_TRUE(pdf) << pdf.error;
    pdftest::PdfFile file(pdf.bytes);
    auto fonts = pdftest::run_tool({"pdffonts", file.path.string()}).out;
    // pdffonts lists each embedded face. Regular, bold, italic and code text each need their own
    // one.
    for (const char* f : {"Roboto-Regular", "Roboto-Bold", "Roboto-Italic", "RobotoMono-Regular"})
        EXPECT_NE(fonts.find(f), std::string::npos) << fonts;
    auto images = pdftest::run_tool({"pdfimages", "-list", file.path.string()}).out;
    EXPECT_NE(images.find(" 136   128 "), std::string::npos) << images;  // the emoji strike, not downsampled
    auto text = file.text();
    EXPECT_NE(text.find("Hello bold it mono"), std::string::npos) << text;
    // Bullets are drawn as "•", and numbered items keep their "1." label.
    EXPECT_NE(text.find("• item"), std::string::npos) << text;
    EXPECT_NE(text.find("1. one"), std::string::npos) << text;
}

// Punctuation joined to a code span, before or after it, is set in the text face: a box
// holding only such words draws with both faces, and the code's words are as wide as the
// code plus the punctuation in the text face, so no monospace gap follows the code.
TEST(RenderFonts, PunctuationJoinedToCodeKeepsTheTextFace) {
    TextBox& box = pdftest::shared_fonts();
    {
        auto lease = font_context(box);
        TextContext& ctx = *lease;
        auto spans = build_styled_runs(split_code_fences("`a`, (`b`) `c`"), ctx, 10);
        ASSERT_EQ(spans.size(), 3u);
        EXPECT_EQ(spans[0].text, "a,");
        // The comma is measured in the text face and added to the code glyph's monospace width.
        EXPECT_FLOAT_EQ(spans[0].width, measure_word(ctx, "a", false, false, true, 10) +
                                            measure_word(ctx, ",", false, false, false, 10));
        EXPECT_EQ(spans[1].text, "(b)");
        // Opening and closing brackets around code are measured in the text face on both sides.
        EXPECT_FLOAT_EQ(spans[1].width, measure_word(ctx, "(", false, false, false, 10) +
                                            measure_word(ctx, "b", false, false, true, 10) +
                                            measure_word(ctx, ")", false, false, false, 10));
        EXPECT_FLOAT_EQ(spans[2].width, measure_word(ctx, "c", false, false, true, 10));
        // An apostrophe ending joins the code before it, in the text face; after a space it stays apart.
        auto possessive = build_styled_runs(split_code_fences("`a`'s `b`\u2019ll `c` 's"), ctx, 10);
        ASSERT_EQ(possessive.size(), 4u);
        EXPECT_EQ(possessive[0].text, "a's");
        // plain_from is the byte index where the text face takes over. In "a's" that is 1, the
        // apostrophe.
        EXPECT_EQ(possessive[0].plain_from, 1u);
        EXPECT_EQ(possessive[1].text, "b\u2019ll");
        EXPECT_EQ(possessive[3].text, "'s");
        // A code word cut over lines keeps its punctuation in the text face in its last piece.
        TextSpan long_code = spans[0];
        long_code.text = std::string(40, 'x') + ",";
        long_code.plain_from = 40;
        // Splitting to width 60 gives several pieces. Pieces before the last carry UINT32_MAX,
        // meaning they hold no text-face part. The last piece's plain_from points at its final
        // comma.
        auto pieces = break_long_token(long_code, ctx, 10, 60);
        ASSERT_GT(pieces.size(), 1u);
        EXPECT_EQ(pieces.front().plain_from, UINT32_MAX);
        const TextSpan& last = pieces.back();
        ASSERT_EQ(last.text.back(), ',');
        EXPECT_EQ(last.plain_from, last.text.size() - 1);
    }
    auto doc = PdfDocument::in_memory();
    auto& page = doc->begin_page(300, 100);
    // End to end: the same joins drawn in a real box must embed both faces and extract as
    // continuous text.
    layout_text_box(pdftest::spec_for(box, 10, 10, 280), page, "`code`, `more`. `file.toml`'s", MarkdownContent{});
    auto pdf = doc->finish();
    ASSERT_TRUE(pdf) << pdf.error;
    pdftest::PdfFile file(pdf.bytes);
    auto fonts = pdftest::run_tool({"pdffonts", file.path.string()}).out;
    EXPECT_NE(fonts.find("RobotoMono-Regular"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("Roboto-Regular"), std::string::npos) << fonts;
    EXPECT_NE(file.text().find("code, more. file.toml's"), std::string::npos) << file.text();
}

// A list number keeps a space before its text however many digits it has: the text of items
// 1 to 9 starts 1.5 font sizes in, as it always has, that of 10 and 100 past the number and
// a space, each item on one line of a box as wide as the text's natural width.
TEST(RenderLists, NumbersKeepASpaceBeforeTheirText) {
    TextBox& box = pdftest::shared_fonts();
    auto spec = pdftest::spec_for(box, 10, 10, 280);
    const std::string md = "9. nine\n10. ten\n100. hundred";
    // Sizing the box to the text's natural width keeps each item on one line, so any crowding
    // would show as an overlap.
    spec.width = measure_text_width(spec, md);
    const pdftest::PdfFile file = pdftest::one_box_pdf(spec, md, 300, 200);
    const auto words = pdftest::read_words(file.path.string());
    // The width of one space at size 10 is the least gap allowed between a number and its text.
    const float space = space_width(*font_context(box), 10);
    for (const auto& [number, text] : {std::pair{"9.", "nine"}, {"10.", "ten"}, {"100.", "hundred"}}) {
        const pdftest::PdfWord* n = pdftest::find_word(words, number);
        const pdftest::PdfWord* t = pdftest::find_word(words, text);
        ASSERT_TRUE(n && t) << number << " " << text << " in " << file.raw_text();
        // The number and its text must sit on the same baseline, within 1 unit.
        EXPECT_NEAR(t->y, n->y, 1) << text;
        EXPECT_GE(t->x0 - n->x1, space - 0.1f) << text;
    }
    // The box starts at x 10, and items 1 to 9 indent their text by 1.5 × 10 = 15.
    EXPECT_NEAR(pdftest::find_word(words, "nine")->x0, 10 + 15, 0.2);
}
