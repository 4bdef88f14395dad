// What "/" becomes for a given root, and the list items of the index pages.
#include "serve/root_page.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace trellisan::serve {
namespace {

namespace fs = std::filesystem;

class RootPageDecision : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array;
        // the returned pointer names the new directory.
        char t[] = "/tmp/trellisan-rootpage-XXXXXX";
        dir = ::mkdtemp(t);
    }
    void TearDown() override { fs::remove_all(dir); }
    void touch(const std::string& name) { std::ofstream(dir / name) << "x"; }
    // Records a failure when the root cannot be decided but still returns a default RootPage, so
    // the later checks run instead of dereferencing a failed result.
    RootPage decide() {
        auto r = decide_root_page(dir.string());
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : RootPage{};
    }
};

// Files are added one at a time so each decision shows which kind outranks the last: Atlas,
// SinglePdf, PdfIndex, SingleViewer, ViewerIndex, then RootIndex.
TEST_F(RootPageDecision, KindsInOrder) {
    using K = RootPage::Kind;
    EXPECT_EQ(decide().kind, K::Atlas);
    touch("REPORT.PDF");
    touch("c.pdf.gz");
    fs::create_symlink("/etc/hostname", dir / "linked.pdf");
    fs::create_directory(dir / "folder.pdf");
    EXPECT_EQ(decide().kind, K::Atlas);  // none of these counts as a PDF
    touch("b.pdf");
    RootPage single = decide();
    EXPECT_EQ(single.kind, K::SinglePdf);
    EXPECT_EQ(single.text, "/b.pdf");
    touch("a.pdf");
    EXPECT_EQ(decide().kind, K::PdfIndex);
    touch("cap_viewer.html");
    RootPage viewer = decide();
    EXPECT_EQ(viewer.kind, K::SingleViewer);  // PDFs no longer count
    EXPECT_EQ(viewer.text, "/cap_viewer.html");
    // Unlike c.pdf.gz, a gzipped viewer counts; the index links it without ".gz" and sorts "a"
    // before "cap".
    touch("a_viewer.html.gz");
    RootPage index = decide();
    EXPECT_EQ(index.kind, K::ViewerIndex);
    EXPECT_NE(index.text.find("<ul><li><a href=\"/a_viewer.html\">a</a></li>\n<li><a href=\"/cap_viewer.html\">cap</a></li></ul>"),
              std::string::npos);
    touch("index.html.gz");
    EXPECT_EQ(decide().kind, K::RootIndex);
}

TEST_F(RootPageDecision, AnUnlistableRootFails) {
    fs::path missing = dir / "missing";
    EXPECT_FALSE(decide_root_page(missing.string()).ok());
}

// "a_viewer.html_viewer.html" loses both suffixes to become "a", and "_viewer.html" leaves an
// empty label; PDF hrefs are percent-encoded while labels only HTML-escape "&".
TEST(RootPageItems, LabelsDropEveryTrailingSuffix) {
    EXPECT_EQ(viewer_index_items({"a_viewer.html_viewer.html", "_viewer.html"}),
              (std::vector<std::string>{"<li><a href=\"/a_viewer.html_viewer.html\">a</a></li>",
                                        "<li><a href=\"/_viewer.html\"></a></li>"}));
    EXPECT_EQ(pdf_index_items({"x.pdf.pdf", "a&b #1.pdf"}),
              (std::vector<std::string>{"<li><a href=\"/x.pdf.pdf\">x</a></li>",
                                        "<li><a href=\"/a%26b%20%231.pdf\">a&amp;b #1</a></li>"}));
}

}  // namespace
}  // namespace trellisan::serve
