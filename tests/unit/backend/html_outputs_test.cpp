// The HTML pages of a run: per-session dossiers with their Navigator, or one page for the
// whole flow, written for real into a scratch folder.
#include "backend/html_outputs.hpp"
#include "common/file_io.hpp"
#include "flow_builders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>

namespace fs = std::filesystem;
using namespace trellisan;
using backend_test::ep;
using backend_test::msg;

namespace {

// Drives write_html_outputs end to end against a fresh temporary folder for each test. The
// HtmlOutputs fixture holds the RenderContext and SessionTracker that each test fills before
// calling run. run captures stdout and stderr around the call, so tests check the returned path
// list, the files on disk and the printed summary and warnings together. In sessions mode each
// closed session becomes a numbered page under its type and outcome folder, followed by a
// Navigator manifest, per-bucket data files and index.html. Otherwise the tracker's messages
// become one page named after the input file.
std::string slurp(const std::string& path) {
    auto r = file_io::read_file(path);
    // A failed read yields the "<missing>" marker, so a search for page text in an absent file
    // simply fails.
    return r.ok() ? *r : std::string("<missing>");
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

engine::Session session(std::string type, engine::SessionOutcome outcome, std::string key, int lanes = 2) {
    engine::Session s;
    s.session_type = std::move(type);
    s.key = std::move(key);
    // The outcome picks the folder: Success pages land under <type>/success and Failure pages
    // under <type>/failure.
    s.result = engine::SessionResult{outcome, std::nullopt};
    s.open = false;
    for (int i = 1; i < lanes; ++i)
        s.messages.push_back(msg(ep("10.0.0.1"), ep(fmt::format("10.0.1.{}", i)), "INVITE", uint32_t(i)));
    s.first_seen = engine::Timestamp{1700000000, 0};
    s.last_seen = engine::Timestamp{1700000001, 0};
    return s;
}

class HtmlOutputs : public ::testing::Test {
protected:
    std::string dir;
    RenderContext ctx;
    engine::SessionTracker tracker;
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
        // string literal.
        char t[] = "/tmp/trellisan-html-outputs-XXXXXX";
        dir = ::mkdtemp(t);
        ctx.output_dir = dir;
        // Whole-flow mode names its single page after this input, as capture.html in the tests
        // below.
        ctx.input_file = "capture.pcap";
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps teardown from throwing if removal fails.
        fs::remove_all(dir, ec);
    }
    struct Run {
        std::vector<std::string> files;
        std::string out, err;
        bool ok = false;
        std::string error;
    };
    // Output is captured only around write_html_outputs, so out and err hold just what that call
    // printed. On success files gets the listed paths; on failure error gets the joined message
    // chain.
    Run run(HtmlOutputFlags flags = {}) {
        Run r;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto result = write_html_outputs(flags, "capture.pcap", tracker, ctx);
        r.out = testing::internal::GetCapturedStdout();
        r.err = testing::internal::GetCapturedStderr();
        r.ok = result.ok();
        if (r.ok) r.files = *result;
        else r.error = result.error().joined();
        return r;
    }
    std::string at(const std::string& rel) const { return dir + "/" + rel; }
};

TEST_F(HtmlOutputs, SessionNumbersRunAcrossFoldersAndTheNavigatorLinksThem) {
    ctx.sessions_mode = true;
    // Numbering is one sequence across all folders in closing order: the second A session is 00003
    // because B took 00002.
    tracker.closed_sessions.push_back(session("A", engine::SessionOutcome::Success, "A::one"));
    tracker.closed_sessions.push_back(session("B", engine::SessionOutcome::Success, "B::two"));
    tracker.closed_sessions.push_back(session("A", engine::SessionOutcome::Failure, "A::three"));
    auto r = run();
    ASSERT_TRUE(r.ok) << r.error;
    // The Navigator lists its manifest and bucket files before the page.
    EXPECT_EQ(r.files,
              (std::vector<std::string>{at("A/success/00001.html"), at("B/success/00002.html"),
                                        at("A/failure/00003.html"), at("session_tree.json"),
                                        at("_bucket_data/A_failure.json"), at("_bucket_data/A_success.json"),
                                        at("_bucket_data/B_success.json"), at("index.html")}));
    // The index must link every page by its path relative to the output folder.
    std::string index = slurp(at("index.html"));
    for (const char* link : {"A/success/00001.html", "B/success/00002.html", "A/failure/00003.html"})
        EXPECT_TRUE(has(index, link)) << link;
    EXPECT_TRUE(has(r.out, "📋 HTML Session Summary:\n"));
    for (const char* line : {"  A/success: 1 file\n", "  A/failure: 1 file\n", "  B/success: 1 file\n"})
        EXPECT_TRUE(has(r.out, line)) << r.out;
}

TEST_F(HtmlOutputs, TooWideSessionsAreSkippedAndMarked) {
    ctx.sessions_mode = true;
    // Both sessions exceed the 3-axis limit with 4 and 5 addresses, so neither page is written,
    // yet the summary still counts both.
    ctx.axis_limit = 3;
    tracker.closed_sessions.push_back(session("call", engine::SessionOutcome::Success, "call::wide1", 4));
    tracker.closed_sessions.push_back(session("call", engine::SessionOutcome::Success, "call::wide2", 5));

    struct Case {
        const char* name;
        HtmlOutputFlags flags;
        bool index;
    };
    // The flag triples are read as combined, gzip and pdf requested, matching the case names and
    // the gzip test below.
    const Case cases[] = {
        {"plain", {false, false, false}, true},
        {"combined", {true, false, false}, false},
        {"pdf requested", {false, false, true}, false},
    };
    for (const auto& c : cases) {
        // index.html is removed between cases, so the exists check reflects only the current
        // case's run.
        fs::remove_all(at("index.html"));
        auto r = run(c.flags);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_TRUE(has(r.err, "  ⚠️  Skipped session call/success (call::wide1): 4 axes over the 3-axis HTML "
                               "flow-dossier limit\n"))
            << c.name << r.err;
        EXPECT_TRUE(has(r.err, "(call::wide2): 5 axes over the 3-axis")) << c.name;
        EXPECT_FALSE(fs::exists(at("call/success/00001.html"))) << c.name;
        EXPECT_TRUE(has(r.out, "  call/success: 2 files\n")) << c.name << r.out;
        EXPECT_EQ(fs::exists(at("index.html")), c.index) << c.name;
        // Only the plain case writes the Navigator, which still lists the bucket and notes the
        // skipped session's diagram width.
        if (c.index) {
            EXPECT_EQ(r.files, (std::vector<std::string>{at("session_tree.json"), at("_bucket_data/call_success.json"),
                                                         at("index.html")}))
                << c.name;
            EXPECT_TRUE(has(slurp(at("index.html")), "Sequence diagram has 4 axes, over the 3-axis HTML flow-dossier limit"));
        } else {
            // Combined and pdf-requested runs list nothing, since every page was skipped and no
            // Navigator is written.
            EXPECT_TRUE(r.files.empty()) << c.name;
        }
    }
}

TEST_F(HtmlOutputs, PdfRequestedLeavesTheNavigatorToThePdfBatch) {
    ctx.sessions_mode = true;
    tracker.closed_sessions.push_back(session("call", engine::SessionOutcome::Success, "call::a"));
    // With pdf requested, the page is still written and listed, but the manifest, bucket data and
    // index are left out.
    auto r = run({false, false, true});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.files, std::vector<std::string>{at("call/success/00001.html")});
    EXPECT_FALSE(fs::exists(at("index.html")));
    EXPECT_TRUE(has(r.out, "  call/success: 1 file\n"));
}

TEST_F(HtmlOutputs, NoSessionsWritesNothingAndPrintsNothing) {
    ctx.sessions_mode = true;
    auto r = run();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.files.empty());
    EXPECT_EQ(r.out, "");
    // With no sessions, the output folder stays empty and not even the summary header prints.
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(HtmlOutputs, JsonModePrintsNeitherSkipsNorSummary) {
    ctx.sessions_mode = true;
    ctx.json_output = true;
    ctx.axis_limit = 3;
    tracker.closed_sessions.push_back(session("call", engine::SessionOutcome::Success, "call::wide", 4));
    // JSON output silences both the stdout summary and the stderr skip warning, even for a session
    // over the limit.
    auto r = run();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(has(r.err, "Skipped session"));
}

TEST_F(HtmlOutputs, GzipPagesAreListedWithoutGz) {
    ctx.sessions_mode = true;
    tracker.closed_sessions.push_back(session("call", engine::SessionOutcome::Success, "call::a"));
    auto r = run({false, true, false});
    ASSERT_TRUE(r.ok) << r.error;
    // The listed path keeps the .html name while the disk holds only the .html.gz file.
    EXPECT_EQ(r.files, (std::vector<std::string>{at("call/success/00001.html"), at("session_tree.json"),
                                                 at("_bucket_data/call_success.json"), at("index.html")}));
    EXPECT_TRUE(fs::is_regular_file(at("call/success/00001.html.gz")));
    EXPECT_FALSE(fs::exists(at("call/success/00001.html")));

    // Whole-flow mode reads tracker.messages rather than closed sessions, and gzip applies to its
    // single page too.
    ctx.sessions_mode = false;
    tracker.messages.push_back(msg(ep("10.0.0.1"), ep("10.0.0.2"), "INVITE", 1));
    auto whole = run({false, true, false});
    ASSERT_TRUE(whole.ok) << whole.error;
    EXPECT_EQ(whole.files, std::vector<std::string>{at("capture.html")});
    EXPECT_TRUE(fs::is_regular_file(at("capture.html.gz")));
}

TEST_F(HtmlOutputs, WholeFlowSlowPageWarningStartsAbove5000Rows) {
    // 5000 rows stay silent and 5001 warn, so the threshold is strictly greater than 5000.
    for (size_t rows : {size_t(5000), size_t(5001)}) {
        tracker.messages.clear();
        for (size_t i = 0; i < rows; ++i)
            tracker.messages.push_back(msg(ep("10.0.0.1"), ep("10.0.0.2"), "INFO", uint32_t(i + 1)));
        auto r = run({true, false, false});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.files, std::vector<std::string>{at("capture.html")});
        EXPECT_EQ(has(r.err, fmt::format("combined HTML output has {} messages", rows)), rows > 5000) << rows << r.err;
    }
}

TEST_F(HtmlOutputs, WholeFlowTooWideIsAnErrorAndWritesNothing) {
    // Two messages between four distinct addresses make 4 axes against a limit of 2. Unlike
    // session pages, which are skipped, the whole-flow page is refused as an error.
    ctx.axis_limit = 2;
    tracker.messages.push_back(msg(ep("10.0.0.1"), ep("10.0.0.2"), "A", 1));
    tracker.messages.push_back(msg(ep("10.0.0.3"), ep("10.0.0.4"), "B", 2));
    auto r = run();
    ASSERT_FALSE(r.ok);
    EXPECT_TRUE(has(r.error, "📐 HTML flow dossier refused: the sequence diagram has 4 axes, over the 2-axis limit"))
        << r.error;
    EXPECT_FALSE(fs::exists(at("capture.html")));
}

TEST_F(HtmlOutputs, PathsThatAreNotUtf8AreWrittenButNotListed) {
    // The \xff byte makes the output folder name invalid UTF-8; the page is still written there
    // but left out of the returned list.
    ctx.output_dir = at("out\xff");
    fs::create_directories(ctx.output_dir);
    tracker.messages.push_back(msg(ep("10.0.0.1"), ep("10.0.0.2"), "INVITE", 1));
    auto r = run();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.files.empty());
    EXPECT_TRUE(fs::is_regular_file(ctx.output_dir + "/capture.html"));
}

}  // namespace
