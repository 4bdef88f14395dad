// The auto-started server as a caller waits for it: cold (a new server process spawned
// until it accepts connections) and warm (another process's server found through the
// PID file and confirmed over HTTP). Runs the built binary under a private TMPDIR.

#include "serve/auto_serve.hpp"
#include "serve/server_probe.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The temporary directory as the bench found it; each run points TMPDIR into its own folder.
const fs::path& base_temp() {
    static const fs::path base = fs::temp_directory_path();
    return base;
}

struct Setup {
    fs::path dir;
    Setup() {
        dir = base_temp() / fmt::format("bench-auto-serve-{}", ::getpid());
        fs::create_directories(dir / "t");
        fs::create_directories(dir / "site" / "out");
        std::ofstream(dir / "site" / "index.html") << "<!doctype html><title>Trellisan</title>";
        ::setenv("TMPDIR", (dir / "t").c_str(), 1);
        ::setenv("TRELLISAN_SERVE_NAMESPACE", "bench", 1);
        trellisan::serve::set_auto_serve_program(TRELLISAN_BINARY);
    }
    ~Setup() {
        trellisan::end_auto_serve_session();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string out() const { return (dir / "site" / "out").string(); }
};

void BM_AutoServeCold(benchmark::State& state) {
    Setup setup;
    for (auto _ : state) {
        state.PauseTiming();
        trellisan::end_auto_serve_session();
        state.ResumeTiming();
        auto handle = trellisan::ensure_auto_serve(setup.out());
        if (!handle) {
            state.SkipWithError(handle.error().message().c_str());
            break;
        }
    }
}
BENCHMARK(BM_AutoServeCold)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_AutoServeWarm(benchmark::State& state) {
    Setup setup;
    auto started = trellisan::ensure_auto_serve(setup.out());
    if (!started) {
        state.SkipWithError(started.error().message().c_str());
        return;
    }
    for (auto _ : state) {
        // A fresh process knows nothing of the server but the PID file.
        state.PauseTiming();
        trellisan::serve::forget_auto_serve_slot();
        state.ResumeTiming();
        auto handle = trellisan::ensure_auto_serve(setup.out());
        if (!handle || handle->port != started->port) {
            state.SkipWithError("the running server was not reused");
            break;
        }
    }
    // The server was forgotten above: stop it through its record.
    trellisan::serve::forget_auto_serve_slot();
    trellisan::serve::stop_auto_serve();
}
BENCHMARK(BM_AutoServeWarm)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
