#pragma once
// Small HTTP stand-ins for the server tests: a thread on 127.0.0.1 that answers every
// request with a canned reply, and a port where nothing listens.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace trellisan::serve::testing_support {

// A stand-in HTTP server on 127.0.0.1 answering every request with reply(path).
class StandIn {
public:
    explicit StandIn(std::function<std::string(const std::string&)> reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed address leaves port 0, so the kernel picks a free port; getsockname reads it
        // back.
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
    std::string last_request() const {
        std::lock_guard lock(mu_);
        return last_request_;
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
            if (::poll(&p, 1, 20) != 1) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string req;
            char buf[1024];
            // Only headers are read: reading stops at the blank line, a closed peer or an error,
            // and any body is ignored.
            while (req.find("\r\n\r\n") == std::string::npos) {
                ssize_t r = ::recv(c, buf, sizeof buf, 0);
                if (r <= 0) break;
                req.append(buf, static_cast<size_t>(r));
            }
            ++requests_;
            {
                std::lock_guard lock(mu_);
                last_request_ = req;
            }
            size_t sp = req.find(' ');
            // The path is the text between the first two spaces of the request line, so "GET
            // /a%20b HTTP/1.0" gives "/a%20b".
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
    // Mutable so the const last_request can lock it while the thread writes.
    mutable std::mutex mu_;
    std::string last_request_;
    std::thread thread_;
};

inline std::string page(std::string_view body) {
    return fmt::format("HTTP/1.0 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
}

inline uint16_t closed_port() {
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

}  // namespace trellisan::serve::testing_support
