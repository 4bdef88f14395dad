/*
 * Runs tshark over captures and feeds its PDML output through run_pdml_pass into a SessionTracker.
 * parse_capture sends one capture through one tshark, which may be one started ahead of time.
 * parse_merged chains mergecap into tshark and copies bytes between them on a relay thread, so
 * that a series is dissected as one stream. Both follow the same order: spawn, drain stderr on a
 * thread, run the pass on stdout, close stdout, wait, then judge the exit status against the
 * packet count. Messages name the capture path in place of a descriptor path, and a tshark that
 * fails after packets keeps its tracker along with a note of how it ended.
 */
#include "engine/capture_run.hpp"

#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "engine/pdml_pass.hpp"
#include "wireshark/pdml_prestart.hpp"
#include "wireshark/tool_words.hpp"

#include <fmt/format.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace trellisan::engine {

namespace {

Error spawn_error(std::string message, const Error& cause) {
    // Out of descriptors, the tool is not to blame: said as it is.
    if (file_io::is_descriptor_shortage(cause)) return cause;
    // Any other cause is converted by spawn_os_error and hung under the caller's headline, which
    // names the tool and the path.
    return Error(std::move(message)).with_cause(spawn_os_error(cause));
}

bool file_exists(const std::string& path) {
    struct stat st;
    // Only the success of stat is checked, so a path that exists but cannot be read passes here
    // and fails later inside the tool.
    return ::stat(path.c_str(), &st) == 0;
}

// A tshark that failed or was killed after packets keeps its flow, marked as cut short.
void note_early_end(const PdmlPassOutput& out, const Result<ExitStatus>& status,
                    std::optional<TsharkEndedEarly>* ended_early) {
    // Nothing is noted when the wait itself failed (status holds an error) or when tshark exited
    // with success; packets records how far the pass got.
    if (ended_early && status && !status->success()) *ended_early = TsharkEndedEarly{status->to_string(), out.packets};
}

// After the stream: a tshark that failed without closing a single packet rejected its
// arguments or the capture, which must not pass for an empty flow.
Result<SessionTracker> finish_tshark(Subprocess& tshark, PdmlPassOutput out,
                                     std::optional<TsharkEndedEarly>* ended_early) {
    auto status = tshark.wait();
    // tshark_output_kept weighs the exit status against the packet count; when the output is not
    // kept, tshark's stderr becomes the tail of the returned error instead of being printed.
    if (status && !tshark_output_kept(*status, out.packets)) {
        return Error::ending_in_lines(fmt::format("tshark exited with {}: ", status->to_string()), out.stderr_text);
    }
    if (!out.stderr_text.empty())
        fmt::print(stderr, "[tshark stderr]: {}\n", utf8::visible_keeping_lines(out.stderr_text));
    note_early_end(out, status, ended_early);
    // A failed wait still returns the tracker, since there is then no exit status to judge.
    return std::move(out.tracker);
}

// tshark's own account of why it stopped, on one line: from its first "tshark: " line on
// (what comes before, such as the note on running as root, is no reason).
std::string own_reason(std::string_view stderr_text) {
    // The search is for "\ntshark: " so that only a line starting with the prefix counts, and the
    // whole text is used when there is none. Example: "Running as root\ntshark: not a capture
    // file\n  (cut short)" gives "tshark: not a capture file (cut short)".
    size_t from = stderr_text.starts_with("tshark: ") ? 0 : stderr_text.find("\ntshark: ");
    if (from == std::string_view::npos) from = 0;
    std::string reason;
    for (size_t pos = from; pos < stderr_text.size();) {
        size_t end = stderr_text.find('\n', pos);
        if (end == std::string_view::npos) end = stderr_text.size();
        std::string_view line = utf8::trim(stderr_text.substr(pos, end - pos));
        if (!line.empty()) {
            if (!reason.empty()) reason += ' ';
            reason += line;
        }
        // When the start is the newline itself, the first line is empty and the emptiness check
        // skips it.
        pos = end + 1;
    }
    return reason;
}

// Moves mergecap's output into tshark's input inside the kernel. When tshark stops
// reading, both ends are closed so that mergecap ends on a broken pipe.
void relay_pipe(int from, int to) {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    // SIGPIPE is blocked in this thread only, so a write into a pipe that tshark has closed
    // returns an error instead of ending the whole process.
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    bool use_splice = true;
    std::vector<char> buf;
    while (true) {
        ssize_t n;
        if (use_splice) {
            // splice moves up to 1 MiB per call between the two pipes without copying through user
            // space; EINVAL or ENOSYS switches to read and write for the rest of the relay.
            n = ::splice(from, nullptr, to, nullptr, size_t{1} << 20, SPLICE_F_MOVE);
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                use_splice = false;
                continue;
            }
        } else {
            // The 64 KiB buffer is allocated only once splice has been given up. A short write
            // loops until the whole chunk is out, and a failed write forces n to -1 so that the
            // outer loop stops.
            if (buf.empty()) buf.resize(size_t{1} << 16);
            n = ::read(from, buf.data(), buf.size());
            for (ssize_t done = 0; n > 0 && done < n;) {
                ssize_t w = ::write(to, buf.data() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) {
                    n = -1;
                    break;
                }
                done += w;
            }
        }
        // End of input (n == 0) or any error other than EINTR ends the relay, while EINTR on
        // splice or read retries.
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(to);
    ::close(from);
}

}  // namespace

constexpr std::string_view kMissingCapture = "PCAP file does not exist: ";

Error missing_capture_error(const std::string& path) { return Error(fmt::format("{}'{}'", kMissingCapture, path)); }

// The error is recognised by having no causes and the fixed prefix, so once it is wrapped under
// another headline it no longer matches.
bool is_missing_capture(const Error& e) { return e.causes().empty() && e.message().starts_with(kMissingCapture); }

Result<SessionTracker> parse_capture(const TsharkInput& input, FilterPipeline& pipeline, const fxt::Fxt& fxt,
                                     std::optional<TsharkEndedEarly>* ended_early,
                                     std::optional<std::string>* unreadable) {
    // The path must be valid UTF-8, and the message shows a repaired form of it.
    if (!utf8::is_valid(input.path))
        return Error(fmt::format("Failed to convert pcap file path to string: '{}'", utf8::to_valid(input.path)));
    if (!file_exists(input.path)) return missing_capture_error(input.path);

    // A pass started early for this very capture and these arguments is picked up.
    auto child = take_prestarted_or_spawn(pdml_pass_spawn_options(input));
    if (!child) {
        return spawn_error(fmt::format("Failed to spawn tshark at '{}' for file '{}'. Is tshark installed and in PATH?",
                                       input.tshark, input.path),
                           child.error());
    }
    Subprocess& tshark = *child;
    StderrDrain drain = TRY(spawn_stderr_drain_thread(tshark));
    if (tshark.stdout_fd() < 0) return Error("Failed to capture tshark stdout");

    pdml::Tokenizer stream(tshark.stdout_fd(), kPdmlReadBuffer);
    // No source label is passed here, while parse_merged passes its own; the callback is how the
    // pass stops tshark.
    auto out = run_pdml_pass(stream, &drain, pipeline, fxt, std::nullopt, [&] { tshark.kill_and_reap(); });
    // tshark names the capture by what it was told to read.
    auto named = [&](std::string text) {
        return input.descriptor < 0 ? text : name_descriptor(std::move(text), input.descriptor, input.path);
    };
    if (!out) {
        // On a failed pass tshark is killed and reaped first, and the message and every cause have
        // the descriptor path renamed.
        tshark.kill_and_reap();
        Error e(named(out.error().message()));
        for (const auto& c : out.error().causes()) e.with_cause(named(c));
        return e;
    }
    // stdout is closed before the wait, so a tshark still writing output that the pass no longer
    // reads fails on the pipe instead of blocking.
    tshark.close_stdout();
    std::string said = named(out->stderr_text);
    // The text changes under renaming only when tshark mentioned the descriptor path, so a
    // difference shows that its message is about the capture itself.
    bool names_capture = input.descriptor >= 0 && said != out->stderr_text;
    out->stderr_text = std::move(said);
    // The packet count is read before out is moved into finish_tshark.
    uint64_t packets = out->packets;
    std::string reason = names_capture ? own_reason(out->stderr_text) : std::string();
    auto parsed = finish_tshark(tshark, std::move(*out), ended_early);
    // A tshark that ran out of descriptors (it shares our limit) tells nothing of the capture.
    if (!parsed && unreadable && names_capture && packets == 0 && !file_io::mentions_descriptor_shortage(reason))
        *unreadable = std::move(reason);
    return parsed;
}

Result<SessionTracker> parse_merged(const std::vector<std::string>& captures, const std::string& tshark_path,
                                    const std::string& mergecap_path, std::vector<std::string> tshark_args,
                                    FilterPipeline& pipeline, const fxt::Fxt& fxt, const std::string& source_label,
                                    std::optional<TsharkEndedEarly>* ended_early, const std::vector<int>& descriptors) {
    // An empty series is refused before anything is spawned.
    if (captures.empty()) return Error("parse_merged called with no inputs");
    std::vector<std::string> paths;
    for (const auto& c : captures) {
        std::error_code ec;
        // Each path is canonicalised when that works; otherwise the given string is kept, for
        // example for a missing file, which the next loop then reports.
        auto canonical = std::filesystem::canonical(c, ec);
        paths.push_back(ec ? c : canonical.string());
    }
    for (const auto& p : paths) {
        if (!file_exists(p)) return missing_capture_error(p);
    }
    // The first capture's directory alone configures tshark for the whole series.
    TsharkEnvFile env = TRY(load_tshark_env(paths.front()));
    std::vector<std::string> args = std::move(env.args);
    // Arguments from the env file come first and the caller's tshark_args after them.
    args.insert(args.end(), std::make_move_iterator(tshark_args.begin()), std::make_move_iterator(tshark_args.end()));

    SpawnOptions mo;
    // mergecap writes the merged capture to stdout. Each input is an absolute path or, when a
    // descriptor of 0 or more is given for it, the descriptor's path, with the descriptor passed
    // on to the child. A shorter descriptors vector leaves the remaining inputs as paths.
    mo.argv = {mergecap_path, "-w", "-"};
    auto descriptor = [&](size_t i) { return i < descriptors.size() ? descriptors[i] : -1; };
    for (size_t i = 0; i < paths.size(); ++i) {
        if (descriptor(i) < 0) {
            mo.argv.push_back(absolute_tool_path(paths[i]));
            continue;
        }
        mo.argv.push_back(descriptor_path(descriptor(i)));
        mo.pass_descriptors.push_back(descriptor(i));
    }
    mo.out = Stdio::Pipe;
    mo.err = Stdio::Pipe;
    auto merge_child = Subprocess::spawn(mo);
    if (!merge_child) {
        return spawn_error(fmt::format("Failed to spawn mergecap at '{}'. Is mergecap installed and in PATH? "
                                       "(mergecap ships with Wireshark.)",
                                       mergecap_path),
                           merge_child.error());
    }
    Subprocess& mergecap = *merge_child;
    if (mergecap.stdout_fd() < 0) return Error("Failed to capture mergecap stdout");
    StderrDrain merge_drain = TRY(spawn_stderr_drain_thread(mergecap));

    SpawnOptions to;
    // tshark reads the merged stream from stdin ("-r -") with name resolution off and PDML output.
    to.argv = {tshark_path, "-n", "-T", "pdml", "-r", "-"};
    to.argv.insert(to.argv.end(), args.begin(), args.end());
    to.in = Stdio::Pipe;
    to.out = Stdio::Pipe;
    to.err = Stdio::Pipe;
    apply_tshark_env(to, env.env);
    auto tshark_child = Subprocess::spawn(to);
    if (!tshark_child) {
        return spawn_error(fmt::format("Failed to spawn tshark at '{}' on the merged stream. Is tshark installed and "
                                       "in PATH?",
                                       tshark_path),
                           tshark_child.error());
    }
    Subprocess& tshark = *tshark_child;
    StderrDrain drain = TRY(spawn_stderr_drain_thread(tshark));
    if (tshark.stdout_fd() < 0) return Error("Failed to capture tshark stdout");

    // The relay owns both pipe ends from here on; the parent keeps no copy of them.
    int to_tshark = ::fcntl(tshark.stdin_fd(), F_DUPFD_CLOEXEC, 0);
    tshark.close_stdin();
    int from_mergecap = mergecap.take_stdout_fd();
    std::thread relay(relay_pipe, from_mergecap, to_tshark);
    // Killing tshark makes the relay's writes fail and killing mergecap ends its reads, so the
    // join cannot hang on either side.
    auto stop_all = [&] {
        tshark.kill_and_reap();
        mergecap.kill_and_reap();
        if (relay.joinable()) relay.join();
    };

    pdml::Tokenizer stream(tshark.stdout_fd(), kPdmlReadBuffer);
    auto out = run_pdml_pass(stream, &drain, pipeline, fxt, source_label, stop_all);
    if (!out) {
        stop_all();
        merge_drain.join();
        return std::move(out).error();
    }
    tshark.close_stdout();
    auto tshark_status = tshark.wait();
    // The relay is joined only after tshark has exited, when its writes can no longer block.
    relay.join();
    bool tshark_rejected = tshark_status && !tshark_output_kept(*tshark_status, out->packets);
    auto merge_status = mergecap.wait();
    // mergecap ends on a broken pipe when tshark stopped reading early on purpose.
    bool merge_ok = merge_status && (merge_status->success() || merge_status->signal == SIGPIPE);
    // tshark's text is relayed unless it travels in the error that is returned.
    if (!(tshark_rejected && merge_ok) && !out->stderr_text.empty()) {
        fmt::print(stderr, "[tshark stderr]: {}\n", utf8::visible_keeping_lines(out->stderr_text));
    }
    // When the wait on mergecap fails, only the causes of that failure are kept, and tshark's
    // stderr has already been printed because merge_ok is false.
    if (!merge_status) {
        Error e("Failed to wait on mergecap process");
        for (const auto& c : merge_status.error().causes()) e.with_cause(c);
        return e;
    }
    // mergecap's stderr is collected only after its wait, then trimmed, and each descriptor path
    // in it is replaced by its capture path.
    std::string merge_err(utf8::trim(merge_drain.join()));
    for (size_t i = 0; i < paths.size(); ++i)
        if (descriptor(i) >= 0) merge_err = name_descriptor(std::move(merge_err), descriptor(i), paths[i]);
    // A mergecap failure is checked before a tshark rejection, so it is the one reported when both
    // occur.
    if (!merge_ok)
        return Error::ending_in_lines(fmt::format("mergecap exited with {}: ", merge_status->to_string()), merge_err);
    if (tshark_rejected) {
        return Error::ending_in_lines(fmt::format("tshark exited with {}: ", tshark_status->to_string()),
                                      out->stderr_text);
    }
    if (!merge_err.empty()) fmt::print(stderr, "[mergecap stderr]: {}\n", utf8::visible_keeping_lines(merge_err));
    note_early_end(*out, tshark_status, ended_early);
    return std::move(out->tracker);
}

}  // namespace trellisan::engine
