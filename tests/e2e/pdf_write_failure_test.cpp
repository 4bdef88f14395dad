// A PDF whose writing fails part way: a clear error, no file left behind, and nothing the
// document held is leaked (the sanitizer build reports leaks at exit).
#include "e2e_support.hpp"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class PdfWriteFailure : public e2e::QuietScratch {};

TEST_F(PdfWriteFailure, AFileSizeLimitEndsTheRenderCleanly) {
    {
        std::ofstream flow(work() + "/flow.ndjson");
        for (int i = 1; i <= 400; ++i)
            flow << "{\"id\":" << i << ",\"timestamp\":\"2023-11-14T22:00:00.000Z\",\"frame\":" << i
                 << ",\"src\":{\"kind\":\"ip\",\"addr\":\"10.0.0." << (i % 5 + 1)
                 << "\"},\"dst\":{\"kind\":\"ip\",\"addr\":\"10.0.0." << ((i + 2) % 5 + 1)
                 // Colour emoji are drawn through groups, the first thing a failed writer leaked.
                 << "\"},\"label\":\"INVITE sip:user" << i << "@example.com \U0001F600\",\"params\":[[\"Call-ID\",\"c" << i
                 << "@example.com\"]]}\n";
    }
    fs::create_directories(work() + "/out");
    // The shell lowers the file size limit to 32 KiB and ignores the signal a write past it
    // would raise, so the write itself fails (EFBIG) as on a full disk.
    trellisan::SpawnOptions o;
    o.argv = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"", TRELLISAN_BINARY,
              "convert", "flow.ndjson", "--format", "pdf", "-o", "out"};
    o.env_set = env;
    o.env_remove = env_remove;
    o.cwd = work();
    auto r = trellisan::run_captured(o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status.code, 1) << r->out << r->err;
    EXPECT_NE(r->err.find("Failed to finalize PDF"), std::string::npos) << r->err;
    EXPECT_EQ(r->err.find("LeakSanitizer"), std::string::npos) << r->err;
    EXPECT_TRUE(fs::is_empty(work() + "/out"));
}

}  // namespace
