/*
 * Holds at most one early tshark PDML child in a single process-wide slot behind a mutex.
 * prestart_pdml_pass builds a TsharkInput from the capture and configured arguments, spawns it
 * through pdml_pass_spawn_options and stores the child with its SpawnOptions.
 * take_prestarted_or_spawn hands the child out only for identical options while it still runs, and
 * otherwise stops it and spawns a new one; cancel_prestarted_pdml_pass empties the slot.
 */
#include "wireshark/pdml_prestart.hpp"

#include "common/shell_words.hpp"
#include "common/utf8.hpp"
#include "wireshark/tool_words.hpp"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>

namespace trellisan {

namespace {

// options is set only while child is an unclaimed prestart; every taker resets it, so a child is
// handed out once at most.
struct Early {
    std::mutex mutex;
    std::optional<SpawnOptions> options;
    Subprocess child;  // killed and reaped when the process ends without taking it
};

// Function-local static: built on first use, and its initialisation is thread-safe.
Early& early() {
    static Early e;
    return e;
}

// Field-by-field equality; any difference, even argument order or one environment entry, means the
// early child is not used.
bool same_spawn(const SpawnOptions& a, const SpawnOptions& b) {
    return a.argv == b.argv && a.env_set == b.env_set && a.env_remove == b.env_remove && a.cwd == b.cwd &&
           a.in == b.in && a.out == b.out && a.err == b.err && a.new_session == b.new_session &&
           a.outlives_program == b.outlives_program && a.pass_descriptors == b.pass_descriptors;
}

Subprocess take_early() {
    auto& e = early();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.options.reset();
    return std::move(e.child);
}

}  // namespace

SpawnOptions pdml_pass_spawn_options(const TsharkInput& input) {
    SpawnOptions options;
    options.argv = {input.tshark, "-n", "-T", "pdml"};
    // With a held descriptor, the child receives it through pass_descriptors and tshark opens it
    // by descriptor_path; otherwise the path goes on the command line.
    if (input.descriptor >= 0) {
        append_capture(options.argv, descriptor_path(input.descriptor));
        options.pass_descriptors = {input.descriptor};
    } else {
        append_capture(options.argv, input.path);
    }
    options.argv.insert(options.argv.end(), input.args.begin(), input.args.end());
    options.out = Stdio::Pipe;
    options.err = Stdio::Pipe;
    apply_tshark_env(options, input.env);
    return options;
}

void prestart_pdml_pass(const std::string& capture, const std::optional<std::string>& tshark_args,
                        const std::vector<std::string>& tshark_arg) {
    TsharkInput input;
    input.descriptor = held_capture_descriptor(capture);
    char resolved[PATH_MAX];
    // Falls back to the given text when realpath fails.
    input.path = ::realpath(capture.c_str(), resolved) ? std::string(resolved) : capture;
    // Each early return below starts nothing and leaves the slot as it was.
    if (!utf8::is_valid(input.path)) return;
    std::filesystem::path parent = std::filesystem::path(input.path).parent_path();
    struct stat st {};
    if (::stat((parent / "tshark.env").c_str(), &st) == 0) return;
    if (tshark_args) {
        auto words = shell_words::split(*tshark_args);
        if (!words) return;
        input.args = std::move(*words);
    }
    input.args.insert(input.args.end(), tshark_arg.begin(), tshark_arg.end());
    input.tshark = tshark_program();

    SpawnOptions options = pdml_pass_spawn_options(input);
    auto child = Subprocess::spawn(options);
    if (!child) return;
    // The old child is moved out under the lock into replaced, which is destroyed at function end,
    // after the lock is released.
    Subprocess replaced;
    {
        auto& e = early();
        std::lock_guard<std::mutex> lock(e.mutex);
        replaced = std::move(e.child);
        e.child = std::move(*child);
        e.options = std::move(options);
    }
}

void cancel_prestarted_pdml_pass() {
    Subprocess dropped = take_early();
    dropped.kill_and_reap();
}

// Check and take share one lock, and running() rejects a child that has exited; on a miss the lock
// is released first because cancel locks again, then a new child is spawned.
Result<Subprocess> take_prestarted_or_spawn(const SpawnOptions& options) {
    {
        auto& e = early();
        std::unique_lock<std::mutex> lock(e.mutex);
        if (e.options && same_spawn(*e.options, options) && e.child.running()) {
            e.options.reset();
            return std::move(e.child);
        }
    }
    cancel_prestarted_pdml_pass();
    return Subprocess::spawn(options);
}

}  // namespace trellisan
