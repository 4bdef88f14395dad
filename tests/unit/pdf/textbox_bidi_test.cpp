// Right-to-left text in text boxes: words of Arabic and Hebrew phrases are placed in visual
// order, mixed lines follow the bidirectional algorithm, and links move with their words.
// Word positions are read back from the PDF with pdftotext -bbox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "unit/pdf/textbox_fixture.hpp"

using namespace pdf;

namespace {

const char* const kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";  // Arabic and Hebrew

// The document fonts plus a face for Arabic and Hebrew, given as a fonts directory.
TextBox& rtl_fonts() {
    static AssembledTextBox assembled = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("bidi-fonts-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        for (const char* name : {"NotoSansArabic-Regular.ttf", "NotoSansHebrew-Regular.ttf"})
            std::filesystem::copy_file(kFontFile, dir / name, std::filesystem::copy_options::overwrite_existing);
        auto a = assemble_text_box(false, dir);
        std::filesystem::remove_all(dir);
        return a;
    }();
    EXPECT_TRUE(assembled.box) << assembled.error;
    return *assembled.box;
}

using Word = pdftest::PdfWord;
using pdftest::find_word;
std::vector<Word> words_of(const pdftest::PdfFile& file) { return pdftest::read_words(file.path.string()); }

struct Drawn {
    std::vector<Word> words;
    std::vector<LinkArea> links;
};

Drawn draw(const std::string& markdown) {
    TextBox& box = rtl_fonts();
    auto doc = PdfDocument::in_memory();
    auto& page = doc->begin_page(500, 200);
    auto r = layout_text_box(pdftest::spec_for(box, 20, 20, 460), page, markdown, MarkdownContent{});
    auto pdf = doc->finish();
    EXPECT_TRUE(pdf) << pdf.error;
    pdftest::PdfFile file(pdf.bytes, "bidi");
    EXPECT_EQ(pdftest::run_tool({"qpdf", "--check", file.path.string()}).status, 0);
    return {words_of(file), r.links};
}

const std::string kHello = "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7";  // مرحبا
const std::string kWorld = "\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85";          // عالم
const std::string kShalom = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";         // שלום
const std::string kOlam = "\xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d";           // עולם

}  // namespace

// Each case lists words in the order they must appear from left to right on the page.
TEST(BidiText, WordsArePlacedInVisualOrder) {
    if (!std::filesystem::exists(kFontFile)) GTEST_SKIP() << "no face with Arabic and Hebrew";
    struct Case {
        const char* what;
        std::string markdown;
        std::vector<std::string> left_to_right;
    };
    const Case cases[] = {
        {"two-word Arabic label", kHello + " " + kWorld, {kWorld, kHello}},
        {"two-word Hebrew label", kShalom + " " + kOlam, {kOlam, kShalom}},
        {"Arabic phrase inside a Latin line", "Call from " + kHello + " " + kWorld + " to Bob",
         {"Call", "from", kWorld, kHello, "to", "Bob"}},
        {"Latin word inside an Arabic line", kHello + " SIP INVITE " + kWorld, {kWorld, "SIP", "INVITE", kHello}},
        {"plain Latin line", "alpha beta gamma delta", {"alpha", "beta", "gamma", "delta"}},
        {"Arabic in a table cell", "| k | v |\n|---|---|\n| x | " + kHello + " " + kWorld + " |",
         {"x", kWorld, kHello}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Drawn d = draw(c.markdown);
        float last = -1e9f;
        for (const auto& expected : c.left_to_right) {
            const Word* w = find_word(d.words, expected);
            ASSERT_NE(w, nullptr) << expected;
            EXPECT_GT(w->x0, last) << expected << " is not right of the word before it";
            last = w->x0;
        }
    }
}

// A link on one word of an Arabic phrase covers that word where it is drawn, and a link over
// the whole phrase gives one area over both words.
TEST(BidiText, LinkAreasFollowTheirWords) {
    if (!std::filesystem::exists(kFontFile)) GTEST_SKIP() << "no face with Arabic and Hebrew";
    {
        const Drawn d = draw("[" + kHello + "](https://a.example/x) " + kWorld);
        const Word* hello = find_word(d.words, kHello);
        const Word* world = find_word(d.words, kWorld);
        ASSERT_TRUE(hello && world);
        ASSERT_EQ(d.links.size(), 1u);
        EXPECT_NEAR(d.links[0].x0, hello->x0, 1.0f);
        EXPECT_NEAR(d.links[0].x1, hello->x1, 1.0f);
        EXPECT_GT(d.links[0].x0, world->x1);
    }
    {
        const Drawn d = draw("see [" + kHello + " " + kWorld + "](https://a.example/y) now");
        const Word* hello = find_word(d.words, kHello);
        const Word* world = find_word(d.words, kWorld);
        ASSERT_TRUE(hello && world);
        ASSERT_EQ(d.links.size(), 1u);
        EXPECT_NEAR(d.links[0].x0, world->x0, 1.0f);
        EXPECT_NEAR(d.links[0].x1, hello->x1, 1.0f);
    }
}
