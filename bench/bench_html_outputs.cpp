// The render step's HTML side: a 10,000-message flow with packet trees rendered as a PDF
// alone and as the combined form (PDF, message pane, viewer), and sessions-mode HTML
// dossiers per second. The combined form should cost at most a quarter more than the PDF.

#include "backend/html_outputs.hpp"
#include "pipeline/render_step.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace engine = trellisan::engine;
using engine::FlowMessage;
using engine::PdmlNode;

// showname is formatted before name and show are moved from. For example, leaf("ip.ttl", "64")
// gives the showname "ip.ttl: 64".
PdmlNode leaf(std::string name, std::string show) {
    PdmlNode n;
    n.showname = fmt::format("{}: {}", name, show);
    n.name = std::move(name);
    n.show = std::move(show);
    return n;
}

// A SIP-like packet tree of about 30 nodes, with texts that repeat across packets.
std::vector<PdmlNode> packet_tree(int i) {
    // The tree has four top-level nodes: frame with 3 leaves, ip with 4, udp with 3, and sip with
    // 6 leaves plus an sdp node of 10, making 31 nodes in all.
    PdmlNode frame{"frame", "", fmt::format("Frame {}: 812 bytes on wire", i + 1), {}};
    frame.children = {leaf("frame.number", std::to_string(i + 1)), leaf("frame.len", "812"),
                      leaf("frame.protocols", "eth:ethertype:ip:udp:sip:sdp")};
    PdmlNode ip{"ip", "", "Internet Protocol Version 4", {}};
    ip.children = {leaf("ip.src", fmt::format("10.0.0.{}", i % 5 + 1)), leaf("ip.dst", "10.0.0.9"),
                   leaf("ip.ttl", "64"), leaf("ip.proto", "17")};
    PdmlNode udp{"udp", "", "User Datagram Protocol", {}};
    udp.children = {leaf("udp.srcport", "5060"), leaf("udp.dstport", "5060"), leaf("udp.length", "778")};
    PdmlNode sip{"sip", "", "Session Initiation Protocol", {}};
    // Here i * 2654435761u is unsigned arithmetic and wraps modulo 2^32, which gives each packet a
    // different eight-digit hex Call-ID.
    sip.children = {leaf("sip.Method", "INVITE"), leaf("sip.Call-ID", fmt::format("{:08x}@host", i * 2654435761u)),
                    leaf("sip.CSeq", fmt::format("{} INVITE", i)), leaf("sip.From", "<sip:alice@example.com>"),
                    leaf("sip.To", "<sip:bob@example.com>"), leaf("sip.Via", "SIP/2.0/UDP 10.0.0.1:5060")};
    PdmlNode sdp{"sdp", "", "Session Description Protocol", {}};
    for (int k = 0; k < 10; ++k) sdp.children.push_back(leaf(fmt::format("sdp.line{}", k), fmt::format("a=rtpmap:{}", k)));
    // sdp is appended after the list assignment, so it becomes sip's seventh child, after the six
    // leaves.
    sip.children.push_back(std::move(sdp));
    return {frame, ip, udp, sip};
}

FlowMessage message(int i, bool tree) {
    // Labels cycle through six methods by i % 6.
    static const char* methods[] = {"INVITE", "100 Trying", "180 Ringing", "200 OK", "ACK", "BYE"};
    FlowMessage m;
    int a = i % 5, b = (i + 1 + i % 3) % 5;
    m.src = {fmt::format("10.0.0.{}", a + 1), "5060", std::nullopt};
    m.dst = {fmt::format("10.0.0.{}", b + 1), "5060", std::nullopt};
    // Each message has one occurrence: a label and two parameter lines, with the Call-ID host
    // taken from i % 250.
    m.occurrences.push_back({fmt::format("{} sip:user{}@example.com", methods[i % 6], i % 97),
                             {fmt::format("Call-ID: {:08x}@10.0.0.{}", i * 2654435761u, i % 250),
                              fmt::format("CSeq: {} {}", i, methods[i % 6])},
                             std::nullopt,
                             std::nullopt});
    m.frame = static_cast<uint32_t>(i + 1);
    // Ten messages share each second. For example, i = 23 gives the timestamp {1700000002,
    // 300000000}.
    m.timestamp = engine::Timestamp{1700000000 + i / 10, static_cast<uint32_t>(i % 10) * 100000000u};
    if (tree) m.tree = packet_tree(i);
    return m;
}

// The process id in the name keeps parallel runs apart, and create_directories leaves an existing
// folder as it is.
std::string scratch_dir(const char* what) {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("bench-html-{}-{}", what, ::getpid());
    std::filesystem::create_directories(dir);
    return dir.string();
}

// The console lines of the writers would drown the figures.
struct QuietStdout {
    // Member initialisers run before the constructor body, so fd 1 is duplicated before it is
    // redirected.
    int saved = ::dup(1);
    QuietStdout() {
        // Flushing first sends already buffered text to the real stdout, not to /dev/null.
        std::fflush(stdout);
        FILE* null = std::fopen("/dev/null", "w");
        ::dup2(::fileno(null), 1);
        // dup2 made fd 1 a separate descriptor, so closing the FILE keeps the redirection in
        // place.
        std::fclose(null);
    }
    // This flushes what was written while quiet into /dev/null, then puts the saved descriptor
    // back on fd 1.
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
    }
};

void render_step(benchmark::State& state, trellisan::OutputFormat format) {
    // The 10,000 messages, each with a packet tree, are built once outside the loop. Every
    // iteration renders into the same directory.
    engine::SessionTracker tracker;
    for (int i = 0; i < 10000; ++i) tracker.messages.push_back(message(i, true));
    std::string dir = scratch_dir("step");
    trellisan::GenerateArgs args;
    for (auto _ : state) {
        // The redirection is made and undone inside the loop, so its cost is part of the timed
        // figure.
        QuietStdout quiet;
        // Fresh accumulators keep each iteration from building on the previous one's state.
        trellisan::RenderAccumulators acc;
        auto st = trellisan::render_outputs(tracker, "capture.pcapng", dir, {format}, std::nullopt, false, args, acc,
                                            std::nullopt);
        if (!st.ok()) state.SkipWithError(st.error().joined().c_str());
    }
    std::filesystem::remove_all(dir);
}

// Iterations(3) fixes the count, because one 10,000-message render is slow.
void BM_RenderStepPdf10k(benchmark::State& state) { render_step(state, trellisan::OutputFormat::Pdf); }
BENCHMARK(BM_RenderStepPdf10k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RenderStepCombined10k(benchmark::State& state) { render_step(state, trellisan::OutputFormat::Combined); }
BENCHMARK(BM_RenderStepCombined10k)->Unit(benchmark::kMillisecond)->Iterations(3);

// This builds 1,000 closed sessions of ten messages each, with frame numbers s * 10 + i, so frames
// never repeat across sessions.
void BM_SessionDossiers(benchmark::State& state) {
    engine::SessionTracker tracker;
    for (int s = 0; s < 1000; ++s) {
        engine::Session session;
        // Every third session, starting with s = 0, is of type "register" and the rest are "call".
        session.session_type = s % 3 == 0 ? "register" : "call";
        session.key = fmt::format("{}::{:08x}@host", *session.session_type, s * 2654435761u);
        // Every fourth session, starting with s = 0, fails and the others succeed.
        session.result = engine::SessionResult{s % 4 == 0 ? engine::SessionOutcome::Failure
                                                           : engine::SessionOutcome::Success,
                                               std::nullopt};
        session.open = false;
        for (int i = 0; i < 10; ++i) session.messages.push_back(message(s * 10 + i, true));
        // first_seen and last_seen come from the first and last messages, whose timestamps rise
        // with i.
        session.first_seen = session.messages.front().timestamp;
        session.last_seen = session.messages.back().timestamp;
        tracker.closed_sessions.push_back(std::move(session));
    }
    std::string dir = scratch_dir("sessions");
    trellisan::RenderContext ctx;
    ctx.output_dir = dir;
    ctx.sessions_mode = true;
    ctx.message_cap = 5000;
    ctx.axis_limit = 20;
    ctx.input_file = "capture.pcapng";
    int64_t dossiers = 0;
    for (auto _ : state) {
        QuietStdout quiet;
        auto r = trellisan::write_html_outputs({}, "capture.pcapng", tracker, ctx);
        if (!r.ok()) state.SkipWithError(r.error().joined().c_str());
        // Each pass adds 1,000, one per session. kIsRate divides the total by elapsed time, which
        // is wall time here because of UseRealTime.
        dossiers += 1000;
    }
    state.counters["dossiers_per_second"] =
        benchmark::Counter(static_cast<double>(dossiers), benchmark::Counter::kIsRate);
    std::filesystem::remove_all(dir);
}
// MinTime(2.0) keeps iterating until at least two seconds have passed.
BENCHMARK(BM_SessionDossiers)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
