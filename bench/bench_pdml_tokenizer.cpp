// Throughput of the PDML tokenizer on real tshark output: the PDML of a small SIP
// capture, recorded once at start-up and repeated to about 64 MiB.

#include "common/pdml_tokenizer.hpp"
#include "common/subprocess.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace trellisan;

namespace {

constexpr size_t kTargetBytes = size_t{64} << 20;

const std::string& recorded_pdml() {
    static const std::string doc = [] {
        SpawnOptions o;
        o.argv = {"tshark", "-n", "-T", "pdml", "-r",
                  std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures/captures/sip_call_udp.pcap"};
        auto run = run_captured(o);
        if (!run || !run->status.success()) return std::string();
        const std::string& pdml = run->out;
        size_t first = pdml.find("<packet>");
        size_t last = pdml.rfind("</packet>");
        if (first == std::string::npos || last == std::string::npos) return std::string();
        std::string head = pdml.substr(0, first);
        std::string packets = pdml.substr(first, last + 9 - first) + "\n";
        std::string out = head;
        out.reserve(kTargetBytes + packets.size() + 16);
        while (out.size() < kTargetBytes) out += packets;
        out += "</pdml>\n";
        return out;
    }();
    return doc;
}

// Walks every token and looks at each attribute, as the consumers do.
size_t drain(pdml::Tokenizer& tok) {
    size_t work = 0;
    while (true) {
        pdml::Token t = tok.next();
        if (t == pdml::Token::End) return work;
        if (t == pdml::Token::Error) {
            std::fprintf(stderr, "tokenizer error: %s\n", tok.error().c_str());
            std::abort();
        }
        work += tok.name().size();
        for (const auto& a : tok.attributes()) work += a.raw.size();
    }
}

void BM_TokenizeInMemory(benchmark::State& state) {
    const std::string& doc = recorded_pdml();
    if (doc.empty()) {
        state.SkipWithError("could not record PDML with tshark");
        return;
    }
    for (auto _ : state) {
        pdml::Tokenizer tok{std::string_view(doc)};
        benchmark::DoNotOptimize(drain(tok));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_TokenizeInMemory)->Unit(benchmark::kMillisecond);

// Through the 1 MiB read buffer the commands use, from a file in the page cache.
void BM_TokenizeFromDescriptor(benchmark::State& state) {
    const std::string& doc = recorded_pdml();
    if (doc.empty()) {
        state.SkipWithError("could not record PDML with tshark");
        return;
    }
    char path[] = "/tmp/bench-pdml-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0 || ::write(fd, doc.data(), doc.size()) != static_cast<ssize_t>(doc.size())) {
        state.SkipWithError("could not write the PDML file");
        return;
    }
    for (auto _ : state) {
        ::lseek(fd, 0, SEEK_SET);
        pdml::Tokenizer tok(fd);
        benchmark::DoNotOptimize(drain(tok));
    }
    ::close(fd);
    ::unlink(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_TokenizeFromDescriptor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
