// Finding, listing and stopping this user's servers through the binary: the auto-started
// server of `generate --serve`, hand-started servers in the registry, stale and foreign
// records, all under a private TMPDIR and namespace.
#include "e2e_support.hpp"
#include "serve_support.hpp"
#include "../unit/serve/stand_in.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using trellisan::serve::testing_support::StandIn;

// The fixture paths are fixed at compile time from TRELLISAN_SOURCE_DIR, so every test reads the
// source tree's SIP capture and explore template wherever the test binary runs.
const std::string kFixtures = TRELLISAN_SOURCE_DIR "/tests/fixtures";
const std::string kCapture = kFixtures + "/captures/sip_call_udp.pcap";
const std::string kExplore = kFixtures + "/pipeline/sip_explore.fxt.xml";

// Reads the whole file as bytes; a path that cannot be opened yields an empty string, so a missing
// record makes the equality checks below fail with a visible diff.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The command's own lines, without the start-up banner before them.
std::string lines(const std::string& out) {
    // Without the multiline flag, ^ anchors only at the very start of the output, and
    // format_first_only removes at most one match. The banner is therefore stripped only when it
    // opens the text, and output that has no banner is returned unchanged.
    static const std::regex banner("^\n💼 [^\n]*\n\n");
    return std::regex_replace(out, banner, "", std::regex_constants::format_first_only);
}

class ServeRegistry : public e2e::QuietScratch {
protected:
    // W is the canonical form of the scratch folder, so that paths the binary prints match the
    // expected strings even when the scratch path runs through a link. TMPDIR and the namespace
    // "t" decide where the binary keeps its records, and the three paths built below are the ones
    // the assertions read.
    void SetUp() override {
        QuietScratch::SetUp();
        W = fs::canonical(dir).string();
        fs::create_directories(W + "/t");
        env.emplace_back("TMPDIR", W + "/t");
        env.emplace_back("TRELLISAN_SERVE_NAMESPACE", "t");
        // With this variable set, the binary writes a "[qz:no-browser] would open" line to stderr
        // instead of opening a page; AutoStartedAndHandStartedServers checks for that line.
        env.emplace_back("TRELLISAN_INTERNAL_NO_BROWSER", "1");
        // For example, with W=/s and euid 1000 this gives /s/t/trellisan-1000, the PID file
        // /s/t/trellisan-1000/trellisan-mcp-serve-t.pid and the registry folder
        // /s/t/trellisan-1000/trellisan-serve-t.d.
        priv = fmt::format("{}/t/trellisan-{}", W, ::geteuid());
        pid_file = priv + "/trellisan-mcp-serve-t.pid";
        registry = priv + "/trellisan-serve-t.d";
    }
    void TearDown() override {
        // No server of a test may outlive it.
        run({"serve", "stop", "--all"});
        // This runs after the stop, so the servers are gone before the base class's teardown.
        QuietScratch::TearDown();
    }
    // --serve makes generate start a server for the output, or reuse the one that is already
    // running.
    e2e::Outcome generate_served() {
        return run({"generate", "-i", kCapture, "-f", kExplore, "-o", W + "/out", "--serve"});
    }
    // The port of the "Serving at" line, or 0.
    static int served_port(const std::string& out) {
        std::smatch m;
        static const std::regex line("\n🌐 Serving at: http://127\\.0\\.0\\.1:(\\d+)/\n");
        return std::regex_search(out, m, line) ? std::stoi(m[1]) : 0;
    }
    // W is the canonical scratch root; priv, pid_file and registry are the record paths derived
    // from it in SetUp.
    std::string W, priv, pid_file, registry;
};

// With nothing started, every command reports the empty state and exits 0.
TEST_F(ServeRegistry, NothingRunning) {
    auto list = run({"serve", "list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(lines(list.out), "🌐 Trellisan serves currently running:\n   (none)\n");

    auto stop = run({"serve", "stop"});
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(lines(stop.out), fmt::format("🛑 Stopping any auto-spawned trellisan serve...\n"
                                    "   (PID file: {})\n"
                                    "   Nothing to do — no PID file present.\n",
                                    pid_file));

    auto all = run({"serve", "stop", "--all"});
    EXPECT_EQ(lines(all.out), "🛑 Stopping ALL Trellisan serves...\n   Auto-serve: none recorded.\n   User serves: none running.\n");

    // Without --serve, generate only prints how to serve the output and must not create a PID
    // file.
    auto hint = run({"generate", "-i", kCapture, "-f", kExplore, "-o", W + "/out"});
    EXPECT_EQ(hint.status, 0) << hint.err;
    EXPECT_TRUE(has(hint.out, fmt::format("\n🌐 Next step: serve the output via HTTP:\n   trellisan serve {}/out\n", W)))
        << hint.out;
    EXPECT_FALSE(fs::exists(pid_file));
}

TEST_F(ServeRegistry, AutoStartedAndHandStartedServers) {
    auto first = generate_served();
    ASSERT_EQ(first.status, 0) << first.err;
    int port = served_port(first.out);
    ASSERT_GT(port, 0) << first.out;
    EXPECT_TRUE(has(first.err, fmt::format("[qz:no-browser] would open: http://127.0.0.1:{}/\n", port))) << first.err;

    // Masking st_mode with 0777 drops the file-type bits, so only the permissions are compared:
    // 0600 for the record and 0700 for its folder.
    struct stat st {};
    ASSERT_EQ(::stat(pid_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(priv.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::smatch m;
    std::string record = slurp(pid_file);
    // regex_match must cover the whole file, so the record has exactly these four lines in this
    // order. Its root is W itself, not W/out.
    ASSERT_TRUE(std::regex_match(record, m, std::regex(fmt::format("pid=(\\d+)\nport={}\nspawned_at=\\d+\nroot={}\n", port, W))))
        << record;
    const std::string auto_pid = m[1];
    EXPECT_EQ(e2e::curl({fmt::format("http://127.0.0.1:{}/", port)}).status, 200);

    // A second run reuses the server: same port, same process.
    auto second = generate_served();
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(served_port(second.out), port);
    // The PID file still names the first process, which shows the second run started no new
    // server.
    EXPECT_TRUE(has(slurp(pid_file), "pid=" + auto_pid + "\n"));

    fs::create_directories(W + "/r");
    e2e::ServeProcess hand;
    // With --port 0 the system picks the port; ServeProcess::start reads it back from the serving
    // line into hand.port.
    ASSERT_TRUE(hand.start(env, work(), {W + "/r", "--port", "0", "--no-open"})) << hand.out;
    const std::string hand_pid = std::to_string(hand.proc.pid());
    // A default-bind entry holds only port and root. HandStartedServersOnOtherAddresses shows the
    // extra addr line that a different bind adds.
    EXPECT_EQ(slurp(registry + "/" + hand_pid + ".serve"), fmt::format("port={}\nroot={}/r\n", hand.port, W));

    auto list = run({"serve", "list"});
    EXPECT_EQ(lines(list.out), fmt::format("🌐 Trellisan serves currently running:\n"
                                    "   [auto] http://127.0.0.1:{}/  (pid {})  {}\n"
                                    "   [user] http://127.0.0.1:{}/  (pid {})  {}/r\n",
                                    port, auto_pid, W, hand.port, hand_pid, W));

    // Plain stop acts on the auto-started server alone. curl reports status 0 when no HTTP answer
    // came, while the hand-started server must still answer.
    auto stop = run({"serve", "stop"});
    EXPECT_TRUE(has(stop.out, fmt::format("   Killed pid {} (was serving on http://127.0.0.1:{}).\n", auto_pid, port)))
        << stop.out;
    EXPECT_FALSE(fs::exists(pid_file));
    EXPECT_EQ(e2e::curl({fmt::format("http://127.0.0.1:{}/", port)}).status, 0);
    EXPECT_EQ(e2e::curl({hand.url("/__qzreload.js")}).status, 200) << "the hand-started server was stopped";

    auto all = run({"serve", "stop", "--all"});
    EXPECT_EQ(lines(all.out), "🛑 Stopping ALL Trellisan serves...\n   Auto-serve: none recorded.\n   User serves: stopped 1.\n");
    // wait_exit reports death by a signal as 128 plus the signal number, so 137 here means --all
    // ended the hand-started server with SIGKILL.
    EXPECT_EQ(hand.wait_exit(std::chrono::seconds(10)), 128 + SIGKILL);
    EXPECT_TRUE(fs::is_empty(registry));
    EXPECT_EQ(lines(run({"serve", "list"}).out), "🌐 Trellisan serves currently running:\n   (none)\n");
}

// The TCP listening sockets on `port`: the local address as /proc/net/tcp{,6} writes it
// (hex, "0100007F" for 127.0.0.1), prefixed by "4:" or "6:".
std::vector<std::string> listening_on(int port) {
    std::vector<std::string> out;
    for (const char* family : {"4", "6"}) {
        // Family "4" reads /proc/net/tcp and "6" reads /proc/net/tcp6. A table that cannot be
        // opened adds nothing to the result.
        std::ifstream table(std::string("/proc/net/tcp") + (family[0] == '6' ? "6" : ""));
        std::string line;
        std::getline(table, line);  // the heading
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // In both tables the port follows the last colon of the local field, because tcp6
            // writes the address as hex digits without colons.
            size_t colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
            // The port is hex: "0F9F" parses to 3999.
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port)
                out.push_back(std::string(family) + ":" + local.substr(0, colon));
        }
    }
    return out;
}

TEST_F(ServeRegistry, TheAutoStartedServerListensOnLoopbackWhateverTheProjectSays) {
    std::ofstream(work() + "/trellisan.toml") << "[serve]\nbind = \"0.0.0.0\"\nport = 3999\n";
    fs::copy_file(kCapture, work() + "/call.pcap");
    auto r = run({"generate", "-i", "call.pcap", "-f", kExplore, "-o", W + "/out", "--serve"});
    ASSERT_EQ(r.status, 0) << r.err;
    int port = served_port(r.out);
    ASSERT_GT(port, 0) << r.out << r.err;
    EXPECT_EQ(listening_on(port), std::vector<std::string>{"4:0100007F"});

    // Nor does a broken trellisan.toml in the folder it is started from keep it from serving.
    run({"serve", "stop"});
    fs::create_directories(W + "/broken");
    std::ofstream(W + "/broken/trellisan.toml") << "[serve\n";
    // The second argument is the working folder, whose trellisan.toml "[serve" cannot be parsed.
    auto again = run({"generate", "-i", work() + "/call.pcap", "-f", kExplore, "-o", W + "/out", "--serve"},
                     W + "/broken");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(e2e::curl({fmt::format("http://127.0.0.1:{}/", served_port(again.out))}).status, 200) << again.out;
}

// Servers started by hand on other addresses are probed where they listen: listed with
// that address, stopped by --all, and never handed out as a 127.0.0.1 server.
TEST_F(ServeRegistry, HandStartedServersOnOtherAddresses) {
    struct Row {
        std::string bind, url_host;
    };
    const std::vector<Row> rows = {{"127.0.0.2", "127.0.0.2"}, {"::1", "[::1]"}, {"0.0.0.0", "127.0.0.1"}};
    // ServeProcess deletes its copy operations, which also removes its implicit move, so the
    // vector holds pointers.
    std::vector<std::unique_ptr<e2e::ServeProcess>> servers;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string root = W + "/r" + std::to_string(i);
        fs::create_directories(root);
        auto& s = servers.emplace_back(std::make_unique<e2e::ServeProcess>());
        ASSERT_TRUE(s->start(env, work(), {root, "--port", "0", "--no-open", "--bind", rows[i].bind})) << s->out;
    }
    // Only the non-default address records an addr line.
    EXPECT_EQ(slurp(registry + "/" + std::to_string(servers[0]->proc.pid()) + ".serve"),
              fmt::format("port={}\nroot={}/r0\naddr=127.0.0.2\n", servers[0]->port, W));

    auto list = run({"serve", "list"});
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_TRUE(has(list.out, fmt::format("   [user] http://{}:{}/  (pid {})  {}/r{}\n", rows[i].url_host,
                                              servers[i]->port, servers[i]->proc.pid(), W, i)))
            << list.out;

    // The output's folder is served by the 127.0.0.2 server, which 127.0.0.1 does not reach.
    auto generated = run({"generate", "-i", kCapture, "-f", kExplore, "-o", W + "/r0/out", "--serve"});
    ASSERT_EQ(generated.status, 0) << generated.err;
    int auto_port = served_port(generated.out);
    EXPECT_GT(auto_port, 0) << generated.out << generated.err;
    EXPECT_NE(auto_port, servers[0]->port);
    EXPECT_EQ(e2e::curl({fmt::format("http://127.0.0.1:{}/", auto_port)}).status, 200);

    auto all = run({"serve", "stop", "--all"});
    EXPECT_TRUE(has(all.out, "   Auto-serve: killed pid ")) << all.out;
    EXPECT_TRUE(has(all.out, "   User serves: stopped 3.\n")) << all.out;
    for (auto& s : servers) EXPECT_EQ(s->wait_exit(std::chrono::seconds(10)), 128 + SIGKILL);
    EXPECT_TRUE(fs::is_empty(registry));
}

TEST_F(ServeRegistry, HandStartedEntriesComeAndGo) {
    fs::create_directories(W + "/r");
    // A graceful end removes the entry.
    e2e::ServeProcess idle;
    // With an idle timeout of 0 the server ends by itself with status 0 and removes its own entry.
    ASSERT_TRUE(idle.start(env, work(), {W + "/r", "--port", "0", "--no-open", "--idle-timeout", "0"})) << idle.out;
    EXPECT_EQ(idle.wait_exit(std::chrono::seconds(30)), 0);
    EXPECT_FALSE(fs::exists(registry + "/" + std::to_string(idle.proc.pid()) + ".serve"));

    // Any value of the internal variable, the empty one too, keeps a server unregistered.
    auto internal = env;
    internal.emplace_back("TRELLISAN_INTERNAL_AUTO_SERVE", "");
    e2e::ServeProcess quiet;
    ASSERT_TRUE(quiet.start(internal, work(), {W + "/r", "--port", "0", "--no-open"})) << quiet.out;
    EXPECT_FALSE(fs::exists(registry + "/" + std::to_string(quiet.proc.pid()) + ".serve"));

    // Killed servers leave entries behind; list drops them.
    e2e::ServeProcess killed;
    ASSERT_TRUE(killed.start(env, work(), {W + "/r", "--port", "0", "--no-open"})) << killed.out;
    const std::string entry = registry + "/" + std::to_string(killed.proc.pid()) + ".serve";
    ASSERT_TRUE(fs::exists(entry));
    // A killed process cannot remove its entry; list finds the entry's server gone and deletes it.
    killed.proc.kill_and_reap();
    EXPECT_EQ(lines(run({"serve", "list"}).out), "🌐 Trellisan serves currently running:\n   (none)\n");
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(ServeRegistry, ForeignProcessBehindAnAnsweringPortIsLeftAlone) {
    // Answers every request with a 200 reply whose body is "Trellisan", on the port that both
    // records name.
    StandIn impostor([](const std::string&) {
        return std::string("HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nTrellisan");
    });
    trellisan::SpawnOptions o;
    // A live, unrelated process whose pid the records name; it must outlive both stop commands.
    o.argv = {"sleep", "60"};
    auto sleeper = trellisan::Subprocess::spawn(o);
    ASSERT_TRUE(sleeper.ok());
    const int pid = sleeper->pid();

    // Owner-only permissions make these folders pass as private; LinkedPrivateFolderIsNotRead
    // shows what happens when they do not.
    fs::create_directory(priv);
    fs::permissions(priv, fs::perms::owner_all);
    std::ofstream(pid_file) << fmt::format("pid={}\nport={}\nspawned_at=1\nroot={}\n", pid, impostor.port(), W);
    fs::create_directory(registry);
    fs::permissions(registry, fs::perms::owner_all);
    std::ofstream(registry + "/" + std::to_string(pid) + ".serve") << fmt::format("port={}\nroot={}\n", impostor.port(), W);

    // stop must recognise that the answering port does not belong to the recorded process, remove
    // the record and send no signal.
    auto stop = run({"serve", "stop"});
    EXPECT_TRUE(has(stop.out, fmt::format("   Stale PID file (pid={}, port={}): port not responding or not a Trellisan "
                                          "serve. Removed the file; left any unrelated process alone.\n",
                                          pid, impostor.port())))
        << stop.out;
    EXPECT_FALSE(fs::exists(pid_file));

    // The forged registry entry is likewise dropped without being counted as running.
    auto all = run({"serve", "stop", "--all"});
    EXPECT_TRUE(has(all.out, "   User serves: none running.\n")) << all.out;
    EXPECT_TRUE(fs::is_empty(registry));
    // try_wait returning no value means sleep is still alive.
    EXPECT_FALSE(sleeper->try_wait().has_value()) << "sleep was signalled";
}

TEST_F(ServeRegistry, LinkedPrivateFolderIsNotRead) {
    // Answers every request with a 200 reply whose body is "Trellisan", so a record read through
    // the link would look live.
    StandIn server([](const std::string&) { return std::string("HTTP/1.0 200 OK\r\n\r\nTrellisan"); });
    const std::string elsewhere = W + "/elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all);
    std::ofstream(elsewhere + "/trellisan-mcp-serve-t.pid") << fmt::format("pid=1\nport={}\nroot=/\n", server.port());
    // The private folder path becomes a link to another owner-only folder that holds a PID file.
    fs::create_directory_symlink(elsewhere, priv);

    auto list = run({"serve", "list"});
    EXPECT_EQ(lines(list.out), "🌐 Trellisan serves currently running:\n   (none)\n");
    // The binary refuses to read through the link and explains why on stderr.
    EXPECT_EQ(list.err, fmt::format("⚠️  Ignoring server records in {}: not a private directory of this user\n", priv));
    auto stop = run({"serve", "stop"});
    EXPECT_TRUE(has(stop.out, "   Nothing to do — no PID file present.\n")) << stop.out;
    // The record survives, so stop neither used nor deleted it.
    EXPECT_TRUE(fs::exists(elsewhere + "/trellisan-mcp-serve-t.pid"));
}

}  // namespace
