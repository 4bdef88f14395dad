// PDF flow output end to end (fonts, lanes, items, drawing, outline, atomic write):
// diagram rows per second, and one 10,000-message flow. BENCH_PDF_KEEP=dir keeps the
// last document there for a look.

#include "backend/pdf_backend.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using trellisan::engine::FlowMessage;

std::vector<FlowMessage> sip_flow(int messages) {
    static const char* methods[] = {"INVITE", "100 Trying", "180 Ringing", "200 OK", "ACK", "BYE"};
    std::vector<FlowMessage> flow;
    flow.reserve(static_cast<size_t>(messages));
    for (int i = 0; i < messages; ++i) {
        FlowMessage m;
        // On every seventh message b equals a, so i = 0, 7 and 14 go from a lane to itself;
        // otherwise (1 + i % 3) keeps b apart from a, e.g. i = 1 goes from lane 1 to lane 3.
        int a = i % 5, b = i % 7 == 0 ? a : (i + 1 + i % 3) % 5;
        m.src = {fmt::format("10.0.0.{}", a + 1), "5060", std::nullopt};
        m.dst = {fmt::format("10.0.0.{}", b + 1), "5060", std::nullopt};
        m.occurrences.push_back({fmt::format("{} sip:user{}@example.com", methods[i % 6], i % 97),
                                 {fmt::format("Call-ID: {:08x}@10.0.0.{}", i * 2654435761u, i % 250),
                                  fmt::format("CSeq: {} {}", i, methods[i % 6])},
                                 i % 20 == 0 ? std::optional<std::string>("crimson dashed") : std::nullopt,
                                 std::nullopt});
        // Every tenth message has a remark and every fiftieth a bookmark, so i = 0 carries both.
        if (i % 10 == 0) m.remark = fmt::format("Remark for *frame {}*", i);
        m.frame = static_cast<uint32_t>(i + 1);
        // Ten messages share each whole second: i = 23 gives second offset 2 and fraction field
        // 300000000.
        m.timestamp = trellisan::engine::Timestamp{1700000000 + i / 10, static_cast<uint32_t>(i % 10) * 100000000u};
        if (i % 50 == 0) m.bookmark = true;
        flow.push_back(std::move(m));
    }
    return flow;
}

// Called from main and from both benchmarks; the pid keeps the default path the same within one
// process and apart from other runs, and a set BENCH_PDF_KEEP is used exactly as given.
std::string scratch_dir() {
    if (const char* keep = std::getenv("BENCH_PDF_KEEP")) return keep;
    return (std::filesystem::temp_directory_path() / fmt::format("bench-pdf-flow-{}", ::getpid())).string();
}

void render(const std::vector<FlowMessage>& flow, const std::string& path) {
    trellisan::PdfRenderOptions o;
    o.page_title = "Exploring **capture.pcapng**";
    o.input_path = "capture.pcapng";
    o.viewer_path = "capture_viewer.html";
    o.closing_text = "✅ success";
    o.session_result = "success";
    auto r = trellisan::render_flow_pdf({}, flow, path, o);
    // A failed render is reported by throwing std::runtime_error with the result's message, not by
    // skipping.
    if (!r.ok()) throw std::runtime_error(r.error().message());
}

void BM_PdfFlowRows(benchmark::State& state) {
    auto flow = sip_flow(1000);
    const std::string path = scratch_dir() + "/rows.pdf";
    std::int64_t rows = 0;
    for (auto _ : state) {
        render(flow, path);
        // Counted by hand at 1000 per iteration, matching sip_flow(1000), for the rate counter
        // below.
        rows += 1000;
    }
    state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PdfFlowRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PdfFlow10k(benchmark::State& state) {
    auto flow = sip_flow(10000);
    const std::string path = scratch_dir() + "/flow10k.pdf";
    for (auto _ : state) render(flow, path);
    // The size of the file left by the last of the three iterations, since each one overwrites the
    // same path.
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_PdfFlow10k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const bool keep = std::getenv("BENCH_PDF_KEEP") != nullptr;
    // The directory must exist before any benchmark writes into it; it is removed afterwards only
    // when BENCH_PDF_KEEP was unset, so a kept directory holds the last rows.pdf and flow10k.pdf.
    std::filesystem::create_directories(scratch_dir());
    benchmark::RunSpecifiedBenchmarks();
    if (!keep) std::filesystem::remove_all(scratch_dir());
    return 0;
}
