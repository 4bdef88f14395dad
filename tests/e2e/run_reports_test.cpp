// What a run tells about itself: a lazy run that matched nothing offers no session, a
// tshark that ends badly after some packets is named, and status lines reach a pipe
// while the run is still going.

#include "e2e_support.hpp"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kSource = TRELLISAN_SOURCE_DIR;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class RunReports : public e2e::QuietScratch {
protected:
    void SetUp() override {
        QuietScratch::SetUp();
        fs::copy_file(kSource + "/tests/fixtures/captures/sip_call_udp.pcap", work() + "/call.pcap");
        fs::copy_file(kSource + "/tests/fixtures/engine/sip_calls.fxt.xml", work() + "/sessions.fxt.xml");
        // A DHCP template: nothing of a SIP call matches it.
        fs::copy_file(kSource + "/samples/dhcp/explore.fxt.xml", work() + "/dhcp.fxt.xml");
        // Three whole packets of the call, as the real tshark writes them.
        auto pdml = run_tshark({"-n", "-T", "pdml", "-r", work() + "/call.pcap", "-c", "3"});
        std::ofstream(dir + "/three.pdml") << pdml;
    }

    std::string run_tshark(const std::vector<std::string>& args) {
        trellisan::SpawnOptions o;
        o.argv = {"tshark"};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        auto r = trellisan::run_captured(o);
        EXPECT_TRUE(r.ok() && r->status.success());
        return r.ok() ? r->out : "";
    }

    // A tshark whose packet pass prints the three packets and then does `after`; every
    // other question goes to the real one.
    void stand_in_tshark(const std::string& after) {
        std::string path = dir + "/tshark-stand-in";
        std::ofstream(path) << "#!/bin/sh\n" << e2e::kStandInWordTests << "if has_words -T pdml \"$@\"; then cat '" << dir
                            << "/three.pdml'; " << after << "\nfi\nexec tshark \"$@\"\n";
        ::chmod(path.c_str(), 0755);
        env.emplace_back("TRELLISAN_TSHARK_PATH", path);
    }

    e2e::Outcome generate(const std::string& fxt, const std::string& format, std::vector<std::string> extra = {}) {
        std::vector<std::string> a{"generate", "--fxt", fxt, "--input", "call.pcap", "--output", "out",
                                   "--format", format, "--no-field-check"};
        a.insert(a.end(), extra.begin(), extra.end());
        return run(a);
    }
};

}  // namespace

TEST_F(RunReports, LazyRunThatMatchesNothingHoldsNoSession) {
    auto r = generate("dhcp.fxt.xml", "lazy");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(work() + "/out/call/implicit/success/00001.ndjson"));
    EXPECT_FALSE(fs::exists(work() + "/out/call/implicit"));
    std::string index = slurp(work() + "/out/call/index.html");
    EXPECT_NE(index.find("<div class=\"empty-title\">No messages</div>"), std::string::npos);
    EXPECT_EQ(index.find("class=\"session-link"), std::string::npos);
    EXPECT_EQ(index.find("1 session"), std::string::npos);

    // The formats that draw whole flows keep their own ways of having nothing to draw.
    for (const char* format : {"pdf", "ndjson"}) {
        fs::remove_all(work() + "/out");
        auto other = generate("dhcp.fxt.xml", format);
        EXPECT_EQ(other.status, 0) << format << other.err;
        EXPECT_NE(other.out.find("No messages matched the FXT template"), std::string::npos) << format;
        EXPECT_FALSE(fs::exists(work() + "/out/call/call.pdf")) << format;
    }
    EXPECT_EQ(slurp(work() + "/out/call/call.ndjson"), "");
}

TEST_F(RunReports, TsharkThatEndsBadlyAfterPacketsKeepsItsFlowAndIsNamed) {
    struct Case {
        std::string after, exit;
    };
    const Case cases[] = {
        {"exit 2", "exit status: 2"},
        {"kill -INT $$", "signal: 2 (SIGINT)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit);
        stand_in_tshark(c.after);
        const std::string warning =
            "tshark exited with " + c.exit + " after 3 packets of call.pcap; the output holds only those packets";

        fs::remove_all(work() + "/out");
        auto text = generate("sessions.fxt.xml", "ndjson");
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_NE(text.err.find("⚠️  " + warning + "\n"), std::string::npos) << text.err;
        EXPECT_TRUE(fs::exists(work() + "/out/call/call/incomplete/00001.ndjson")) << text.out;

        fs::remove_all(work() + "/out");
        auto json = generate("sessions.fxt.xml", "ndjson", {"--output-mode", "json"});
        EXPECT_EQ(json.status, 0) << json.err;
        auto s = e2e::summary_of(json.out);
        EXPECT_EQ(s["warnings"], nlohmann::json::array({warning}));
        EXPECT_EQ(s["message_count"], 3);
        EXPECT_EQ(s["total_packets_scanned"], 3);
        env.pop_back();
    }

    // A tshark that ends well gives no warnings key at all.
    fs::remove_all(work() + "/out");
    auto good = generate("sessions.fxt.xml", "ndjson", {"--output-mode", "json"});
    ASSERT_EQ(good.status, 0) << good.err;
    EXPECT_FALSE(e2e::summary_of(good.out).contains("warnings"));
    EXPECT_EQ(good.err.find("tshark exited with"), std::string::npos);
}

TEST_F(RunReports, StatusLinesReachAPipeBeforeTsharkEnds) {
    // tshark prints its packets, then holds its stream open until the test lets it go.
    const std::string release = dir + "/release";
    stand_in_tshark("while [ ! -e '" + release + "' ]; do sleep 0.05; done");
    trellisan::SpawnOptions o;
    o.argv = {TRELLISAN_BINARY, "generate", "--fxt", "sessions.fxt.xml", "--input", "call.pcap",
              "--output", "out", "--format", "ndjson", "--no-field-check"};
    o.env_set = env;
    o.env_remove = env_remove;
    o.cwd = work();
    o.in = trellisan::Stdio::Null;
    o.out = trellisan::Stdio::Pipe;
    o.err = trellisan::Stdio::Null;
    auto child = trellisan::Subprocess::spawn(o);
    ASSERT_TRUE(child.ok());

    // Without the line the read blocks (tshark cannot end yet): ctest's limit ends the test.
    std::string seen;
    char buf[4096];
    while (seen.find("⚡ Processing: call.pcap -> call/\n") == std::string::npos) {
        ssize_t n = ::read(child->stdout_fd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0) << "stdout ended before the line: " << seen;
        seen.append(buf, size_t(n));
    }
    EXPECT_EQ(seen.find("Done!"), std::string::npos);
    std::ofstream(release).flush();
    for (ssize_t n; (n = ::read(child->stdout_fd(), buf, sizeof buf)) != 0;)
        if (n > 0) seen.append(buf, size_t(n));
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status->success()) << seen;
    EXPECT_NE(seen.find("✅ Done!"), std::string::npos) << seen;
}

TEST_F(RunReports, AnnotatedFlowsAreNoSessionsAndNeedNoTreesNote) {
    fs::create_directories(work() + "/call.remarks/call/success");
    std::ofstream(work() + "/call.remarks/call/success/00001.remarks.md") << "<!-- frame: 1 -->\nthe INVITE\n";

    // PDF output keeps no packet trees, so its annotated render has no cause to mention them.
    auto pdf = generate("sessions.fxt.xml", "pdf");
    ASSERT_EQ(pdf.status, 0) << pdf.err;
    EXPECT_TRUE(fs::exists(work() + "/out/call/call/success/00001.annotated.pdf")) << pdf.out;
    EXPECT_EQ(pdf.err.find("packet-tree sidecar"), std::string::npos) << pdf.err;

    fs::remove_all(work() + "/out");
    auto json = generate("sessions.fxt.xml", "ndjson", {"--output-mode", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    auto s = e2e::summary_of(json.out);
    ASSERT_EQ(s["session_files"].size(), 1u) << s.dump();
    EXPECT_EQ(s["session_files"][0]["output_file"], work() + "/out/call/call/success/00001.ndjson");
    EXPECT_EQ(s["session_summary"][0]["count"], 1);
    EXPECT_NE(s["output_files"].dump().find("00001.annotated.ndjson"), std::string::npos);
    // Every row of the session's flow file is one message.
    std::istringstream flow(slurp(work() + "/out/call/call/success/00001.ndjson"));
    int rows = 0;
    for (std::string line; std::getline(flow, line);) rows += !line.empty();
    EXPECT_EQ(s["message_count"], rows);
}
