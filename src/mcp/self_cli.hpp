#pragma once
// Running the program's own subcommands for MCP tools: the child run, its failure text,
// its stderr as warnings, the caller's tshark arguments (passed on and checked), the
// `generate` summary line and private result files in the temporary directory.

#include "common/result.hpp"
#include "common/subprocess.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trellisan::mcp {

// A finished child run.
struct CliOutput {
    ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool success() const { return status.success(); }
    // The exit code after a normal exit; none when a signal ended the child.
    std::optional<int32_t> exit_code() const;
};

// The caller's extra tshark arguments: one string split shell-style, or literal words.
using TsharkArgsValue = std::variant<std::string, std::vector<std::string>>;

// Environment entries a child run is given besides the usual ones.
using ChildEnv = std::vector<std::pair<std::string, std::string>>;

// Runs `exe` with `args`: stdin on /dev/null, stdout and stderr drained together,
// TRELLISAN_NO_WELCOME=1 so that the child never runs the first-run welcome, and
// TRELLISAN_INTERNAL_HOLD_INPUTS=1 so that it reads its captures as the server does;
// `env` is added. No other internal variable reaches the child (see SpawnOptions).
Result<CliOutput> run_cli(const std::string& exe, const std::vector<std::string>& args, const ChildEnv& env = {});
// run_cli on this very executable. Errors are one line, ready for a result's `error`.
Result<CliOutput> run_self_cli(const std::vector<std::string>& args, const ChildEnv& env = {});

// "CLI exited with status: N", then a blank line and the trimmed stderr, cut after
// 4000 bytes on a character boundary.
std::string describe_cli_failure(std::optional<int32_t> exit_code, std::string_view stderr_text);

// One warning per meaningful stderr line: trimmed, the "[tshark stderr]: " prefix
// removed, template-check issue lines and the config notice left out.
std::vector<std::string> collect_child_warnings(std::string_view stderr_text);
// collect_child_warnings, each line told apart by its source: tshark's own lines (the
// relayed block that "[tshark stderr]: " opens) or the program's.
struct ChildWarning {
    std::string text;
    bool from_tshark = false;
};
std::vector<ChildWarning> collect_sourced_child_warnings(std::string_view stderr_text);
// The items with `sep` between them.
std::string join(const std::vector<std::string>& items, std::string_view sep);

// The next line of a child's output at or after `pos`, without its "\n" or "\r\n";
// advances `pos`. None once the text is used up.
std::optional<std::string_view> next_output_line(std::string_view text, size_t& pos);
// The step of collect_child_warnings: the next warning at or after `pos`, advancing it.
std::optional<std::string_view> next_child_warning_line(std::string_view text, size_t& pos);

// Appends the arguments as the subcommands take them: "--tshark-arg=W" per word of
// the list form, one "--tshark-args=S" for the string form.
void push_tshark_arg_flags(const TsharkArgsValue& tshark_args, std::vector<std::string>& args);
// The warning for a string form that does not split (unmatched quotes), if any.
std::optional<std::string> check_tshark_args(const std::optional<TsharkArgsValue>& tshark_args);
// The words tshark gets: the list, or the split string (empty when it does not split).
std::vector<std::string> tshark_args_to_vec(const TsharkArgsValue& tshark_args);

// The failure text for tshark arguments of an MCP caller that the tshark-argument gate
// does not take (it takes only what it knows to be decoding), naming each item ("tshark
// argument '{}' is not accepted through MCP: …"), or nothing when it takes them all.
std::optional<std::string> find_refused_tshark_arg(const std::vector<std::string>& words);
// The check every tool runs before any child: the list items, or the words of the
// string when it splits. Fails with the refusal text.
Status check_mcp_tshark_args(const std::optional<TsharkArgsValue>& tshark_args);

// Parses one JSON value strictly: a key given twice in any object, or anything but
// white space after the value, fails. The error text is the reader's message.
Result<nlohmann::json> parse_json_strict(std::string_view text);
// "… at line L column C": where the text ends, for messages about the whole document.
std::string json_end_position(std::string_view text);

// Readers of typed members that keep the wording of a strict deserializer:
// "missing field `x`", "invalid type: …, expected …", "invalid value: …, expected u32".
Result<uint32_t> json_u32(const nlohmann::json& value, std::string_view key);
Result<std::string> json_string(const nlohmann::json& value, std::string_view key);
Result<std::vector<std::string>> json_string_list(const nlohmann::json& value, std::string_view key);
Result<bool> json_bool(const nlohmann::json& value, std::string_view key);

struct SessionSummaryCount {
    std::string session_type;
    std::string outcome;
    uint32_t count = 0;
};

// The part of the `generate --output-mode json` summary that the tools read.
struct GenerateSummaryView {
    bool success = false;
    std::string command;
    std::string output_dir;
    std::optional<std::vector<std::string>> formats;
    std::optional<std::vector<SessionSummaryCount>> session_summary;
    std::optional<uint32_t> matched_frames_count;
    std::optional<uint32_t> total_packets_scanned;
    std::optional<uint32_t> filter_deduplicated_count;
    std::optional<uint32_t> message_count;
    std::optional<bool> has_session_config;  // whether the template defines sessions
    std::vector<std::string> output_files;
    std::optional<std::vector<std::string>> inputs;            // the captures the run took
    std::optional<std::vector<std::string>> succeeded_inputs;  // those it drew
    std::vector<std::string> errors;
};

// The first stdout line that parses strictly as a summary with command "generate".
std::optional<GenerateSummaryView> read_generate_summary(std::string_view stdout_text);

// A result file for one child run: created empty and private (0600, exclusive) in the
// temporary directory under `prefix`, removed when this goes away.
class ResultFile {
public:
    static Result<ResultFile> create(std::string_view prefix);
    ResultFile() = default;
    ResultFile(ResultFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    ResultFile& operator=(ResultFile&& o) noexcept;
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;
    ~ResultFile() { remove(); }

    const std::string& path() const { return path_; }
    // Reads the file whole; the error is the system's text alone.
    Result<std::string> read() const;
    void remove();

private:
    std::string path_;
};

// TMPDIR when set and not empty, else "/tmp".
std::string temp_dir();

}  // namespace trellisan::mcp
