/*
 * Tests run_apply_remarks, which copies Markdown remark sections into the "remark" member of the
 * NDJSON messages whose frame they name and writes the result to a twin file. Each case goes
 * through the run helper, which captures stdout and stderr around one call so the status, the
 * report and the warnings can be checked together. The cases cover the plain and JSON reports, the
 * session-key warning, empty input, failures that must leave no file behind, a symlinked output
 * path, and the predicate that recognises annotated file names.
 */
#include "flow/apply_remarks.hpp"

#include "unit/flow/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace trellisan {
namespace {

// Builds one message line holding only the seven required members; extra is spliced in right after
// params and before the closing brace, so it must begin with a comma.
std::string flow_line(uint32_t frame, const std::string& extra = "") {
    return R"({"id":1,"timestamp":"2023-11-14T22:13:20Z","frame":)" + std::to_string(frame) +
           R"(,"src":{"kind":"ip","addr":"a"},"dst":{"kind":"ip","addr":"b"},"label":"L","params":[])" + extra + "}";
}

struct Run {
    Status status;
    std::string out, err;
};

// Both streams are captured before the call and read back after it, so whatever the call prints
// lands in the returned Run and not on the console.
Run run(const ApplyRemarksArgs& args) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Status st = run_apply_remarks(args);
    return {std::move(st), testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

TEST(ApplyRemarks, WritesTheTwinAndReportsUnmatchedRemarks) {
    flow_test::TempDir d;
    // The input uses CRLF endings, but the twin below is expected with plain "\n" endings.
    auto input = d.write("call.ndjson", flow_line(3, R"(,"flow":{"key":"sip::a"})") + "\r\n" + flow_line(4) + "\r\n");
    // The header names session sip::b while the message says sip::a, which triggers the warning.
    // Of the three sections only frame 3 has a message; frames 12 and 40 do not. A section without
    // "sub" is reported with sub 1, which gives "12.1".
    auto remarks = d.write("r.md", "<!-- session-key: sip::b -->\n<!-- frame: 12 -->\nx\n<!-- frame: 3 -->\nHello\n"
                                   "<!-- frame: 40 sub: 2 -->\ny\n");
    auto r = run({input, remarks, std::nullopt, false});
    ASSERT_TRUE(r.status.ok()) << r.status.error().report();
    auto twin = d.file("call.annotated.ndjson");
    EXPECT_EQ(r.out, "✅ Patched 1 of 3 remark(s) (2 unmatched: 12.1, 40.2); wrote " + twin + "\n");
    EXPECT_EQ(r.err,
              "⚠️  session-key mismatch: remarks header says 'sip::b' but the NDJSON flow.key is 'sip::a' — this "
              "remarks file may belong to a different session\n");
    // "remark" lands before "flow" even though the input lacked it, because messages are rewritten
    // in a fixed member order.
    EXPECT_EQ(flow_test::slurp(twin),
              flow_line(3, R"(,"remark":"Hello","flow":{"key":"sip::a"})") + "\n" + flow_line(4) + "\n");

    // The last argument asks for the JSON report. Running on the twin inserts ".annotated" again,
    // before the ".ndjson" extension. The mismatch warning now goes into "warnings" instead of
    // stderr.
    auto again = run({twin, remarks, std::nullopt, true});
    ASSERT_TRUE(again.status.ok());
    EXPECT_TRUE(std::filesystem::exists(d.file("call.annotated.annotated.ndjson")));
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.out,
              "{\"output\":\"" + d.file("call.annotated.annotated.ndjson") +
                  "\",\"patched\":1,\"total_messages\":2,\"unmatched\":[\"12.1\",\"40.2\"],\"warnings\":[\"session-key "
                  "mismatch: remarks header says 'sip::b' but the NDJSON flow.key is 'sip::a' — this remarks file may "
                  "belong to a different session\"]}\n");
}

TEST(ApplyRemarks, EmptyInputAndSectionlessRemarks) {
    flow_test::TempDir d;
    auto input = d.write("e.ndjson", "");
    auto out = d.file("new/dir/out.ndjson");
    auto r = run({input, d.write("r.md", "# nothing\n"), out, false});
    ASSERT_TRUE(r.status.ok());
    // With no messages and no sections nothing is patched, yet the output is still written, as one
    // newline, and its missing parent folders are created.
    EXPECT_EQ(r.out, "✅ Patched 0 of 0 remark(s); wrote " + out + "\n");
    EXPECT_EQ(flow_test::slurp(out), "\n");
}

TEST(ApplyRemarks, FailuresWriteNothing) {
    flow_test::TempDir d;
    auto good = d.write("g.ndjson", flow_line(1) + "\n");
    auto remarks = d.write("r.md", "<!-- frame: 1 -->\nx\n");
    // Every failure must print nothing to stdout; the lambda returns the error message, or an
    // empty string if the call wrongly succeeded.
    auto error = [&](ApplyRemarksArgs a) {
        auto r = run(a);
        EXPECT_FALSE(r.status.ok());
        EXPECT_EQ(r.out, "");
        return r.status.ok() ? std::string() : r.status.error().message();
    };
    EXPECT_EQ(error({d.file("none.ndjson"), remarks, std::nullopt, false}),
              "Failed to read NDJSON input " + d.file("none.ndjson") + ": No such file or directory (os error 2)");
    EXPECT_EQ(error({d.write("bad.ndjson", "\xff\n"), remarks, std::nullopt, false}),
              "Failed to read NDJSON input " + d.file("bad.ndjson") + ": stream did not contain valid UTF-8");
    EXPECT_EQ(error({good, d.file("none.md"), std::nullopt, false}),
              "Failed to read remarks file " + d.file("none.md") + ": No such file or directory (os error 2)");
    // A relative "+1s" timestamp is rejected with an error that starts with the line number; the
    // check below shows no twin was created.
    EXPECT_EQ(error({d.write("rel.ndjson", R"({"frame":1,"timestamp":"+1s"})"), remarks, std::nullopt, false})
                  .rfind("line 1: timestamp", 0),
              0u);
    EXPECT_FALSE(std::filesystem::exists(d.file("rel.annotated.ndjson")));
}

TEST(ApplyRemarks, NeverWritesThroughALink) {
    flow_test::TempDir d;
    auto good = d.write("g.ndjson", flow_line(1) + "\n");
    auto remarks = d.write("r.md", "<!-- frame: 1 -->\nx\n");
    auto target = d.write("target.txt", "keep");
    std::filesystem::create_symlink(target, d.file("link.ndjson"));
    // The explicit output path is a symlink to an existing file. The write is refused and the
    // link's target keeps its contents.
    auto r = run({good, remarks, d.file("link.ndjson"), false});
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().message(), "Failed to write annotated NDJSON " + d.file("link.ndjson") + ": not a regular file");
    EXPECT_EQ(flow_test::slurp(target), "keep");
}

TEST(ApplyRemarks, AnnotatedArtifactNames) {
    // Matching is case-sensitive and needs ".annotated." (or "annotated_viewer") before a known
    // extension. A single trailing ".gz" is accepted, but a second one is not, and ".md" is not a
    // known extension.
    for (auto yes : {"x.annotated.ndjson", "x.annotated.pdf.gz", ".annotated.pdf", "00001.annotated_viewer.html",
                     "x.annotated.html"})
        EXPECT_TRUE(is_annotated_artifact(yes)) << yes;
    for (auto no : {"x.annotated.ndjson.gz.gz", "X.ANNOTATED.PDF", "x.annotated.md", "x.ndjson", "gz", ".gz"})
        EXPECT_FALSE(is_annotated_artifact(no)) << no;
}

}  // namespace
}  // namespace trellisan
