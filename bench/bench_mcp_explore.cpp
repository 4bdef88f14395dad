// The explore tool counts a flow's messages by streaming its NDJSON: bytes per second,
// with memory independent of the file. (The whole call against its generate child:
// bench/mcp_explore_overhead.mjs.)
#include "mcp/render_run.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace trellisan;

namespace {

fs::path scratch() {
    static fs::path dir = [] {
        char t[] = "/tmp/trellisan-bench-explore-XXXXXX";
        return fs::path(::mkdtemp(t));
    }();
    return dir;
}

// A flow of `mb` megabytes in the NDJSON shape generate writes.
const fs::path& big_flow(int mb) {
    static fs::path path = scratch() / "big.ndjson";
    if (!fs::exists(path)) {
        std::ofstream out(path, std::ios::binary);
        std::string line =
            "{\"id\":1,\"timestamp\":\"2024-01-01T10:00:00Z\",\"frame\":1,\"src\":{\"kind\":\"ip\",\"addr\":\"10.0.0.1\","
            "\"port\":5060},\"dst\":{\"kind\":\"ip\",\"addr\":\"10.0.0.2\",\"port\":5060},\"label\":\"INVITE\",\"params\":"
            "[[\"sip.Call-ID\",\"caf\xc3\xa9-2@10.0.0.1\"]]}\n";
        for (size_t written = 0; written < size_t(mb) << 20; written += line.size()) out << line;
    }
    return path;
}

void BM_CountFlowLines(benchmark::State& state) {
    const auto& path = big_flow(256);
    for (auto _ : state) benchmark::DoNotOptimize(mcp::count_file_lines(path.string()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}
BENCHMARK(BM_CountFlowLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
