// Throughput of the PDML pass (tokenizer, field index, matching, session tracking)
// on real tshark output: the PDML of a small SIP capture, recorded once and repeated
// to about 64 MiB, run through a sessions template.

#include "engine/filter_pipeline.hpp"
#include "engine/pdml_pass.hpp"
#include "common/subprocess.hpp"
#include "fxt/loading.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace trellisan;

namespace {

constexpr size_t kTargetBytes = size_t{64} << 20;

const std::string& recorded_pdml() {
    static const std::string doc = [] {
        SpawnOptions o;
        o.argv = {"tshark", "-n", "-T", "pdml", "-r",
                  std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures/captures/sip_call_udp.pcap"};
        auto run = run_captured(o);
        if (!run || !run->status.success()) return std::string();
        const std::string& pdml = run->out;
        size_t first = pdml.find("<packet>");
        size_t last = pdml.rfind("</packet>");
        if (first == std::string::npos || last == std::string::npos) return std::string();
        std::string packets = pdml.substr(first, last + 9 - first) + "\n";
        std::string out = pdml.substr(0, first);
        out.reserve(kTargetBytes + packets.size() + 16);
        while (out.size() < kTargetBytes) out += packets;
        return out + "</pdml>\n";
    }();
    return doc;
}

fxt::Fxt sip_template() {
    std::ifstream in(std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures/engine/sip_calls.fxt.xml");
    std::stringstream ss;
    ss << in.rdbuf();
    auto f = fxt::load_fxt_for_use(ss.str());
    return f.ok() ? std::move(f).value() : fxt::Fxt{};
}

void run_pass(benchmark::State& state, bool trees) {
    const std::string& doc = recorded_pdml();
    if (doc.empty()) {
        state.SkipWithError("could not record PDML with tshark");
        return;
    }
    fxt::Fxt fxt = sip_template();
    engine::FilterPipeline pipeline = engine::build_filter_pipeline(fxt);
    pipeline.emit_trees = trees;
    for (auto _ : state) {
        pdml::Tokenizer tok{std::string_view(doc)};
        auto tracker = engine::process_pdml_stream(tok, std::nullopt, pipeline, fxt, std::nullopt);
        if (!tracker.ok()) {
            state.SkipWithError(tracker.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(tracker->messages.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

void BM_PdmlPass(benchmark::State& state) { run_pass(state, false); }
BENCHMARK(BM_PdmlPass)->Unit(benchmark::kMillisecond);

void BM_PdmlPassWithTrees(benchmark::State& state) { run_pass(state, true); }
BENCHMARK(BM_PdmlPassWithTrees)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
