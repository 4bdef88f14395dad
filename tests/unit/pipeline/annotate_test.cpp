/*
 * Tests the annotation pass, which pairs remark files with rendered flows. auto_remark_width picks
 * a width class from the remarks' tables and from the text under each frame marker.
 * annotated_convert_args maps the capture's output formats to one convert format and carries the
 * generate settings across. run_annotate_pass looks for each flow's remarks by matching path and
 * writes an annotated NDJSON twin with the remark embedded. It then renders that twin, reporting
 * skipped sessions, failed renders and remarks with no flow on stderr in that order.
 */
#include "pipeline/annotate.hpp"
#include "scratch_dir.hpp"

#include <fstream>
#include <sstream>

using namespace trellisan;

// A 2-column table gives Large. Four columns, or a cell of 32 characters, give Xlarge. Text before
// the first frame marker is ignored. In these cases a section of 240 characters reaches Medium
// while 239 stays Small, and the longest section decides. A pipe row with no separator is not a
// table.
TEST(AutoRemarkWidth, TablesAndSectionSizes) {
    std::string m = "<!-- frame: 1 -->\n";
    struct Case {
        std::string text;
        RemarkWidth width;
    };
    for (const auto& c : std::vector<Case>{
             {m + "| a | b |\n|---|---|\n| x | y |\n", RemarkWidth::Large},
             {m + "| a | b | c | d |\n|---|:-:|---|---|\n", RemarkWidth::Xlarge},
             {m + "| a | b |\n| - | - |\n| " + std::string(32, 'z') + " | y |\n", RemarkWidth::Xlarge},
             {"intro " + std::string(300, 'i') + "\n" + m + std::string(239, 'x') + "\n", RemarkWidth::Small},
             {m + std::string(200, 'x') + "\n  " + std::string(40, 'y') + "  \n", RemarkWidth::Medium},
             {m + "short\n<!-- frame: 2 -->\n" + std::string(240, 'x'), RemarkWidth::Medium},
             {"no markers " + std::string(500, 'q'), RemarkWidth::Small},
             {m + "| not | a separator |\n", RemarkWidth::Small},
         })
        EXPECT_EQ(auto_remark_width(c.text), c.width) << c.text.substr(0, 60);
}

TEST(AnnotatedConvertArgs, FormatFollowsTheCapturesFormats) {
    GenerateArgs g;
    g.hosts_file = "hosts.txt";
    using F = OutputFormat;
    struct Case {
        std::vector<F> formats;
        ConvertFormat expected;
    };
    // Pdf with Ndjson gives Combined, Lazy gives Pdf, Html with Ndjson gives Html, and Combined
    // stays Combined.
    for (const auto& c : std::vector<Case>{{{F::Pdf, F::Ndjson}, ConvertFormat::Combined},
                                           {{F::Lazy}, ConvertFormat::Pdf},
                                           {{F::Html, F::Ndjson}, ConvertFormat::Html},
                                           {{F::Combined}, ConvertFormat::Combined}}) {
        auto a = annotated_convert_args("/o/cap/cap.annotated.ndjson", "/o/cap", c.formats, RemarkWidth::None, g);
        EXPECT_EQ(a.format, c.expected);
        // The output is the capture's folder, not the twin's file name.
        EXPECT_EQ(a.output, "/o/cap");
        EXPECT_EQ(a.remark_width, RemarkWidth::None);
        EXPECT_EQ(a.hosts_file, "hosts.txt");
        EXPECT_FALSE(a.frame_numbers);
    }
}

class AnnotatePassTest : public pipeline_test::ScratchDir {};

TEST_F(AnnotatePassTest, WritesTwinsInKeyOrderAndLeavesThemWhenTheRenderFails) {
    const char* line =
        R"({"id":1,"timestamp":"2024-01-01T00:00:00Z","frame":3,"src":{"kind":"ip","addr":"10.0.0.1"},)"
        R"("dst":{"kind":"ip","addr":"10.0.0.2"},"label":"INVITE","params":[]})";
    // Both flows carry the same message, and neither has a session key.
    touch("out/call/success/00002.ndjson", std::string(line) + "\n");
    touch("out/call/success/00010.ndjson", std::string(line) + "\n");
    touch("rem/call/success/00010.remarks.md", "<!-- frame: 3 -->\nten\n");
    // These remarks declare a session key the flow does not carry, so this session is skipped and
    // no twin is written.
    touch("rem/call/success/00002.remarks.md", "<!-- session-key: other -->\n<!-- frame: 3 -->\ntwo\n");
    // No flow 00003 exists, so these remarks are reported as unmatched.
    touch("rem/call/success/00003.remarks.md", "<!-- frame: 3 -->\ngone\n");
    // A folder where the twin's viewer page goes makes its render fail.
    touch("out/call/success/00010.annotated_viewer.html/keep", "x");
    GenerateArgs g;
    ::testing::internal::CaptureStderr();
    // The fourth argument is true here. The explore-run test below passes false, and the session
    // folders are then ignored.
    auto files = run_annotate_pass(path("rem"), path("out"), "cap", true, {OutputFormat::Ndjson}, g);
    std::string err = ::testing::internal::GetCapturedStderr();
    // The render failed at the viewer: the twin and the documents written before it stay
    // on disk, and are listed as written.
    EXPECT_EQ(files, (std::vector<std::string>{path("out/call/success/00010.annotated.ndjson"),
                                               path("out/call/success/00010.annotated.pdf"),
                                               path("out/call/success/00010.annotated.html")}));
    EXPECT_TRUE(has("out/call/success/00010.annotated.ndjson"));
    EXPECT_FALSE(has("out/call/success/00002.annotated.ndjson"));
    std::ifstream twin(path("out/call/success/00010.annotated.ndjson"));
    std::stringstream body;
    body << twin.rdbuf();
    EXPECT_NE(body.str().find(R"("remark":"ten")"), std::string::npos);
    auto skipped = err.find("⚠️  Annotation skipped for call/success/00002: remarks declare session-key other but the "
                            "flow carries no key");
    auto failed = err.find("⚠️  Annotated render failed for call/success/00010: Failed to create ");
    auto unmatched = err.find("⚠️  Remarks with no flow to annotate: call/success/00003 — no matching session was "
                              "rendered (FXT changed, or the session is gone)");
    ASSERT_NE(skipped, std::string::npos) << err;
    ASSERT_NE(failed, std::string::npos) << err;
    ASSERT_NE(unmatched, std::string::npos) << err;
    // Warnings follow the order of the session paths, with 00002 before 00010, and the unmatched
    // remarks come last.
    EXPECT_LT(skipped, failed);
    EXPECT_LT(failed, unmatched);
}

TEST_F(AnnotatePassTest, ExploreRunIgnoresSessionFoldersAndJsonModeIsSilent) {
    touch("rem/call/success/00001.remarks.md", "<!-- frame: 1 -->\nx\n");
    GenerateArgs g;
    // With the fourth argument false, the session remarks under call/ produce no files.
    EXPECT_TRUE(run_annotate_pass(path("rem"), path("out"), "cap", false, {}, g).empty());
    touch("rem/explore.remarks.md", "<!-- frame: 1 -->\nx\n");
    g.output_mode = OutputMode::Json;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(run_annotate_pass(path("rem"), path("out"), "cap", false, {}, g).empty());
    // In JSON mode even the explore remarks produce no output on stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}
