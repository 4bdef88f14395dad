#include "wireshark/tools.hpp"
#include "wireshark/tool_words.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace trellisan;
using namespace trellisan::testing_support;

namespace {
using Env = std::optional<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Words = std::vector<std::string>;
}  // namespace

TEST(WiresharkTools, LocatesTheToolsBesideTshark) {
    struct Case { Env tshark, capinfos, mergecap; std::string want_tshark, want_capinfos, want_mergecap; };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "tshark", "capinfos", "mergecap"},
        // An empty tshark path is used as it is (and fails to start) but not looked beside.
        {"", std::nullopt, std::nullopt, "", "capinfos", "mergecap"},
        {"/usr/local/bin/wireshark-tshark", std::nullopt, std::nullopt, "/usr/local/bin/wireshark-tshark", "capinfos", "mergecap"},
        {"/x/tshark", "", std::nullopt, "/x/tshark", "/x/capinfos", "/x/mergecap"},
        {"/opt/ws/TShark.exe", std::nullopt, "/m/mc", "/opt/ws/TShark.exe", "/opt/ws/capinfos.exe", "/m/mc"},
        {"tshark", std::nullopt, std::nullopt, "tshark", "capinfos", "mergecap"},
        // A name ending in a dot has an empty extension, which is kept.
        {"/x/tshark.", std::nullopt, std::nullopt, "/x/tshark.", "/x/capinfos.", "/x/mergecap."},
    };
    for (const auto& c : cases) {
        ScopedEnv t("TRELLISAN_TSHARK_PATH", c.tshark), ci("TRELLISAN_CAPINFOS_PATH", c.capinfos),
            mc("TRELLISAN_MERGECAP_PATH", c.mergecap);
        EXPECT_EQ(tshark_program(), c.want_tshark);
        EXPECT_EQ(locate_capinfos(), c.want_capinfos) << c.want_tshark;
        EXPECT_EQ(locate_mergecap(), c.want_mergecap) << c.want_tshark;
    }
}

TEST(WiresharkTools, BuildsTsharkArgs) {
    EXPECT_EQ(build_tshark_args("-o 'a b' -Y 'x y'", {"-d", "udp.port==1,sip"}),
              (Words{"-o", "a b", "-Y", "x y", "-d", "udp.port==1,sip"}));
    EXPECT_EQ(build_tshark_args(std::nullopt, {" spaced ", ""}), (Words{" spaced ", ""}));

    ConsoleCapture console;
    EXPECT_EQ(build_tshark_args("-o 'tls.keylog_file:secret", {"-n"}), Words{"-n"});
    // The warning names the option, never the text (it may hold secrets).
    EXPECT_EQ(console.err(), "⚠️  Ignoring tshark-args from --tshark-args: unbalanced quotes\n");
}

TEST(WiresharkTools, ParsesTsharkEnv) {
    TempDir dir;
    write_text(dir / "keys.log", "CLIENT_RANDOM 00 00\n");
    const std::string d = std::filesystem::canonical(dir.path()).string();
    std::vector<std::string> notices;
    auto env = parse_tshark_env(
        "# comment\n\n  no equals sign\nLC_ALL=C\r\nLC_ALL = C.UTF-8\nTSHARK_ARGS=-2 -o\n"
        "TZ = :Europe/Paris\nTSHARK_ARGS = tls.keylog_file:{DIR}/keys.log\n",
        d, d + "/tshark.env", notices);
    // The lines' words are read as one list: the second line's word is the first's value.
    EXPECT_EQ(env.args, (Words{"-2", "-o", "tls.keylog_file:" + d + "/keys.log"}));
    EXPECT_EQ(env.env, (Pairs{{"LC_ALL", "C"}, {"LC_ALL", "C.UTF-8"}, {"TZ", ":Europe/Paris"}}));
    EXPECT_TRUE(notices.empty());

    // The folder goes into each word after the split: blanks and quotes in its name stay in
    // the word.
    const std::string odd = d + "/it's a \"dir\"";
    std::filesystem::create_directories(odd);
    write_text(odd + "/keys.log", "");
    env = parse_tshark_env("TSHARK_ARGS=-o tls.keylog_file:{DIR}/keys.log\n", odd, odd + "/tshark.env", notices);
    EXPECT_EQ(env.args, (Words{"-o", "tls.keylog_file:" + odd + "/keys.log"}));
    EXPECT_TRUE(notices.empty());

    // One item it does not take leaves the whole file out, each item named once.
    const std::string tail = "; nothing of /c/tshark.env is passed to tshark (";
    for (const auto& [text, wanted] : std::vector<std::pair<std::string, Words>>{
             {"LC_ALL=C\nLD_PRELOAD=/x.so\nTSHARK_ARGS=-n\n",
              {"⚠️  Ignoring LD_PRELOAD from /c/tshark.env: loader variables are not passed to tshark" + tail +
               "set it in your own environment to use it)"}},
             {"TSHARK_ARGS=-Y 'open\nTSHARK_ARGS=-n\n",
              {"⚠️  Ignoring tshark-args from /c/tshark.env: unbalanced quotes" + tail +
               "give it with --tshark-args on the command line to use it)"}},
             {"TSHARK_ARGS=-n -C\nTSHARK_ARGS=../x -w v -w v\nA=1\n",
              {"⚠️  Ignoring -C from /c/tshark.env: it reads tshark's configuration from another profile" + tail +
                   "give it with --tshark-arg on the command line to use it)",
               "⚠️  Ignoring -w from /c/tshark.env: it writes files" + tail +
                   "give it with --tshark-arg on the command line to use it)",
               "⚠️  Ignoring A from /c/tshark.env: only locale and time-zone variables are taken from files beside "
               "captures" + tail + "set it in your own environment to use it)"}},
             // tshark would see only the text before a NUL byte.
             {std::string("TSHARK_ARGS=-n\nTSHARK_ARGS=-r ..\0/x\nTZ=UTC\0/x\n", 46),
              {"⚠️  Ignoring TSHARK_ARGS from /c/tshark.env: it holds a NUL byte, which no file name or argument can "
               "hold" + tail + "write it without that byte to use it)",
               "⚠️  Ignoring TZ from /c/tshark.env: it holds a NUL byte, which no file name or argument can hold" +
                   tail + "write it without that byte to use it)"}},
         }) {
        notices.clear();
        auto refused = parse_tshark_env(text, "/c", "/c/tshark.env", notices);
        EXPECT_TRUE(refused.args.empty() && refused.env.empty()) << text;
        EXPECT_EQ(notices, wanted) << text;
    }
}

// Relative names that words give tshark to open are taken within the folder of the file
// that holds the words, found where tshark reads a name and nowhere else.
TEST(WiresharkTools, RebasesTheNamesWordsGiveTshark) {
    const std::vector<std::pair<Words, Words>> cases{
        {{"-H", "hosts.txt"}, {"-H", "/p/hosts.txt"}},
        {{"-Hhosts.txt", "-nK", "plain.keytab"}, {"-H/p/hosts.txt", "-nK", "/p/plain.keytab"}},
        // A keytab's type stays in front; a type that is no file names nothing here.
        {{"-K", "FILE:k.keytab", "-o", "kerberos.file:WRFILE:k.keytab"},
         {"-K", "FILE:/p/k.keytab", "-o", "kerberos.file:WRFILE:/p/k.keytab"}},
        {{"-K", "MEMORY:k"}, {"-K", "MEMORY:k"}},
        {{"-o", "ssh.keylog_file:k.log", "-omate.config:m.cfg", "-o", "etch.file:ef"},
         {"-o", "ssh.keylog_file:/p/k.log", "-omate.config:/p/m.cfg", "-o", "etch.file:/p/ef"}},
        // Every file field of each row of a table, by either name of the table.
        {{"-o", "uat:rsa_keys:\"a.pem\",\"pw\"\n \"/abs/b.pem\" , \"c.pem\"\n\"c.pem\",\"\""},
         {"-o", "uat:rsa_keys:\"/p/a.pem\",\"pw\"\n \"/abs/b.pem\" , \"c.pem\"\n\"/p/c.pem\",\"\""}},
        {{"-o", "uat:RSA Private Keys:6b2e70656d,\"\""}, {"-o", "uat:RSA Private Keys:\"/p/k.pem\",\"\""}},
        {{"-o", "uat:ssl_keys:\"127.0.0.1\",\"443\",\"http\",\"k.pem\",\"\""},
         {"-o", "uat:ssl_keys:\"127.0.0.1\",\"443\",\"http\",\"/p/k.pem\",\"\""}},
        // The fourth field of each entry of a key list.
        {{"-o", "tls.keys_list:127.0.0.1,443,http,k.pem;10.0.0.1,443,http,/abs.pem,pw;x,y"},
         {"-o", "tls.keys_list:127.0.0.1,443,http,/p/k.pem;10.0.0.1,443,http,/abs.pem,pw;x,y"}},
        // Absolute names, names nothing opens and words that are another option's value stay.
        {{"-o", "tls.keylog_file:/abs/k.log", "-o", "tcp.desegment_tcp_streams:x", "-Y", "-H x", "-d",
          "tcp.port==1,http"},
         {"-o", "tls.keylog_file:/abs/k.log", "-o", "tcp.desegment_tcp_streams:x", "-Y", "-H x", "-d",
          "tcp.port==1,http"}},
        // Log options are taken out before the rest is read, as tshark does.
        {{"--log-level", "debug", "-H", "h"}, {"--log-level", "debug", "-H", "/p/h"}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(rebase_tshark_words(in, "/p"), out) << in.back();
    // A folder whose name the table reader would read as more than text is escaped there.
    EXPECT_EQ(rebase_tshark_words({"-o", "uat:rsa_keys:\"k.pem\",\"\"", "-H", "h"}, "/it's \"q\\"),
              (Words{"-o", "uat:rsa_keys:\"/it's \\x22q\\x5c/k.pem\",\"\"", "-H", "/it's \"q\\/h"}));
    // Without a folder everything stays as written.
    EXPECT_EQ(rebase_tshark_words({"-H", "h"}, ""), (Words{"-H", "h"}));

    // A tshark.env's words are taken within its own folder.
    std::vector<std::string> notices;
    TempDir dir;
    write_text(dir / "hosts", "192.0.2.1 alpha\n");
    const std::string d = std::filesystem::canonical(dir.path()).string();
    auto env = parse_tshark_env("TSHARK_ARGS=-H hosts\n", d, d + "/tshark.env", notices);
    EXPECT_EQ(env.args, (Words{"-H", d + "/hosts"}));
    EXPECT_TRUE(notices.empty());
}

TEST(WiresharkTools, PreparesInputThroughSymlinkAndPassesEnvToTshark) {
    TempDir dir;
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_directories(dir / "links");
    write_text(dir / "real/c.pcap", "x");
    write_text(dir / "real/keys.log", "");
    write_text(dir / "real/tshark.env", "TSHARK_ARGS=-o tls.keylog_file:{DIR}/keys.log\nLANG=C\nLANG=C.UTF-8\n");
    write_text(dir / "links/tshark.env", "LANG=wrong\n");
    std::filesystem::create_symlink(dir / "real/c.pcap", dir / "links/c.pcap");
    std::string real_dir = std::filesystem::canonical(dir / "real").string();

    ConsoleCapture console;
    auto prepared = prepare_tshark_input(dir / "links/c.pcap", "/t/tshark", {"-n"});
    ASSERT_TRUE(prepared.ok());
    TsharkInput in = std::move(*prepared);
    EXPECT_EQ(in.path, real_dir + "/c.pcap");
    EXPECT_EQ(in.tshark, "/t/tshark");
    EXPECT_EQ(in.args, (Words{"-o", "tls.keylog_file:" + real_dir + "/keys.log", "-n"}));
    EXPECT_EQ(in.env, (Pairs{{"LANG", "C"}, {"LANG", "C.UTF-8"}}));
    (void)load_tshark_env(in.path);  // a second load of the same file stays quiet

    // A stand-in tshark sees the pairs, the later one winning.
    std::string script = write_script(dir / "env.sh", "echo \"LANG=$LANG\"\n");
    SpawnOptions o;
    o.argv = {script};
    apply_tshark_env(o, in.env);
    auto run = run_captured(o);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->out, "LANG=C.UTF-8\n");

    std::string env_path = real_dir + "/tshark.env";
    EXPECT_EQ(console.err(), "⚙️ Using tshark.env from " + env_path + "\n");
}

TEST(WiresharkTools, MissingOrBinaryTsharkEnvIsEmpty) {
    TempDir dir;
    write_text(dir / "c.pcap", "x");
    auto none = *load_tshark_env(dir / "c.pcap");
    EXPECT_TRUE(none.args.empty() && none.env.empty());
    write_text(dir / "tshark.env", "A=\xff\n");
    auto binary = *load_tshark_env(dir / "c.pcap");
    EXPECT_TRUE(binary.args.empty() && binary.env.empty());
    EXPECT_TRUE(load_tshark_env("/")->env.empty());
}

TEST(WiresharkTools, StderrDrainCollectsLines) {
    TempDir dir;
    struct Case { std::string body; std::string want; };
    const Case cases[] = {
        {"printf 'a\\r\\nb' >&2\n", "a\nb\n"},
        // Only a CR before a LF is part of the line ending.
        {"printf 'a\\rb\\nc\\r' >&2\n", "a\rb\nc\r\n"},
        {"true\n", ""},
        // Collection stops at a line that is not UTF-8, but the pipe is still emptied:
        // the child writes 1 MiB after it and must not block.
        {"printf 'ok\\n\\377bad\\nlater\\n' >&2; head -c 1048576 /dev/zero >&2; echo done\n", "ok\n"},
    };
    for (const auto& c : cases) {
        SpawnOptions o;
        o.argv = {write_script(dir / "drain.sh", c.body)};
        o.out = Stdio::Pipe;
        o.err = Stdio::Pipe;
        auto child = Subprocess::spawn(o);
        ASSERT_TRUE(child.ok());
        auto drain = spawn_stderr_drain_thread(*child);
        ASSERT_TRUE(drain.ok());
        FdDrain out(child->take_stdout_fd());
        EXPECT_TRUE(child->wait().ok());
        EXPECT_EQ(drain->join(), c.want) << c.body;
        out.join();
    }
}

TEST(WiresharkTools, StderrDrainNeedsAPipe) {
    SpawnOptions o;
    o.argv = {"true"};
    auto child = Subprocess::spawn(o);
    ASSERT_TRUE(child.ok());
    auto drain = spawn_stderr_drain_thread(*child);
    ASSERT_FALSE(drain.ok());
    EXPECT_EQ(drain.error().message(), "Failed to capture child stderr");
    EXPECT_EQ(capinfos_spawn_error("No such file or directory (os error 2)").message(),
              "failed to spawn capinfos: No such file or directory (os error 2)");
}

TEST(WiresharkTools, DescriptorMentionsGiveWayToTheCaptureName) {
    struct Case { std::string text; std::string want; };
    const Case cases[] = {
        {R"(tshark: The file "/dev/fd/3" isn't a capture)", R"(tshark: The file "/w/a.pcap" isn't a capture)"},
        {"/dev/fd/31 /dev/fd/3 /dev/fd/3", "/dev/fd/31 /w/a.pcap /w/a.pcap"},
        {"/dev/fd/4", "/dev/fd/4"},
    };
    for (const auto& c : cases) EXPECT_EQ(name_descriptor(c.text, 3, "/w/a.pcap"), c.want) << c.text;
}

// A held capture reaches a tool as the descriptor that was judged, whatever its name comes to
// name meanwhile (here a FIFO, which a read by name would wait on for ever); the tool's words
// about it name the path; other threads, and runs after the hold ends, read by name.
TEST(WiresharkTools, AHeldCaptureIsReadThroughTheJudgedDescriptorUntilLetGo) {
    TempDir dir;
    const std::string cap = dir / "a.pcap";
    write_text(cap, "judged\n");
    const std::string tool = write_script(dir / "tool.sh", "f=${1#-r}; cat \"$f\"; echo \"read $f\" >&2\n");
    Words words;
    {
        HeldCaptures held;
        ASSERT_TRUE(held.hold(cap).ok());
        append_capture(words, cap);
        int fd = held_capture_descriptor(cap);
        ASSERT_GE(fd, 3);
        EXPECT_EQ(words, Words{"-r" + descriptor_path(fd)});
        int elsewhere = 0;
        std::thread([&] { elsewhere = held_capture_descriptor(cap); }).join();
        EXPECT_EQ(elsewhere, -1);

        ASSERT_EQ(::unlink(cap.c_str()), 0);
        ASSERT_EQ(::mkfifo(cap.c_str(), 0600), 0);
        auto run = run_captured({.argv = {tool, words[0]}});
        ASSERT_TRUE(run.ok());
        EXPECT_EQ(run->out, "judged\n");
        EXPECT_EQ(run->err, "read " + cap + "\n");
        EXPECT_EQ(held.hold(cap).error().message(), "it is a FIFO, not a regular file");
    }
    words.clear();
    append_capture(words, cap);
    EXPECT_EQ(words, Words{"-r" + cap});
}
