// generate --format pdf as a user runs it: a whole-flow ladder diagram from a real capture.
#include "common/subprocess.hpp"
#include "e2e_support.hpp"

#include <filesystem>

using e2e::Scratch;

namespace {
const std::string kRoot = TRELLISAN_SOURCE_DIR;
}

class GeneratePdf : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        env.push_back({"TRELLISAN_NO_WELCOME", "1"});
    }
};

TEST_F(GeneratePdf, ExploreTemplateDrawsTheCall) {
    auto r = run({"generate", "--input", kRoot + "/tests/fixtures/captures/sip_call_udp.pcap", "--fxt",
                  kRoot + "/tests/fixtures/pipeline/sip_explore.fxt.xml", "--output", "out", "--format", "pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("✅ Done! Generated 1 file"), std::string::npos) << r.out;
    std::string pdf = dir + "/work/out/sip_call_udp/sip_call_udp.pdf";
    ASSERT_TRUE(std::filesystem::is_regular_file(pdf));
    auto check = trellisan::run_captured({.argv = {"qpdf", "--check", pdf}});
    EXPECT_TRUE(check->status.success()) << check->out;
    auto text = trellisan::run_captured({.argv = {"pdftotext", pdf, "-"}})->out;
    for (const char* expected : {"Exploring sip_call_udp.pcap", "10.0.0.1", "10.0.0.2", "INVITE", "BYE", "180", "Page 1"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
}

TEST_F(GeneratePdf, SessionsRenderEachCallAndTheNavigatorPage) {
    auto r = run({"generate", "--input", kRoot + "/tests/fixtures/captures/sip_call_udp.pcap", "--fxt",
                  kRoot + "/tests/fixtures/engine/sip_calls.fxt.xml", "--output", "out", "--format", "pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string base = dir + "/work/out/sip_call_udp/";
    EXPECT_TRUE(std::filesystem::is_regular_file(base + "call/success/00001.pdf"));
    ASSERT_TRUE(std::filesystem::is_regular_file(base + "index.html"));
    EXPECT_TRUE(std::filesystem::is_regular_file(base + "session_tree.json"));
    auto page = trellisan::run_captured({.argv = {"cat", base + "index.html"}})->out;
    EXPECT_NE(page.find("href=\"call/success/00001.pdf\""), std::string::npos);
    EXPECT_NE(page.find("<title>sip_call_udp.pcap - Session Navigator</title>"), std::string::npos);
}
