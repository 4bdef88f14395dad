/*
 * Tests how the render step does its bookkeeping and how it fails, apart from the html formats. It
 * checks that the accumulators count matched frames and sessions per type and outcome, that Auto
 * or a bad paper size in the arguments stops the run, and that host filtering drops sessions and
 * renumbers the rest. Each test builds three one-message call sessions whose messages also form
 * the tracker's flow. It renders them into the scratch folder's "out" through a fixture that,
 * unlike the combined tests, leaves stdout uncaptured.
 */
#include "pipeline/render_step.hpp"
#include "scratch_dir.hpp"

using namespace trellisan;
using engine::FlowMessage;
using engine::Session;
using engine::SessionTracker;

namespace {

FlowMessage message(const char* src, const char* dst, uint32_t frame) {
    FlowMessage m;
    m.src.addr = src;
    m.dst.addr = dst;
    m.occurrences.push_back({"INVITE", {}, std::nullopt, std::nullopt});
    m.frame = frame;
    m.timestamp = engine::Timestamp{1700000000 + int64_t(frame), 0};
    return m;
}

// Every session is a closed success, so all counts land under call/success.
Session session(const char* type, const char* key, std::vector<FlowMessage> messages) {
    Session s;
    s.session_type = type;
    s.key = key;
    s.result = engine::SessionResult{engine::SessionOutcome::Success, std::nullopt};
    s.open = false;
    s.messages = std::move(messages);
    return s;
}

// Three sessions: the middle one talks only between hosts that no hosts file lists.
SessionTracker three_calls() {
    SessionTracker t;
    t.closed_sessions.push_back(session("call", "call::1", {message("10.0.0.1", "10.0.0.2", 1)}));
    t.closed_sessions.push_back(session("call", "call::2", {message("192.0.2.1", "192.0.2.2", 2)}));
    t.closed_sessions.push_back(session("call", "call::3", {message("10.0.0.1", "10.0.0.2", 3)}));
    // Copies each session's only message into the flow, so the flow holds frames 1, 2 and 3.
    for (const auto& s : t.closed_sessions) t.messages.push_back(s.messages[0]);
    return t;
}

class RenderStepTest : public pipeline_test::ScratchDir {
protected:
    GenerateArgs args;
    RenderAccumulators acc;
    Status render(const SessionTracker& t, std::vector<OutputFormat> formats,
                  std::optional<std::string> hosts = std::nullopt) {
        return render_outputs(t, "cap.pcap", path("out"), formats, hosts, true, args, acc, std::nullopt);
    }
};

// An empty format list creates no out folder, yet it still tallies 3 matched frames and 3
// call/success sessions.
TEST_F(RenderStepTest, EmptyFormatListWritesNothingButCountsTheRun) {
    ASSERT_TRUE(render(three_calls(), {}).ok());
    EXPECT_TRUE(acc.output_files.empty());
    EXPECT_FALSE(has("out"));
    EXPECT_EQ(acc.matched_frames, 3u);
    EXPECT_EQ(acc.session_counts, (SessionCounts{{{"call", "success"}, 3u}}));
    // A second capture with the same frame numbers adds its own frames.
    ASSERT_TRUE(render_outputs(three_calls(), "copy.pcap", path("copy"), {}, std::nullopt, true, args, acc,
                               std::nullopt)
                    .ok());
    // Frames are counted per capture. The same frame numbers 1–3 from copy.pcap bring the total to
    // 6, not 3.
    EXPECT_EQ(acc.matched_frames, 6u);
}

TEST_F(RenderStepTest, AutoInTheListStopsAfterTheFormatsBeforeIt) {
    // Formats run in list order. Ndjson writes its three session files before Auto stops the run,
    // and Markdown never runs.
    auto r = render(three_calls(), {OutputFormat::Ndjson, OutputFormat::Auto, OutputFormat::Markdown});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "🛑 Internal error: Auto format was not resolved before rendering");
    EXPECT_EQ(acc.output_files.size(), 3u);
    EXPECT_FALSE(has("out/call/success/00001.md"));
    // A run that fails partway adds no session counts, even though files were written.
    EXPECT_TRUE(acc.session_counts.empty());
}

// The paper size is checked before the out folder exists, and the error quotes the bad value.
TEST_F(RenderStepTest, BadPaperSizeFailsBeforeAnyFileIsWritten) {
    args.paper_size = "huge";
    auto r = render(three_calls(), {OutputFormat::Ndjson});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().message().starts_with("Invalid paper size 'huge': ")) << r.error().message();
    EXPECT_FALSE(has("out"));
}

TEST_F(RenderStepTest, FilterHostsDropsEmptiedSessionsAndNumbersCloseUp) {
    touch("hosts.txt", "10.0.0.1 alice\n10.0.0.2 bob\n");
    args.filter_hosts = true;
    SessionTracker t = three_calls();
    ASSERT_TRUE(render(t, {OutputFormat::Ndjson}, path("hosts.txt")).ok());
    EXPECT_TRUE(has("out/call/success/00001.ndjson"));
    EXPECT_TRUE(has("out/call/success/00002.ndjson"));
    EXPECT_FALSE(has("out/call/success/00003.ndjson"));
    EXPECT_EQ(acc.matched_frames, 2u);
    EXPECT_EQ(acc.session_counts, (SessionCounts{{{"call", "success"}, 2u}}));
    EXPECT_EQ(t.closed_sessions.size(), 3u);  // the caller's tracker is left alone
}

TEST_F(RenderStepTest, FilterHostsWithNoListedConversationWritesNothingAndSucceeds) {
    // No session in three_calls talks to the only listed host, so every session is filtered out.
    touch("hosts.txt", "198.51.100.9 nobody\n");
    args.filter_hosts = true;
    testing::internal::CaptureStderr();
    auto r = render(three_calls(), {OutputFormat::Ndjson}, path("hosts.txt"));
    std::string err = testing::internal::GetCapturedStderr();
    // An empty result after filtering is not an error. The step warns on stderr, creates no out
    // folder and counts nothing.
    ASSERT_TRUE(r.ok());
    EXPECT_NE(err.find("⚠️  --filter-hosts: no conversations between hosts listed in " + path("hosts.txt") +
                       "; nothing to render.\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(has("out"));
    EXPECT_EQ(acc.matched_frames, 0u);
    EXPECT_TRUE(acc.session_counts.empty());
}

}  // namespace
