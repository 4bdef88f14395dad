// A run whose capture fails keeps what the previous run wrote: earlier outputs are cleared
// only once the new ones are in place, and a good rerun still clears what went stale.

#include "e2e_support.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = TRELLISAN_SOURCE_DIR "/tests/fixtures";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every file under a folder with its bytes.
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = slurp(e.path());
    return out;
}

class FailedRunKeepsOutputs : public e2e::QuietScratch {
protected:
    void SetUp() override {
        QuietScratch::SetUp();
        fs::copy_file(kFixtures + "/engine/sip_calls.fxt.xml", work() + "/sessions.fxt.xml");
        fs::copy_file(kFixtures + "/captures/sip_call_udp.pcap", work() + "/call.pcap");
    }
    // A tshark whose packet pass fails with status 2; every other question goes to the real one.
    void failing_tshark() {
        std::string path = dir + "/tshark-failing";
        std::ofstream(path) << "#!/bin/sh\n" << e2e::kStandInWordTests
                            << "if has_words -T pdml \"$@\"; then echo 'tshark: broken' >&2; exit 2; fi\n"
                               "exec tshark \"$@\"\n";
        ::chmod(path.c_str(), 0755);
        env.emplace_back("TRELLISAN_TSHARK_PATH", path);
    }
    e2e::Outcome generate(const std::vector<std::string>& extra) {
        std::vector<std::string> a{"generate", "--fxt", "sessions.fxt.xml", "--format", "ndjson",
                                   "--format", "md", "--no-field-check"};
        a.insert(a.end(), extra.begin(), extra.end());
        return run(a);
    }
};

}  // namespace

TEST_F(FailedRunKeepsOutputs, AFailedCaptureLeavesThePreviousOutputsWhole) {
    const std::vector<std::vector<std::string>> cases = {
        {"--output", "one", "--input", "call.pcap"},
        {"--output", "merged", "--merge-inputs", "--input", "call.pcap"},
    };
    for (const auto& args : cases) {
        const std::string out = work() + "/" + args[1];
        SCOPED_TRACE(out);
        auto good = generate(args);
        ASSERT_EQ(good.status, 0) << good.err;
        std::string session_dir;
        for (const auto& [name, bytes] : tree(out))
            if (name.ends_with("/success/00001.ndjson")) session_dir = out + "/" + fs::path(name).parent_path().string();
        ASSERT_FALSE(session_dir.empty()) << good.out;
        // A file only an earlier run could have left: stale for the next good run.
        std::ofstream(session_dir + "/00007.ndjson") << "{}\n";
        auto before = tree(out);

        failing_tshark();
        auto bad = generate(args);
        EXPECT_EQ(bad.status, 1) << bad.err;
        EXPECT_EQ(tree(out), before);
        env.pop_back();

        // A good run again: its own files stay, the one it did not write goes.
        auto again = generate(args);
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(fs::exists(session_dir + "/00001.ndjson"));
        EXPECT_TRUE(fs::exists(session_dir + "/00001.md"));
        EXPECT_FALSE(fs::exists(session_dir + "/00007.ndjson"));
    }
}

// Flows and Markdown are written beside their place and renamed over it: a rerun replaces
// the file instead of writing into it, so a second name for the old file keeps the old bytes.
TEST_F(FailedRunKeepsOutputs, RewrittenFlowsAndMarkdownReplaceTheOldFile) {
    auto first = generate({"--output", "out", "--input", "call.pcap"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string session_dir = work() + "/out/call/call/success";
    for (const std::string name : {"00001.ndjson", "00001.md"}) {
        SCOPED_TRACE(name);
        std::ofstream(session_dir + "/" + name, std::ios::trunc) << "old\n";
        fs::create_hard_link(session_dir + "/" + name, dir + "/" + name);
    }
    auto again = generate({"--output", "out", "--input", "call.pcap"});
    ASSERT_EQ(again.status, 0) << again.err;
    for (const std::string name : {"00001.ndjson", "00001.md"}) {
        EXPECT_EQ(slurp(dir + "/" + name), "old\n") << name;
        EXPECT_NE(slurp(session_dir + "/" + name), "old\n") << name;
    }
    for (const auto& e : fs::recursive_directory_iterator(work() + "/out"))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}
