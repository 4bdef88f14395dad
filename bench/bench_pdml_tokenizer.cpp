// Throughput of the PDML tokenizer on real tshark output: the PDML of a small SIP
// capture, recorded once at start-up and repeated to about 64 MiB.

#include "common/pdml_tokenizer.hpp"
#include "common/subprocess.hpp"

#include "pdml_recording.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace trellisan;

namespace {


using bench::recorded_pdml;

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
