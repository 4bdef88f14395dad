// Lazy output of a sessions run: 10,000 sessions of 10 messages each written as NDJSON
// flows, each pre-screened for its lane count, then the Session Navigator with its data
// files. Reports the index page's size beside the time. BENCH_LAZY_KEEP=dir keeps the tree.

#include "pipeline/ndjson_outputs.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

namespace engine = trellisan::engine;

// Builds count closed sessions of `messages` messages each. Frame numbers run consecutively across
// all sessions, and methods cycle through ten labels by i % 10.
engine::SessionTracker sessions(int count, int messages) {
    static const char* methods[] = {"INVITE", "100 Trying", "180 Ringing", "200 OK", "ACK",
                                    "BYE",    "200 OK",     "INFO",        "200 OK", "NOTIFY"};
    static const char* types[] = {"call", "registration", "subscription"};
    static const engine::SessionOutcome outcomes[] = {engine::SessionOutcome::Success, engine::SessionOutcome::Success,
                                                      engine::SessionOutcome::Failure, engine::SessionOutcome::Timeout,
                                                      engine::SessionOutcome::Incomplete};
    engine::SessionTracker t;
    t.closed_sessions.reserve(static_cast<size_t>(count));
    uint32_t frame = 1;
    for (int s = 0; s < count; ++s) {
        engine::Session session;
        session.session_type = types[s % 3];
        // The key joins the type, a wrapped hex product and a host 10.0.x.y, where x = s / 250 %
        // 250 and y = s % 250. For example, s = 1000 gives 10.0.4.0.
        session.key = fmt::format("{}::{:08x}@10.0.{}.{}", types[s % 3], s * 2654435761u, s / 250 % 250, s % 250);
        session.result = engine::SessionResult{outcomes[s % 5], std::nullopt};
        session.open = false;
        for (int i = 0; i < messages; ++i) {
            engine::FlowMessage m;
            bool out = i % 2 == 0;
            m.src = {out ? "10.0.0.1" : fmt::format("10.1.{}.{}", s / 250 % 250, s % 250), "5060", std::nullopt};
            m.dst = {out ? fmt::format("10.1.{}.{}", s / 250 % 250, s % 250) : "10.0.0.1", "5060", std::nullopt};
            m.occurrences.push_back({methods[i % 10], {fmt::format("CSeq: {} {}", i + 1, methods[i % 10])},
                                     std::nullopt, std::nullopt});
            m.frame = frame++;
            // s / 4 puts four sessions in each second, and message i is offset by i * 10000000
            // within it.
            m.timestamp = engine::Timestamp{1700000000 + s / 4, static_cast<uint32_t>(i) * 10000000u};
            session.messages.push_back(std::move(m));
        }
        session.first_seen = session.messages.front().timestamp;
        session.last_seen = session.messages.back().timestamp;
        t.closed_sessions.push_back(std::move(session));
    }
    return t;
}

void BM_LazySessions(benchmark::State& state) {
    auto tracker = sessions(static_cast<int>(state.range(0)), 10);
    // If BENCH_LAZY_KEEP is set, its value is used as the output directory and the tree is left in
    // place afterwards.
    const char* keep = std::getenv("BENCH_LAZY_KEEP");
    std::string dir = keep ? keep
                           : (std::filesystem::temp_directory_path() / fmt::format("bench-lazy-{}", ::getpid())).string();
    trellisan::RenderContext ctx;
    ctx.output_dir = dir;
    ctx.sessions_mode = true;
    ctx.lazy = true;
    ctx.json_output = true;
    ctx.input_file = "capture.pcapng";
    for (auto _ : state) {
        auto r = trellisan::write_ndjson_outputs("capture.pcapng", tracker, ctx);
        // A failed write throws, ending the benchmark, where other benches here call
        // SkipWithError.
        if (!r.ok()) throw std::runtime_error(r.error().message());
        benchmark::DoNotOptimize(r->size());
    }
    // This measures the index page left by the last iteration; file_size throws if it is missing.
    state.counters["index_bytes"] = static_cast<double>(std::filesystem::file_size(dir + "/index.html"));
    // The rate is sessions per iteration times iterations, divided by wall time.
    state.counters["sessions/s"] = benchmark::Counter(static_cast<double>(state.range(0) * state.iterations()),
                                                      benchmark::Counter::kIsRate);
    if (!keep) std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LazySessions)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
