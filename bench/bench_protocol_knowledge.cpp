// The protocol knowledge base: the first use of the built-in table, reading the data file,
// and one display-name cursor pass as the capture analysis makes it.

#include "backend/page_assets.hpp"
#include "project/protocol_knowledge.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// The first use of the built-in table in a process: constant data, so there is nothing to
// read or parse; one walk over all rows stands for the first reader.
void BM_FirstUse(benchmark::State& state) {
    for (auto _ : state) {
        size_t last = 0;
        for (const auto& row : trellisan::PROTOCOL_KNOWLEDGE) last += row.priority;
        benchmark::DoNotOptimize(last);
    }
}
BENCHMARK(BM_FirstUse)->Unit(benchmark::kMicrosecond);

// Reading and checking the data file, as the build's generator and the tests do.
void BM_ReadDataFile(benchmark::State& state) {
    for (auto _ : state) {
        auto rows = trellisan::parse_protocol_knowledge(trellisan::assets::protocol_knowledge_toml);
        if (!rows.ok() || rows->rows().size() != 218) state.SkipWithError("the table does not read");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ReadDataFile)->Unit(benchmark::kMillisecond);

// 50 detected protocols as a large capture shows them: most with rows (spread over the
// table, late rows included), some without.
std::vector<std::string> detected_names() {
    std::vector<std::string> names;
    const auto table = trellisan::PROTOCOL_KNOWLEDGE.rows();
    for (size_t i = 0; names.size() < 40; i += 5) names.emplace_back(table[(i * 7) % table.size()].display_name);
    for (int i = 0; i < 10; ++i) names.push_back("Unknown protocol " + std::to_string(i));
    return names;
}

void BM_DisplayNameCursorPass(benchmark::State& state) {
    const auto names = detected_names();
    for (auto _ : state) {
        std::vector<std::string> prefixes;
        auto cursor = names.begin();
        while (auto prefix = trellisan::kb_prefix_for_display_name(cursor, names.end()))
            prefixes.push_back(std::move(*prefix));
        benchmark::DoNotOptimize(prefixes);
    }
}
BENCHMARK(BM_DisplayNameCursorPass)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
