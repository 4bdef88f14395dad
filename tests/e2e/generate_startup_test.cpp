// What `generate` asks tshark before its PDML pass: the version line once per tshark
// binary, the link type from the capture itself, and the probes and the pass started
// side by side, with the notices as before.

#include "e2e_support.hpp"

#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = TRELLISAN_SOURCE_DIR "/tests/fixtures";
const std::string kVersionWarning = "⚠️  Wireshark ";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class GenerateStartup : public e2e::QuietScratch {
protected:
    // A tshark that notes every run's arguments and hands the run to the real tshark.
    std::string counting_tshark() {
        std::string path = dir + "/tshark-counting";
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" << dir << "/runs\"\nexec tshark \"$@\"\n";
        ::chmod(path.c_str(), 0755);
        env.emplace_back("TRELLISAN_TSHARK_PATH", path);
        return path;
    }
    size_t runs_with(const std::string& first_args) {
        std::istringstream in(slurp(dir + "/runs"));
        size_t n = 0;
        for (std::string line; std::getline(in, line);) n += line.rfind(first_args, 0) == 0;
        return n;
    }
    e2e::Outcome generate(const std::string& capture, const std::string& fxt) {
        return run({"generate", "--format", "ndjson", "--fxt", fxt, "--output", "out", "--input", capture});
    }
};

}  // namespace

TEST_F(GenerateStartup, TheVersionIsAskedOncePerTsharkBinary) {
    std::string tshark = counting_tshark();
    std::string capture = kFixtures + "/captures/sip_udp_one.pcap";
    std::string fxt = kFixtures + "/engine/sip_calls.fxt.xml";
    for (int i = 0; i < 2; ++i) {
        auto o = generate(capture, fxt);
        ASSERT_EQ(o.status, 0) << o.err;
        // tshark 4.0 is older than recommended: the warning shows on every run all the same.
        EXPECT_EQ(count(o.err, kVersionWarning), 1u) << o.err;
    }
    EXPECT_EQ(runs_with("-v"), 1u);
    // The link type came from the capture's header: no tshark run showed packet details.
    EXPECT_EQ(count(slurp(dir + "/runs"), " -V"), 0u);

    // A changed binary is asked again.
    fs::last_write_time(tshark, fs::last_write_time(tshark) + std::chrono::seconds(10));
    auto o = generate(capture, fxt);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(count(o.err, kVersionWarning), 1u) << o.err;
    EXPECT_EQ(runs_with("-v"), 2u);
}

// The PDML pass starts while the L2-over-UDP probe runs; when the probe adds decoding
// arguments, the pass that runs is one with them, and the notice still comes first.
TEST_F(GenerateStartup, ProbeFindingsReachThePassAndNoticesKeepTheirOrder) {
    counting_tshark();
    std::ofstream(work() + "/mac.fxt.xml") << "<FXT>\n  <udp-message>\n    <opcode display=\"brief\">mac-lte.rnti</opcode>\n"
                                              "  </udp-message>\n</FXT>\n";
    auto o = generate(kFixtures + "/captures/linktype/mac_lte_over_udp.pcap", "mac.fxt.xml");
    ASSERT_EQ(o.status, 0) << o.err;
    size_t notice = o.err.find("⚙️ Auto-applied L2-over-UDP heuristics for a 4G LTE radio capture");
    ASSERT_NE(notice, std::string::npos) << o.err;
    EXPECT_EQ(count(o.err, "Auto-applied"), 1u) << o.err;
    EXPECT_EQ(count(o.err, kVersionWarning), 1u) << o.err;
    EXPECT_LT(notice, o.err.find(kVersionWarning)) << o.err;

    // The rnti of both packets reached the flow, which only the heuristics decode.
    std::string flow;
    for (const auto& e : fs::recursive_directory_iterator(work() + "/out"))
        if (e.path().extension() == ".ndjson") flow += slurp(e.path());
    EXPECT_EQ(count(flow, "\"70\""), 2u) << flow;
    // Both passes were started; the early one, without the heuristics, went unused.
    EXPECT_EQ(runs_with("-n -T pdml"), 2u) << slurp(dir + "/runs");
}

// An early pass that the run never reaches is stopped with the run, not left behind. The
// capture holds a radio layer's name, so the probe runs beside the pass; the stand-in's
// probe answers only once the pass has started.
TEST_F(GenerateStartup, AnUnusedEarlyPassEndsWithTheRun) {
    std::string path = dir + "/tshark";
    std::ofstream(path) << "#!/bin/sh\n" << e2e::kStandInWordTests
                        << "if [ \"$*\" = -v ]; then echo 'TShark (Wireshark) 4.6.0.'\n"
                           "elif has_words -T pdml \"$@\"; then echo $$ > \"" << dir << "/pass.pid.new\"; mv \"" << dir
                        << "/pass.pid.new\" \"" << dir << "/pass.pid\"; exec sleep 60\n"
                           "elif has_words -T fields \"$@\"; then i=0; while [ ! -f \"" << dir
                        << "/pass.pid\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\nfi\nexit 0\n";
    ::chmod(path.c_str(), 0755);
    env.emplace_back("TRELLISAN_TSHARK_PATH", path);
    std::ofstream(work() + "/bad.fxt.xml") << "<FXT><udp-message><opcode>sip.Method</opcode></udp-message>";
    auto o = run({"generate", "--format", "ndjson", "--fxt", "bad.fxt.xml", "--output", "out", "--no-field-check",
                  "--input", kFixtures + "/captures/linktype/mac_lte_over_udp.pcap"});
    EXPECT_EQ(o.status, 1) << o.err;
    std::string pid_text = slurp(dir + "/pass.pid");
    ASSERT_FALSE(pid_text.empty()) << "the pass was not started early";
    pid_t pid = std::stoi(pid_text);
    EXPECT_NE(::kill(pid, 0), 0) << "the early pass outlived the run";
}
