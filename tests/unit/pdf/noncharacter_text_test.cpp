// Noncharacters and NUL in text handed to cairo: the document still finishes, with U+FFFD.
#include <gtest/gtest.h>

#include "pdf/sequence.hpp"
#include "unit/pdf/textbox_fixture.hpp"

using namespace pdf;

TEST(NoncharacterText, LabelsOutlineTitlesAndLinksFinishAsValidPdf) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    // Each case pairs UTF-8 input with the text expected back from pdftotext. Each noncharacter
    // becomes one U+FFFD (EF BF BD). NUL followed by U+10FFFF gives two U+FFFD, one for each.
    const std::vector<Case> cases = {
        {"U+FDD0", "a\xEF\xB7\x90z", "a\xEF\xBF\xBDz"},
        {"U+FFFE", "a\xEF\xBF\xBEz", "a\xEF\xBF\xBDz"},
        {"U+FFFF", "a\xEF\xBF\xBFz", "a\xEF\xBF\xBDz"},
        {"U+10FFFF", "a\xF4\x8F\xBF\xBFz", "a\xEF\xBF\xBDz"},
        {"NUL+U+10FFFF", std::string("a\0\xF4\x8F\xBF\xBFz", 7), "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
    };
    TextBox& box = pdftest::shared_fonts();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same text goes through drawn text, a text box, a link URI and an outline title on
        // one fresh document.
        auto doc = PdfDocument::in_memory();
        auto& page = doc->begin_page(400, 400);
        page.draw_text(*box.regular_font, 10, 10, 50, c.text);
        layout_text_box(pdftest::spec_for(box, 10, 100, 300), page, c.text, MarkdownContent{});
        page.add_link({"https://example.com/" + c.text, 10, 10, 60, 30});
        set_document_outline({{c.text, 0, 20}}, *doc);
        auto pdf = doc->finish();
        ASSERT_TRUE(pdf) << pdf.error;
        pdftest::PdfFile file(pdf.bytes);
        // qpdf --check exits with status 0 only if the finished file passes its structural check.
        const auto check = pdftest::run_tool({"qpdf", "--check", file.path.string()});
        EXPECT_EQ(check.status, 0) << check.out;
        const std::string shown = file.text();
        // The layout text must hold the replacement, with the surrounding letters intact.
        EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    }
}
