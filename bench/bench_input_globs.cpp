// Input globs of the MCP tools against names built to make a backtracking matcher take
// exponential time: many stars that all match the same letter, and a tail that never fits.
#include "mcp/tool_inputs.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kStarred = "*a*a*a*a*a*a*a*a*b.pcap";

std::string long_name(size_t letters) { return std::string(letters, 'a') + ".pcap"; }

void BM_StarredComponentNoMatch(benchmark::State& state) {
    const std::string name = long_name(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        bool matched = trellisan::mcp::glob_component_matches(kStarred, name);
        if (matched) state.SkipWithError("the pattern must not match");
        benchmark::DoNotOptimize(matched);
    }
}
BENCHMARK(BM_StarredComponentNoMatch)->Arg(45)->Arg(200)->Unit(benchmark::kMicrosecond);

// The whole expansion as the explore tool runs it: a folder holding one long name.
void BM_ExpandStarredGlob(benchmark::State& state) {
    char tmpl[] = "/tmp/trellisan-bench-globs-XXXXXX";
    const fs::path dir(::mkdtemp(tmpl));
    std::ofstream(dir / long_name(200)).put('\0');
    const std::string pattern = (dir / kStarred).string();
    for (auto _ : state) {
        auto expanded = trellisan::mcp::expand_input_globs({pattern});
        if (expanded.ok()) state.SkipWithError("the pattern must not match");
        benchmark::DoNotOptimize(expanded);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_ExpandStarredGlob)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
