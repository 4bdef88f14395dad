// A run killed with SIGKILL while its tshark hangs leaves no tshark behind, even one that
// ignores SIGTERM.

#include "common/file_io.hpp"
#include "e2e_support.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = TRELLISAN_SOURCE_DIR "/tests/fixtures";

// The file's text; empty when it cannot be read (the kernel's /proc files are read whole).
std::string slurp(const std::string& path) {
    auto text = trellisan::file_io::read_file(path);
    return text.ok() ? std::move(*text) : std::string();
}

// Alive and not a zombie waiting for its new parent to reap it.
bool alive(pid_t pid) {
    std::string stat = slurp(fmt::format("/proc/{}/stat", pid));
    if (stat.empty()) return false;
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

class KilledRun : public e2e::QuietScratch {
protected:
    std::string pid_file;

    void SetUp() override {
        QuietScratch::SetUp();
        fs::copy_file(kFixtures + "/engine/sip_calls.fxt.xml", work() + "/sessions.fxt.xml");
        fs::copy_file(kFixtures + "/captures/sip_call_udp.pcap", work() + "/call.pcap");
        // The packet pass hangs for good, deaf to SIGTERM, after noting its pid; every other
        // question goes to the real tshark.
        pid_file = dir + "/stuck.pid";
        std::string path = dir + "/tshark-stuck";
        std::ofstream(path) << "#!/bin/sh\n" << e2e::kStandInWordTests << "if has_words -T pdml \"$@\"; then exec python3 -c '"
                               "import os, signal, sys\n"
                               "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                               "open(sys.argv[1] + \".tmp\", \"w\").write(str(os.getpid()))\n"
                               "os.replace(sys.argv[1] + \".tmp\", sys.argv[1])\n"
                               "while True: signal.pause()\n"
                               "' '"
                            << pid_file << "'\nfi\nexec tshark \"$@\"\n";
        ::chmod(path.c_str(), 0755);
        env.emplace_back("TRELLISAN_TSHARK_PATH", path);
    }

    // The stuck tshark's pid, once it has written it; 0 when the run ended before that.
    pid_t stuck_pid(trellisan::Subprocess& run) {
        std::string text;
        while ((text = slurp(pid_file)).empty()) {
            if (auto ended = run.try_wait()) {
                ADD_FAILURE() << "the run ended (" << ended->to_string() << ") before its tshark hung";
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return static_cast<pid_t>(std::stol(text));
    }
};

TEST_F(KilledRun, GenerateKilledTakesItsTsharkAlong) {
    trellisan::SpawnOptions o;
    o.argv = {TRELLISAN_BINARY, "generate", "--input",  "call.pcap", "--fxt",
              "sessions.fxt.xml", "--output",  "out",       "--format", "ndjson"};
    o.env_set = env;
    o.env_remove = env_remove;
    o.cwd = work();
    o.in = o.out = o.err = trellisan::Stdio::Null;
    auto run = trellisan::Subprocess::spawn(o);
    ASSERT_TRUE(run.ok());
    pid_t tshark = stuck_pid(*run);
    ASSERT_GT(tshark, 0);
    ASSERT_TRUE(alive(tshark));

    ::kill(run->pid(), SIGKILL);
    auto status = run->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->signal, SIGKILL);
    // No time limit here: a tshark left behind keeps this loop, and so the test, to ctest's.
    while (alive(tshark)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace
