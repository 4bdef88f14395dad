// The in-process cost of answering "tools/list" (schemas are made once, at start) and of
// generating the eleven tools' schemas from their record tables.
#include "mcp/record_codec.hpp"
#include "mcp/server.hpp"
#include "mcp/tool_router.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace trellisan::mcp;

// The router is built once on first use; r is dereferenced to give the registry it holds.
const ToolRegistry& registry() {
    static const auto r = build_tool_router().value();
    return *r;
}

void BM_ToolsListAnswer(benchmark::State& state) {
    const ToolRegistry& reg = registry();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // With no params, the answer is the pre-built listing, so this times request dispatch and
        // copying the text.
        Answer a = handle_mcp_request(reg, "tools/list", nullptr);
        // Only the last iteration's size is kept; every pass returns the same listing.
        bytes = a.result_text.size();
        benchmark::DoNotOptimize(a);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ToolsListAnswer)->Unit(benchmark::kMicrosecond);

// Serialising the whole listing from the shared schemas, as the registry does once.
void BM_SerialiseToolsList(benchmark::State& state) {
    const auto& routes = registry().routes();
    for (auto _ : state) {
        // Each pass builds a new registry from the shared routes, so the timing covers
        // construction and serialising the listing.
        ToolRegistry copy(routes);
        benchmark::DoNotOptimize(copy.list_result_text().data());
    }
}
BENCHMARK(BM_SerialiseToolsList)->Unit(benchmark::kMicrosecond);

// What building the registry costs once: all 22 root schemas, without the caches.
void BM_GenerateAllSchemas(benchmark::State& state) {
    using namespace trellisan::mcp::codec;
    // Eleven tools, each with a params schema (false) and a result schema (true), make the 22 root
    // schemas.
    for (auto _ : state) {
        benchmark::DoNotOptimize(root_schema<ExploreParams>(false));
        benchmark::DoNotOptimize(root_schema<ExploreResult>(true));
        benchmark::DoNotOptimize(root_schema<ConvertParams>(false));
        benchmark::DoNotOptimize(root_schema<ConvertResult>(true));
        benchmark::DoNotOptimize(root_schema<ApplyRemarksParams>(false));
        benchmark::DoNotOptimize(root_schema<ApplyRemarksResult>(true));
        benchmark::DoNotOptimize(root_schema<ExtractSessionsParams>(false));
        benchmark::DoNotOptimize(root_schema<ExtractSessionsResult>(true));
        benchmark::DoNotOptimize(root_schema<ExtractFieldsParams>(false));
        benchmark::DoNotOptimize(root_schema<ExtractFieldsResult>(true));
        benchmark::DoNotOptimize(root_schema<QueryFieldsParams>(false));
        benchmark::DoNotOptimize(root_schema<QueryFieldsResult>(true));
        benchmark::DoNotOptimize(root_schema<ExtractEndpointsParams>(false));
        benchmark::DoNotOptimize(root_schema<ExtractEndpointsResult>(true));
        benchmark::DoNotOptimize(root_schema<AnalyzeCaptureParams>(false));
        benchmark::DoNotOptimize(root_schema<AnalyzeCaptureResult>(true));
        benchmark::DoNotOptimize(root_schema<ValidateFxtParams>(false));
        benchmark::DoNotOptimize(root_schema<ValidateFxtResult>(true));
        benchmark::DoNotOptimize(root_schema<CleanParams>(false));
        benchmark::DoNotOptimize(root_schema<CleanResult>(true));
        benchmark::DoNotOptimize(root_schema<MaterializeConfigParams>(false));
        benchmark::DoNotOptimize(root_schema<MaterializeConfigResult>(true));
    }
}
// Microsecond units match the other two benchmarks here, so the three figures read side by side.
BENCHMARK(BM_GenerateAllSchemas)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
