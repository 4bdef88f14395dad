// What starting a child costs: `true` run to its end with stdout and stderr captured, as
// every probe does, from one thread and from several at once (the MCP server's workers),
// and from a process holding a large touched heap (a child must not copy our memory).
#include "common/subprocess.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

using namespace trellisan;

void run_true(benchmark::State& state) {
    auto r = run_captured({.argv = {"true"}});
    if (!r || !r->status.success()) state.SkipWithError("true failed");
}

void BM_SpawnTrue(benchmark::State& state) {
    for (auto _ : state) run_true(state);
}
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(4);

void BM_SpawnTrueLargeHeap(benchmark::State& state) {
    constexpr size_t kBytes = size_t{512} << 20;
    auto heap = std::make_unique<char[]>(kBytes);
    std::memset(heap.get(), 1, kBytes);
    benchmark::DoNotOptimize(heap.get());
    for (auto _ : state) run_true(state);
}
BENCHMARK(BM_SpawnTrueLargeHeap)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
