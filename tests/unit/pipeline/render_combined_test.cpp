// The render step's html and combined formats: file names, numbering, the Navigator with
// its deferred data, and what is listed when a page of the format fails.
#include "pipeline/render_step.hpp"
#include "scratch_dir.hpp"

#include <cstdlib>
#include <fmt/format.h>

using namespace trellisan;
using engine::FlowMessage;
using engine::Session;
using engine::SessionTracker;

namespace {

// Builds a message carrying one INVITE between two addresses. Its timestamp is a fixed base plus
// the frame number in seconds, so a later frame is also later in time.
FlowMessage message(std::string src, std::string dst, uint32_t frame) {
    FlowMessage m;
    m.src.addr = std::move(src);
    m.dst.addr = std::move(dst);
    m.occurrences.push_back({"INVITE", {}, std::nullopt, std::nullopt});
    m.frame = frame;
    m.timestamp = engine::Timestamp{1700000000 + int64_t(frame), 0};
    return m;
}

// Builds a closed session with the given outcome. A null type leaves session_type unset; the first
// test shows such a session filed under "implicit" and titled by its number alone.
Session session(const char* type, engine::SessionOutcome outcome, std::string key, std::vector<FlowMessage> messages) {
    Session s;
    if (type) s.session_type = type;
    s.key = std::move(key);
    s.result = engine::SessionResult{outcome, std::nullopt};
    s.open = false;
    s.messages = std::move(messages);
    return s;
}

// Reads a whole file as bytes. A file that cannot be opened gives an empty string, so the find()
// checks below fail rather than throw.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every render writes into the scratch folder's "out" under the capture name "cap.pcap". args and
// acc live as long as the test, so a test that renders more than once must reset acc itself. The
// step's printed report is captured and thrown away.
class RenderCombined : public pipeline_test::ScratchDir {
protected:
    GenerateArgs args;
    RenderAccumulators acc;
    Status render(const SessionTracker& t, std::vector<OutputFormat> formats, bool sessions = true) {
        testing::internal::CaptureStdout();
        auto st = render_outputs(t, "cap.pcap", path("out"), formats, std::nullopt, sessions, args, acc, std::nullopt);
        testing::internal::GetCapturedStdout();
        return st;
    }
};

// Two sessions in different type and outcome folders share one numbering, 00001 and 00002, instead
// of each folder starting again at 00001.
TEST_F(RenderCombined, SessionsGetPdfViewerAndPaneNumberedAcrossFolders) {
    SessionTracker t;
    t.closed_sessions.push_back(
        session("call", engine::SessionOutcome::Success, "call::a", {message("10.0.0.1", "10.0.0.2", 1)}));
    t.closed_sessions.push_back(
        session(nullptr, engine::SessionOutcome::Failure, "b", {message("10.0.0.1", "10.0.0.3", 2)}));
    auto st = render(t, {OutputFormat::Combined});
    ASSERT_TRUE(st.ok()) << st.error().joined();
    std::string out = path("out");
    // The vectors are compared element by element, so this also fixes the order. All PDFs come
    // first, then all viewers, then all panes, then the manifest and the bucket files, with
    // index.html last.
    EXPECT_EQ(acc.output_files,
              (std::vector<std::string>{out + "/call/success/00001.pdf", out + "/implicit/failure/00002.pdf",
                                        out + "/call/success/00001_viewer.html",
                                        out + "/implicit/failure/00002_viewer.html", out + "/call/success/00001.html",
                                        out + "/implicit/failure/00002.html", out + "/session_tree.json",
                                        out + "/_bucket_data/call_success.json",
                                        out + "/_bucket_data/implicit_failure.json", out + "/index.html"}));
    std::string typed = slurp(out + "/call/success/00001_viewer.html");
    EXPECT_NE(typed.find("<title>call - Session 1</title>"), std::string::npos);
    EXPECT_NE(typed.find("title=\"Session 1 — call::a\""), std::string::npos);
    // A session without a type is titled by its number alone.
    EXPECT_NE(slurp(out + "/implicit/failure/00002_viewer.html").find("<title>Session 2</title>"), std::string::npos);
    // Only the pane written for the combined format carries this flag.
    EXPECT_NE(slurp(out + "/call/success/00001.html").find("var IS_COMBO=1;"), std::string::npos);
    std::string index = slurp(out + "/index.html");
    EXPECT_NE(index.find("call/success/00001_viewer.html"), std::string::npos);
    EXPECT_NE(index.find("implicit/failure/00002_viewer.html"), std::string::npos);
}

// Runs with 0, 500 and 501 sessions. The index page is written in every case, but _tree_data
// appears only past 500, so exactly 500 sessions still keep their data in the page.
TEST_F(RenderCombined, NavigatorDefersItsDataAbove500SessionsAndIsWrittenForNone) {
    for (size_t count : {size_t(0), size_t(500), size_t(501)}) {
        // Each round starts from an empty out folder and fresh accumulators, so files and counts
        // from the previous round do not carry over.
        std::filesystem::remove_all(path("out"));
        std::filesystem::create_directories(path("out"));  // the run makes the input's folder
        acc = {};
        SessionTracker t;
        // Sessions without messages draw no PDF, which keeps this quick.
        for (size_t i = 0; i < count; ++i)
            t.closed_sessions.push_back(session("call", engine::SessionOutcome::Success, fmt::format("call::{}", i), {}));
        auto st = render(t, {OutputFormat::Combined});
        ASSERT_TRUE(st.ok()) << count << ": " << st.error().joined();
        EXPECT_TRUE(has("out/index.html")) << count;
        EXPECT_EQ(has("out/_tree_data"), count > 500) << count;
        // index.html is listed last even with no sessions. With the size rule below, 501 sessions
        // list 1002 + 2 + 1 + 1 = 1006 files, and zero sessions list only the manifest and the
        // page.
        EXPECT_EQ(acc.output_files.back(), path("out/index.html")) << count;
        // A viewer and a pane per session, the manifest, a bucket file for any session, the
        // tree's overflow file past 500, and the page.
        EXPECT_EQ(acc.output_files.size(), 2 * count + 2 + (count > 0) + (count > 500)) << count;
        // With 500 or 501 sessions, the 500th viewer is padded to five digits.
        if (count) {
            EXPECT_TRUE(has("out/call/success/00500_viewer.html"));
        }
    }
}

// With sessions off, the whole flow is rendered once under the capture's base name. "cap.pcap"
// gives cap.pdf, cap.html and cap_viewer.html, and no manifest or index is written.
TEST_F(RenderCombined, WholeFlowWritesPdfPaneAndViewerByTheBaseName) {
    SessionTracker t;
    t.messages = {message("10.0.0.1", "10.0.0.2", 1), message("10.0.0.2", "10.0.0.1", 2)};
    auto st = render(t, {OutputFormat::Combined}, false);
    ASSERT_TRUE(st.ok()) << st.error().joined();
    std::string out = path("out");
    EXPECT_EQ(acc.output_files,
              (std::vector<std::string>{out + "/cap.pdf", out + "/cap.html", out + "/cap_viewer.html"}));
    std::string viewer = slurp(out + "/cap_viewer.html");
    EXPECT_NE(viewer.find("<title>cap</title>"), std::string::npos);
    // No Navigator is written, so the viewer carries no link back to one.
    EXPECT_EQ(viewer.find("Back to Session Navigator"), std::string::npos);
}

TEST_F(RenderCombined, WithHtmlASessionOverTheLaneLimitFailsTheStepAndListsNothingOfCombined) {
    // The out folder is made beforehand here because the html format writes its Navigator even
    // though the step fails.
    std::filesystem::create_directories(path("out"));  // the run makes the input's folder
    ::setenv("TRELLISAN_MAX_AXIS", "3", 1);
    // The lane cap is set to 3 through the environment, and the session's message uses four
    // distinct addresses. The variable is unset before any assertion, so a failing ASSERT cannot
    // leave it set for later tests.
    SessionTracker t;
    t.closed_sessions.push_back(session(
        "call", engine::SessionOutcome::Success, "call::wide",
        {message("10.0.0.1", "10.0.0.2", 1), message("10.0.0.3", "10.0.0.4", 2)}));
    testing::internal::CaptureStderr();
    // Html is listed before Combined, so html runs first and reports the skip. The step as a whole
    // then fails.
    auto st = render(t, {OutputFormat::Html, OutputFormat::Combined});
    std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("TRELLISAN_MAX_AXIS");
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().message().find("refused"), std::string::npos) << st.error().joined();
    // The html format skipped the session and wrote its Navigator; combined listed nothing.
    EXPECT_NE(err.find("Skipped session call/success (call::wide): 4 axes over the 3-axis"), std::string::npos) << err;
    // Only the html format's manifest, bucket file and index are listed. The skipped session has
    // no html files, and combined adds no files at all.
    EXPECT_EQ(acc.output_files, (std::vector<std::string>{path("out/session_tree.json"),
                                                          path("out/_bucket_data/call_success.json"),
                                                          path("out/index.html")}));
}

}  // namespace
