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

struct Word {
    std::string text;
    float x0, x1;
};

// Words with their horizontal extent, left to right. Poppler gives right-to-left text one
// letter at a time, in visual order; letters that touch are joined back into words.
std::vector<Word> words_of(const pdftest::PdfFile& file) {
    const std::string html = pdftest::run_tool({"pdftotext", "-bbox", file.path.string(), "-"}).out;
    std::vector<Word> out;
    float last_y = -1;
    std::regex word(R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="[-0-9.]+">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
        const Word w{(*it)[4], std::stof((*it)[1]), std::stof((*it)[3])};
        const float y = std::stof((*it)[2]);
        if (!out.empty() && std::abs(y - last_y) < 2 && w.x0 >= out.back().x1 && w.x0 - out.back().x1 < 1) {
            out.back().text += w.text;
            out.back().x1 = w.x1;
        } else {
            out.push_back(w);
        }
        last_y = y;
    }
    return out;
}

// The text with its characters in reverse order (extraction may give right-to-left words
// in either order).
std::string reversed(const std::string& s) {
    std::vector<std::string> chars;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 1;
        while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
        chars.push_back(s.substr(i, n));
        i += n;
    }
    std::string out;
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += *it;
    return out;
}

const Word* find_word(const std::vector<Word>& words, const std::string& text) {
    for (const auto& w : words)
        if (w.text == text || w.text == reversed(text)) return &w;
    return nullptr;
}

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
