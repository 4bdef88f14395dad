#include "common/file_io.hpp"
#include "common/json_text.hpp"
#include "common/result.hpp"
#include "common/shell_words.hpp"
#include "common/subprocess.hpp"
#include "common/utf8.hpp"

#include <filesystem>
#include <fstream>
#include <thread>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace trellisan;

TEST(ErrorReport, ChainRendering) {
    EXPECT_EQ(Error("plain").report(), "plain");
    Error one = Error("root cause").context("Failed to read FXT file: a.xml");
    EXPECT_EQ(one.report(), "Failed to read FXT file: a.xml\n\nCaused by:\n    root cause");
    Error two = Error("disk full").context("Failed to write x").context("Render failed");
    EXPECT_EQ(two.report(), "Render failed\n\nCaused by:\n    0: Failed to write x\n    1: disk full");
    EXPECT_EQ(two.joined(), "Render failed: Failed to write x: disk full");
    // A multi-line cause keeps its continuation lines under the cause text.
    Error ml = Error("line one\nline two").context("top");
    EXPECT_EQ(ml.report(), "top\n\nCaused by:\n    line one\n    line two");
}

// The console form: names from outside neither steer the terminal nor start a line; a tool's
// own lines keep their line feeds through context; report() and joined() keep the raw bytes.
TEST(ErrorReport, ConsoleReportShowsControlCharacters) {
    const std::string name = "b\x1b]0;PWNED\x07\nFAKE: Done!.pcap";
    const std::string shown = "b\\x1B]0;PWNED\\x07\\nFAKE: Done!.pcap";
    Error two = Error("disk full").context("Failed to write x").context("Render failed");
    EXPECT_EQ(two.console_report(), two.report());  // ordinary text lays out byte for byte alike

    Error named = Error(fmt::format("No such file: {}", name)).context(fmt::format("Failed to read {}", name));
    EXPECT_EQ(named.console_report(),
              fmt::format("Failed to read {}\n\nCaused by:\n    No such file: {}", shown, shown));
    EXPECT_TRUE(named.report().starts_with("Failed to read " + name + "\n"));
    EXPECT_EQ(named.joined(), fmt::format("Failed to read {}: No such file: {}", name, name));

    Error tool = Error::ending_in_lines(fmt::format("tshark on {} failed:", name), "\nfirst\tline\nsecond \x1b[31m")
                     .context("Failed to parse PCAP file");
    EXPECT_EQ(tool.console_report(),
              fmt::format("Failed to parse PCAP file\n\nCaused by:\n    tshark on {} failed:\n    first\tline\n"
                          "    second \\x1B[31m",
                          shown));
    EXPECT_EQ(tool.causes().front(), fmt::format("tshark on {} failed:\nfirst\tline\nsecond \x1b[31m", name));

    Error caused = Error("tshark failed").with_cause("one\ntwo", 0).with_cause("three\nfour");
    EXPECT_EQ(caused.context("top").console_report(),
              "top\n\nCaused by:\n    0: tshark failed\n    1: one\n       two\n    2: three\\nfour");
    EXPECT_EQ(Error::ending_in_lines(name, "\nx").console_message(), shown + "\nx");
}

TEST(ShellWords, SplitRules) {
    struct Case {
        const char* text;
        std::optional<std::vector<std::string>> words;
    };
    const Case cases[] = {
        {"-o kerberos.decrypt:TRUE -o 'a b'", std::vector<std::string>{"-o", "kerberos.decrypt:TRUE", "-o", "a b"}},
        {"\"x\\\"y\\$z\\q\"", std::vector<std::string>{"x\"y$z\\q"}},
        {"a\\ b c\\\nd", std::vector<std::string>{"a b", "cd"}},
        {"a #comment here\nb", std::vector<std::string>{"a", "b"}},
        {"a#b", std::vector<std::string>{"a#b"}},
        {"''", std::vector<std::string>{""}},
        {"   ", std::vector<std::string>{}},
        {"-o 'x", std::nullopt},
        {"\"open", std::nullopt},
        {"trailing\\", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_words::split(c.text), c.words) << c.text;
}

TEST(ShellWords, QuoteRoundTrips) {
    std::vector<std::string> words = {"plain", "", "a b", "it's", "$HOME", "tls.keylog_file:/x y/k.txt"};
    auto joined = shell_words::join(words);
    ASSERT_TRUE(joined);
    EXPECT_EQ(shell_words::split(*joined), words);
    EXPECT_EQ(*shell_words::quote("plain"), "plain");
    EXPECT_FALSE(shell_words::quote(std::string("a\0b", 3)));
}

TEST(Utf8, LossyConversionAndTrim) {
    EXPECT_TRUE(utf8::is_valid("h\xC3\xA9llo"));
    EXPECT_FALSE(utf8::is_valid("\xC3"));
    EXPECT_FALSE(utf8::is_valid("\xED\xA0\x80"));  // surrogate
    EXPECT_EQ(utf8::to_valid("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8::to_valid("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence is one replacement
    EXPECT_EQ(utf8::trim("\xE3\x80\x80 x y \t"), "x y");  // ideographic space is white space
}

TEST(Utf8, VisibleShowsControlCharacters) {
    struct Case {
        std::string text, visible, keeping_lines;
    };
    const Case cases[] = {
        {"a\x1b[31mRED\x07", "a\\x1B[31mRED\\x07", "a\\x1B[31mRED\\x07"},
        {"a\nFAKE", "a\\nFAKE", "a\nFAKE"},
        {"t\tr\r", "t\\tr\\r", "t\tr\\r"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7F", "nul\\x00del\\x7F"},
        {"c1 \xC2\x85 \xC2\x9F", "c1 \\x85 \\x9F", "c1 \\x85 \\x9F"},   // U+0085, U+009F
        {"bad \xFF \xC3", "bad \xEF\xBF\xBD \xEF\xBF\xBD", "bad \xEF\xBF\xBD \xEF\xBF\xBD"},
        // é, no-break space, two emoji and a backslash before an n stay as they are.
        {"caf\xC3\xA9\xC2\xA0\xF0\x9F\x93\xA1\xE2\x9A\xA1\\n", "caf\xC3\xA9\xC2\xA0\xF0\x9F\x93\xA1\xE2\x9A\xA1\\n",
         "caf\xC3\xA9\xC2\xA0\xF0\x9F\x93\xA1\xE2\x9A\xA1\\n"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::visible(c.text), c.visible) << c.text;
        EXPECT_EQ(utf8::visible_keeping_lines(c.text), c.keeping_lines) << c.text;
    }
}

TEST(JsonText, EveryStringParses) {
    std::string nasty = "a\nb\"c\\d\te\x01\xFF";
    auto parsed = nlohmann::json::parse(json_text::quote(nasty));
    EXPECT_EQ(parsed.get<std::string>(), "a\nb\"c\\d\te\x01\xEF\xBF\xBD");
}

class TempDir : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/trellisan-test-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

using FileIo = TempDir;

TEST_F(FileIo, AtomicWriteReplacesAndLeavesNoTemporary) {
    std::string p = dir + "/index.html";
    ASSERT_TRUE(file_io::write_atomic(p, "old").ok());
    ASSERT_TRUE(file_io::write_atomic(p, "new").ok());
    EXPECT_EQ(*file_io::read_file(p), "new");
    EXPECT_FALSE(file_io::write_new(p, "again").ok());
    EXPECT_EQ(*file_io::read_file(p), "new");
    auto listing = run_captured({.argv = {"ls", "-A", dir}});
    EXPECT_EQ(listing->out, "index.html\n");
}

TEST_F(FileIo, FailedWriteNamesFileAndCause) {
    auto r = file_io::write_atomic(dir + "/missing/x.txt", "data");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to write " + dir + "/missing/x.txt");
    ASSERT_EQ(r.error().causes().size(), 1u);
    EXPECT_NE(r.error().causes()[0].find("No such file or directory"), std::string::npos);
}

TEST(Subprocess, ConcurrentPipesDoNotStall) {
    // 1 MiB on stderr before anything on stdout would dead-lock a reader that waits on stdout first.
    auto r = run_captured({.argv = {"sh", "-c", "head -c 1048576 /dev/zero >&2; echo done"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, "done\n");
    EXPECT_EQ(r->err.size(), 1048576u);
    EXPECT_TRUE(r->status.success());
}

TEST(Subprocess, StatusTextsAndEnvironment) {
    // Of the internal variables a child sees only those it is given, never ours.
    ::setenv("TRELLISAN_INTERNAL_FOUND_INPUTS", "0", 1);
    auto r = run_captured({.argv = {"sh", "-c",
                                    "echo $FOO ${TRELLISAN_INTERNAL_FOUND_INPUTS-unset} "
                                    "$TRELLISAN_INTERNAL_HOLD_INPUTS; exit 3"},
                           .env_set = {{"FOO", "bar"}, {"TRELLISAN_INTERNAL_HOLD_INPUTS", "1"}}});
    ::unsetenv("TRELLISAN_INTERNAL_FOUND_INPUTS");
    EXPECT_EQ(r->out, "bar unset 1\n");
    EXPECT_EQ(r->status.to_string(), "exit status: 3");
    auto k = run_captured({.argv = {"sh", "-c", "kill -9 $$"}});
    EXPECT_EQ(k->status.to_string(), "signal: 9 (SIGKILL)");
    auto in = run_captured({.argv = {"cat"}}, std::string(200000, 'x'));
    EXPECT_EQ(in->out.size(), 200000u);
}

TEST(Subprocess, MissingProgramAndShellMetacharacters) {
    auto r = Subprocess::spawn({.argv = {"definitely-not-a-program-xyz"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to start definitely-not-a-program-xyz");
    // Arguments are passed as they are: nothing is interpreted by a shell.
    auto e = run_captured({.argv = {"echo", "$(id)", "a;b"}});
    EXPECT_EQ(e->out, "$(id) a;b\n");
}

TEST_F(FileIo, StartFailuresNameTheCause) {
    std::string plain = dir + "/plain";
    std::ofstream(plain) << "not a program\n";
    const struct {
        SpawnOptions options;
        std::string cause;
    } cases[] = {
        {{.argv = {dir + "/missing"}}, "No such file or directory"},
        {{.argv = {plain}}, "Permission denied"},
        {{.argv = {"true"}, .cwd = dir + "/missing"}, "No such file or directory"},
    };
    for (const auto& c : cases) {
        auto r = Subprocess::spawn(c.options);
        ASSERT_FALSE(r.ok()) << c.options.argv[0];
        EXPECT_EQ(r.error().message(), "Failed to start " + c.options.argv[0]);
        ASSERT_FALSE(r.error().causes().empty());
        EXPECT_NE(r.error().causes().back().find(c.cause), std::string::npos) << r.error().causes().back();
    }
}

// A child told to read "/dev/fd/N" reads the file that was checked and opened, whatever
// the name holds by then; only the descriptors handed on stay open in it.
TEST_F(FileIo, AHandedDescriptorReadsTheFileThatWasOpened) {
    std::string p = dir + "/cap.pcap";
    ASSERT_TRUE(file_io::write_atomic(p, "checked").ok());
    auto held = file_io::open_for_reader(p);
    ASSERT_TRUE(held.ok()) << held.error().message();
    ASSERT_GE(held->get(), 3);
    ASSERT_TRUE(file_io::write_atomic(p, "swapped").ok());
    std::string name = "/dev/fd/" + std::to_string(held->get());
    auto r = run_captured({.argv = {"cat", name}, .pass_descriptors = {held->get()}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, "checked");
    auto without = run_captured({.argv = {"cat", name}});
    ASSERT_TRUE(without.ok());
    EXPECT_FALSE(without->status.success());
    EXPECT_FALSE(Subprocess::spawn({.argv = {"cat"}, .pass_descriptors = {1}}).ok());

    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    auto fifo = file_io::open_for_reader(dir + "/fifo");
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.error().message(), "it is a FIFO, not a regular file");
}

TEST(Subprocess, ChildOfAnEndedThreadRunsOn) {
    // The death signal that ends children with us follows the thread that started them: a
    // child started for a worker thread must not die when that worker ends.
    Result<Subprocess> child = Error("not started");
    std::thread([&] { child = Subprocess::spawn({.argv = {"sleep", "60"}, .in = Stdio::Null}); }).join();
    ASSERT_TRUE(child.ok());
    EXPECT_FALSE(child->try_wait().has_value());
    ::usleep(100000);  // a death signal, had one been sent, has landed by now
    EXPECT_FALSE(child->try_wait().has_value());
}

TEST(Subprocess, DestructorKillsAndReaps) {
    pid_t pid;
    {
        auto p = Subprocess::spawn({.argv = {"sleep", "60"}});
        ASSERT_TRUE(p.ok());
        pid = p->pid();
    }
    EXPECT_NE(::kill(pid, 0), 0);  // gone, not a zombie
}

TEST(Subprocess, ChildrenGetDefaultSigpipeBack) {
    // We ignore SIGPIPE ourselves; a child must not inherit that, or tools writing into a
    // closed pipe would spin on EPIPE instead of ending.
    ignore_sigpipe();
    auto r = run_captured({.argv = {"sh", "-c", "kill -PIPE $$; echo survived"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, "");
    EXPECT_EQ(r->status.signal, SIGPIPE);
}
