#include "common/subprocess.hpp"

#include "common/file_io.hpp"
#include "common/held_captures.hpp"
#include "common/path_guard.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
        // The internal variables are how this program tells a run of its own what the run
        // is for; whatever our own environment holds of them never reaches a child, which
        // gets only those its starter sets.
        bool drop = name.starts_with(kInternalVariablePrefix);
        for (const auto& r : o.env_remove) drop |= (r == name);
        for (const auto& kv : o.env_set) drop |= (kv.first == name);
        if (!drop) env.push_back(std::move(entry));
    }
    for (const auto& kv : o.env_set) env.push_back(kv.first + "=" + kv.second);
    return env;
}
}  // namespace

// ---- starting a child ----
//
// Children are started with clone(CLONE_VM | CLONE_VFORK) on a stack of their own, as
// posix_spawn does, so that the cost does not grow with our memory; unlike posix_spawn
// this lets the child ask for SIGKILL when we die (PR_SET_PDEATHSIG). That signal follows
// the thread that started the child, so every clone happens on one spawner thread that
// lives as long as the process: a child started for a worker thread that ends keeps
// running until we end, and then it ends too, however we end.

namespace {

// Everything the child needs, prepared before the clone: between clone and execve the
// child shares our memory and may only make system calls.
struct ChildPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr;
    int source[3] = {-1, -1, -1};  // descriptor to become 0, 1, 2; -1 inherits
    bool null[3] = {false, false, false};
    bool new_session = false;
    bool die_with_parent = true;
    bool close_others = false;
    const int* pass = nullptr;  // descriptors the child keeps
    size_t pass_count = 0;
    pid_t parent = -1;
    int err = 0;  // set by the child when a step before execve fails
};

// A step before execve failed: the parent reads the cause from the plan.
#define CHILD_FAIL(plan)      \
    do {                      \
        (plan)->err = errno;  \
        _exit(127);           \
    } while (0)

// Runs in the child, on the spawner's stack area, sharing our memory: system calls only.
// Sanitizer instrumentation would touch state that is not ours to touch here.
__attribute__((no_sanitize("address", "undefined"))) int child_main(void* arg) {
    auto* plan = static_cast<ChildPlan*>(arg);
    if (plan->die_with_parent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) CHILD_FAIL(plan);
        // We died before the request took hold: nobody is left to signal the child.
        if (::getppid() != plan->parent) _exit(127);
    }
    // No handler of ours may run in a child that shares our memory, and the signals we
    // ignore get their default back.
    for (int sig = 1; sig < _NSIG; ++sig) {
        struct sigaction sa {};
        if (::sigaction(sig, nullptr, &sa) != 0) continue;
        bool handled = (sa.sa_flags & SA_SIGINFO) || (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN);
        bool ignored_default = sa.sa_handler == SIG_IGN && (sig == SIGPIPE || sig == SIGINT || sig == SIGTERM);
        if (!handled && !ignored_default) continue;
        sa.sa_handler = SIG_DFL;
        sa.sa_flags = 0;
        ::sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
    // Descriptors that sit on 0..2 are moved up first, so that wiring one target never
    // closes the source of another.
    int src[3];
    for (int t = 0; t < 3; ++t) {
        src[t] = plan->source[t];
        if (plan->null[t] && (src[t] = ::open("/dev/null", (t == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC)) < 0)
            CHILD_FAIL(plan);
    }
    for (int t = 0; t < 3; ++t)
        if (src[t] >= 0 && src[t] < 3 && (src[t] = ::fcntl(src[t], F_DUPFD_CLOEXEC, 3)) < 0) CHILD_FAIL(plan);
    for (int t = 0; t < 3; ++t)
        if (src[t] >= 0 && ::dup2(src[t], t) < 0) CHILD_FAIL(plan);
    if (plan->close_others && ::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        // Kernels before 5.9: every descriptor up to the limit, one by one.
        struct rlimit lim {};
        rlim_t top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? lim.rlim_cur : 65536;
        for (rlim_t fd = 3; fd < top; ++fd) ::close(static_cast<int>(fd));
    }
    // Ours are opened close-on-exec; this copy of the table only keeps the ones handed on.
    for (size_t i = 0; i < plan->pass_count; ++i)
        if (::fcntl(plan->pass[i], F_SETFD, 0) != 0) CHILD_FAIL(plan);
    if (plan->cwd && ::chdir(plan->cwd) != 0) CHILD_FAIL(plan);
    if (plan->new_session && ::setsid() < 0) CHILD_FAIL(plan);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan->path, plan->argv, plan->envp);
    CHILD_FAIL(plan);
}

#undef CHILD_FAIL

constexpr size_t kChildStack = size_t{64} << 10;

// Starts the child on the calling thread; the pid, or -errno.
pid_t clone_child(ChildPlan& plan, void* stack_top) {
    plan.parent = ::getpid();
    plan.err = 0;
    pid_t pid = ::clone(child_main, stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    if (pid < 0) return -errno;
    // CLONE_VFORK: the child has exec'd or exited by now.
    if (plan.err != 0) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return -plan.err;
    }
    return pid;
}

// One thread that never ends does every clone; callers queue a plan and wait for its pid.
class Spawner {
public:
    // Never destroyed: children may be started while static objects are torn down.
    static Spawner* instance() {
        static Spawner* s = [] {
            auto* sp = new Spawner;
            if (!sp->start()) {
                delete sp;
                return static_cast<Spawner*>(nullptr);
            }
            return sp;
        }();
        return s;
    }

    pid_t spawn(ChildPlan& plan) {
        Request req{&plan};
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(&req);
        }
        wake_.notify_one();
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return req.done; });
        return req.result;
    }

private:
    struct Request {
        ChildPlan* plan;
        pid_t result = -1;
        bool done = false;
    };

    bool start() {
        stack_ = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (stack_ == MAP_FAILED) return false;
        // The thread starts with every signal blocked, so that none is delivered to it or,
        // before it clears its mask, to a child it starts.
        sigset_t all, old;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &old);
        pthread_t thread;
        pthread_attr_t attr;
        ::pthread_attr_init(&attr);
        ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        int rc = ::pthread_create(&thread, &attr, &Spawner::run, this);
        ::pthread_attr_destroy(&attr);
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (rc != 0) ::munmap(stack_, kChildStack);
        return rc == 0;
    }

    static void* run(void* self) {
        static_cast<Spawner*>(self)->loop();
        return nullptr;
    }

    void loop() {
        void* top = static_cast<char*>(stack_) + kChildStack;
        while (true) {
            Request* req;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                req = queue_.front();
                queue_.pop_front();
            }
            pid_t pid = clone_child(*req->plan, top);
            {
                std::lock_guard lock(mutex_);
                req->result = pid;
                req->done = true;
            }
            done_.notify_all();
        }
    }

    void* stack_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Request*> queue_;
};

// The pid, or -errno. Without a spawner thread (none could be made) the child is started
// here, with every signal blocked around the clone as the spawner has them; the death
// signal is asked for only on the main thread, which lasts as long as the process.
pid_t start_child(ChildPlan& plan) {
    if (Spawner* s = Spawner::instance()) return s->spawn(plan);
    if (::syscall(SYS_gettid) != ::getpid()) plan.die_with_parent = false;
    std::vector<char> stack(kChildStack);
    sigset_t all, old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = clone_child(plan, stack.data() + stack.size());
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return pid;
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
    // The child would see only the text before a NUL byte: never a word other than the one judged.
    auto refuse_nul = [&](const std::string& subject) {
        return Error(fmt::format("Cannot start {}", path_guard::shown(o.argv[0])))
            .with_cause(path_guard::nul_message(subject));
    };
    for (size_t i = 0; i < o.argv.size(); ++i)
        if (path_guard::holds_nul(o.argv[i])) return refuse_nul(fmt::format("Its argument {}", i));
    for (const auto& [name, value] : o.env_set)
        if (path_guard::holds_nul(name) || path_guard::holds_nul(value))
            return refuse_nul("Its environment variable " + path_guard::shown(name));
    if (o.cwd && path_guard::holds_nul(*o.cwd)) return refuse_nul("Its working folder");
    // A held capture the words name goes with them, whichever way the run was put together.
    std::vector<int> pass = o.pass_descriptors;
    for (int fd : held_descriptors_named(o.argv))
        if (std::find(pass.begin(), pass.end(), fd) == pass.end()) pass.push_back(fd);
    if (!pass.empty() &&
        (o.close_other_descriptors || std::any_of(pass.begin(), pass.end(), [](int fd) { return fd < 3; })))
        return Error(fmt::format("Cannot hand {} descriptors it would not keep", o.argv[0]));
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
        // Out of descriptors, the cause names the limit that was reached.
        std::string cause =
            file_io::is_descriptor_shortage(err) ? file_io::os_error_cause(err) : file_io::os_error_text(err);
        return Error(fmt::format("Failed to create a pipe for {}", o.argv[0])).with_cause(std::move(cause));
    }

    // A large stdout pipe lets a fast producer (tshark writing PDML) run ahead of us
    // without a context switch every 64 KiB; the kernel caps it by its own limit.
    if (o.out == Stdio::Pipe) ::fcntl(pout[0], F_SETPIPE_SZ, 1 << 20);

    std::vector<std::string> env = build_env(o);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = o.argv;
    std::vector<char*> argvp;
    for (auto& a : args) argvp.push_back(a.data());
    argvp.push_back(nullptr);
    // Looked up in our own PATH, not the child's.
    std::optional<std::string> program =
        o.argv[0].find('/') != std::string::npos ? std::optional<std::string>(o.argv[0]) : find_in_path(o.argv[0]);

    pid_t pid = -ENOENT;
    if (program) {
        ChildPlan plan;
        plan.path = program->c_str();
        plan.argv = argvp.data();
        plan.envp = envp.data();
        plan.cwd = o.cwd ? o.cwd->c_str() : nullptr;
        const Stdio modes[3] = {o.in, o.out, o.err};
        const int sources[3] = {pin[0], pout[1], perr[1]};
        for (int t = 0; t < 3; ++t) {
            if (modes[t] == Stdio::Pipe) plan.source[t] = sources[t];
            plan.null[t] = modes[t] == Stdio::Null;
        }
        plan.new_session = o.new_session;
        plan.die_with_parent = !o.outlives_program;
        plan.close_others = o.close_other_descriptors;
        plan.pass = pass.data();
        plan.pass_count = pass.size();
        pid = start_child(plan);
    }
    if (pid < 0) {
        cleanup();
        return Error(fmt::format("Failed to start {}", o.argv[0])).with_cause(file_io::os_error_cause(-pid));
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
    // A tool tells of a held capture by the name it was given; the user knows it by its path.
    run.err = name_held_captures(std::move(run.err));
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
