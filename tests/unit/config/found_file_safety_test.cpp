// A trellisan.toml found above the inputs may have been planted: it is read only as a
// regular file of its owner (link included), and cannot make tshark load code.

#include "common/shell_words.hpp"
#include "config/config.hpp"
#include "config_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace trellisan {
namespace {

using test::ScopedCwd;
using test::discover_from;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using V = std::vector<std::string>;


TEST(FoundConfigFile, AFifoOrDeviceFailsAtOnceNamingTheFile) {
    TempDir t, elsewhere;
    t.mkdir("fifo");
    ASSERT_EQ(::mkfifo((t / "fifo/trellisan.toml").c_str(), 0600), 0);
    t.mkdir("zero");
    std::filesystem::create_symlink("/dev/zero", t / "zero/trellisan.toml");
    t.write("big/trellisan.toml", "#" + std::string(1 << 20, 'x') + "\n");
    struct Case { std::string folder, cause; };
    for (const Case& c : {Case{"fifo", "it is a FIFO, not a regular file"},
                          Case{"zero", "it is a character device, not a regular file"},
                          Case{"big", "the file is larger than 1 MiB"}}) {
        auto d = discover_from(elsewhere.path(), {t / (c.folder + "/a.pcap")});
        ASSERT_FALSE(d.config.ok()) << c.folder;
        EXPECT_EQ(d.config.error().message(), "Failed to read config file " + t / (c.folder + "/trellisan.toml"));
        EXPECT_THAT(d.config.error().causes(), ElementsAre(c.cause));
    }
}

TEST(FoundConfigFile, ALinkOwnedByAnotherUserIsSkippedWhateverItPointsTo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link away";
    TempDir t, elsewhere;
    t.write("trellisan.toml", "[generate]\nfooter = \"mine\"\n");
    // The target is this user's own file; only the link was planted by someone else.
    std::string target = t.write("own.toml", "[generate]\nfooter = \"planted\"\n");
    t.mkdir("shared");
    std::string planted = t / "shared/trellisan.toml";
    std::filesystem::create_symlink(target, planted);
    ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);

    auto d = discover_from(elsewhere.path(), {t / "shared/a.pcap"});
    ASSERT_TRUE(d.config.ok());
    EXPECT_EQ(d.config->generate->footer, "mine");
    EXPECT_EQ(d.stderr_text, "⚠️  Ignoring " + planted + ": owned by another user\n" + "⚙️ Loaded config from: " +
                                 t / "trellisan.toml" + "\n");
}

// Each tshark key of a found file is taken whole or not at all: one refused item leaves the
// key out, and the other keys stay.
TEST(FoundConfigFile, KeysWithArgumentsTheGateDoesNotTakeAreLeftOutWhole) {
    TempDir t, elsewhere;
    t.write("caps/secret.log", "");
    std::string file = t.write("caps/trellisan.toml",
                               "[defaults]\n"
                               "tshark-args = \"-o tls.keylog_file:secret.log -X lua_script:evil.lua -n\"\n"
                               "tshark-arg = [\"-n\"]\n"
                               "[fields]\n"
                               "tshark-arg = [\"-Xlua_script:a.lua\", \"-X\", \"lua_script1:arg\", \"-d\", "
                               "\"udp.port==1,sip\"]\n"
                               "tshark-args = \"-o tls.keylog_file:secret.log -d udp.port==1,sip\"\n");
    auto d = discover_from(elsewhere.path(), {t / "caps/a.pcap"});
    ASSERT_TRUE(d.config.ok());
    EXPECT_FALSE(d.config->defaults->tshark_args);
    EXPECT_EQ(d.config->defaults->tshark_arg, V{"-n"});
    EXPECT_TRUE(d.config->fields->tshark_arg.empty());
    EXPECT_EQ(shell_words::split(*d.config->fields->tshark_args),
              (V{"-o", "tls.keylog_file:" + std::string(t / "caps/secret.log"), "-d", "udp.port==1,sip"}));
    const std::string tail = "; nothing of {} is passed to tshark (give it with --tshark-arg on the command line to "
                             "use it)\n";
    auto notice = [&](const std::string& item, const std::string& key) {
        std::string source = file + key;
        std::string rest = tail;
        rest.replace(rest.find("{}"), 2, source);
        return "⚠️  Ignoring " + item + " from " + source + ": it loads code" + rest;
    };
    // Only the item is named, never the rest of the text (it may hold keys).
    EXPECT_EQ(d.stderr_text, "⚙️ Loaded config from: " + file + "\n" +
                                 notice("-X lua_script", " [defaults] tshark-args") +
                                 notice("-X lua_script", " [fields] tshark-arg") +
                                 notice("-X lua_script1", " [fields] tshark-arg"));
}

}  // namespace
}  // namespace trellisan
