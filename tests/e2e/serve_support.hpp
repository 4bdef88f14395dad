#pragma once
// Runs `trellisan serve` in the background for end-to-end tests: reads the start lines
// from its stdout pipe (the port among them) and fetches with curl.

#include "e2e_support.hpp"

#include <chrono>
#include <map>
#include <poll.h>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace e2e {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class ServeProcess {
public:
    ServeProcess() = default;
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;
    // A server still running is killed before its stderr reader is joined.
    ~ServeProcess() { proc.kill_and_reap(); }
    // Starts `trellisan serve ARGS...` and waits for the serving line.
    bool start(const std::vector<std::pair<std::string, std::string>>& env, const std::string& cwd,
               std::vector<std::string> args) {
        trellisan::SpawnOptions o;
        o.argv = {TRELLISAN_BINARY, "serve"};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env_set = env;
        o.env_set.emplace_back("TRELLISAN_NO_WELCOME", "1");
        o.env_remove = {"CLICOLOR_FORCE"};
        o.cwd = cwd;
        o.in = trellisan::Stdio::Null;
        o.out = trellisan::Stdio::Pipe;
        o.err = trellisan::Stdio::Pipe;
        auto p = trellisan::Subprocess::spawn(o);
        if (!p.ok()) return false;
        proc = std::move(*p);
        err_drain = trellisan::FdDrain(proc.take_stderr_fd());
        if (!read_until("\n   Press Ctrl+C to stop.\n", std::chrono::seconds(30))) return false;
        std::smatch m;
        static const std::regex serving(R"(🌐 Serving .* at http://[^ ]*:(\d+)\n)");
        if (!std::regex_search(out, m, serving)) return false;
        port = std::stoi(m[1]);
        return true;
    }

    // Reads stdout until `text` appears or the time is up; false at end of output or timeout.
    bool read_until(const std::string& text, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (out.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{proc.stdout_fd(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(proc.stdout_fd(), buf, sizeof buf);
            if (n <= 0) return false;
            out.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    // Waits for the server to end by itself; -1 when it did not within `limit`.
    int wait_exit(std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto st = proc.try_wait()) {
                char buf[4096];
                ssize_t n;
                while ((n = ::read(proc.stdout_fd(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
                err = err_drain.join();
                return st->signal ? 128 + st->signal : st->code;
            }
            ::usleep(50 * 1000);
        }
        return -1;
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    trellisan::Subprocess proc;
    trellisan::FdDrain err_drain;
    std::string out, err;
    int port = 0;
};

// curl -s -i with extra arguments; the status, headers and body of the last answer.
inline HttpReply curl(std::vector<std::string> args) {
    trellisan::SpawnOptions o;
    o.argv = {"curl", "-s", "-i", "--max-time", "20"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    auto r = trellisan::run_captured(o);
    HttpReply reply;
    if (!r.ok()) return reply;
    const std::string& text = r->out;
    size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return reply;
    std::string head = text.substr(0, end);
    reply.body = text.substr(end + 4);
    size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    if (status_line.size() > 12) reply.status = std::stoi(status_line.substr(9, 3));
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        size_t next = head.find("\r\n", pos);
        if (next == std::string::npos) next = head.size();
        std::string line = head.substr(pos, next - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            size_t v = line.find_first_not_of(' ', colon + 1);
            reply.headers[name] = v == std::string::npos ? "" : line.substr(v);
        }
        pos = next + 2;
    }
    return reply;
}

}  // namespace e2e
