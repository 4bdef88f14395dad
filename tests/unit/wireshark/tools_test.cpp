#include "wireshark/tools.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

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
    std::vector<std::string> notices;
    auto env = parse_tshark_env(
        "# comment\n\n  no equals sign\nA=1\r\nA = 2\nTSHARK_ARGS=-2 -R tcp\n"
        "OPT = a={DIR}/{DIR}\nTSHARK_ARGS = -o tls.keylog_file:{DIR}/keys.log\n=empty name\n"
        "LD_PRELOAD=/x.so\nTSHARK_ARGS=-Y 'open\n",
        "/data/caps", "/data/caps/tshark.env", notices);
    EXPECT_EQ(env.args, (Words{"-2", "-R", "tcp", "-o", "tls.keylog_file:/data/caps/keys.log"}));
    EXPECT_EQ(env.env, (Pairs{{"A", "1"}, {"A", "2"}, {"OPT", "a=/data/caps//data/caps"}, {"", "empty name"}}));
    EXPECT_EQ(notices, (Words{
                           "⚠️  Ignoring LD_PRELOAD from /data/caps/tshark.env: loader variables are not passed to tshark",
                           "⚠️  Ignoring tshark-args from /data/caps/tshark.env: unbalanced quotes",
                       }));
}

TEST(WiresharkTools, PreparesInputThroughSymlinkAndPassesEnvToTshark) {
    TempDir dir;
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_directories(dir / "links");
    write_text(dir / "real/c.pcap", "x");
    write_text(dir / "real/tshark.env", "TSHARK_ARGS=-o x:{DIR}\nA=1\nLD_PRELOAD=/x.so\nA=3\n");
    write_text(dir / "links/tshark.env", "B=wrong\n");
    std::filesystem::create_symlink(dir / "real/c.pcap", dir / "links/c.pcap");
    std::string real_dir = std::filesystem::canonical(dir / "real").string();

    ConsoleCapture console;
    auto prepared = prepare_tshark_input(dir / "links/c.pcap", "/t/tshark", {"-n"});
    ASSERT_TRUE(prepared.ok());
    TsharkInput in = std::move(*prepared);
    EXPECT_EQ(in.path, real_dir + "/c.pcap");
    EXPECT_EQ(in.tshark, "/t/tshark");
    EXPECT_EQ(in.args, (Words{"-o", "x:" + real_dir, "-n"}));
    EXPECT_EQ(in.env, (Pairs{{"A", "1"}, {"A", "3"}}));
    (void)load_tshark_env(in.path);  // a second load of the same file stays quiet

    // A stand-in tshark sees the pairs (the later one winning) and no loader variable.
    std::string script = write_script(dir / "env.sh", "echo \"A=$A LD=${LD_PRELOAD:-none}\"\n");
    SpawnOptions o;
    o.argv = {script};
    apply_tshark_env(o, in.env);
    auto run = run_captured(o);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->out, "A=3 LD=none\n");

    std::string env_path = real_dir + "/tshark.env";
    EXPECT_EQ(console.err(), "⚙️ Using tshark.env from " + env_path + "\n⚠️  Ignoring LD_PRELOAD from " + env_path +
                                 ": loader variables are not passed to tshark\n");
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
