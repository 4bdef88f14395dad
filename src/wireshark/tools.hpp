#pragma once
// Finding and running Wireshark's command-line tools: the tshark program, capinfos and
// mergecap beside it, the user's extra tshark arguments, the per-directory tshark.env,
// and the collector of a child's stderr.

#include "common/result.hpp"
#include "common/subprocess.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace trellisan {

// TRELLISAN_TSHARK_PATH when set and valid UTF-8 (even empty), else "tshark" from PATH.
// Read afresh at every call.
std::string tshark_program();
std::string locate_capinfos();
std::string locate_mergecap();

// The --tshark-args text split shell-style (left out, with a warning, when its quotes
// do not balance), then every --tshark-arg value unchanged.
std::vector<std::string> build_tshark_args(const std::optional<std::string>& tshark_args,
                                           const std::vector<std::string>& tshark_arg);

struct TsharkEnvFile {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

// A text written as a field of a uat: table row: quoted, with every byte tshark's table
// reader could take for more than text (a quote, a backslash, a control character)
// written as "\xNN", which the reader turns back into that byte.
std::string quoted_table_field(std::string_view text);
// The preference value "uat:TABLE:" followed by the fields, each quoted as above, separated
// by ",": one row that tshark reads back with exactly these fields.
std::string uat_table_row(std::string_view table, const std::vector<std::string>& fields);

// The words with every relative file or folder name they give tshark to open (as the
// tshark-argument gate finds them) joined to `base`, the folder of the file that holds
// them; absolute names stay as written. With an empty `base` names stay relative, but
// the backslashes of a name that may be written with either slash still become slashes.
std::vector<std::string> rebase_tshark_words(std::vector<std::string> words, std::string_view base);

// Parses a tshark.env text; `dir` replaces every "{DIR}", and relative names the words
// give tshark to open are taken as within `dir`. The file is taken whole or not
// at all: a TSHARK_ARGS word the tshark-argument gate does not take, a TSHARK_ARGS line
// with unbalanced quotes or a variable other than a locale or time-zone name leaves it
// all out, and `notices` receives one warning line per such item, with `source` naming
// the file.
TsharkEnvFile parse_tshark_env(std::string_view text, const std::string& dir, const std::string& source,
                               std::vector<std::string>& notices);

// The tshark.env beside `capture`; empty when there is none, it cannot be read or it is
// not UTF-8 text. One that is not a regular file (a FIFO, a link to a device) or is over
// 1 MiB is an error naming it. The first time a file contributes anything in this
// process, says so on stderr.
Result<TsharkEnvFile> load_tshark_env(const std::string& capture);

struct TsharkInput {
    std::string path;  // canonical when that succeeds
    // When set, a descriptor the caller holds open on `path`, checked fit to read: tshark
    // reads it (as "/dev/fd/N") instead of looking the path up again. Messages still name
    // `path`.
    int descriptor = -1;
    std::string tshark;
    std::vector<std::string> args;  // tshark.env words, then the configured arguments
    std::vector<std::pair<std::string, std::string>> env;
};

// Fails only when the capture's tshark.env is refused.
Result<TsharkInput> prepare_tshark_input(std::string path, std::string tshark, std::vector<std::string> configured_args);

// Whether what tshark printed before it ended with `status` is kept. tshark stops with
// a failure status on a capture that is damaged or cut short part way, after it has
// dissected every packet before the damage: those packets stand, and its stderr tells
// why the rest is missing. A tshark that read no packet at all refused its arguments or
// the file, and that is an error.
inline bool tshark_output_kept(const ExitStatus& status, uint64_t packets_read) {
    return status.success() || packets_read > 0;
}

// The warning for a tshark that ended with `exit` (an exit status in its own words,
// "exit status: 2") after `packets` packets of `input`, when what it printed is kept: the
// answer must not pass for the whole capture's.
std::string tshark_ended_early_warning(std::string_view exit, uint64_t packets, std::string_view input);

// The env pairs of a TsharkInput set on a spawn, a later pair of the same name winning.
void apply_tshark_env(SpawnOptions& options, const std::vector<std::pair<std::string, std::string>>& env);

// Collects a child's stderr on a thread of its own: lines with "\r\n" turned into
// "\n", each line ending in "\n". Collection ends at end of stream, at a read error,
// or at the first line that is not UTF-8 (the rest is still read and discarded so
// that the child never blocks on a full pipe).
class StderrDrain {
public:
    StderrDrain() = default;
    StderrDrain(StderrDrain&&) noexcept = default;
    StderrDrain& operator=(StderrDrain&&) noexcept;
    // A drain that was never joined is left to finish on its own.
    ~StderrDrain();

    std::string join();

private:
    friend Result<StderrDrain> spawn_stderr_drain_thread(Subprocess& child);
    friend Result<StderrDrain> spawn_stderr_raw_drain(Subprocess& child);
    std::thread thread_;
    std::shared_ptr<std::string> text_;
};

// Takes the child's stderr pipe; fails with "Failed to capture child stderr" without one.
Result<StderrDrain> spawn_stderr_drain_thread(Subprocess& child);
// Like spawn_stderr_drain_thread but keeps the bytes as they come, for callers that
// decode the text themselves.
Result<StderrDrain> spawn_stderr_raw_drain(Subprocess& child);

// The error a failed capinfos start is reported with.
Error capinfos_spawn_error(const std::string& os_error);

// The operating system's text of a failed spawn ("No such file or directory (os error 2)").
std::string spawn_os_error(const Error& spawn_error);

}  // namespace trellisan
