// The document fonts in use: built-in faces read in place, colour emoji drawn as images,
// and system fonts for characters no face of the document covers.
#include <gtest/gtest.h>

#include <pdf/embedded_fonts.hpp>
#include <pdf/pdf_document.hpp>
#include <pdf/textbox.hpp>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "unit/pdf/pdf_tools.hpp"
#include "unit/pdf/textbox_fixture.hpp"

using namespace pdf;

namespace {

// Georgian: neither Roboto, Roboto Mono nor the emoji faces have it; DejaVu Sans does.
const std::string kGeorgian = "\u10D0\u10D1\u10D2\u10D3\u10D4";

struct Word {
    std::string text;
    double x0 = 0, x1 = 0;
};

// Words of the first page with their horizontal extent, from pdftotext's bounding boxes.
std::vector<Word> words(const pdftest::PdfFile& file) {
    auto html = pdftest::run_tool({"pdftotext", "-bbox", "-f", "1", "-l", "1", file.path.string(), "-"}).out;
    std::vector<Word> out;
    for (std::size_t at = 0; (at = html.find("<word ", at)) != std::string::npos;) {
        Word w;
        auto attr = [&](const char* name) {
            std::size_t p = html.find(std::string(name) + "=\"", at);
            return p == std::string::npos ? 0.0 : std::stod(html.substr(p + std::strlen(name) + 2));
        };
        w.x0 = attr("xMin");
        w.x1 = attr("xMax");
        std::size_t open = html.find('>', at) + 1, close = html.find("</word>", open);
        w.text = html.substr(open, close - open);
        out.push_back(w);
        at = close;
    }
    return out;
}

}  // namespace

TEST(DocumentFonts, BuiltInFacesAreReadInPlace) {
    TextBox& box = pdftest::shared_fonts();
    auto in_binary = [](const FaceData& d, const char* name) {
        return d.bytes().data() == embedded_font(name)->data() && d.bytes().size() == embedded_font(name)->size();
    };
    EXPECT_TRUE(in_binary(box.regular_data, "Roboto-Regular.ttf"));
    EXPECT_TRUE(in_binary(*box.mono_bold_italic_data, "RobotoMono-BoldItalic.ttf"));
    EXPECT_TRUE(in_binary(box.fallback_faces[0].data, "NotoColorEmoji.ttf"));
    EXPECT_EQ(&box.fallback_faces[0].font->face(), box.fallback_faces[0].data.face().get());
}

// cairo names an image in a page's resources once per use; a repeated key makes the
// document invalid. Two boxes and a line with the same emoji twice, and another emoji.
TEST(DocumentFonts, RepeatedColourEmojiOnOnePageMakeAValidDocument) {
    TextBox& box = pdftest::shared_fonts();
    auto doc = PdfDocument::in_memory();
    for (int p = 0; p < 2; ++p) {
        auto& page = doc->begin_page(400, 300);
        auto spec = pdftest::spec_for(box, 10, 10, 380);
        layout_text_box(spec, page, "\U0001F4C1 **a.pcap**", MarkdownContent{});
        spec.y = 60;
        layout_text_box(spec, page, "\U0001F4C1 **b.pcap** \U0001F4C1 \u2705", MarkdownContent{});
    }
    auto pdf = doc->finish();
    ASSERT_TRUE(pdf) << pdf.error;
    pdftest::PdfFile file(pdf.bytes);
    auto check = pdftest::run_tool({"qpdf", "--check", file.path.string()});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find("duplicate"), std::string::npos) << check.out;
    // Every use is drawn, and the folder image is stored once for the whole document.
    auto list = pdftest::run_tool({"pdfimages", "-list", file.path.string()}).out;
    std::istringstream rows(list);
    std::string line;
    std::map<std::string, int> uses_per_object;
    int images = 0;
    while (std::getline(rows, line)) {
        std::istringstream cols(line);
        std::vector<std::string> c;
        for (std::string w; cols >> w;) c.push_back(w);
        if (c.size() < 12 || c[2] != "image") continue;
        ++images;
        ++uses_per_object[c[10]];
    }
    EXPECT_EQ(images, 8) << list;  // 3 folders and a check mark on each page
    EXPECT_EQ(uses_per_object.size(), 2u) << list;
}

// A character only a system font has is drawn with that font, the one it was measured
// with, so the next word starts after it instead of on top of it.
TEST(DocumentFonts, SystemFontDrawsWhatItMeasured) {
    TextBox& box = pdftest::shared_fonts();
    {
        auto lease = font_context(box);
        auto runs = font_runs("a" + kGeorgian + "b", *box.regular_font, box.regular_data, box, *lease, {10});
        ASSERT_EQ(runs.size(), 3u);
        EXPECT_NE(runs[1].font, box.regular_font.get());
        for (const auto& f : box.fallback_faces) EXPECT_NE(runs[1].font, f.font.get());
        EXPECT_FLOAT_EQ(runs[1].width, measure_word(*lease, kGeorgian, false, false, false, 10));
        // Bold text takes a face of its own (the bold face of the system family, below).
        auto bold = font_runs(kGeorgian, *box.bold_font, box.bold_data, box, *lease, {10, true});
        ASSERT_EQ(bold.size(), 1u);
        EXPECT_NE(bold[0].font, runs[1].font);
    }
    auto doc = PdfDocument::in_memory();
    auto& page = doc->begin_page(400, 100);
    auto spec = pdftest::spec_for(box, 10, 10, 380);
    layout_text_box(spec, page, kGeorgian + " next **" + kGeorgian + "** after", MarkdownContent{});
    auto pdf = doc->finish();
    ASSERT_TRUE(pdf) << pdf.error;
    pdftest::PdfFile file(pdf.bytes);
    EXPECT_EQ(pdftest::run_tool({"qpdf", "--check", file.path.string()}).status, 0);
    auto fonts = pdftest::run_tool({"pdffonts", file.path.string()}).out;
    EXPECT_NE(fonts.find("DejaVuSans "), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("DejaVuSans-Bold"), std::string::npos) << fonts;
    auto w = words(file);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].text, kGeorgian);
    EXPECT_EQ(w[1].text, "next");
    EXPECT_EQ(w[3].text, "after");
    for (std::size_t i = 1; i < w.size(); ++i) EXPECT_GT(w[i].x0, w[i - 1].x1 + 1.0) << w[i].text;
}
