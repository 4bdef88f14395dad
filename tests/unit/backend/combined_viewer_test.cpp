// The split-pane viewer page written into a scratch folder and read back.
#include "backend/combined_viewer.hpp"
#include "common/file_io.hpp"
#include "unit/backend/page_test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace trellisan;

namespace {

using page_test::gunzip;
using page_test::slurp;

// Each test gets its own scratch folder from mkdtemp, and TearDown removes it. The helpers build
// paths inside that folder, so a viewer name and the PDF it points at end up side by side.
class CombinedViewer : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable char
        // array rather than a pointer to a string literal.
        char t[] = "/tmp/trellisan-viewer-XXXXXX";
        dir = ::mkdtemp(t);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps teardown from throwing when removal fails, so a failed
        // cleanup cannot turn into a test error.
        fs::remove_all(dir, ec);
    }
    std::string at(const std::string& name) const { return dir + "/" + name; }
    // Writes a minimal PDF header under the given name in the scratch folder. The tests rely on
    // that file's presence next to the viewer to switch the page from the no-messages block to the
    // PDF frame.
    void touch(const std::string& name) { ASSERT_TRUE(file_io::write_atomic(at(name), "%PDF-1.5\n").ok()); }
    // Writes the viewer with gzip off and returns its text read back from disk. The defaults
    // describe a plain capture called "flow" with no back link and no session label.
    std::string write(const std::string& viewer, const std::string& pdf = "flow.pdf",
                      const std::string& pane = "flow.html", const std::string& title = "flow",
                      std::optional<std::string> back = std::nullopt, std::optional<std::string> label = std::nullopt) {
        auto st = write_combined_viewer(pdf, pane, at(viewer), title, back, label, false);
        // Calls error() only when the status failed, so a passing write adds nothing to the
        // assertion message.
        EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().joined());
        return slurp(at(viewer));
    }
};

// The same viewer file is written twice, first before the PDF exists and then after, so only the
// PDF's presence differs between the two pages.
TEST_F(CombinedViewer, PdfFrameWhenThePdfIsThereElseTheNoMessagesBlock) {
    std::string without = write("flow_viewer.html");
    EXPECT_EQ(without.find("id=\"pdf-frame\""), std::string::npos);
    EXPECT_NE(without.find("<div class=\"no-diagram-title\">No Messages to Display</div>"), std::string::npos);
    EXPECT_EQ(without.find("&mdash; flow.pdf"), std::string::npos);

    touch("flow.pdf");
    std::string with = write("flow_viewer.html");
    // The PDF name is used unchanged as the frame source and again, after an em dash, as the
    // subtitle.
    EXPECT_NE(with.find("<iframe src=\"flow.pdf\" id=\"pdf-frame\" name=\"pdf-frame\"></iframe>"), std::string::npos);
    EXPECT_NE(with.find("<span>&mdash; flow.pdf</span>"), std::string::npos);
    EXPECT_EQ(with.find("No Messages to Display"), std::string::npos);
    // The pane opens at the first message either way.
    EXPECT_NE(with.find("<iframe src=\"flow.html#m00001\" id=\"html-frame\" name=\"html-frame\"></iframe>"),
              std::string::npos);
    // Both pages, with or without the PDF, carry the live-reload script and the theme toggle; only
    // the second page is checked here.
    EXPECT_NE(with.find("<script src=\"/__qzreload.js\" defer></script>"), std::string::npos);
    EXPECT_NE(with.find("id=\"qz-theme-toggle\""), std::string::npos);
}

// The twin link depends only on the viewer file name. A name ending in "_viewer.html" points to
// "<stem>.annotated_viewer.html" and starts hidden, a name ending in ".annotated_viewer.html"
// points back to "<stem>_viewer.html", and any other name, or an empty stem, gets no link.
TEST_F(CombinedViewer, TwinLinkFollowsTheViewerName) {
    struct Case {
        std::string viewer;
        std::string expected;  // empty: no twin link at all
    };
    const Case cases[] = {
        {"flow_viewer.html",
         "<a href=\"flow.annotated_viewer.html\" class=\"back-link\" id=\"annotated-twin\" style=\"display:none\" "
         "title=\"Open the AI-annotated diagram\">&#9998; view annotated</a>"},
        {"flow.annotated_viewer.html",
         "<a href=\"flow_viewer.html\" class=\"back-link\" title=\"Open the un-annotated diagram\">&#9998; annotated "
         "&mdash; view original</a>"},
        {"flow.html", ""},
        {"_viewer.html", ""},
    };
    for (const auto& c : cases) {
        std::string page = write(c.viewer);
        if (c.expected.empty()) {
            // The pencil entity appears in both expected twin links, so its absence shows that no
            // twin link of either kind was written.
            EXPECT_EQ(page.find("&#9998;"), std::string::npos) << c.viewer;
        } else {
            EXPECT_NE(page.find(c.expected), std::string::npos) << c.viewer;
        }
    }
}

// A session viewer takes a back link and a label. The label "<A&B>" must come out escaped in both
// the title attribute and the visible text.
TEST_F(CombinedViewer, SessionViewerHasBackLinkAndEscapedLabel) {
    std::string page = write("00001_viewer.html", "00001.pdf", "00001.html", "call - Session 1",
                             std::string("../../index.html"), std::string("<A&B>"));
    EXPECT_NE(page.find("<title>call - Session 1</title>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"../../index.html\" class=\"back-link\" title=\"Back to Session Navigator\">&larr; "
                        "Session Navigator</a>"),
              std::string::npos);
    EXPECT_NE(page.find("<span class=\"session-label\" title=\"&lt;A&amp;B&gt;\">&lt;A&amp;B&gt;</span>"),
              std::string::npos);
    // The raw label must not appear anywhere, not even once unescaped.
    EXPECT_EQ(page.find("<A&B>"), std::string::npos);

    // Without a back target or a label, neither the navigator link nor the label span is written.
    std::string plain = write("flow_viewer.html");
    EXPECT_EQ(plain.find("Back to Session Navigator"), std::string::npos);
    EXPECT_EQ(plain.find("class=\"session-label\""), std::string::npos);
}

// Names go two ways: percent-encoded inside src and href, HTML-escaped inside text. For example,
// "a&b #1<x>" becomes "a%26b%20%231%3Cx%3E" in a link and "a&amp;b #1&lt;x&gt;" in text.
TEST_F(CombinedViewer, HostileNamesAreEncodedInLinksAndEscapedInText) {
    touch("a&b #1<x>.pdf");
    std::string page = write("a&b #1<x>_viewer.html", "a&b #1<x>.pdf", "a&b #1<x>.html", "a&b #1<x>\"'");
    EXPECT_NE(page.find("<iframe src=\"a%26b%20%231%3Cx%3E.pdf\" id=\"pdf-frame\""), std::string::npos);
    EXPECT_NE(page.find("<iframe src=\"a%26b%20%231%3Cx%3E.html#m00001\""), std::string::npos);
    EXPECT_NE(page.find("href=\"a%26b%20%231%3Cx%3E.annotated_viewer.html\""), std::string::npos);
    EXPECT_NE(page.find("<span>&mdash; a&amp;b #1&lt;x&gt;.pdf</span>"), std::string::npos);
    // The title escapes both quote kinds as well, with " becoming &quot; and ' becoming &#39;.
    EXPECT_NE(page.find("<title>a&amp;b #1&lt;x&gt;&quot;&#39;</title>"), std::string::npos);
    EXPECT_EQ(page.find("<x>"), std::string::npos);

    // The colon is encoded as %3A, so a file named like a javascript: URL can never be read as
    // that scheme in src or href.
    touch("javascript:alert(1).pdf");
    std::string js = write("javascript:alert(1)_viewer.html", "javascript:alert(1).pdf", "javascript:alert(1).html");
    EXPECT_NE(js.find("<iframe src=\"javascript%3Aalert%281%29.pdf\" id=\"pdf-frame\""), std::string::npos);
    EXPECT_EQ(js.find("src=\"javascript:"), std::string::npos);
    EXPECT_EQ(js.find("href=\"javascript:"), std::string::npos);
}

// With gzip on, only "<viewer>.gz" is written and the plain name never appears on disk. The links
// inside still name the uncompressed files, and ".gz" shows up nowhere in the page.
TEST_F(CombinedViewer, GzipWritesCompressedPageWhileLinksKeepPlainNames) {
    touch("flow.pdf");
    ASSERT_TRUE(write_combined_viewer("flow.pdf", "flow.html", at("flow_viewer.html"), "flow", std::nullopt,
                                      std::nullopt, true)
                    .ok());
    EXPECT_FALSE(fs::exists(at("flow_viewer.html")));
    std::string page = gunzip(slurp(at("flow_viewer.html.gz")));
    EXPECT_NE(page.find("id=\"pdf-frame\""), std::string::npos);
    EXPECT_NE(page.find("href=\"flow.annotated_viewer.html\""), std::string::npos);
    EXPECT_EQ(page.find(".gz"), std::string::npos);
}

// A missing parent folder is not created. The error names the full target path, and the first
// missing folder is still absent afterwards.
TEST_F(CombinedViewer, MissingFolderFailsNamingTheFileAndLeavesNothing) {
    std::string path = at("no/such/flow_viewer.html");
    auto st = write_combined_viewer("flow.pdf", "flow.html", path, "flow", std::nullopt, std::nullopt, false);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "Failed to create " + path);
    EXPECT_FALSE(fs::exists(at("no")));

    // An older page stays whole when the new one cannot be written.
    ASSERT_TRUE(file_io::write_atomic(at("flow_viewer.html"), "old").ok());
    // Read and execute permission only, so no new file can be created in the folder; the atomic
    // replace must fail and leave "old" as it was.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    auto again = write_combined_viewer("flow.pdf", "flow.html", at("flow_viewer.html"), "flow", std::nullopt,
                                       std::nullopt, false);
    // Write permission is restored right after the call so that TearDown can still remove the
    // folder.
    fs::permissions(dir, fs::perms::owner_all);
    // Root ignores permission bits, so the write may succeed there; the checks only hold for other
    // users.
    if (::geteuid() != 0) {
        EXPECT_FALSE(again.ok());
        EXPECT_EQ(slurp(at("flow_viewer.html")), "old");
    }
}

}  // namespace
