// Recognising this program's servers over HTTP and stopping the auto-started one.
#include "serve/registry.hpp"
#include "serve/server_probe.hpp"
#include "stand_in.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Needed by posix_spawn, which passes the test's own environment to the spawned sleep.
extern char** environ;

namespace trellisan::serve {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// A reply that shows the program's signature settles the probe after one request; otherwise a
// second request follows, which the reload-script case answers only at "/__qzreload.js", and the
// 0xff byte makes a page that names Trellisan still count as foreign.
TEST(ServeProbe, RecognisesOwnServersBySignature) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> reply;
        bool own;
        int requests;
    };
    const Case cases[] = {
        {"another server", [](const std::string&) { return page("<h1>nginx</h1>"); }, false, 2},
        {"root page", [](const std::string&) { return page("<title>Trellisan</title>"); }, true, 1},
        {"atlas page", [](const std::string&) { return page("Zarizur Ozadi"); }, true, 1},
        {"pending PDF", [](const std::string&) { return page("Generating PDF…"); }, true, 1},
        {"header only", [](const std::string&) { return std::string("HTTP/1.0 404 Not Found\r\nServer: Trellisan\r\n\r\n"); }, true, 1},
        {"reload script",
         [](const std::string& p) { return p == "/__qzreload.js" ? page("// Trellisan live-reload\n") : page("x"); }, true, 2},
        {"not UTF-8", [](const std::string&) { return page("Trellisan \xff"); }, false, 2},
    };
    for (const auto& c : cases) {
        StandIn server(c.reply);
        EXPECT_EQ(is_own_serve(server.port()), c.own) << c.what;
        EXPECT_EQ(server.requests(), c.requests) << c.what;
    }
    EXPECT_FALSE(is_own_serve(closed_port()));
    EXPECT_FALSE(http_get_local(closed_port(), "/").has_value());
}

TEST(ServeProbe, ReplyIsRawAndCapped) {
    StandIn small([](const std::string& p) { return page("path " + p); });
    // The reply comes back verbatim, headers included, and the path arrives still percent-encoded:
    // "path /a%20b" is 11 bytes, matching its Content-Length.
    EXPECT_EQ(http_get_local(small.port(), "/a%20b").value_or("-"), "HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\npath /a%20b");

    // A 1 MiB body checks the read limit: the reply must pass 65535 bytes yet overshoot by no more
    // than 4096.
    StandIn big([](const std::string&) { return page(std::string(1 << 20, 'x')); });
    auto reply = http_get_local(big.port(), "/");
    ASSERT_TRUE(reply.has_value());
    EXPECT_GT(reply->size(), 65535u);
    EXPECT_LE(reply->size(), 65535u + 4096u);
}

// Points TMPDIR at a fresh directory and sets a fixed serve namespace so the auto-serve pid record
// lands there; earlier values are saved and put back, and variables that were unset stay unset.
class StopAutoServe : public testing::Test {
protected:
    void SetUp() override {
        char t[] = "/tmp/stop_auto_serve_XXXXXX";
        ASSERT_NE(::mkdtemp(t), nullptr);
        tmp_ = t;
        for (const char* name : {"TMPDIR", "TRELLISAN_SERVE_NAMESPACE"})
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
        ::setenv("TMPDIR", tmp_.c_str(), 1);
        ::setenv("TRELLISAN_SERVE_NAMESPACE", "t", 1);
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        ::unsetenv("TRELLISAN_SERVE_NAMESPACE");
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
        std::error_code ec;
        fs::remove_all(tmp_, ec);
    }
    fs::path tmp_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(StopAutoServe, Outcomes) {
    auto none = stop_auto_serve();
    EXPECT_EQ(none.outcome, AutoServeStopOutcome::none);
    EXPECT_EQ(none.pid, 0u);
    EXPECT_EQ(none.port, 0);

    // A closed port: the record is stale and goes.
    uint16_t port = closed_port();
    // Pid 4242 is paired with a port nothing listens on, so the record counts as stale and its
    // file is removed.
    ASSERT_TRUE(write_auto_serve_pid_file(4242, port, "/srv").ok());
    auto stale = stop_auto_serve();
    EXPECT_EQ(stale.outcome, AutoServeStopOutcome::stale);
    EXPECT_EQ(stale.pid, 4242u);
    EXPECT_EQ(stale.port, port);
    EXPECT_FALSE(fs::exists(auto_serve_pid_path()));

    StandIn server([](const std::string&) { return page("Trellisan"); });

    // A record naming some other program, beside a port that answers like ours: the
    // program is left alone.
    pid_t sleeper = -1;
    char* sleep_argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
    // /bin/sleep is a live process but not this program, so process_alive rejects it even though
    // its recorded port answers with the signature.
    ASSERT_EQ(::posix_spawn(&sleeper, "/bin/sleep", nullptr, nullptr, sleep_argv, environ), 0);
    ASSERT_TRUE(write_auto_serve_pid_file(static_cast<uint32_t>(sleeper), server.port(), "/srv").ok());
    EXPECT_FALSE(process_alive(static_cast<uint32_t>(sleeper), server.port()));
    EXPECT_EQ(stop_auto_serve().outcome, AutoServeStopOutcome::stale);
    // WNOHANG returning 0 means sleep is still running; it is then killed and reaped so no child
    // outlives the test.
    EXPECT_EQ(::waitpid(sleeper, nullptr, WNOHANG), 0) << "sleep was signalled";
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);

    // A process of this program with a confirmed port is killed.
    pid_t child = ::fork();
    // The forked child is a copy of the test binary, so it counts as this program; it pauses until
    // a signal arrives.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(write_auto_serve_pid_file(static_cast<uint32_t>(child), server.port(), "/srv").ok());
    EXPECT_TRUE(process_alive(static_cast<uint32_t>(child), server.port()));
    // Being this program is not enough: the same child paired with a closed port is not counted
    // alive.
    EXPECT_FALSE(process_alive(static_cast<uint32_t>(child), closed_port()));
    auto killed = stop_auto_serve();
    EXPECT_EQ(killed.outcome, AutoServeStopOutcome::killed);
    EXPECT_EQ(killed.pid, static_cast<uint32_t>(child));
    int status = 0;
    // Reaping the child confirms stop_auto_serve ended it with SIGKILL rather than any other
    // signal or a normal exit.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(fs::exists(auto_serve_pid_path()));
}

}  // namespace
}  // namespace trellisan::serve
