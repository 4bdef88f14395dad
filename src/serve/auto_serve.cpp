/*
 * Finds or starts a local serve process for a folder and returns its canonical root and loopback
 * port. ensure_auto_serve resolves the path and takes its parent as the root. Holding
 * g_slot_mutex, it then searches in order: the process-wide slot, the auto-serve PID file, and the
 * user registry, where the deepest covering root wins. If nothing covers the root, it stops our
 * own older child and the server named in the PID file, picks a free port, spawns this program (or
 * an override) detached, and polls until the port accepts connections. It then records the child
 * in the PID file and the slot. Every child this process starts is eventually waited for, either
 * at once or on a detached thread, so no zombie stays behind and its pid cannot be reused while
 * the slot still names it.
 */
#include "serve/auto_serve.hpp"

#include "cli/console.hpp"
#include "common/file_io.hpp"
#include "common/subprocess.hpp"
#include "common/utf8.hpp"
#include "serve/registry.hpp"
#include "serve/server_probe.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace trellisan {

namespace {

using Clock = std::chrono::steady_clock;

// Readiness polling: each connect attempt may block up to 200 ms, attempts are 50 ms apart, and
// polling gives up after 3 s. kReadyDeadlineText only feeds the error message, so it must match
// kReadyDeadline.
constexpr int kReadyConnectMillis = 200;
constexpr auto kReadyPause = std::chrono::milliseconds(50);
constexpr auto kReadyDeadline = std::chrono::seconds(3);
constexpr const char* kReadyDeadlineText = "3s";
// Passed verbatim as the child's --idle-timeout argument.
constexpr const char* kIdleTimeout = "600";

// The server this process uses. `child` is set only when this process started it; it
// stays our unreaped child until we wait for it, so its pid cannot name anything else.
struct AutoServeChild {
    std::string root;
    uint16_t port = 0;
    pid_t child = -1;
    bool reaped = false;  // the child ended and was collected: its pid is no longer ours
};

// g_slot is read and replaced only under g_slot_mutex; the helpers below that touch it expect the
// caller to hold the lock.
std::mutex g_slot_mutex;
std::optional<AutoServeChild> g_slot;

std::mutex g_program_mutex;
// This has its own mutex, so set_auto_serve_program never waits on a search that holds the slot
// lock.
std::string g_program;

std::string program_override() {
    std::lock_guard lock(g_program_mutex);
    return g_program;
}

// A non-blocking wait: true while the child runs. A child found ended is reaped here.
bool child_running(pid_t pid) {
    if (pid <= 0) return false;
    int status = 0;
    pid_t r;
    // With WNOHANG, waitpid returns 0 while the child runs, its pid once it has ended and been
    // reaped, and -1 when it is not our child; only 0 counts as running.
    do r = ::waitpid(pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    return r == 0;
}

void kill_and_reap(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A child we stop using but leave running: a thread waits for its end so that a
// long-lived process keeps no zombie.
void reap_in_background(pid_t pid) {
    if (pid <= 0) return;
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Out of threads: the child is collected when this process ends.
    }
}

// Replaces the slot's value; a child of the old value keeps running, reaped when it ends.
void replace_slot(std::optional<AutoServeChild> value) {
    // Only a child this process started and has not reaped gets a waiting thread; a found server
    // (child -1) is never ours to wait for.
    if (g_slot && g_slot->child > 0 && !g_slot->reaped) reap_in_background(g_slot->child);
    g_slot = std::move(value);
}

std::optional<std::string> canonical(const std::string& path, int* err = nullptr) {
    // realpath with a null buffer allocates the result, and the unique_ptr frees it on both paths.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        if (err) *err = errno;
        return std::nullopt;
    }
    return std::string(resolved.get());
}

std::string parent_of(const std::string& canonical_path) {
    size_t slash = canonical_path.rfind('/');
    // Examples: "/a/b/f.html" gives "/a/b"; "/f.html" has its slash at 0 and gives "/"; "/" stays
    // "/".
    if (slash == std::string::npos || canonical_path == "/") return canonical_path;
    if (slash == 0) return "/";
    return canonical_path.substr(0, slash);
}

// True when `path` is `root` or lies below it, whole components compared.
bool covers(const std::string& root, const std::string& path) {
    // Whole components: covers("/a", "/a/b") is true, covers("/a", "/ab") is false because the
    // character after the prefix is 'b', not '/'.
    if (root.empty()) return false;
    if (path == root) return true;
    if (root == "/") return !path.empty() && path.front() == '/';
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

Result<uint16_t> pick_free_port() {
    // The zeroed address asks for port 0, so the kernel picks a free loopback port; getsockname
    // reads it back and the socket is closed so the child can bind it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error(fmt::format("bind ephemeral port: {}", file_io::os_error_cause(errno)));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        int err = errno;
        ::close(fd);
        return Error(fmt::format("bind ephemeral port: {}", file_io::os_error_cause(err)));
    }
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int err = errno;
        ::close(fd);
        return Error(fmt::format("local_addr: {}", file_io::os_error_cause(err)));
    }
    ::close(fd);
    return static_cast<uint16_t>(ntohs(addr.sin_port));
}

Result<std::string> server_program() {
    if (auto given = program_override(); !given.empty()) return given;
    char buf[PATH_MAX];
    // readlink does not NUL-terminate, so exactly n bytes are used; a zero-length result is
    // reported as ENOENT.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return Error(fmt::format("current_exe: {}", file_io::os_error_cause(n < 0 ? errno : ENOENT)));
    return std::string(buf, static_cast<size_t>(n));
}

bool wait_until_listening(uint16_t port) {
    const auto start = Clock::now();
    while (true) {
        // Each attempt can block up to 200 ms, so the wait may overrun the deadline by about one
        // attempt.
        int fd = serve::connect_local(port, kReadyConnectMillis);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (Clock::now() - start >= kReadyDeadline) return false;
        std::this_thread::sleep_for(kReadyPause);
    }
}

// Steps 3 to 5 of the search: a server already running whose root covers `root`.
std::optional<AutoServeHandle> find_covering_server(const std::string& root) {
    if (g_slot) {
        bool candidate;
        // For a child we started, liveness comes from waitpid; marking it reaped keeps later code
        // from killing a pid that may since name another process. A found server is judged by
        // whether its port answers as ours.
        if (g_slot->child > 0) {
            candidate = !g_slot->reaped && child_running(g_slot->child);
            if (!candidate) g_slot->reaped = true;
        } else {
            candidate = serve::is_own_serve(g_slot->port);
        }
        if (candidate && covers(g_slot->root, root)) return AutoServeHandle{g_slot->root, g_slot->port};
    }

    // The PID file counts only when its root covers ours and its port answers as our serve; the
    // slot then remembers it without a child.
    if (auto record = serve::read_auto_serve_pid_file();
        record && covers(record->root, root) && serve::is_own_serve(record->port)) {
        replace_slot(AutoServeChild{record->root, record->port});
        return AutoServeHandle{record->root, record->port};
    }

    // Dead registry entries are removed as they are passed. Among live loopback entries the
    // longest root wins: for "/w/out/run", "/w/out" beats "/w".
    std::optional<serve::UserServeEntry> best;
    for (auto& entry : serve::list_user_serves()) {
        if (!covers(entry.root, root)) continue;
        const std::string address = serve::probe_address(entry.address);
        if (!serve::process_alive(entry.pid, entry.port, address)) {
            serve::remove_user_serve_entry(entry.pid);
            continue;
        }
        // Its pages are offered at 127.0.0.1: a server that does not answer there runs on unused.
        if (address != serve::kLoopback) continue;
        if (!best || entry.root.size() > best->root.size()) best = std::move(entry);
    }
    if (best) {
        replace_slot(AutoServeChild{best->root, best->port});
        return AutoServeHandle{best->root, best->port};
    }
    return std::nullopt;
}

// Stops the servers that stand in the way of a new one: our own child and the one the
// PID file names, when it answers as ours. Servers started by hand are never touched.
void clear_the_way() {
    if (g_slot) {
        // The slot is moved out and reset before the kill, so replace_slot cannot also start a
        // background wait for the same pid.
        AutoServeChild old = std::move(*g_slot);
        g_slot.reset();
        if (old.child > 0 && !old.reaped) kill_and_reap(old.child);
    }
    if (auto record = serve::read_auto_serve_pid_file(); record && serve::is_own_serve(record->port))
        serve::kill_process(record->pid);
    // The PID file goes in every case: whatever it named either was just killed or did not answer
    // as ours.
    serve::remove_auto_serve_pid_file();
}

}  // namespace

namespace serve {

void set_auto_serve_program(std::string path) {
    std::lock_guard lock(g_program_mutex);
    g_program = std::move(path);
}

std::optional<AutoServeHandle> auto_serve_slot() {
    std::lock_guard lock(g_slot_mutex);
    if (!g_slot) return std::nullopt;
    return AutoServeHandle{g_slot->root, g_slot->port};
}

void forget_auto_serve_slot() {
    std::lock_guard lock(g_slot_mutex);
    replace_slot(std::nullopt);
}

}  // namespace serve

Result<AutoServeHandle> ensure_auto_serve(const std::string& path) {
    int err = 0;
    auto resolved = canonical(path, &err);
    if (!resolved) return Error(fmt::format("canonicalize {}: {}", path, file_io::os_error_cause(err)));
    // The parent of the canonical path is served: "/w/out/run/a.html" gives root "/w/out/run", and
    // a folder "/w/out/run" gives "/w/out".
    const std::string root = parent_of(*resolved);

    // The lock covers both the search and the start, so two threads of this process cannot start
    // two servers.
    std::lock_guard lock(g_slot_mutex);
    if (auto found = find_covering_server(root)) return *found;
    clear_the_way();

    uint16_t port = TRY(pick_free_port());
    std::string program = TRY(server_program());

    SpawnOptions o;
    o.argv = {program, "serve", "--no-open", "--bind", "127.0.0.1", "--port", std::to_string(port),
              "--idle-timeout", kIdleTimeout, root};
    o.env_set = {{"TRELLISAN_INTERNAL_AUTO_SERVE", "1"}, {"TRELLISAN_NO_WELCOME", "1"}};
    o.in = o.out = o.err = Stdio::Null;
    // A new session, null stdio and closed descriptors keep the child apart from this process's
    // terminal and files, so it can outlive it.
    o.new_session = true;
    o.outlives_program = true;
    o.close_other_descriptors = true;
    auto spawned = Subprocess::spawn(o);
    if (!spawned) {
        const Error& e = spawned.error();
        // The last cause, when there is one, is the most specific part of the spawn error.
        return Error(fmt::format("spawn serve: {}", e.causes().empty() ? e.message() : e.causes().back()));
    }
    // The server outlives this call (and this process); it is never waited for here.
    pid_t child = spawned->pid();
    spawned->detach();

    // On timeout the child is neither recorded in the slot nor in the PID file, but it is still
    // waited for in the background.
    if (!wait_until_listening(port)) {
        reap_in_background(child);
        return Error(fmt::format("serve on port {} did not respond within {}", port, kReadyDeadlineText));
    }
    (void)serve::write_auto_serve_pid_file(static_cast<uint32_t>(child), port, root);
    replace_slot(AutoServeChild{root, port, child});
    return AutoServeHandle{root, port};
}

std::optional<std::string> auto_serve_url(const AutoServeHandle& handle, const std::string& file) {
    auto resolved = canonical(file);
    if (!resolved || !covers(handle.root, *resolved)) return std::nullopt;
    std::string rest;
    // The root and its separator are stripped: root "/w/out" and file "/w/out/run/a.html" give
    // "run/a.html"; root "/" drops only the leading slash; the root itself gives an empty rest, so
    // the URL ends in "/".
    if (*resolved != handle.root) rest = resolved->substr(handle.root == "/" ? 1 : handle.root.size() + 1);
    if (!utf8::is_valid(rest)) return std::nullopt;
    for (char& c : rest)
        if (c == '\\') c = '/';
    return fmt::format("http://127.0.0.1:{}/{}", handle.port, rest);
}

bool probe_existing_tab(const AutoServeHandle& handle) {
    int fd = serve::connect_local(handle.port, 300);
    if (fd < 0) return false;
    // 500 ms send and receive timeouts bound the whole probe, so it never hangs on a server that
    // stops answering.
    timeval tv{.tv_sec = 0, .tv_usec = 500 * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const std::string request =
        "GET /__qzreload/active?url=/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string_view rest = request;
    bool ok = true;
    while (ok && !rest.empty()) {
        ssize_t w = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else rest.remove_prefix(static_cast<size_t>(w));
    }
    char buf[64];
    ssize_t n = -1;
    if (ok) {
        do n = ::recv(fd, buf, sizeof buf, 0);
        while (n < 0 && errno == EINTR);
    }
    ::close(fd);
    // "HTTP/1.1 200" is 12 bytes, so a shorter reply cannot match; only the first recv of up to 64
    // bytes is examined.
    if (n < 12) return false;
    std::string_view reply(buf, static_cast<size_t>(n));
    return utf8::is_valid(reply) && reply.starts_with("HTTP/1.1 200");
}

void end_auto_serve_session() {
    std::optional<AutoServeChild> value;
    {
        std::lock_guard lock(g_slot_mutex);
        // The slot is emptied under the lock, and the kill and wait happen after it is released,
        // so other threads are not held up by waitpid.
        value = std::move(g_slot);
        g_slot.reset();
    }
    // A server this process only found (child <= 0) is left running, and its PID file is kept.
    if (!value || value->child <= 0) return;
    if (!value->reaped) kill_and_reap(value->child);
    // Another process may have recorded a server of its own meanwhile: only our record goes.
    auto record = serve::read_auto_serve_pid_file();
    if (!record || record->pid == static_cast<uint32_t>(value->child)) serve::remove_auto_serve_pid_file();
}

void serve_generated_output(const std::string& output_dir, bool serve) {
    // The manual command is built up front because both the hint and the failure message print it.
    std::string command = style_command(fmt::format("trellisan serve {}", utf8::visible(output_dir)));
    if (!serve) {
        fmt::print("\n🌐 Next step: serve the output via HTTP:\n   {}\n", command);
        std::fflush(stdout);
        return;
    }
    auto handle = ensure_auto_serve(output_dir);
    if (!handle) {
        // stdout is flushed before writing to stderr, so earlier output appears before the
        // warning.
        std::fflush(stdout);
        fmt::print(stderr, "\n⚠️  Auto-serve failed: {}\n   Run manually: {}\n",
                   utf8::visible(handle.error().joined()), command);
        std::fflush(stderr);
        return;
    }
    std::string url = fmt::format("http://127.0.0.1:{}/", handle->port);
    fmt::print("\n🌐 Serving at: {}\n", url);
    // A tab that already polls the server reloads by itself, so no browser is opened.
    if (probe_existing_tab(*handle)) {
        fmt::print("   ↳ existing tab detected, not opening a new one\n");
        std::fflush(stdout);
        return;
    }
    std::fflush(stdout);
    open_in_browser(url);
}

}  // namespace trellisan
