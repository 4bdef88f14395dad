#pragma once
// Child processes started from an argument array, never through a shell. Every child ends
// when this process ends, however it ends, unless it is meant to outlive us.

#include "common/result.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace trellisan {

enum class Stdio { Inherit, Pipe, Null };

// Variables named so are never inherited by a child: SpawnOptions::env_set gives each
// child those it needs.
inline constexpr std::string_view kInternalVariablePrefix = "TRELLISAN_INTERNAL_";

struct SpawnOptions {
    std::vector<std::string> argv;  // argv[0] is the program; looked up in PATH without a "/"
    std::vector<std::pair<std::string, std::string>> env_set;  // added or replaced
    std::vector<std::string> env_remove;
    std::optional<std::string> cwd;
    Stdio in = Stdio::Inherit;
    Stdio out = Stdio::Inherit;
    Stdio err = Stdio::Inherit;
    // Puts the child in a session of its own, so that it outlives terminal signals.
    bool new_session = false;
    // The child is not killed when this process ends (a server started for later runs, a
    // browser); otherwise it gets SIGKILL then.
    bool outlives_program = false;
    // Closes every descriptor above 2 in the child, those we inherited from our own caller
    // without close-on-exec included: a long-lived child must not hold them open.
    bool close_other_descriptors = false;
    // Descriptors of ours (each above 2) that the child keeps open under the same numbers,
    // so that it can be told to read "/dev/fd/N". Not with close_other_descriptors.
    std::vector<int> pass_descriptors;
};

struct ExitStatus {
    int code = -1;    // exit code when the child exited
    int signal = 0;   // signal number when it was killed
    bool core_dumped = false;
    bool success() const { return signal == 0 && code == 0; }
    // "exit status: 1", "signal: 9 (SIGKILL)" or "signal: 11 (SIGSEGV) (core dumped)".
    std::string to_string() const;
};

class Subprocess {
public:
    Subprocess() = default;
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;
    Subprocess(Subprocess&& o) noexcept;
    Subprocess& operator=(Subprocess&& o) noexcept;
    // A child still running here is killed and reaped.
    ~Subprocess();

    // Fails with "No such file or directory" style causes when the program cannot start.
    static Result<Subprocess> spawn(const SpawnOptions& options);

    pid_t pid() const { return pid_; }
    int stdin_fd() const { return in_fd_; }
    int stdout_fd() const { return out_fd_; }
    int stderr_fd() const { return err_fd_; }
    void close_stdin();
    void close_stdout();
    void close_stderr();
    // Hands the stderr descriptor to the caller (e.g. a drain thread); it is no longer ours.
    int take_stderr_fd();
    int take_stdout_fd();

    Result<ExitStatus> wait();
    // Non-blocking: the status when the child has ended.
    std::optional<ExitStatus> try_wait();
    // SIGKILL then reap; no-op once reaped.
    void kill_and_reap();
    bool running() const { return pid_ > 0; }
    // Leaves the child alone: no kill on destruction, no wait.
    void detach();

private:
    pid_t pid_ = -1;
    int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
};

struct CapturedRun {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Runs a child to its end, feeding `input` to its stdin when given, reading stdout and
// stderr concurrently (so neither pipe can fill and stall the child).
Result<CapturedRun> run_captured(SpawnOptions options, std::optional<std::string> input = std::nullopt);

// Reads a descriptor to its end on a thread of its own; join() returns the bytes.
class FdDrain {
public:
    FdDrain() = default;
    explicit FdDrain(int fd);  // takes ownership of fd
    FdDrain(FdDrain&&) noexcept = default;
    FdDrain& operator=(FdDrain&&) noexcept = default;
    ~FdDrain();
    std::string join();

private:
    std::thread thread_;
    std::unique_ptr<std::string> data_;
};

// The named program's path when found in PATH (or given with a "/" and executable).
std::optional<std::string> find_in_path(const std::string& program);

// Call once at start: writes to closed pipes become errors instead of killing us.
void ignore_sigpipe();

}  // namespace trellisan
