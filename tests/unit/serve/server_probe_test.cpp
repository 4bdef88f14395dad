// Recognising this program's servers over HTTP and stopping the auto-started one.
#include "serve/registry.hpp"
#include "serve/server_probe.hpp"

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

extern char** environ;

namespace trellisan::serve {
namespace {

namespace fs = std::filesystem;

// A stand-in HTTP server on 127.0.0.1 answering every request with reply(path).
class StandIn {
public:
    explicit StandIn(std::function<std::string(const std::string&)> reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~StandIn() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    int requests() const { return requests_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
            if (::poll(&p, 1, 20) != 1) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string req;
            char buf[1024];
            while (req.find("\r\n\r\n") == std::string::npos) {
                ssize_t r = ::recv(c, buf, sizeof buf, 0);
                if (r <= 0) break;
                req.append(buf, static_cast<size_t>(r));
            }
            ++requests_;
            size_t sp = req.find(' ');
            std::string path = sp == std::string::npos ? "" : req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
            std::string out = reply_(path);
            ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    std::function<std::string(const std::string&)> reply_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

std::string page(std::string_view body) {
    return fmt::format("HTTP/1.0 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
}

uint16_t closed_port() {
    // A port just released by a socket of ours: nothing listens there.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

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
    EXPECT_EQ(http_get_local(small.port(), "/a%20b").value_or("-"), "HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\npath /a%20b");

    StandIn big([](const std::string&) { return page(std::string(1 << 20, 'x')); });
    auto reply = http_get_local(big.port(), "/");
    ASSERT_TRUE(reply.has_value());
    EXPECT_GT(reply->size(), 65535u);
    EXPECT_LE(reply->size(), 65535u + 4096u);
}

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
    ASSERT_EQ(::posix_spawn(&sleeper, "/bin/sleep", nullptr, nullptr, sleep_argv, environ), 0);
    ASSERT_TRUE(write_auto_serve_pid_file(static_cast<uint32_t>(sleeper), server.port(), "/srv").ok());
    EXPECT_FALSE(process_alive(static_cast<uint32_t>(sleeper), server.port()));
    EXPECT_EQ(stop_auto_serve().outcome, AutoServeStopOutcome::stale);
    EXPECT_EQ(::waitpid(sleeper, nullptr, WNOHANG), 0) << "sleep was signalled";
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);

    // A process of this program with a confirmed port is killed.
    pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(write_auto_serve_pid_file(static_cast<uint32_t>(child), server.port(), "/srv").ok());
    EXPECT_TRUE(process_alive(static_cast<uint32_t>(child), server.port()));
    EXPECT_FALSE(process_alive(static_cast<uint32_t>(child), closed_port()));
    auto killed = stop_auto_serve();
    EXPECT_EQ(killed.outcome, AutoServeStopOutcome::killed);
    EXPECT_EQ(killed.pid, static_cast<uint32_t>(child));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(fs::exists(auto_serve_pid_path()));
}

}  // namespace
}  // namespace trellisan::serve
