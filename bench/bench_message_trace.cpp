// The Message Trace page writer over 100,000 rows of five lanes with two parameters each:
// rows per second and bytes per row, without packet trees and with a 40-node tree per row;
// and the memory the writer adds while writing 10,000 and 100,000 rows, against the page size.

#include "backend/flow_dossier.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace trellisan;

namespace {

// A SIP-like packet tree of 40 nodes; values vary by frame as in a real capture.
std::vector<engine::PdmlNode> packet_tree(uint32_t frame) {
    // Builds a childless node, moving each by-value string into it.
    auto leaf = [](std::string name, std::string show, std::string showname) {
        return engine::PdmlNode{std::move(name), std::move(show), std::move(showname), {}};
    };
    std::vector<engine::PdmlNode> tree;
    engine::PdmlNode f{"frame", "", fmt::format("Frame {}: 612 bytes on wire", frame), {}};
    // Every field value depends on frame, so each row's tree holds distinct strings: frame 7 gives
    // "Frame 7: ..." with fields 7 through 14.
    for (int i = 0; i < 8; ++i) f.children.push_back(leaf(fmt::format("frame.f{}", i), fmt::format("{}", frame + i), fmt::format("Field {}: {}", i, frame + i)));
    engine::PdmlNode eth{"eth", "", "Ethernet II", {}};
    for (const char* n : {"eth.dst", "eth.src", "eth.type"}) eth.children.push_back(leaf(n, "00:11:22:33:44:55", n));
    engine::PdmlNode ip{"ip", "", "Internet Protocol Version 4", {}};
    for (const char* n : {"ip.version", "ip.hdr_len", "ip.len", "ip.id", "ip.ttl", "ip.proto", "ip.src", "ip.dst"})
        ip.children.push_back(leaf(n, fmt::format("{}", frame % 251), fmt::format("{}: {}", n, frame % 251)));
    engine::PdmlNode udp{"udp", "", "User Datagram Protocol", {}};
    for (const char* n : {"udp.srcport", "udp.dstport", "udp.length"}) udp.children.push_back(leaf(n, "5060", n));
    engine::PdmlNode sip{"sip", "", "Session Initiation Protocol (INVITE)", {}};
    engine::PdmlNode hdr{"sip.msg_hdr", "", "Message Header", {}};
    for (int i = 0; i < 8; ++i)
        hdr.children.push_back(leaf(fmt::format("sip.h{}", i), fmt::format("v{}-{}", i, frame), fmt::format("Header {}: v{}-{}", i, i, frame)));
    sip.children.push_back(std::move(hdr));
    tree.push_back(std::move(f));
    tree.push_back(std::move(eth));
    tree.push_back(std::move(ip));
    tree.push_back(std::move(udp));
    tree.push_back(std::move(sip));
    return tree;  // 1+8 + 1+3 + 1+8 + 1+3 + 1+1+8 = 36 nodes, plus 4 below
}

// Counts nodes at every depth, each node adding one plus its subtree; a tree from make_flow with
// trees gives 40.
size_t count_nodes(const std::vector<engine::PdmlNode>& nodes) {
    size_t n = 0;
    for (const auto& node : nodes) n += 1 + count_nodes(node.children);
    return n;
}

// Builds the rows before any timing starts; with trees on, each row gets its own 40-node tree.
std::vector<engine::FlowMessage> make_flow(size_t rows, bool trees) {
    static const char* methods[] = {"INVITE", "100 Trying", "180 Ringing", "200 OK", "ACK", "BYE"};
    std::vector<engine::FlowMessage> flow;
    // Reserving up front avoids reallocating and moving messages and their trees as the vector
    // grows.
    flow.reserve(rows);
    for (size_t i = 0; i < rows; ++i) {
        engine::FlowMessage m;
        m.src.addr = fmt::format("10.0.0.{}", i % 5 + 1);
        m.dst.addr = fmt::format("10.0.0.{}", (i + 1 + i % 3) % 5 + 1);
        // Because of i / 6, each run of six rows shares a CSeq number and the hex part of the
        // Call-ID, one row per method; the @10.0.0.N part still follows i % 250.
        m.occurrences.push_back({fmt::format("{} sip:user{}@example.com", methods[i % 6], i % 97),
                                 {fmt::format("Call-ID: {:08x}@10.0.0.{}", (i / 6) * 2654435761u, i % 250),
                                  fmt::format("CSeq: {} {}", i / 6, methods[i % 6])},
                                 std::nullopt,
                                 std::nullopt});
        m.frame = static_cast<uint32_t>(i + 1);
        // A thousand rows share each whole second: i = 1234 gives second offset 1 and fraction
        // field 234000000.
        m.timestamp = engine::Timestamp{1700000000 + static_cast<int64_t>(i / 1000), static_cast<uint32_t>(i % 1000) * 1000000};
        if (trees) {
            m.tree = packet_tree(static_cast<uint32_t>(i + 1));
            // back() is the sip node that packet_tree pushed last, so the four body lines go under
            // it beside the header node, taking the tree from 36 to 40 nodes.
            auto& sip = m.tree->back();
            for (int k = 0; k < 4; ++k)
                sip.children.push_back({fmt::format("sip.b{}", k), "x", fmt::format("Body line {}", k), {}});
        }
        flow.push_back(std::move(m));
    }
    return flow;
}

std::string page_path() { return fmt::format("/tmp/trellisan-bench-trace-{}.html", ::getpid()); }

// The flow and options are built before the loop, so only write_flow_dossier is timed; every
// iteration overwrites the same per-process file.
void write_pages(benchmark::State& state, bool trees) {
    const size_t rows = static_cast<size_t>(state.range(0));
    auto flow = make_flow(rows, trees);
    // Read from the first row only, since every row's tree has the same shape.
    if (trees) state.counters["tree_nodes"] = static_cast<double>(count_nodes(*flow[0].tree));
    const std::string path = page_path();
    DossierOptions o;
    o.title = "bench";
    for (auto _ : state) {
        auto st = write_flow_dossier(std::span<const engine::FlowMessage>(flow), path, o);
        if (!st.ok()) state.SkipWithError(st.error().joined().c_str());
    }
    // Runs after the loop, so it sees the last page written; the file is removed as soon as its
    // size is read.
    struct stat sb {};
    ::stat(path.c_str(), &sb);
    ::unlink(path.c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
    // kIsRate divides total rows by elapsed time: 3 iterations of 100000 rows in 1.5 s give 200000
    // rows per second.
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * rows), benchmark::Counter::kIsRate);
    // Page size divided by row count: a 25 MB page of 100000 rows gives 250 bytes per row.
    state.counters["bytes_per_row"] = static_cast<double>(sb.st_size) / static_cast<double>(rows);
}

void BM_MessageTraceRows(benchmark::State& state) { write_pages(state, false); }
// MinTime(3.0) repeats the 100000-row write until at least three seconds have been measured.
BENCHMARK(BM_MessageTraceRows)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_MessageTraceRowsWithTrees(benchmark::State& state) { write_pages(state, true); }
BENCHMARK(BM_MessageTraceRowsWithTrees)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Peak resident memory the writer adds on top of its input, against the page it writes:
// the page streams out, so only the rows' indexes and the string table stay.
size_t peak_rss_kb() {
    // Returns the VmHWM figure in kB, or 0 when the status file can't be opened or has no such
    // line.
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    size_t kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %zu kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

void reset_peak_rss() {
    // If clear_refs can't be opened, nothing is reset, and the measurement starts from whatever
    // peak the process had already reached.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

void BM_MessageTraceMemory(benchmark::State& state) {
    const size_t rows = static_cast<size_t>(state.range(0));
    // The rows are built before any measuring, so their memory is part of the baseline and not of
    // the difference.
    auto flow = make_flow(rows, false);
    const std::string path = page_path();
    size_t added_kb = 0;
    for (auto _ : state) {
        // Trimming before the reset lets the new peak start from the trimmed resident size rather
        // than from heap that building the flow has already freed.
        malloc_trim(0);
        reset_peak_rss();
        size_t base = peak_rss_kb();
        auto st = write_flow_dossier(std::span<const engine::FlowMessage>(flow), path, {});
        if (!st.ok()) state.SkipWithError(st.error().joined().c_str());
        // The peak after the write minus the baseline, kept as a maximum over iterations;
        // Iterations(1) on the registration runs just one.
        added_kb = std::max(added_kb, peak_rss_kb() - base);
    }
    struct stat sb {};
    ::stat(path.c_str(), &sb);
    ::unlink(path.c_str());
    // Both counters are decimal MB (bytes over 1e6, kB over 1e3), so the writer's peak can be
    // compared directly with the page size.
    state.counters["page_MB"] = static_cast<double>(sb.st_size) / 1e6;
    state.counters["writer_peak_MB"] = static_cast<double>(added_kb) / 1e3;
}
// Two sizes, ten times apart, show how the writer's peak grows against the page it writes.
BENCHMARK(BM_MessageTraceMemory)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
