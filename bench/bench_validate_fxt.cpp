// validate_fxt's two heavy parts: conflict detection is a second PDML pass (here over
// recorded PDML replayed by a stand-in tshark, so only our side is timed), and the budget
// fitting of a result with 25,000 conflicts and 10,000 issues.
#include "common/subprocess.hpp"
#include "mcp/validate_fxt_support.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace trellisan;

namespace {

// Returns one temporary directory, made by mkdtemp on the first call and kept in a function-local
// static, so every later call in this process gets the same path.
fs::path scratch() {
    static fs::path dir = [] {
        char t[] = "/tmp/trellisan-bench-validate-XXXXXX";
        return fs::path(::mkdtemp(t));
    }();
    return dir;
}

// About 100 MB of real PDML: the SIP call fixture dissected once, its packets repeated.
void prepare_stand_in() {
    fs::path pdml = scratch() / "capture.pdml";
    // The recording is built once per process; benchmark reruns in the same run reuse the file.
    if (fs::exists(pdml)) return;
    SpawnOptions o;
    o.argv = {"tshark", "-T", "pdml", "-r", std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures/captures/sip_call_udp.pcap"};
    o.out = Stdio::Pipe;
    o.err = Stdio::Null;
    auto r = run_captured(o);
    std::string text = r ? r->out : "";
    size_t first = text.find("<packet>"), last = text.rfind("</packet>");
    // The head is everything before the first packet; the body runs from the first "<packet>"
    // through the end of the last "</packet>", which is 9 characters long. For example, first =
    // 100 and last = 5000 give substr(100, 4909).
    std::string head = text.substr(0, first), body = text.substr(first, last + 9 - first);
    std::ofstream out(pdml, std::ios::binary);
    out << head;
    // The loop repeats the body until at least 100 MiB (104,857,600 bytes) of packets are counted.
    // The added newlines and the head are not counted, so the file ends up slightly larger.
    for (size_t written = 0; written < (size_t{100} << 20); written += body.size()) out << body << "\n";
    out << "</pdml>\n";
    // The fake tshark ignores its arguments and prints the recorded PDML, so the timed scan
    // measures only the PDML reading and conflict detection.
    std::ofstream(scratch() / "tshark") << "#!/bin/sh\nexec cat '" << pdml.string() << "'\n";
    // Execute permission is needed because the scan runs this script as the tshark binary.
    fs::permissions(scratch() / "tshark", fs::perms::owner_all);
    std::ofstream(scratch() / "t.fxt.xml")
        << "<FXT><udp-message><opcode display=\"brief\">sip.Method</opcode><param display=\"brief\">sip.Call-ID</param>"
           "</udp-message><udp-message><opcode display=\"brief\">sip.CSeq.method</opcode></udp-message>"
           "<udp-message><opcode display=\"brief\">sip.Status-Code</opcode></udp-message></FXT>\n";
}

void BM_ConflictScanRecordedPdml(benchmark::State& state) {
    prepare_stand_in();
    ::setenv("TRELLISAN_TSHARK_PATH", (scratch() / "tshark").c_str(), 1);
    for (auto _ : state) {
        std::vector<mcp::FxtValidationIssue> issues;
        // A fresh issues vector each iteration keeps issues from piling up across passes. The
        // capture name goes only to the fake tshark, which ignores it.
        auto scan = mcp::detect_template_conflicts((scratch() / "t.fxt.xml").string(), "x.pcap", {}, issues);
        benchmark::DoNotOptimize(scan);
    }
    // Throughput is the PDML file size times the number of iterations.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(scratch() / "capture.pdml")));
    ::unsetenv("TRELLISAN_TSHARK_PATH");
}
// Only three iterations are run, because each one reads about 100 MB of PDML.
BENCHMARK(BM_ConflictScanRecordedPdml)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FitValidateResult(benchmark::State& state) {
    mcp::ValidateFxtResult base;
    // The conflicts optional must be set before anything can be pushed into it.
    base.conflicts.emplace();
    for (int i = 0; i < 25000; ++i) {
        mcp::TemplateConflict c;
        c.frame_count = 12;
        for (uint32_t f = 0; f < 10; ++f) c.frames.push_back(f + 1);
        c.matching_templates.push_back({0, "sip.CSeq.method", std::string("^INVITE$"), true, 0, false});
        c.matching_templates.push_back({1, "sip.Method", std::nullopt, false, 0, true});
        c.recommendation = "BOOKMARK SHADOWED: template #0 ('sip.CSeq.method', not bookmarked) matches before ...";
        base.conflicts->push_back(std::move(c));
    }
    base.issues.resize(10000, {"warning", "tshark: a warning line of a typical length from the child", 3, 1, 3, 40,
                               std::string("FXT-UNKNOWN-FIELD")});
    base.message_templates.resize(500, {"udp-message", std::nullopt, std::nullopt, false, false, std::string("sip.Method")});
    for (auto _ : state) {
        // Copying the large base is left out of the timing, so each call fits a fresh copy and
        // only the fitting is measured.
        state.PauseTiming();
        mcp::ValidateFxtResult r = base;
        state.ResumeTiming();
        mcp::fit_validate_result(r, mcp::ResponseDetail::Full);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_FitValidateResult)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
