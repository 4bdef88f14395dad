// Reading a project file: a deep one, refused by the nesting scan before the parser meets
// it, at sizes up to the 1 MiB read limit; and an ordinary wide one of as many lines, where
// the scan and the NUL walk run beside the parse.
#include "config/config.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string deep_header(size_t parts) {
    std::string text = "[a";
    for (size_t i = 1; i < parts; ++i) text += ".a";
    return text + "]\nb = 1\n";
}

// Sections of keys and lists, as a large hand-written file would hold them.
std::string wide_file(size_t sections) {
    std::string text;
    for (size_t s = 0; s < sections; ++s) {
        text += "[section" + std::to_string(s) + "]\n";
        text += "name = \"a [bracketed] text with dots . and # marks\"\n";
        text += "list = [\"x\", \"y\", { inline = 1, \"quoted.key\" = 'z' }]\n";
        text += "dotted.key.here = 2  # comment [ignored]\n";
    }
    return text;
}

void BM_RefuseDeepHeader(benchmark::State& state) {
    const std::string text = deep_header(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto r = trellisan::deserialize_config(text);
        if (r.ok()) state.SkipWithError("a file this deep must be refused");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RefuseDeepHeader)->Arg(15000)->Arg(60000)->Arg(400000)->Unit(benchmark::kMicrosecond);

void BM_ReadWideFile(benchmark::State& state) {
    const std::string text = wide_file(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto r = trellisan::deserialize_config(text);
        if (!r.ok()) state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadWideFile)->Arg(100)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
