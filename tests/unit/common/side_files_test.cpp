// Files found beside the user's inputs are read without blocking and within a limit;
// outputs the user names are written through links and into devices and FIFOs.
#include "common/file_io.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace trellisan;

namespace {

class SideFiles : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/trellisan-side-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string put(const std::string& name, const std::string& text) {
        std::string p = dir + "/" + name;
        EXPECT_TRUE(file_io::write_atomic(p, text).ok());
        return p;
    }
    std::string fifo(const std::string& name) {
        std::string p = dir + "/" + name;
        EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
        return p;
    }
    std::string link(const std::string& name, const std::string& target) {
        std::string p = dir + "/" + name;
        fs::create_symlink(target, p);
        return p;
    }
};

TEST_F(SideFiles, OnlyRegularFilesWithinTheLimitAreRead) {
    struct Case {
        std::string path;
        std::string want_text;   // when it reads
        std::string want_cause;  // part of the cause when it fails
    };
    const Case cases[] = {
        {put("ok", "sixteen bytes..."), "sixteen bytes...", ""},
        {link("to-ok", "ok"), "sixteen bytes...", ""},
        {put("big", "seventeen bytes.."), "", "the file is larger than 16 bytes"},
        // Would block (FIFO) or never end (/dev/zero) if opened and read as usual.
        {fifo("pipe"), "", "it is a FIFO, not a regular file"},
        {link("zero", "/dev/zero"), "", "it is a character device, not a regular file"},
        {dir, "", "Is a directory"},
        {dir + "/missing", "", "No such file or directory"},
    };
    for (const auto& c : cases) {
        auto r = file_io::read_side_file(c.path, 16);
        if (c.want_cause.empty()) {
            ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().joined();
            EXPECT_EQ(*r, c.want_text);
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error().message(), "Failed to read " + c.path);
        ASSERT_EQ(r.error().causes().size(), 1u);
        EXPECT_NE(r.error().causes()[0].find(c.want_cause), std::string::npos) << r.error().causes()[0];
    }
    EXPECT_NE(file_io::read_side_file(put("mib", std::string((1 << 20) + 1, '#')), file_io::kConfigSideFileLimit)
                  .error()
                  .causes()[0]
                  .find("larger than 1 MiB"),
              std::string::npos);
}

TEST_F(SideFiles, OutputsGoThroughLinksIntoTheirTargets) {
    std::string real = put("real.json", "old");
    std::string via = link("link.json", "real.json");
    ASSERT_TRUE(file_io::write_through(via, "new").ok());
    EXPECT_TRUE(fs::is_symlink(via));
    EXPECT_EQ(*file_io::read_file(real), "new");

    // A link whose target does not exist yet creates the target, in the target's folder.
    fs::create_directories(dir + "/sub");
    std::string dangling = link("chain.json", "sub/../sub/later.json");
    std::string hop = link("hop.json", "chain.json");
    ASSERT_TRUE(file_io::write_through(hop, "made").ok());
    EXPECT_TRUE(fs::is_symlink(hop) && fs::is_symlink(dangling));
    EXPECT_EQ(*file_io::read_file(dir + "/sub/later.json"), "made");

    // Plain paths still get an atomic replace, and no temporary file is left anywhere.
    ASSERT_TRUE(file_io::write_through(dir + "/plain.json", "p").ok());
    EXPECT_EQ(*file_io::read_file(dir + "/plain.json"), "p");
    for (const auto& e : fs::recursive_directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(SideFiles, OutputsGoIntoFifosAndLinksToThemWithoutReplacingThem) {
    std::string pipe = fifo("out.fifo");
    std::string via = link("via.json", "out.fifo");
    for (const std::string& target : {pipe, via}) {
        // The reader is open first, so the write does not wait; a file put in place of
        // the FIFO would leave the reader with nothing.
        int rd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(rd, 0);
        ASSERT_TRUE(file_io::write_through(target, "{\"x\":1}\n").ok()) << target;
        char buf[64];
        ssize_t n = ::read(rd, buf, sizeof buf);
        ::close(rd);
        EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "{\"x\":1}\n") << target;
        struct stat st {};
        ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    EXPECT_TRUE(fs::is_symlink(via));
}

}  // namespace
