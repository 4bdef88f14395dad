// Throughput of the PDML pass (tokenizer, field index, matching, session tracking)
// on real tshark output: the PDML of a small SIP capture, recorded once and repeated
// to about 64 MiB, run through a sessions template.

#include "engine/filter_pipeline.hpp"
#include "engine/pdml_pass.hpp"
#include "common/subprocess.hpp"
#include "fxt/loading.hpp"

#include "pdml_recording.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace trellisan;

namespace {


using bench::recorded_pdml;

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
