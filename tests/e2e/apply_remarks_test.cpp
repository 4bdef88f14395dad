// apply-remarks through the built binary: banner, report lines, exit status, twin file.

#include "e2e/e2e_support.hpp"

#include <fstream>
#include <sstream>

namespace {

// Every test starts from a two-message flow and a remarks file. Its frame 2 remark matches a
// message, while its frame 9 remark matches none.
class ApplyRemarksCommand : public e2e::Scratch {
protected:
    // Writes raw bytes into the work folder. Tests pass bare names to the binary, because it runs
    // with the work folder as its working directory.
    std::string put(const std::string& name, const std::string& text) {
        std::string p = dir + "/work/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string slurp(const std::string& name) {
        std::ifstream in(dir + "/work/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The two messages differ only in frame. The line ends with "}", so TextReportAndTwin can
    // insert the remark key just before it.
    static std::string line(int frame) {
        return R"({"id":1,"timestamp":"2023-11-14T22:13:20Z","frame":)" + std::to_string(frame) +
               R"(,"src":{"kind":"ip","addr":"a"},"dst":{"kind":"ip","addr":"b"},"label":"L","params":[]})";
    }
    void SetUp() override {
        Scratch::SetUp();
        env.emplace_back("TRELLISAN_NO_WELCOME", "1");
        put("call.ndjson", line(1) + "\n" + line(2) + "\n");
        put("call.remarks.md", "<!-- frame: 2 -->\nSecond *message*\n<!-- frame: 9 -->\nnowhere\n");
    }
};

TEST_F(ApplyRemarksCommand, TextReportAndTwin) {
    auto r = run({"apply-remarks", "--input", "call.ndjson", "--remarks", "call.remarks.md"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the frame 2 remark is applied. The output file is named after the input's stem plus
    // ".annotated.ndjson".
    EXPECT_NE(r.out.find("✅ Patched 1 of 2 remark(s) (1 unmatched: 9.1); wrote ./call.annotated.ndjson\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(slurp("call.annotated.ndjson"),
              line(1) + "\n" + line(2).substr(0, line(2).size() - 1) + ",\"remark\":\"Second *message*\"}\n");
}

TEST_F(ApplyRemarksCommand, JsonSummaryIsTheFirstJsonLine) {
    auto r = run({"apply-remarks", "--input", "call.ndjson", "--remarks", "call.remarks.md", "--output", "out/x.ndjson",
                  "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Any output before the first "{" is skipped; everything after it must be exactly the summary.
    auto at = r.out.find('{');
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at),
              "{\"output\":\"out/x.ndjson\",\"patched\":1,\"total_messages\":2,\"unmatched\":[\"9.1\"],\"warnings\":[]}\n");
}

TEST_F(ApplyRemarksCommand, RelativeFlowFailsWithStatusOne) {
    put("rel.ndjson", R"({"frame":1,"timestamp":"+1.500s"})" "\n");
    auto r = run({"apply-remarks", "--input", "rel.ndjson", "--remarks", "call.remarks.md"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: line 1: timestamp \"+1.500s\" is relative, not absolute"), std::string::npos) << r.err;
    // slurp returns an empty string whether the output file is missing or empty, so either outcome
    // passes.
    EXPECT_EQ(slurp("rel.annotated.ndjson"), "");
}

}  // namespace
