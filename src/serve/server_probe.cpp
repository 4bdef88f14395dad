/*
 * Speaks just enough HTTP/1.0 to fetch a page from a local port, and uses that to tell this
 * program's own servers from anything else listening there. connect_local makes a time-bounded
 * connect and hands back a blocking descriptor. http_get_local adds send and receive timeouts and
 * returns the raw reply. is_own_serve looks for marker text in the root page or the reload script.
 * stop_auto_serve signals the recorded pid only when both the port and the process check out, and
 * removes the record either way.
 */
#include "serve/server_probe.hpp"

#include "common/utf8.hpp"
#include "serve/registry.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace trellisan::serve {

namespace {

// Reading stops once the reply has passed this size, so a reply can exceed it by up to one
// 4096-byte read.
constexpr size_t kReplyCap = 65535;

// Closes its descriptor when it leaves scope; setting fd to -1 first hands ownership to someone
// else, as connect_local does.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// Splits milliseconds into a timeval: 2500 gives 2 s and 500000 µs. A failing setsockopt leaves
// the socket without that timeout.
void set_timeout(int fd, int option, int millis) {
    timeval tv{.tv_sec = millis / 1000, .tv_usec = (millis % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Connects in non-blocking mode so poll can bound the wait, then restores the original flags. An
// immediate success skips the wait. EINPROGRESS waits for writability, and SO_ERROR then tells
// whether the connect succeeded, since a refused connect also becomes writable.
bool connect_within(int fd, const sockaddr* addr, socklen_t addr_len, int millis) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    int rc = ::connect(fd, addr, addr_len);
    if (rc != 0) {
        if (errno != EINPROGRESS) return false;
        pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
        int n;
        // An EINTR restarts poll with the full timeout. A result of 0 (timed out) or an error
        // fails the connect.
        do n = ::poll(&p, 1, millis);
        while (n < 0 && errno == EINTR);
        if (n != 1) return false;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
    }
    // Puts the socket back into blocking mode, which the SO_RCVTIMEO and SO_SNDTIMEO timeouts of
    // http_get_local rely on.
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (auto n : needles)
        if (text.find(n) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::string probe_address(std::string_view bound) {
    if (bound == "0.0.0.0") return std::string(kLoopback);
    if (bound == "::") return "::1";
    return std::string(bound);
}

int connect_local(uint16_t port, int millis, std::string_view address) {
    // Literals only (an IPv6 one may carry a zone): nothing here waits on a name lookup.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(std::string(address).c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return -1;
    // Frees the lookup result on every return below. Only its first entry is tried.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> held(found, &::freeaddrinfo);
    Socket s;
    s.fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.fd < 0) return -1;
    if (!connect_within(s.fd, found->ai_addr, found->ai_addrlen, millis)) return -1;
    // Takes the descriptor out of the guard, so the caller owns it from here on.
    int fd = s.fd;
    s.fd = -1;
    return fd;
}

std::optional<std::string> http_get_local(uint16_t port, std::string_view path, std::string_view address) {
    Socket s;
    s.fd = connect_local(port, 500, address);
    if (s.fd < 0) return std::nullopt;
    set_timeout(s.fd, SO_RCVTIMEO, 2000);
    set_timeout(s.fd, SO_SNDTIMEO, 1000);

    // HTTP/1.0 with Connection: close makes the server end the reply by closing, so reading until
    // end of stream gets the whole response without parsing lengths.
    std::string request = fmt::format("GET {} HTTP/1.0\r\nHost: localhost\r\nConnection: close\r\n\r\n", path);
    std::string_view rest = request;
    while (!rest.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. Partial writes
        // loop on the remainder.
        ssize_t w = ::send(s.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        rest.remove_prefix(static_cast<size_t>(w));
    }
    std::string reply;
    char buf[4096];
    while (reply.size() <= kReplyCap) {
        ssize_t r = ::recv(s.fd, buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;  // closed, failed or timed out: keep what came
        reply.append(buf, static_cast<size_t>(r));
    }
    // A reply that is not valid UTF-8 counts as no reply, so callers can search the result as
    // text.
    if (!utf8::is_valid(reply)) return std::nullopt;
    return reply;
}

// Tries the root page first and asks for the reload script only when the page holds none of the
// markers, so a matching server usually costs one request.
bool is_own_serve(uint16_t port, std::string_view address) {
    if (auto root = http_get_local(port, "/", address);
        root && contains_any(*root, {"Trellisan", "Zarizur Ozadi", "Generating PDF"}))
        return true;
    auto script = http_get_local(port, "/__qzreload.js", address);
    return script && script->find("Trellisan live-reload") != std::string::npos;
}

// The process check comes first, so no network probe is made for a pid that is not this program.
bool process_alive(uint32_t pid, uint16_t port, std::string_view address) {
    return is_own_program_process(pid) && is_own_serve(port, address);
}

// With no record the outcome stays none; otherwise it starts as stale and becomes killed only
// after both checks pass. The record file is removed in either case, so a second call finds
// nothing.
AutoServeStop stop_auto_serve() {
    auto record = read_auto_serve_pid_file();
    if (!record) return {};
    AutoServeStop out{.pid = record->pid, .port = record->port, .outcome = AutoServeStopOutcome::stale};
    // A port that answers "Trellisan" proves nothing about the pid beside it: the process
    // itself must be this program too before it is signalled.
    if (is_own_serve(record->port) && is_own_program_process(record->pid)) {
        kill_process(record->pid);
        out.outcome = AutoServeStopOutcome::killed;
    }
    remove_auto_serve_pid_file();
    return out;
}

}  // namespace trellisan::serve
