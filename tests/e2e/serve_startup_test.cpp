// `serve` as a user starts it: the start lines, refusals, a busy port, a wide bind and
// the idle shutdown.
#include "serve_support.hpp"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Written as .trellisan.json, this manifest makes a folder be announced as lazy in
// LazyRootsAreAnnounced; that test also shows a corrupt file of the same name makes serve fail.
constexpr const char* kManifest =
    R"({"version":1,"axis":"ip","axis_order":"appearance","timestamp_format":"relative","monochrome":false,"multilingual_line_height":false})";

class ServeStartup : public QuietScratch {
protected:
    // Creates work()/r if needed and returns the relative name "r". serve echoes the name as
    // given, as in "Serving r at".
    std::string root() {
        fs::create_directories(work() + "/r");
        return "r";
    }
};

TEST_F(ServeStartup, IdleTimeoutZeroPrintsTheLinesAndEndsByItself) {
    root();
    ServeProcess s;
    ASSERT_TRUE(s.start(env, work(), {"r", "--port", "0", "--no-open", "--idle-timeout", "0"}));
    ASSERT_GT(s.port, 0);
    EXPECT_EQ(s.wait_exit(std::chrono::seconds(30)), 0) << s.out << s.err;
    std::string port = std::to_string(s.port);
    // After the program's banner, the server's own lines.
    EXPECT_EQ(s.out.substr(s.out.find("🌐")), "🌐 Serving r at http://127.0.0.1:" + port +
                         "\n   Press Ctrl+C to stop.\n"
                         "   Idle-timeout: 0s (auto-exit when no tab is open and no requests arrive).\n"
                         "💤 Idle-timeout reached (0s with no requests) — shutting down.\n");
    EXPECT_EQ(s.err, "");
}

TEST_F(ServeStartup, ABusyPortNamesAnotherOne) {
    root();
    ServeProcess first;
    ASSERT_TRUE(first.start(env, work(), {"r", "--port", "0", "--no-open"}));
    std::string port = std::to_string(first.port);
    // run is used because this serve should exit at once; --idle-timeout 0 ends it even if it
    // wrongly starts serving.
    Outcome o = run({"serve", "r", "--port", port, "--no-open", "--idle-timeout", "0"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Error: 🛑 Port " + port +
                         " on 127.0.0.1 is already in use — another process is listening there.\n"
                         "   👉 Try a different port: --port "),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("      Or let the OS pick one for you: --port 0"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("Serving"), std::string::npos);
}

TEST_F(ServeStartup, RefusedRoots) {
    std::ofstream(work() + "/file.txt") << "x";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Missing root, missing path and a regular file are each refused with status 1 before any
    // Serving line; the file is reported as a directory that does not exist.
    const Case cases[] = {
        {{"serve", "--no-open"},
         "Error: 🛑 <ROOT> is required: name the folder to serve (trellisan serve DIR). Only trellisan serve list and "
         "trellisan serve stop take no folder.\n"},
        {{"serve", "missing", "--no-open"}, "Error: 🛑 Directory does not exist: missing\n"},
        {{"serve", "file.txt", "--no-open"}, "Error: 🛑 Directory does not exist: file.txt\n"},
    };
    for (const auto& c : cases) {
        Outcome o = run(c.args);
        // For the first case c.args[1] is "--no-open"; the value serves only to label a failure.
        EXPECT_EQ(o.status, 1) << c.args[1];
        EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
        EXPECT_EQ(o.out.find("Serving"), std::string::npos);
    }
}

TEST_F(ServeStartup, UnusableBindAddresses) {
    root();
    // A name under the reserved .invalid domain never resolves, so only the "Error: " prefix is
    // checked.
    Outcome unresolvable = run({"serve", "r", "--port", "0", "--no-open", "--bind", "no-such-host.invalid"});
    EXPECT_EQ(unresolvable.status, 1);
    EXPECT_NE(unresolvable.err.find("Error: "), std::string::npos);
    // An address of no interface here.
    Outcome foreign = run({"serve", "r", "--port", "0", "--no-open", "--bind", "192.0.2.1"});
    EXPECT_EQ(foreign.status, 1);
    // This text is the system's message for an address no local interface owns (EADDRNOTAVAIL).
    EXPECT_NE(foreign.err.find("Cannot assign requested address"), std::string::npos) << foreign.err;
}

TEST_F(ServeStartup, AWideBindWarnsAndStillRefusesForeignHosts) {
    root();
    ServeProcess s;
    // --idle-timeout 3 lets the server end by itself, so wait_exit can collect its stderr for the
    // warning check below.
    ASSERT_TRUE(s.start(env, work(), {"r", "--port", "0", "--no-open", "--bind", "0.0.0.0", "--idle-timeout", "3"}));
    EXPECT_NE(s.out.find("at http://0.0.0.0:" + std::to_string(s.port) + "\n"), std::string::npos);
    std::string port = std::to_string(s.port);
    EXPECT_EQ(curl({"-H", "Host: evil.example:" + port, s.url("/")}).status, 403);
    EXPECT_EQ(curl({s.url("/")}).status, 404);  // an empty root has nothing at "/" yet
    EXPECT_EQ(s.wait_exit(std::chrono::seconds(60)), 0);
    EXPECT_NE(s.err.find("⚠️  Serving on 0.0.0.0: reachable from other machines, without authentication.\n"),
              std::string::npos)
        << s.err;
}

TEST_F(ServeStartup, AnIPv6BindGivesAUrlThatOpens) {
    root();
    ServeProcess s;
    ASSERT_TRUE(s.start(env, work(), {"r", "--port", "0", "--no-open", "--bind", "::1", "--idle-timeout", "0"}));
    // An IPv6 address must appear in brackets in the URL.
    EXPECT_NE(s.out.find("🌐 Serving r at http://[::1]:" + std::to_string(s.port) + "\n"), std::string::npos) << s.out;
    EXPECT_EQ(s.wait_exit(std::chrono::seconds(30)), 0);
}

TEST_F(ServeStartup, TheDefaultBindDoesNotWarn) {
    root();
    ServeProcess s;
    ASSERT_TRUE(s.start(env, work(), {"r", "--port", "0", "--no-open", "--idle-timeout", "0"}));
    EXPECT_EQ(s.wait_exit(std::chrono::seconds(30)), 0);
    // The warning goes to stderr, which holds text only after wait_exit has joined its drain.
    EXPECT_EQ(s.err.find("reachable from other machines"), std::string::npos);
}

TEST_F(ServeStartup, LazyRootsAreAnnounced) {
    fs::create_directories(work() + "/lazy/cap");
    // index.html.gz, the manifest and the cap folder together form a lazy root.
    std::ofstream(work() + "/lazy/index.html.gz") << "x";
    std::ofstream(work() + "/lazy/.trellisan.json") << kManifest;
    ServeProcess s;
    ASSERT_TRUE(s.start(env, work(), {"lazy", "--port", "0", "--no-open", "--idle-timeout", "0"}));
    EXPECT_EQ(s.wait_exit(std::chrono::seconds(30)), 0);
    EXPECT_NE(s.out.find("\n   Lazy mode detected: PDFs will be rendered on demand.\n🌐 Serving lazy at"), std::string::npos) << s.out;
    EXPECT_EQ(s.out.find("Lazy navigators"), std::string::npos);

    // Lazy folders below a plain root: counted, but not inside "_" or "." folders, not
    // through a link that leaves the root, and once however many links lead to them.
    for (std::string d : {"tree/a", "tree/x/b", "tree/_bucket_data/c", "tree/.cache/d", "outside/e"}) {
        fs::create_directories(work() + "/" + d);
        std::ofstream(work() + "/" + d + "/.trellisan.json") << kManifest;
    }
    fs::create_directory_symlink(work() + "/outside", work() + "/tree/link");
    fs::create_directory_symlink("..", work() + "/tree/x/up");
    fs::create_directory_symlink("x", work() + "/tree/again");
    ServeProcess t;
    ASSERT_TRUE(t.start(env, work(), {"tree", "--port", "0", "--no-open", "--idle-timeout", "0"}));
    EXPECT_EQ(t.wait_exit(std::chrono::seconds(30)), 0);
    EXPECT_NE(t.out.find("\n   Lazy navigators discovered (2): on-demand PDF rendering ready.\n🌐"), std::string::npos) << t.out;

    // A corrupt manifest at the root itself makes serve fail with status 1.
    std::ofstream(work() + "/tree/.trellisan.json") << "{not json";
    Outcome o = run({"serve", "tree", "--port", "0", "--no-open"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Failed to parse manifest from"), std::string::npos) << o.err;
}

// A listening socket on 127.0.0.1 with the given port (0: any); the port it got.
int hold_port(int& fd) {
    // Port 0 in the address lets the system choose. fd is handed back to the caller, who must
    // close it.
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // -1 when bind or listen fails.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) return -1;
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // getsockname reads back the port the system assigned; ntohs turns it from network to host
    // order.
    return ntohs(a.sin_port);
}

TEST_F(ServeStartup, APortHeldByAnotherProgramIsBusyToo) {
    root();
    int fd = -1;
    // The port is held by a plain socket, not by another serve.
    int port = hold_port(fd);
    ASSERT_GT(port, 0);
    Outcome o = run({"serve", "r", "--port", std::to_string(port), "--no-open"});
    ::close(fd);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("🛑 Port " + std::to_string(port) + " on 127.0.0.1 is already in use"), std::string::npos);
}

}  // namespace
}  // namespace e2e
