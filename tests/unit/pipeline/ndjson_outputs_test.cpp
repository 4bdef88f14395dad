/*
 * Tests write_ndjson_outputs, which files each closed session's flow as
 * <type>/<outcome>/<number>.ndjson under the output directory. Numbers follow the order of
 * closed_sessions and run on across types. In lazy mode it also writes session_tree.json, one
 * bucket file per type and outcome, and an index.html Navigator that links the PDFs the server
 * draws later. The helpers build one-occurrence INVITE messages and closed Success sessions. The
 * fixture sets up a sessions-mode, JSON RenderContext for cap.pcap that each test adjusts before
 * it writes.
 */
#include "pipeline/ndjson_outputs.hpp"
#include "scratch_dir.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

using namespace trellisan;
using engine::FlowMessage;
using engine::Session;
using engine::SessionTracker;

namespace {

// The timestamp is 1700000000 plus the frame number, so frame order and time order agree.
FlowMessage message(const char* src, const char* dst, uint32_t frame) {
    FlowMessage m;
    m.src.addr = src;
    m.dst.addr = dst;
    m.occurrences.push_back({"INVITE", {}, std::nullopt, std::nullopt});
    m.frame = frame;
    m.timestamp = engine::Timestamp{1700000000 + int64_t(frame), 0};
    return m;
}

// Every session made here is closed with a Success result and no reason, so all of them land in
// the success folder.
Session session(const char* type, const char* key, std::vector<FlowMessage> messages) {
    Session s;
    s.session_type = type;
    s.key = key;
    s.result = engine::SessionResult{engine::SessionOutcome::Success, std::nullopt};
    s.open = false;
    // An empty session keeps default first_seen and last_seen, because there is no message to take
    // them from.
    if (!messages.empty()) {
        s.first_seen = messages.front().timestamp;
        s.last_seen = messages.back().timestamp;
    }
    s.messages = std::move(messages);
    return s;
}

class NdjsonOutputs : public pipeline_test::ScratchDir {
protected:
    // Shared by every write in a test, so the settings changed between two writes carry over.
    RenderContext ctx;
    void SetUp() override {
        ScratchDir::SetUp();
        ctx.output_dir = path("out");
        ctx.sessions_mode = true;
        ctx.json_output = true;
        ctx.input_file = "cap.pcap";
    }
    void TearDown() override {
        ::unsetenv("TRELLISAN_MAX_AXIS");
        ScratchDir::TearDown();
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(path(rel));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The input name given here is the one the output files are named after.
    Result<std::vector<std::string>> write(const SessionTracker& t) { return write_ndjson_outputs("cap.pcap", t, ctx); }
};

// Lazy output of sessions: every flow, a Navigator linking the PDFs the server draws later, and
// no stale PDF beside a rewritten flow.
TEST_F(NdjsonOutputs, LazySessionsWriteFlowsAndANavigatorOfPdfLinks) {
    // call::2 has no messages, but it must still take number 00002 so that call::3 stays 00003.
    ctx.lazy = true;
    SessionTracker t;
    t.closed_sessions.push_back(session("call", "call::1", {message("10.0.0.1", "10.0.0.2", 1)}));
    t.closed_sessions.push_back(session("call", "call::2", {}));  // a session without messages
    t.closed_sessions.push_back(session("call", "call::3", {message("10.0.0.1", "10.0.0.2", 3)}));
    // This stale PDF beside flow 00001 must be removed by the lazy write, as the next check shows.
    touch("out/call/success/00001.pdf", "stale");
    auto r = write(t);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The returned list gives the flows first, then the manifest, the bucket file and the
    // Navigator last.
    EXPECT_EQ(*r, (std::vector<std::string>{path("out/call/success/00001.ndjson"), path("out/call/success/00002.ndjson"),
                                            path("out/call/success/00003.ndjson"), path("out/session_tree.json"),
                                            path("out/_bucket_data/call_success.json"), path("out/index.html")}));
    EXPECT_FALSE(has("out/call/success/00001.pdf"));
    // The empty session still gets a file, with no lines in it.
    EXPECT_EQ(read("out/call/success/00002.ndjson"), "");
    std::string page = read("out/index.html");
    for (int n : {1, 2, 3})
        EXPECT_NE(page.find(fmt::format("href=\"call/success/{:05}.pdf\"", n)), std::string::npos) << n;
    // The empty session keeps its number and shows zero rows.
    EXPECT_NE(page.find("3 sessions across 1 type"), std::string::npos);
    // The empty session appears in the Navigator with data-messages="0".
    EXPECT_TRUE(std::regex_search(page, std::regex(R"(data-sequence="2" data-timestamp="[^"]*" data-messages="0")")));
    EXPECT_TRUE(std::regex_search(page, std::regex(R"(data-sequence="3" data-timestamp="[^"]*" data-messages="1")")));
    auto manifest = nlohmann::json::parse(read("out/session_tree.json"));
    EXPECT_EQ(manifest["total"], 3);
}

TEST_F(NdjsonOutputs, PlainNdjsonLeavesThePdfBesideItAlone) {
    SessionTracker t;
    t.closed_sessions.push_back(session("call", "call::1", {message("10.0.0.1", "10.0.0.2", 1)}));
    // Plain NDJSON output neither deletes the PDF nor writes a Navigator.
    touch("out/call/success/00001.pdf", "kept");
    ASSERT_TRUE(write(t).ok());
    EXPECT_EQ(read("out/call/success/00001.pdf"), "kept");
    EXPECT_FALSE(has("out/index.html"));
}

// Sessions without a remarks file are left out, but their numbers are used up.
TEST_F(NdjsonOutputs, RemarksOnlyWritesRemarkedSessionsUnderTheirOwnNumbers) {
    ctx.remarks_only = true;
    ctx.remarks_dir = path("cap.remarks");
    // Only session 2 has a remarks file, in the folder that mirrors the output layout.
    touch("cap.remarks/call/success/00002.remarks.md", "<!-- frame: 2 -->\nnote\n");
    SessionTracker t;
    // All three sessions share the key "k", so their numbers come only from their position.
    for (uint32_t i = 1; i <= 3; ++i)
        t.closed_sessions.push_back(session("call", "k", {message("10.0.0.1", "10.0.0.2", i)}));
    auto r = write(t);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, (std::vector<std::string>{path("out/call/success/00002.ndjson")}));
    EXPECT_FALSE(has("out/call/success/00001.ndjson"));
    EXPECT_FALSE(has("out/call/success/00003.ndjson"));
}

// A flow with more lanes than the cap is still written; the Navigator carries the refusal.
TEST_F(NdjsonOutputs, LazyFlowOverTheLaneCapIsWrittenWithItsRefusal) {
    ::setenv("TRELLISAN_MAX_AXIS", "1", 1);
    ctx.lazy = true;
    SessionTracker t;
    t.closed_sessions.push_back(session("call", "call::1", {message("10.0.0.1", "10.0.0.2", 1)}));
    auto r = write(t);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(has("out/call/success/00001.ndjson"));
    std::string page = read("out/index.html");
    // The refusal appears HTML-escaped, with the apostrophe written as &#39;.
    EXPECT_NE(page.find("data-pdf-skip-reason=\"📏 Won&#39;t render: 2 axes exceeds the cap of 1."), std::string::npos)
        << page.substr(0, 200);
}

// Types whose names slugify alike get folders of their own, and the remarks are looked up there.
TEST_F(NdjsonOutputs, TypesThatSlugifyAlikeGetTheirOwnFolders) {
    SessionTracker t;
    // "a_b" and "a b" slugify to the same folder name. The checks below show "a b" keeping a_b
    // while "a_b" moves to a_b~2, and the numbers 1 and 2 run across both types.
    t.closed_sessions.push_back(session("a_b", "a_b::1", {message("10.0.0.1", "10.0.0.2", 1)}));
    t.closed_sessions.push_back(session("a b", "a b::1", {message("10.0.0.1", "10.0.0.2", 2)}));
    ctx.lazy = true;
    auto r = write(t);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(has("out/a_b~2/success/00001.ndjson"));
    EXPECT_TRUE(has("out/a_b/success/00002.ndjson"));
    std::string page = read("out/index.html");
    EXPECT_NE(page.find("href=\"a_b~2/success/00001.pdf\""), std::string::npos);
    EXPECT_NE(page.find("href=\"a_b/success/00002.pdf\""), std::string::npos);

    // This second pass writes to a fresh folder in plain remarks-only mode. The remarks file sits
    // under a_b~2, so the lookup must use the same suffixed folder as the output.
    ctx.lazy = false;
    ctx.output_dir = path("again");
    ctx.remarks_only = true;
    ctx.remarks_dir = path("cap.remarks");
    touch("cap.remarks/a_b~2/success/00001.remarks.md", "<!-- frame: 1 -->\nnote\n");
    r = write(t);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, (std::vector<std::string>{path("again/a_b~2/success/00001.ndjson")}));
}

TEST_F(NdjsonOutputs, EmitTreesWithoutTreesWarnsOnceAndLeavesNoSidecar) {
    // Trees are asked for but none were captured, so the two sessions give one warning and no
    // sidecar.
    ctx.emit_trees = true;
    SessionTracker t;
    t.closed_sessions.push_back(session("call", "call::1", {message("10.0.0.1", "10.0.0.2", 1)}));
    t.closed_sessions.push_back(session("call", "call::2", {message("10.0.0.1", "10.0.0.2", 2)}));
    testing::internal::CaptureStderr();
    auto r = write(t);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(err,
              "⚠️  --emit-trees: no packet trees captured (capture too large for the field-tree cap, or no messages) "
              "— no .trees.ndjson written\n");
    EXPECT_FALSE(has("out/call/success/00001.trees.ndjson"));
}

// Lazy explore: one flow filed as the implicit session, a one-entry Navigator, no sidecar.
TEST_F(NdjsonOutputs, LazyExploreWritesOneImplicitFlowAndItsNavigator) {
    // In explore mode t.messages become one flow, filed as the implicit session with a success
    // outcome.
    ctx.sessions_mode = false;
    ctx.lazy = true;
    ctx.emit_trees = true;
    SessionTracker t;
    t.messages = {message("10.0.0.1", "10.0.0.2", 1), message("10.0.0.2", "10.0.0.1", 2)};
    testing::internal::CaptureStderr();
    auto r = write(t);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, (std::vector<std::string>{path("out/implicit/success/00001.ndjson"), path("out/session_tree.json"),
                                            path("out/_bucket_data/implicit_success.json"), path("out/index.html")}));
    // In lazy explore mode emit_trees is refused with its own message, and not with the warning
    // about missing trees.
    EXPECT_EQ(err,
              "⚠️  --emit-trees ignored in lazy explore mode: the packet-tree sidecar is written only for single-flow "
              "(explore / non-session) NDJSON output. No .trees.ndjson written.\n");
    std::string page = read("out/index.html");
    EXPECT_NE(page.find("href=\"implicit/success/00001.pdf\""), std::string::npos);
    EXPECT_NE(page.find("1 session across 1 type"), std::string::npos);
    auto manifest = nlohmann::json::parse(read("out/session_tree.json"));
    // The manifest lists a single bucket for the implicit flow, with a count of 1.
    EXPECT_EQ(manifest["buckets"][0], nlohmann::json::parse(R"({"type":"implicit","result":"success","count":1})"));
    // No sidecar is written, whether under the capture's own name or beside the flow.
    EXPECT_FALSE(has("out/cap.trees.ndjson"));
    EXPECT_FALSE(has("out/implicit/success/00001.trees.ndjson"));
}

}  // namespace
