// Standard error closed under the program (a pager that quit, `2>&-`): a failed write there
// is an ordinary write error. The command ends with status 1, not with an abort, and what
// it wrote is whole.
#include "e2e_support.hpp"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kRoot = TRELLISAN_SOURCE_DIR;

class ClosedStderr : public e2e::QuietScratch {
protected:
    void SetUp() override {
        QuietScratch::SetUp();
        fs::copy_file(kRoot + "/tests/fixtures/captures/sip_call_udp.pcap", work() + "/call.pcap");
        std::ofstream(work() + "/explore.fxt.xml") << "<FXT>\n  <udp-message>\n"
                                                     "    <opcode display=\"brief\">sip.Method</opcode>\n"
                                                     "  </udp-message>\n</FXT>\n";
    }
    // Runs the binary through sh with `redirect` applied to its standard error.
    trellisan::ExitStatus run_redirected(const std::vector<std::string>& args, const std::string& redirect) {
        trellisan::SpawnOptions o;
        o.argv = {"sh", "-c", "exec \"$0\" \"$@\" " + redirect, TRELLISAN_BINARY};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env_set = env;
        o.env_remove = env_remove;
        o.cwd = work();
        o.out = trellisan::Stdio::Null;
        auto r = trellisan::run_captured(o);
        EXPECT_TRUE(r.ok());
        return r.ok() ? r->status : trellisan::ExitStatus{};
    }
    // The flows below `dir` with their sizes.
    std::string files_below(const std::string& dir) {
        std::string listing;
        if (!fs::exists(dir)) return listing;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file() || e.path().extension() != ".ndjson") continue;
            std::ifstream in(e.path());
            std::stringstream s;
            s << in.rdbuf();
            listing += fs::relative(e.path(), dir).string() + "=" + std::to_string(s.str().size()) + "\n";
        }
        return listing;
    }
};

TEST_F(ClosedStderr, EndsWithStatusOneAndWholeOutputs) {
    const std::vector<std::string> generate = {"generate", "--input",  "call.pcap", "--fxt", "explore.fxt.xml",
                                               "--format", "ndjson"};
    auto with = [&](const char* out) {
        std::vector<std::string> a = generate;
        a.insert(a.end(), {"--output", out});
        return a;
    };
    ASSERT_EQ(run(with("reference")).status, 0);
    const std::string reference = files_below(work() + "/reference");
    ASSERT_FALSE(reference.empty());

    // A pipe whose reading end is gone, and a descriptor that is not open at all.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const struct {
        const char* out;
        std::string redirect;
    } cases[] = {{"piped", "2>&" + std::to_string(ends[1])}, {"closed", "2>&-"}};
    for (const auto& c : cases) {
        auto status = run_redirected(with(c.out), c.redirect);
        EXPECT_EQ(status.signal, 0) << c.redirect << ": " << status.to_string();
        EXPECT_EQ(status.code, 1) << c.redirect << ": " << status.to_string();
        const std::string written = files_below(work() + "/" + c.out);
        if (!written.empty()) EXPECT_EQ(written, reference) << c.redirect;
    }
    ::close(ends[1]);

    // Usage errors and failures still end as they always do.
    EXPECT_EQ(run_redirected({"generate", "--no-such-option"}, "2>&-").code, 2);
    EXPECT_EQ(run_redirected({"generate", "--input", "missing.pcap", "--fxt", "explore.fxt.xml"}, "2>&-").code, 1);
}

}  // namespace
