// The last line of defence: an exception that escapes a command (here memory running out in
// the middle of it) ends the command like any failure, with an error line and status 1,
// never with an abort.
#include "e2e_support.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

const std::string kRoot = TRELLISAN_SOURCE_DIR;

class EscapedException : public e2e::Scratch {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the sanitizer runtime must come first; no allocator can be preloaded";
#endif
        Scratch::SetUp();
        env.push_back({"TRELLISAN_NO_WELCOME", "1"});
        // Allocations above 8 MB fail; nothing the commands below do legitimately needs one.
        env.push_back({"LD_PRELOAD", FAIL_ALLOC_SHIM});
        env.push_back({"FAIL_ALLOC_ABOVE", "8000000"});
    }
    // A text of n bytes in one piece, so that reading it needs one large allocation.
    std::string big(std::size_t n) { return std::string(n, 'x'); }
};

}  // namespace

TEST_F(EscapedException, ConvertEndsWithAnErrorLine) {
    std::ofstream(dir + "/work/flow.ndjson")
        << R"({"id":1,"timestamp":"2023-11-14T22:13:20Z","frame":1,"src":{"kind":"ip","addr":"a"},)"
        << R"("dst":{"kind":"ip","addr":"b"},"label":")" << big(20'000'000) << R"(","params":[]})" << "\n";
    auto r = run({"convert", "flow.ndjson", "--format", "pdf", "-o", "out"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Error: Internal error: out of memory\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/work/out/flow.pdf"));
}

TEST_F(EscapedException, JsonModeWritesItsOneFailureLine) {
    fs::copy_file(kRoot + "/tests/fixtures/captures/sip_udp_one.pcap", dir + "/work/call.pcap");
    std::ofstream(dir + "/work/big.fxt.xml") << "<!-- " << big(20'000'000) << " -->\n";
    auto r = run({"generate", "--input", "call.pcap", "--fxt", "big.fxt.xml", "--output", "out", "--format", "ndjson",
                  "--output-mode", "json"});
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_FALSE(r.out.empty()) << r.err;
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    auto line = nlohmann::json::parse(r.out);
    EXPECT_EQ(line["success"], false);
    EXPECT_EQ(line["errors"], nlohmann::json::array({"Internal error: out of memory"})) << r.out;
}
