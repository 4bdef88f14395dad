// Scaffolding a project from the largest installed sample, without the renders: the copy,
// the inspection and the two written files.
#include "cli/paths.hpp"
#include "project/scaffold.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Sums the sizes of regular files under dir; the first error ends the walk and returns what was
// counted so far.
uintmax_t tree_size(const fs::path& dir) {
    uintmax_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    return total;
}

void BM_ScaffoldLargestSample(benchmark::State& state) {
    const std::string samples = trellisan::find_data_dir("samples");
    std::string largest;
    uintmax_t best = 0;
    std::error_code ec;
    for (fs::directory_iterator it(samples, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec))
            if (uintmax_t size = tree_size(it->path()); size >= best) {
                best = size;
                largest = it->path().filename().string();
            }
    if (largest.empty()) {
        state.SkipWithError("no installed samples");
        return;
    }
    char t[] = "/tmp/trellisan-bench-scaffold-XXXXXX";
    fs::path root = ::mkdtemp(t);
    size_t n = 0;
    for (auto _ : state) {
        // Each iteration gets a fresh target (p0, p1, ...), so no run scaffolds over an earlier
        // one; all of them are removed with root at the end.
        fs::path target = root / ("p" + std::to_string(n++));
        auto p = trellisan::scaffold_project_files(samples, {target.string(), largest, true});
        if (!p) state.SkipWithError(p.error().message().c_str());
    }
    // The label names the chosen sample and its size in whole KiB, rounded down.
    state.SetLabel(largest + ", " + std::to_string(best / 1024) + " KiB");
    fs::remove_all(root, ec);
}
BENCHMARK(BM_ScaffoldLargestSample)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
