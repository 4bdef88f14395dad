// The auto-started server: finding a covering server (own child, PID file, registry),
// starting the real binary, the readiness deadline, page URLs and the open-tab probe.
#include "serve/auto_serve.hpp"
#include "cli/console.hpp"
#include "serve/registry.hpp"
#include "serve/server_probe.hpp"
#include "stand_in.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace trellisan::serve {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Returns the whole file as one string, or an empty string if it cannot be opened.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// A child of this test process (so "this program") that waits to be killed.
pid_t pausing_child() {
    // The child sleeps in pause() until a signal ends it. _exit keeps it from running the parent's
    // exit handlers if pause ever returns.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::pause();
        ::_exit(0);
    }
    return pid;
}

// Reaps the child and is true only if SIGKILL ended it, not a normal exit or another signal.
bool killed_by_sigkill(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class ScratchDir : public testing::Test {
protected:
    void SetUp() override {
        char t[] = "/tmp/auto_serve_XXXXXX";
        ASSERT_NE(::mkdtemp(t), nullptr);
        // Canonical so that paths built from tmp_ compare equal to the resolved paths the code
        // under test reports.
        tmp_ = fs::canonical(t);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps teardown from throwing when the folder is already partly
        // gone.
        fs::remove_all(tmp_, ec);
    }
    fs::path tmp_;
};

using AutoServeUrl = ScratchDir;

// A page's URL is the path of its canonical form relative to the handle's root. Spaces are kept
// raw, ".." and symlinks are resolved, and the root itself maps to "/". A sibling whose name only
// starts with "root" and a file that does not exist get no URL.
TEST_F(AutoServeUrl, PathsBelowTheRoot) {
    fs::path root = tmp_ / "root";
    touch(root / "index.html");
    touch(root / "sub" / "a b.html");
    touch(tmp_ / "rootx" / "page.html");
    fs::create_symlink(root / "index.html", tmp_ / "link.html");
    AutoServeHandle handle{root.string(), 8123};
    struct Case {
        fs::path file;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {root / "index.html", "http://127.0.0.1:8123/index.html"},
        {root / "sub" / "a b.html", "http://127.0.0.1:8123/sub/a b.html"},
        {root / "sub" / ".." / "index.html", "http://127.0.0.1:8123/index.html"},
        {root, "http://127.0.0.1:8123/"},
        {tmp_ / "link.html", "http://127.0.0.1:8123/index.html"},  // canonical form decides
        {tmp_ / "rootx" / "page.html", std::nullopt},               // shares only a prefix of the name
        {root / "missing.html", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(auto_serve_url(handle, c.file.string()), c.url) << c.file;

    // With "/" as root, the absolute path is appended to the origin as it is, without a doubled
    // slash.
    AutoServeHandle at_top{"/", 80};
    EXPECT_EQ(auto_serve_url(at_top, (root / "index.html").string()),
              "http://127.0.0.1:80" + (root / "index.html").string());
}

// Only a reply whose status line starts with "HTTP/1.1 200" means an open tab. HTTP/1.0, a 404, a
// line cut off at "20" or an empty reply do not. The request text is fixed down to its header
// order.
TEST(ProbeExistingTab, OnlyAnHttp11OkCounts) {
    struct Case {
        const char* reply;
        bool open;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n", true},
        {"HTTP/1.1 200", true},
        {"HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n", false},
        {"HTTP/1.0 200 OK\r\n\r\n", false},
        {"HTTP/1.1 20", false},
        {"", false},
    };
    for (const auto& c : cases) {
        StandIn server([&](const std::string&) { return std::string(c.reply); });
        EXPECT_EQ(probe_existing_tab({"/", server.port()}), c.open) << c.reply;
        EXPECT_EQ(server.last_request(),
                  "GET /__qzreload/active?url=/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    }
    // Nothing listening on the port gives false, not an error.
    EXPECT_FALSE(probe_existing_tab({"/", closed_port()}));
}

// Private TMPDIR and namespace; the process-wide slot is emptied after each test.
class AutoServe : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        // Values present before the test are kept so TearDown can put them back after unsetting.
        for (const char* name : {"TMPDIR", "TRELLISAN_SERVE_NAMESPACE"})
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
        fs::create_directories(tmp_ / "t");
        ::setenv("TMPDIR", (tmp_ / "t").c_str(), 1);
        ::setenv("TRELLISAN_SERVE_NAMESPACE", "unit", 1);
        // Nothing may be started unless a test says so.
        set_auto_serve_program((tmp_ / "no-such-program").string());
    }
    void TearDown() override {
        // The session is ended first, while the test's TMPDIR and namespace are still set.
        end_auto_serve_session();
        set_auto_serve_program("");
        ::unsetenv("TMPDIR");
        ::unsetenv("TRELLISAN_SERVE_NAMESPACE");
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
        ScratchDir::TearDown();
    }
    std::vector<std::pair<std::string, std::string>> saved_;
};

// The script logs its arguments, the two environment flags and its pid, then sleeps without ever
// listening, so the readiness wait runs out.
TEST_F(AutoServe, ChildThatNeverListensMissesTheDeadline) {
    fs::path script = tmp_ / "never-listens";
    std::ofstream(script) << "#!/bin/sh\n"
                             "echo \"$@\" > \"$0.args\"\n"
                             "echo \"$TRELLISAN_INTERNAL_AUTO_SERVE $TRELLISAN_NO_WELCOME\" >> \"$0.args\"\n"
                             "echo $$ > \"$0.pid\"\n"
                             "exec sleep 30\n";
    fs::permissions(script, fs::perms::owner_all);
    set_auto_serve_program(script.string());
    touch(tmp_ / "out" / "page.html");
    // A descriptor our own caller left us without close-on-exec: the server must not keep it.
    int inherited = ::open("/dev/null", O_RDONLY);
    ASSERT_GT(inherited, 2);

    auto r = ensure_auto_serve((tmp_ / "out").string());
    ::close(inherited);
    ASSERT_FALSE(r.ok());
    std::smatch m;
    std::string message = r.error().message();
    // The port in the message is captured to check it against the arguments the child received.
    ASSERT_TRUE(std::regex_match(message, m, std::regex(R"(serve on port (\d+) did not respond within 3s)"))) << message;
    // After a missed deadline nothing is recorded: no PID file and no slot.
    EXPECT_FALSE(fs::exists(auto_serve_pid_path()));
    EXPECT_FALSE(auto_serve_slot().has_value());
    // The child is asked to serve tmp_, the parent of "out", on loopback with a 600 s idle
    // timeout. "1 1" shows that both environment flags were set to 1.
    EXPECT_EQ(slurp(tmp_ / "never-listens.args"),
              fmt::format("serve --no-open --bind 127.0.0.1 --port {} --idle-timeout 600 {}\n1 1\n", m[1].str(),
                          tmp_.string()));
    // It keeps running unrecorded; the test ends it.
    pid_t sleeper = std::stoi(slurp(tmp_ / "never-listens.pid"));
    // /proc/<pid>/fd lists the child's open descriptors. Stderr (fd 2) is still open, but the
    // number of the inherited descriptor is not.
    const fs::path fds = fmt::format("/proc/{}/fd", sleeper);
    EXPECT_TRUE(fs::exists(fds / "2"));
    EXPECT_FALSE(fs::exists(fds / std::to_string(inherited)));
    EXPECT_EQ(::kill(sleeper, SIGKILL), 0);
}

// The real binary is used: it is started, then reused for paths its root covers, then replaced for
// a path outside it. The root is the parent of the given "out" folder. The PID file must be
// private to the owner (mode 0600).
TEST_F(AutoServe, StartsReusesAndReplacesTheRealServer) {
    set_auto_serve_program(TRELLISAN_BINARY);
    fs::path a = tmp_ / "a", b = tmp_ / "b";
    touch(a / "out" / "index.html");
    touch(a / "sub" / "deep" / "x.html");
    touch(b / "out" / "index.html");

    auto first = ensure_auto_serve((a / "out").string());
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(first->root, a.string());
    EXPECT_TRUE(is_own_serve(first->port));
    auto record = read_auto_serve_pid_file();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->port, first->port);
    EXPECT_EQ(record->root, a.string());
    EXPECT_GT(record->spawned_at, 0u);
    struct stat st {};
    ASSERT_EQ(::stat(auto_serve_pid_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string pid_text = slurp(auto_serve_pid_path());

    // Same folder and a folder below it: the running child, nothing new.
    auto again = ensure_auto_serve((a / "out").string());
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(again->port, first->port);
    // A file deeper in the same root is covered as well, so no new server starts and its URL is
    // relative to root a.
    auto below = ensure_auto_serve((a / "sub" / "deep" / "x.html").string());
    ASSERT_TRUE(below.ok());
    EXPECT_EQ(below->root, a.string());
    EXPECT_EQ(below->port, first->port);
    EXPECT_EQ(auto_serve_url(*below, (a / "sub" / "deep" / "x.html").string()),
              fmt::format("http://127.0.0.1:{}/sub/deep/x.html", first->port));
    // The record is compared byte for byte, so reusing the server must not rewrite it.
    EXPECT_EQ(slurp(auto_serve_pid_path()), pid_text);

    // Outside its root: the old server goes, a new one takes its place.
    auto other = ensure_auto_serve((b / "out").string());
    ASSERT_TRUE(other.ok()) << other.error().message();
    EXPECT_EQ(other->root, b.string());
    EXPECT_NE(other->port, first->port);
    EXPECT_FALSE(is_own_serve(first->port));
    EXPECT_NE(::kill(static_cast<pid_t>(record->pid), 0), 0) << "the replaced server still runs";
    auto replaced = read_auto_serve_pid_file();
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->port, other->port);

    // The session's end stops the child and removes its record.
    end_auto_serve_session();
    EXPECT_FALSE(auto_serve_slot().has_value());
    EXPECT_FALSE(fs::exists(auto_serve_pid_path()));
    EXPECT_FALSE(is_own_serve(other->port));
    EXPECT_NE(::kill(static_cast<pid_t>(replaced->pid), 0), 0);
}

// Another process's record has replaced ours by the time the session ends. Our child is still
// stopped, but the file, which now names pid 4242, is left in place.
TEST_F(AutoServe, SessionEndKeepsAnotherProcesssRecord) {
    set_auto_serve_program(TRELLISAN_BINARY);
    touch(tmp_ / "site" / "out" / "index.html");
    auto started = ensure_auto_serve((tmp_ / "site" / "out").string());
    ASSERT_TRUE(started.ok()) << started.error().message();
    // Meanwhile another process recorded a server of its own.
    ASSERT_TRUE(write_auto_serve_pid_file(4242, 4243, "/elsewhere").ok());
    end_auto_serve_session();
    EXPECT_FALSE(is_own_serve(started->port));
    auto record = read_auto_serve_pid_file();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->pid, 4242u);
}

TEST_F(AutoServe, ReusesTheServerOfThePidFile) {
    StandIn server([](const std::string&) { return page("<title>Trellisan</title>"); });
    touch(tmp_ / "site" / "run" / "page.html");
    ASSERT_TRUE(write_auto_serve_pid_file(4242, server.port(), tmp_.string()).ok());

    auto r = ensure_auto_serve((tmp_ / "site" / "run" / "page.html").string());
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->root, tmp_.string());
    EXPECT_EQ(r->port, server.port());
    ASSERT_TRUE(auto_serve_slot().has_value());
    EXPECT_EQ(auto_serve_slot()->port, server.port());
    // The session's end leaves a server it did not start alone, record included.
    end_auto_serve_session();
    EXPECT_TRUE(fs::exists(auto_serve_pid_path()));
}

// Registry entries are kept per pid. Of the live ones whose roots cover the page, the deepest root
// (data/run) wins. A dead entry that covers the page is deleted, and a dead one that does not is
// left. Live hand-started servers keep running.
TEST_F(AutoServe, PicksTheDeepestLiveRegistryServer) {
    StandIn outer([](const std::string&) { return page("Trellisan"); });
    StandIn inner([](const std::string&) { return page("Trellisan"); });
    fs::path data = tmp_ / "data";
    touch(data / "run" / "x" / "page.html");
    fs::create_directories(tmp_ / "elsewhere");

    pid_t outer_pid = pausing_child(), inner_pid = pausing_child(), gone = pausing_child(), gone_far = pausing_child();
    // These two children are killed and reaped so their pids are dead when the registry is read.
    for (pid_t p : {gone, gone_far}) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
    }
    auto entry = [](pid_t pid, uint16_t port, const fs::path& root) {
        ASSERT_TRUE(write_user_serve_entry(static_cast<uint32_t>(pid), port, root.string()).ok());
    };
    entry(outer_pid, outer.port(), data);
    entry(inner_pid, inner.port(), data / "run");
    entry(gone, outer.port(), data);                  // dead and covering: deleted
    entry(gone_far, outer.port(), tmp_ / "elsewhere");  // dead, not covering: left

    auto r = ensure_auto_serve((data / "run" / "x" / "page.html").string());
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->root, (data / "run").string());
    EXPECT_EQ(r->port, inner.port());
    EXPECT_TRUE(fs::exists(user_serve_entry_path(static_cast<uint32_t>(outer_pid))));
    EXPECT_FALSE(fs::exists(user_serve_entry_path(static_cast<uint32_t>(gone))));
    EXPECT_TRUE(fs::exists(user_serve_entry_path(static_cast<uint32_t>(gone_far))));

    for (pid_t p : {outer_pid, inner_pid}) {
        EXPECT_EQ(::waitpid(p, nullptr, WNOHANG), 0) << "a hand-started server was touched";
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
    }
}

// The recorded server's root does not cover the wanted path. It is killed with SIGKILL and its
// record removed before the start, and the start then fails because the program is missing.
TEST_F(AutoServe, ClearsThePidFileServerBeforeStarting) {
    StandIn server([](const std::string&) { return page("Trellisan"); });
    fs::create_directories(tmp_ / "elsewhere");
    // This creates a file named "out", not a folder.
    touch(tmp_ / "wanted" / "out");
    pid_t recorded = pausing_child();
    ASSERT_TRUE(write_auto_serve_pid_file(static_cast<uint32_t>(recorded), server.port(), (tmp_ / "elsewhere").string()).ok());

    auto r = ensure_auto_serve((tmp_ / "wanted" / "out").string());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().message().starts_with("spawn serve: No such file or directory")) << r.error().message();
    EXPECT_TRUE(killed_by_sigkill(recorded));
    EXPECT_FALSE(fs::exists(auto_serve_pid_path()));
    EXPECT_FALSE(auto_serve_slot().has_value());

    // A path that does not exist fails at canonicalization, with the OS error text and code.
    auto missing = ensure_auto_serve((tmp_ / "nowhere" / "out").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              fmt::format("canonicalize {}: No such file or directory (os error 2)", (tmp_ / "nowhere" / "out").string()));
}

// With auto-serve off, a hint to serve by hand goes to stdout. With it on and the start failing, a
// warning and the same command go to stderr. With a recorded server that covers the output, its
// URL is printed instead.
TEST_F(AutoServe, GeneratedOutputLines) {
    fs::path out = tmp_ / "out";
    fs::create_directories(out);
    const std::string manual = style_command("trellisan serve " + out.string());

    testing::internal::CaptureStdout();
    serve_generated_output(out.string(), false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n🌐 Next step: serve the output via HTTP:\n   " + manual + "\n");

    testing::internal::CaptureStderr();
    serve_generated_output(out.string(), true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n⚠️  Auto-serve failed: spawn serve: No such file or directory (os error 2)\n   Run manually: " + manual + "\n");

    // A recorded server of ours that reports a tab on its root page.
    StandIn server([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\n\r\nTrellisan"); });
    ASSERT_TRUE(write_auto_serve_pid_file(4242, server.port(), tmp_.string()).ok());
    testing::internal::CaptureStdout();
    serve_generated_output(out.string(), true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              fmt::format("\n🌐 Serving at: http://127.0.0.1:{}/\n   ↳ existing tab detected, not opening a new one\n",
                          server.port()));
}

}  // namespace
}  // namespace trellisan::serve
