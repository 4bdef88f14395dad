// Finding trellisan.toml beside the inputs and above them, reporting unreadable and
// malformed files, the ownership check, path rebasing and the environment readers.

#include "config/config.hpp"
#include "config_test_support.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace trellisan {
namespace {

using test::ScopedCwd;
using test::discover_from;
using test::ScopedEnv;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using V = std::vector<std::string>;


std::optional<std::string> footer_of(const Result<Config>& r) {
    if (!r.ok() || !r->generate) return std::nullopt;
    return r->generate->footer;
}

TEST(ConfigDiscovery, FileAboveTheCapturesIsLoadedAndItsPathsMadeAbsolute) {
    TempDir t, elsewhere;
    std::string p = t.mkdir("p");
    t.mkdir("p/caps");
    // The key files are there: a found file's tshark arguments may only name files that are.
    for (const char* key : {"p/keys.log", "p/k.keytab", "p/k.log"}) t.write(key, "");
    t.write("p/trellisan.toml", R"([defaults]
tshark-arg = ["-o", "tls.keylog_file:keys.log"]
[generate]
input = ["caps/*.pcap", "/abs/x.pcap"]
fxt = "t.fxt.xml"
hosts-file = ""
output = "out"
fonts-dir = "../fonts"
paper-size = "a4"
footer = "page {page}"
session-filter = "late"
[fields]
input = "c.pcap"
output = "f.json"
tshark-arg = ["-o", "kerberos.file:k.keytab", "-o", "kerberos.file:/etc/passwd"]
[protocols]
input = "c.pcap"
output = "p.json"
[endpoints]
output = "e.json"
[analyze]
output = "a.html"
protocols = "sip,rtp"
[init]
sample = "sip-rtp"
footer = "f"
tshark-args = "-o tls.keylog_file:k.log"
[serve]
root = "site"
[clean]
output = "old"
[convert]
input = ["flows/a.ndjson"]
output = "conv"
hosts-file = "hosts.txt"
fonts-dir = "fonts"
footer = "x"
)");
    auto d = discover_from(elsewhere.path(), {p + "/caps/a.pcap"});
    ASSERT_TRUE(d.config.ok()) << d.config.error().report();
    EXPECT_EQ(d.stderr_text, "⚙️ Loaded config from: " + p + "/trellisan.toml\n");
    const Config& c = *d.config;
    EXPECT_THAT(c.defaults->tshark_arg, ElementsAre("-o", "tls.keylog_file:" + p + "/keys.log"));
    EXPECT_THAT(*c.generate->input, ElementsAre(p + "/caps/*.pcap", "/abs/x.pcap"));
    EXPECT_EQ(c.generate->fxt, p + "/t.fxt.xml");
    EXPECT_EQ(c.generate->hosts_file, p + "/");
    EXPECT_EQ(c.generate->output, p + "/out");
    EXPECT_EQ(c.generate->fonts_dir, p + "/../fonts");
    EXPECT_EQ(c.generate->paper_size, "a4");
    EXPECT_EQ(c.generate->footer, "page {page}");
    EXPECT_EQ(c.generate->session_filter, "late");
    EXPECT_EQ(c.fields->input, p + "/c.pcap");
    EXPECT_EQ(c.fields->output, p + "/f.json");
    EXPECT_THAT(c.fields->tshark_arg,
                ElementsAre("-o", "kerberos.file:" + p + "/k.keytab", "-o", "kerberos.file:/etc/passwd"));
    EXPECT_EQ(c.protocols->input, p + "/c.pcap");
    EXPECT_EQ(c.protocols->output, p + "/p.json");
    EXPECT_EQ(c.endpoints->output, p + "/e.json");
    EXPECT_EQ(c.analyze->output, p + "/a.html");
    EXPECT_EQ(c.analyze->protocols, "sip,rtp");
    EXPECT_EQ(c.init->sample, "sip-rtp");
    EXPECT_EQ(c.init->footer, "f");
    EXPECT_EQ(c.init->tshark_args, "-o tls.keylog_file:" + p + "/k.log");
    EXPECT_EQ(c.serve->root, p + "/site");
    EXPECT_EQ(c.clean->output, p + "/old");
    EXPECT_THAT(*c.convert->input, ElementsAre(p + "/flows/a.ndjson"));
    EXPECT_EQ(c.convert->output, p + "/conv");
    EXPECT_EQ(c.convert->hosts_file, p + "/hosts.txt");
    EXPECT_EQ(c.convert->fonts_dir, p + "/fonts");
    EXPECT_EQ(c.convert->footer, "x");

    // `clean` without an output of its own falls back to generate's, already absolute.
    Config only_generate;
    only_generate.generate = c.generate;
    EXPECT_EQ(merge_clean_config({}, only_generate)->output, p + "/out");
    EXPECT_EQ(merge_clean_config({}, c)->output, p + "/old");
}

TEST(ConfigDiscovery, FirstInputWhoseWalkFindsAFileWins) {
    TempDir t, elsewhere;
    t.mkdir("none");
    t.write("p/trellisan.toml", "[generate]\nfooter = \"p\"\n");
    t.write("p/q/trellisan.toml", "[generate]\nfooter = \"q\"\n");

    // The first input's walk reaches p; q's nearer file for the second input is unused.
    EXPECT_EQ(footer_of(discover_from(elsewhere.path(), {t / "p/a.pcap", t / "p/q/b.pcap"}).config), "p");
    // The first input's walk finds nothing: the second's file is used.
    EXPECT_EQ(footer_of(discover_from(elsewhere.path(), {t / "none/a.pcap", t / "p/q/b.pcap"}).config), "q");
    // A directory input is its own start; an empty input is skipped.
    EXPECT_EQ(footer_of(discover_from(elsewhere.path(), {"", t / "p/q"}).config), "q");
}

TEST(ConfigDiscovery, WorkingDirectoryIsSearchedLast) {
    TempDir t, empty;
    t.write("trellisan.toml", "[generate]\nfooter = \"cwd\"\noutput = \"out\"\n");

    auto none = discover_from(empty.path(), {});
    ASSERT_TRUE(none.config.ok());
    EXPECT_FALSE(none.config->generate);
    EXPECT_EQ(none.stderr_text, "");

    EXPECT_EQ(footer_of(discover_from(t.path(), {empty / "x.pcap"}).config), "cwd");
    EXPECT_EQ(footer_of(discover_from(t.path(), {"*.pcap"}).config), "cwd");

    // A relative start that does not exist walks up to the bare name in the working
    // directory; the base is then empty and relative paths stay relative.
    auto rel = discover_from(t.path(), {"missing/sub/*.pcap"});
    ASSERT_TRUE(rel.config.ok());
    EXPECT_EQ(rel.config->generate->output, "out");
    EXPECT_EQ(rel.stderr_text, "⚙️ Loaded config from: trellisan.toml\n");
}

TEST(ConfigDiscovery, UnreadableAndMalformedFilesFailTheCommand) {
    TempDir t, elsewhere;
    t.write("trellisan.toml", "[generate]\nfooter = \"outer\"\n");

    // A directory of that name stops the search: no fall-through to the outer file.
    t.mkdir("dir/trellisan.toml");
    auto d = discover_from(elsewhere.path(), {t / "dir/a.pcap"});
    ASSERT_FALSE(d.config.ok());
    EXPECT_EQ(d.config.error().message(), "Failed to read config file " + t / "dir/trellisan.toml");
    EXPECT_THAT(d.config.error().causes(), ElementsAre(HasSubstr("Is a directory")));

    t.write("bytes/trellisan.toml", "footer = \"\xff\"\n");
    d = discover_from(elsewhere.path(), {t / "bytes/a.pcap"});
    ASSERT_FALSE(d.config.ok());
    EXPECT_EQ(d.config.error().message(), "Failed to read config file " + t / "bytes/trellisan.toml");

    t.write("syntax/trellisan.toml", "[generate]\noutput = \"out\n");
    d = discover_from(elsewhere.path(), {t / "syntax/a.pcap"});
    ASSERT_FALSE(d.config.ok());
    EXPECT_EQ(d.config.error().message(), "Failed to parse config file " + t / "syntax/trellisan.toml");
    EXPECT_THAT(d.config.error().causes(), ElementsAre(HasSubstr("at line 2")));
    EXPECT_EQ(d.stderr_text, "");

    t.write("type/trellisan.toml", "[serve]\n\nport = \"80\"\n");
    d = discover_from(elsewhere.path(), {t / "type/a.pcap"});
    ASSERT_FALSE(d.config.ok());
    EXPECT_EQ(d.config.error().report(), "Failed to parse config file " + t / "type/trellisan.toml" +
                                             "\n\nCaused by:\n    invalid type: string \"80\", expected u16 at "
                                             "line 3, column 8");
}

// `fxt` as a list names templates rendered in turn; each is made absolute like a single one,
// and an empty list is refused.
TEST(ConfigDiscovery, TemplateList) {
    TempDir t, elsewhere;
    const std::string b = t / "b/b.fxt.xml";
    t.write("p/a.fxt.xml", "<FXT/>\n");
    t.write("b/b.fxt.xml", "<FXT/>\n");
    t.write("p/trellisan.toml", "[generate]\nfxt = [\"a.fxt.xml\", \"" + b + "\"]\n");
    auto d = discover_from(elsewhere.path(), {t / "p/c.pcap"});
    ASSERT_TRUE(d.config.ok()) << d.config.error().report();
    EXPECT_FALSE(d.config->generate->fxt);
    EXPECT_THAT(*d.config->generate->fxt_views, ElementsAre(t / "p/a.fxt.xml", b));
    auto merged_views = merge_generate_config(GenerateArgs{}, *d.config);
    ASSERT_TRUE(merged_views.ok()) << merged_views.error().report();
    GenerateArgs merged = *merged_views;
    EXPECT_THAT(merged.fxt_views, ElementsAre(t / "p/a.fxt.xml", b));
    GenerateArgs given;
    given.fxt = "mine.fxt.xml";
    merged = *merge_generate_config(std::move(given), *d.config);
    EXPECT_EQ(merged.fxt, "mine.fxt.xml");
    EXPECT_TRUE(merged.fxt_views.empty());

    t.write("e/trellisan.toml", "[generate]\nfxt = []\n");
    d = discover_from(elsewhere.path(), {t / "e/c.pcap"});
    ASSERT_FALSE(d.config.ok());
    EXPECT_THAT(d.config.error().report(), HasSubstr("invalid length 0, expected at least one FXT template at line 2"));
}

// Each template of the list is a pass over the captures: at most 16, and none twice once
// the names are made absolute and normal.
TEST(ConfigDiscovery, TemplateListBounds) {
    TempDir t, elsewhere;
    auto list_of = [](size_t n) {
        std::string list;
        for (size_t i = 0; i < n; ++i) list += fmt::format("{}\"t{}.fxt.xml\"", i ? ", " : "", i);
        return list;
    };
    const std::string file = t / "p/trellisan.toml";
    const std::string base = t / "p";
    const std::pair<std::string, std::string> cases[] = {
        {list_of(16), ""},
        {list_of(17), "[generate] fxt lists 17 templates; at most 16 are taken"},
        // The error names the entries as written.
        {"\"a.fxt.xml\", \"b.fxt.xml\", \"a.fxt.xml\"", "[generate] fxt names a.fxt.xml more than once"},
        {"\"a.fxt.xml\", \"b.fxt.xml\", \"sub/../a.fxt.xml\"",
         "[generate] fxt names one template twice: a.fxt.xml and sub/../a.fxt.xml"},
        {"\"./a.fxt.xml\", \"" + base + "/a.fxt.xml\"",
         "[generate] fxt names one template twice: ./a.fxt.xml and " + base + "/a.fxt.xml"},
        // A link names the template it leads to.
        {"\"e.fxt.xml\", \"l.fxt.xml\"", "[generate] fxt names one template twice: e.fxt.xml and l.fxt.xml"},
        {"\"e.fxt.xml\", \"f.fxt.xml\"", ""},
    };
    t.write("p/e.fxt.xml", "<FXT/>\n");
    t.write("p/f.fxt.xml", "<FXT/>\n");
    std::filesystem::create_symlink("e.fxt.xml", base + "/l.fxt.xml");
    for (const auto& [list, fault] : cases) {
        t.write("p/trellisan.toml", "[generate]\nfxt = [" + list + "]\n");
        auto d = discover_from(elsewhere.path(), {t / "p/c.pcap"});
        if (fault.empty()) {
            EXPECT_TRUE(d.config.ok()) << list;
            continue;
        }
        ASSERT_FALSE(d.config.ok()) << list;
        EXPECT_EQ(d.config.error().message(), "Failed to parse config file " + base + "/trellisan.toml");
        EXPECT_THAT(d.config.error().causes(), ElementsAre(fault));
        EXPECT_EQ(d.stderr_text, "") << "nothing is loaded";
    }
}

TEST(ConfigDiscovery, FileOwnedByAnotherUserIsSkipped) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    TempDir t, elsewhere;
    t.write("trellisan.toml", "[generate]\nfooter = \"mine\"\n");
    std::string foreign = t.write("shared/trellisan.toml", "[defaults]\ntshark-args = \"-X lua_script:evil.lua\"\n");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);

    // Two inputs in one folder: the folder is walked once, so one warning.
    auto d = discover_from(elsewhere.path(), {t / "shared/a.pcap", t / "shared/b.pcap"});
    ASSERT_TRUE(d.config.ok());
    EXPECT_FALSE(d.config->defaults);
    EXPECT_EQ(footer_of(d.config), "mine");
    EXPECT_EQ(d.stderr_text, "⚠️  Ignoring " + foreign + ": owned by another user\n" +
                                 "⚙️ Loaded config from: " + t / "trellisan.toml" + "\n");

    // Root's own files load.
    ASSERT_EQ(::chown(foreign.c_str(), 0, 0), 0);
    EXPECT_TRUE(discover_from(elsewhere.path(), {t / "shared/a.pcap"}).config->defaults);
}

TEST(ConfigRebase, PathValues) {
    EXPECT_EQ(rebase_config_path("out", "/p"), "/p/out");
    EXPECT_EQ(rebase_config_path("out", "/"), "/out");
    EXPECT_EQ(rebase_config_path("/abs/out", "/p"), "/abs/out");
    EXPECT_EQ(rebase_config_path("", "/p"), "/p/");
    EXPECT_EQ(rebase_config_path("a\\b", "/p"), "/p/a\\b");
    EXPECT_EQ(rebase_config_path("out", ""), "out");
    EXPECT_EQ(rebase_config_path("\xff.pcap", "/p"), "/p/\xEF\xBF\xBD.pcap");
}

TEST(ConfigRebase, DecryptionFileArguments) {
    const std::pair<std::string, std::string> cases[] = {
        {"tls.keylog_file:keys.log", "tls.keylog_file:/p/keys.log"},
        {"kerberos.file:sub\\k.keytab", "kerberos.file:/p/sub/k.keytab"},
        {"kerberos.file:/etc/k.keytab", "kerberos.file:/etc/k.keytab"},
        {"kerberos.file:", "kerberos.file:"},  // names nothing
        // A keytab's type stays in front of its file.
        {"kerberos.file:FILE:k.keytab", "kerberos.file:FILE:/p/k.keytab"},
        {"kerberos.file:WRFILE:/k.keytab", "kerberos.file:WRFILE:/k.keytab"},
        {"tls.keylog_file:FILE:k", "tls.keylog_file:/p/FILE:k"},
        {"-otls.keylog_file:keys.log", "-otls.keylog_file:keys.log"},  // joined to its option: not a preference word
        {"ssh.keylog_file:k.log", "ssh.keylog_file:/p/k.log"},
        {"uat:rsa_keys:\"key.pem\",\"\"", "uat:rsa_keys:\"/p/key.pem\",\"\""},
        {"tcp.desegment_tcp_streams:k.log", "tcp.desegment_tcp_streams:k.log"},  // names no file
        {"-o", "-o"},
        {"", ""},
        {"uat:protobuf_search_paths:\"protos\",\"TRUE\"", "uat:protobuf_search_paths:\"/p/protos\",\"TRUE\""},
        // Written on another system: the backslash separates folders.
        {"uat:protobuf_search_paths:\"protos\\inner\",\"FALSE\"",
         "uat:protobuf_search_paths:\"/p/protos/inner\",\"FALSE\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(rebase_tshark_arg(in, "/p"), out) << in;
}

TEST(ConfigRebase, ArgumentTexts) {
    auto rebased = [](std::optional<std::string> text) {
        rebase_tshark_args_text(text, "/p");
        return text;
    };
    EXPECT_EQ(rebased(std::nullopt), std::nullopt);
    // Without a decryption file the text is untouched, odd spacing and quotes included.
    EXPECT_EQ(rebased("-n   -Y 'sip"), "-n   -Y 'sip");
    // Split, rebased and quoted again: the display filter stays one word.
    EXPECT_EQ(rebased("-o tls.keylog_file:keys.log -Y 'sip, rtp'"), "-o tls.keylog_file:/p/keys.log -Y 'sip, rtp'");
    EXPECT_EQ(rebased("-o \"kerberos.file:my keys.keytab\""), "-o 'kerberos.file:/p/my keys.keytab'");
    // Every option that names a file, in the form tshark reads it.
    EXPECT_EQ(rebased("-nH hosts.txt  -Y 'sip'"), "-nH /p/hosts.txt -Y sip");
    // Unbalanced quotes: left as written for the merge to report and drop.
    EXPECT_EQ(rebased("-o tls.keylog_file:k.log -Y 'sip"), "-o tls.keylog_file:k.log -Y 'sip");
}

TEST(ConfigEnvironment, MaxAxisCap) {
    const std::pair<const char*, uint64_t> cases[] = {
        {nullptr, 64}, {"12", 12}, {"+12", 12}, {"0", 64}, {"-3", 64}, {" 12", 64}, {"1e3", 64}, {"", 64},
        {"+", 64}, {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 64},
    };
    for (const auto& [value, cap] : cases) {
        ScopedEnv env("TRELLISAN_MAX_AXIS", value);
        EXPECT_EQ(max_axis_cap(), cap) << (value ? value : "(unset)");
    }
}

TEST(ConfigEnvironment, UserConfigDir) {
    {
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(user_config_dir(), "/home/u/.config/trellisan");
    }
    {
        ScopedEnv home("HOME", "");
        EXPECT_EQ(user_config_dir(), ".config/trellisan");
    }
    {
        ScopedEnv home("HOME", "/home/\xff");
        EXPECT_EQ(user_config_dir(), std::nullopt);
    }
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(user_config_dir(), std::nullopt);
}

}  // namespace
}  // namespace trellisan
