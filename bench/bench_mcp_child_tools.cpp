// The extract_fields budget on a large candidate, and turning a flood of child stderr
// into warnings. Both must stay linear in the size of what they read.
#include "mcp/extract_fields_budget.hpp"
#include "mcp/self_cli.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace trellisan::mcp;

namespace {

// 20,000 fields over 200 protocols, 5 examples of about 60 bytes each: about 6.7 MB of JSON.
std::vector<ProtocolFields> big_candidate() {
    // Names end in the field number i, so all 20,000 are distinct; protocols cycle by i % 200.
    std::vector<FieldInfo> fields;
    fields.reserve(20000);
    for (int i = 0; i < 20000; ++i) {
        FieldInfo f;
        f.name = "proto" + std::to_string(i % 200) + ".some_field_name_" + std::to_string(i);
        for (int e = 0; e < 5; ++e)
            f.examples.push_back("Example value " + std::to_string(e) + " with \"quotes\" and grüße ~~~~~~~~~");
        fields.push_back(std::move(f));
    }
    return group_fields_by_protocol(std::move(fields));
}

void BM_FitExtractFieldsBudget(benchmark::State& state) {
    const auto candidate = big_candidate();
    // The size is measured once on the untouched candidate, because fitting changes what it is
    // given.
    size_t bytes = serialized_extract_fields_result_len(1000, 20000, candidate);
    for (auto _ : state) {
        // Copying 6.7 MB is kept out of the timing, so only the fit itself is measured.
        state.PauseTiming();
        auto copy = candidate;
        state.ResumeTiming();
        auto notes = fit_extract_fields_budget(1000, 20000, copy);
        benchmark::DoNotOptimize(notes);
    }
    state.counters["candidate_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FitExtractFieldsBudget)->Unit(benchmark::kMillisecond);

void BM_CollectChildWarnings(benchmark::State& state) {
    std::string err;
    // 10u << 20 is 10,485,760 bytes; reserving it avoids regrowth while the loop fills the string.
    err.reserve(10u << 20);
    int i = 0;
    // Three line shapes rotate by i % 3: a tagged stderr line, a padded line ending in CRLF, and a
    // line with a code.
    while (err.size() < (10u << 20)) {
        if (i % 3 == 0) err += "[tshark stderr]: tshark: Some preference \"x.y\" is obsolete, line " + std::to_string(i) + "\n";
        else if (i % 3 == 1) err += "  ⚠️  a warning from the child with padding   \r\n";
        else err += "generate: template issue [FXT-W0001]\n";
        ++i;
    }
    for (auto _ : state) {
        auto warnings = collect_child_warnings(err);
        benchmark::DoNotOptimize(warnings);
    }
    // Bytes per second over the whole stderr text, for checking that the cost stays linear.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(err.size()));
}
BENCHMARK(BM_CollectChildWarnings)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
