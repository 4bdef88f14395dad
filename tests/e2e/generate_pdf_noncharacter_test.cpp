// A noncharacter in captured text must not cost a capture its PDFs or its index.
#include "common/subprocess.hpp"
#include "e2e_support.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {
const std::string kRoot = TRELLISAN_SOURCE_DIR;
}

class GeneratePdfNoncharacter : public e2e::QuietScratch {};

TEST_F(GeneratePdfNoncharacter, CallIdWithUFFFFStillGivesEverySessionPdfAndTheIndex) {
    // The sample call with U+FFFF (EF BF BF) in place of "ll-" in its Call-ID; lengths stay the
    // same, and tshark does not check UDP checksums.
    std::ifstream in(kRoot + "/tests/fixtures/captures/sip_call_udp.pcap", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string from = "Call-ID: call-2@", to = "Call-ID: ca\xEF\xBF\xBF" "2@";
    int patched = 0;
    for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1), ++patched)
        bytes.replace(at, from.size(), to);
    ASSERT_GT(patched, 0);
    const std::string capture = work() + "/odd_call.pcap";
    std::ofstream(capture, std::ios::binary) << bytes;
    auto dissected = trellisan::run_captured({.argv = {"tshark", "-r", capture, "-T", "fields", "-e", "sip.Call-ID"}});
    ASSERT_TRUE(dissected.ok());
    ASSERT_NE(dissected->out.find("ca\xEF\xBF\xBF" "2@10.0.0.1"), std::string::npos) << dissected->out;

    auto r = run({"generate", "--input", capture, "--fxt", kRoot + "/tests/fixtures/engine/sip_calls.fxt.xml",
                  "--output", "out", "--format", "pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string base = work() + "/out/odd_call/";
    EXPECT_TRUE(std::filesystem::is_regular_file(base + "index.html"));
    int pdfs = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(base)) {
        if (e.path().extension() != ".pdf") continue;
        ++pdfs;
        auto check = trellisan::run_captured({.argv = {"qpdf", "--check", e.path().string()}});
        ASSERT_TRUE(check.ok());
        EXPECT_TRUE(check->status.success()) << e.path() << "\n" << check->out;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(base + "call/success/00001.pdf"));
    EXPECT_GE(pdfs, 1);
}
