#include "common/subprocess.hpp"

#include "common/file_io.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace trellisan {

std::string ExitStatus::to_string() const {
    if (signal != 0) {
        const char* name = sigabbrev_np(signal);
        std::string text = name ? fmt::format("signal: {} (SIG{})", signal, name) : fmt::format("signal: {}", signal);
        if (core_dumped) text += " (core dumped)";
        return text;
    }
    return fmt::format("exit status: {}", code);
}

namespace {
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

ExitStatus decode_status(int st) {
    ExitStatus s;
    if (WIFEXITED(st)) s.code = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) {
        s.signal = WTERMSIG(st);
        s.core_dumped = WCOREDUMP(st);
    }
    return s;
}

std::vector<std::string> build_env(const SpawnOptions& o) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& r : o.env_remove) drop |= (r == name);
        for (const auto& kv : o.env_set) drop |= (kv.first == name);
        if (!drop) env.push_back(std::move(entry));
    }
    for (const auto& kv : o.env_set) env.push_back(kv.first + "=" + kv.second);
    return env;
}
}  // namespace

Subprocess::Subprocess(Subprocess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_fd_(std::exchange(o.in_fd_, -1)),
      out_fd_(std::exchange(o.out_fd_, -1)),
      err_fd_(std::exchange(o.err_fd_, -1)) {}

Subprocess& Subprocess::operator=(Subprocess&& o) noexcept {
    if (this != &o) {
        kill_and_reap();
        close_stdin();
        close_stdout();
        close_stderr();
        pid_ = std::exchange(o.pid_, -1);
        in_fd_ = std::exchange(o.in_fd_, -1);
        out_fd_ = std::exchange(o.out_fd_, -1);
        err_fd_ = std::exchange(o.err_fd_, -1);
    }
    return *this;
}

Subprocess::~Subprocess() {
    close_stdin();
    close_stdout();
    close_stderr();
    kill_and_reap();
}

void Subprocess::close_stdin() { close_fd(in_fd_); }
void Subprocess::close_stdout() { close_fd(out_fd_); }
void Subprocess::close_stderr() { close_fd(err_fd_); }
int Subprocess::take_stderr_fd() { return std::exchange(err_fd_, -1); }
int Subprocess::take_stdout_fd() { return std::exchange(out_fd_, -1); }
void Subprocess::detach() { pid_ = -1; }

Result<Subprocess> Subprocess::spawn(const SpawnOptions& o) {
    if (o.argv.empty()) return Error("Cannot start a process without a program name");
    int pin[2] = {-1, -1}, pout[2] = {-1, -1}, perr[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* p : {pin, pout, perr})
            for (int k = 0; k < 2; ++k)
                if (p[k] >= 0) ::close(p[k]);
    };
    auto make_pipe = [&](Stdio mode, int* p) {
        return mode != Stdio::Pipe || ::pipe2(p, O_CLOEXEC) == 0;
    };
    if (!make_pipe(o.in, pin) || !make_pipe(o.out, pout) || !make_pipe(o.err, perr)) {
        int err = errno;
        cleanup();
        return Error(fmt::format("Failed to create a pipe for {}", o.argv[0]))
            .with_cause(file_io::os_error_text(err));
    }

    // A large stdout pipe lets a fast producer (tshark writing PDML) run ahead of us
    // without a context switch every 64 KiB; the kernel caps it by its own limit.
    if (o.out == Stdio::Pipe) ::fcntl(pout[0], F_SETPIPE_SZ, 1 << 20);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    auto wire = [&](Stdio mode, int* p, int target, bool child_reads) {
        if (mode == Stdio::Pipe) {
            posix_spawn_file_actions_adddup2(&fa, child_reads ? p[0] : p[1], target);
        } else if (mode == Stdio::Null) {
            posix_spawn_file_actions_addopen(&fa, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
        }
    };
    wire(o.in, pin, 0, true);
    wire(o.out, pout, 1, false);
    wire(o.err, perr, 2, false);
    if (o.cwd) posix_spawn_file_actions_addchdir_np(&fa, o.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def, empty;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    sigaddset(&def, SIGINT);
    sigaddset(&def, SIGTERM);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setsigmask(&attr, &empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (o.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    std::vector<std::string> env = build_env(o);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = o.argv;
    std::vector<char*> argvp;
    for (auto& a : args) argvp.push_back(a.data());
    argvp.push_back(nullptr);

    pid_t pid = -1;
    int rc;
    if (o.argv[0].find('/') != std::string::npos) {
        rc = posix_spawn(&pid, argvp[0], &fa, &attr, argvp.data(), envp.data());
    } else {
        // Look the program up in our own PATH, not the child's.
        auto found = find_in_path(o.argv[0]);
        rc = found ? posix_spawn(&pid, found->c_str(), &fa, &attr, argvp.data(), envp.data()) : ENOENT;
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        cleanup();
        return Error(fmt::format("Failed to start {}", o.argv[0]))
            .with_cause(file_io::os_error_cause(rc));
    }

    Subprocess p;
    p.pid_ = pid;
    if (o.in == Stdio::Pipe) { ::close(pin[0]); p.in_fd_ = pin[1]; }
    if (o.out == Stdio::Pipe) { ::close(pout[1]); p.out_fd_ = pout[0]; }
    if (o.err == Stdio::Pipe) { ::close(perr[1]); p.err_fd_ = perr[0]; }
    return p;
}

Result<ExitStatus> Subprocess::wait() {
    if (pid_ <= 0) return Error("The process was already waited for");
    close_stdin();
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0) {
        if (errno != EINTR) {
            int err = errno;
            pid_ = -1;
            return Error("Failed to wait for child process").with_cause(file_io::os_error_text(err));
        }
    }
    pid_ = -1;
    return decode_status(st);
}

std::optional<ExitStatus> Subprocess::try_wait() {
    if (pid_ <= 0) return std::nullopt;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return decode_status(st);
    }
    return std::nullopt;
}

void Subprocess::kill_and_reap() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

FdDrain::FdDrain(int fd) : data_(std::make_unique<std::string>()) {
    std::string* out = data_.get();
    thread_ = std::thread([fd, out] {
        char buf[65536];
        while (true) {
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            out->append(buf, static_cast<size_t>(r));
        }
        ::close(fd);
    });
}

FdDrain::~FdDrain() {
    if (thread_.joinable()) thread_.join();
}

std::string FdDrain::join() {
    if (thread_.joinable()) thread_.join();
    return data_ ? std::move(*data_) : std::string();
}

Result<CapturedRun> run_captured(SpawnOptions o, std::optional<std::string> input) {
    o.in = input ? Stdio::Pipe : Stdio::Null;
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto child = TRY(Subprocess::spawn(o));
    CapturedRun run;
    struct pollfd fds[3];
    std::string_view pending = input ? std::string_view(*input) : std::string_view();
    if (input) {
        int fl = ::fcntl(child.stdin_fd(), F_GETFL);
        ::fcntl(child.stdin_fd(), F_SETFL, fl | O_NONBLOCK);
        if (pending.empty()) child.close_stdin();
    }
    char buf[65536];
    while (child.stdout_fd() >= 0 || child.stderr_fd() >= 0) {
        int n = 0;
        int idx_out = -1, idx_err = -1, idx_in = -1;
        if (child.stdout_fd() >= 0) { fds[n] = {child.stdout_fd(), POLLIN, 0}; idx_out = n++; }
        if (child.stderr_fd() >= 0) { fds[n] = {child.stderr_fd(), POLLIN, 0}; idx_err = n++; }
        if (child.stdin_fd() >= 0) { fds[n] = {child.stdin_fd(), POLLOUT, 0}; idx_in = n++; }
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            return Error("Failed to read child output").with_cause(file_io::os_error_text(errno));
        }
        auto pump = [&](int idx, std::string& dst, bool is_out) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t r = ::read(fds[idx].fd, buf, sizeof buf);
            if (r > 0) dst.append(buf, static_cast<size_t>(r));
            else if (r == 0 || errno != EINTR) is_out ? child.close_stdout() : child.close_stderr();
        };
        pump(idx_out, run.out, true);
        pump(idx_err, run.err, false);
        if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = ::write(child.stdin_fd(), pending.data(), pending.size());
            if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
            if (w < 0 && errno != EAGAIN && errno != EINTR) pending = {};
            if (pending.empty()) child.close_stdin();
        }
    }
    run.status = TRY(child.wait());
    return run;
}

std::optional<std::string> find_in_path(const std::string& program) {
    auto executable = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) {
        if (executable(program)) return program;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = rest.find(':');
        std::string_view piece = rest.substr(0, colon);
        std::string dir = piece.empty() ? std::string(1, '.') : std::string(piece);
        std::string candidate = dir + "/" + program;
        if (executable(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace trellisan
