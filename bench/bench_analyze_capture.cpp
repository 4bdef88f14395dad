// analyze_capture's result budget: 200 protocols with 20 long gotchas each in full detail,
// a result that needs all seven reduction steps. Each step measures the record with the
// counting writer (no JSON tree built), so the whole fit stays linear in the record.
#include "mcp/analyze_capture_advice.hpp"

#include <benchmark/benchmark.h>

#include <string>

using namespace trellisan::mcp;

namespace {

AnalyzeCaptureResult big_result() {
    AnalyzeCaptureResult r;
    r.success = true;
    r.recommendation = std::string(36000, 'r');  // never cut, so every step is taken
    for (int i = 0; i < 200; ++i) {
        ProtocolInfo p;
        p.name = "Protocol " + std::to_string(i);
        p.opcode_field = "proto" + std::to_string(i) + ".opcode";
        p.message_element = "udp-message";
        for (int k = 0; k < 10; ++k) p.key_fields.push_back(p.name + ".key_field_" + std::to_string(k));
        for (int e = 0; e < 3; ++e) p.opcode_examples.push_back("Example opcode showname text number " + std::to_string(e));
        for (int g = 0; g < 20; ++g)
            p.gotchas.push_back("Gotcha " + std::to_string(g) + " of " + p.name +
                                ": a long authoring caveat that explains \"why\" and how — " + std::string(200, 'x'));
        p.entity_hints.push_back({5060, "Server", "Domain"});
        p.session_recommendation = SessionRecommendation{"proto", true, false, false, "udp", false};
        r.detected_protocols.push_back(std::move(p));
    }
    return r;
}

void BM_FitAnalyzeResult(benchmark::State& state) {
    const AnalyzeCaptureResult input = big_result();
    for (auto _ : state) {
        state.PauseTiming();
        AnalyzeCaptureResult r = input;
        state.ResumeTiming();
        fit_analyze_result(r, ResponseDetail::Full);
        if (r.truncated->find("removed gotchas") == std::string::npos) state.SkipWithError("not all steps taken");
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(std::to_string(serialized_analyze_result_len(input)) + " bytes before fitting");
}
BENCHMARK(BM_FitAnalyzeResult)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
