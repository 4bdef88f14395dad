// Right-to-left labels as a user sees them: convert draws the words of an Arabic label in
// visual order, alone and inside a Latin label. Positions come from pdftotext -bbox.
#include "common/subprocess.hpp"
#include "e2e_support.hpp"
#include "../unit/pdf/pdf_tools.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

using e2e::Scratch;

namespace {

const char* const kArabicFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

using Word = pdftest::PdfWord;
using pdftest::find_word;
std::vector<Word> words_of(const std::string& pdf) { return pdftest::read_words(pdf); }

std::string message(int id, const std::string& label) {
    return R"({"id":)" + std::to_string(id) + R"(,"timestamp":"2023-11-14T22:13:20Z","frame":)" + std::to_string(id) +
           R"(,"src":{"kind":"ip","addr":"10.0.0.1"},"dst":{"kind":"ip","addr":"10.0.0.2"},"label":")" + label +
           R"(","params":[]})" + "\n";
}

}  // namespace

TEST_F(Scratch, ConvertDrawsArabicLabelsInVisualOrder) {
    if (!std::filesystem::exists(kArabicFace)) GTEST_SKIP() << "no face with Arabic letters";
    env.push_back({"TRELLISAN_NO_WELCOME", "1"});
    const std::string work = dir + "/work";
    std::filesystem::create_directories(work + "/fonts");
    std::filesystem::copy_file(kArabicFace, work + "/fonts/NotoSansArabic-Regular.ttf");
    const std::string hello = "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7";  // مرحبا
    const std::string world = "\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85";          // عالم
    const std::string book = "\xd9\x83\xd8\xaa\xd8\xa7\xd8\xa8";           // كتاب
    const std::string fresh = "\xd8\xac\xd8\xaf\xd9\x8a\xd8\xaf";          // جديد
    std::ofstream(work + "/flow.ndjson") << message(1, hello + " " + world)
                                         << message(2, "Call from " + book + " " + fresh + " to Bob");

    auto r = run({"convert", "flow.ndjson", "--format", "pdf", "-o", "pdfs", "--fonts-dir", "fonts"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pdf = work + "/pdfs/flow.pdf";
    auto check = trellisan::run_captured({.argv = {"qpdf", "--check", pdf}});
    EXPECT_TRUE(check->status.success()) << check->out;

    const auto words = words_of(pdf);
    // The first word of a two-word Arabic label stands right of the second; inside a Latin
    // label the Arabic phrase keeps its place and its own right-to-left order.
    const std::vector<std::vector<std::string>> lines = {{world, hello},
                                                         {"Call", "from", fresh, book, "to", "Bob"}};
    for (const auto& line : lines) {
        float last = -1e9f;
        for (const auto& expected : line) {
            const Word* w = find_word(words, expected);
            ASSERT_NE(w, nullptr) << expected;
            EXPECT_GT(w->x0, last) << expected << " is not right of the word before it";
            last = w->x0;
        }
    }
}
