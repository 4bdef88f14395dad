/*
 * Starts this program's own executable as a child with fixed environment flags, captures its exit
 * status and both output streams, and turns them into what MCP tools report: a bounded failure
 * text, stderr lines sorted into warnings, and the `generate` summary read from stdout. Before any
 * child runs, the caller's tshark arguments are turned into subcommand flags and checked against
 * the gate. A strict JSON reader built on SAX events backs both the summary reader and the typed
 * member readers, so a repeated key or a wrong type rejects the whole line. Result files give each
 * child a private path that is unlinked when its holder goes away.
 */
#include "mcp/self_cli.hpp"

#include "common/excerpt.hpp"
#include "common/file_io.hpp"
#include "common/shell_words.hpp"
#include "common/utf8.hpp"
#include "wireshark/tshark_arg_gate.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace trellisan::mcp {

using nlohmann::json;

// A child killed by a signal has no exit code, whatever status.code holds, so describe_cli_failure
// prints -1 for it.
std::optional<int32_t> CliOutput::exit_code() const {
    if (status.signal != 0) return std::nullopt;
    return status.code;
}

// ---------------------------------------------------------------- child runs

namespace {
// The operating system's reason inside a start failure, without our headline.
std::string spawn_reason(const Error& e) { return e.causes().empty() ? e.message() : e.causes().back(); }
}  // namespace

// argv[0] is `exe` and `args` follow unchanged; the two fixed variables are listed before the
// caller's `env` entries.
Result<CliOutput> run_cli(const std::string& exe, const std::vector<std::string>& args, const ChildEnv& env) {
    SpawnOptions o;
    o.argv.reserve(args.size() + 1);
    o.argv.push_back(exe);
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    // The child judges and holds its captures itself and reads them only through that hold:
    // a path may name something else by the time it runs.
    o.env_set = {{"TRELLISAN_NO_WELCOME", "1"}, {"TRELLISAN_INTERNAL_HOLD_INPUTS", "1"}};
    o.env_set.insert(o.env_set.end(), env.begin(), env.end());
    // run_captured puts stdin on /dev/null and reads both pipes at once.
    auto run = run_captured(std::move(o));
    // Only a failure to start becomes an Error. A child that starts and then fails still comes
    // back as a CliOutput, and the caller must check its status; the message keeps just the
    // operating system's reason.
    if (!run.ok()) return Error(fmt::format("Failed to spawn trellisan: {}", spawn_reason(run.error())));
    return CliOutput{run->status, std::move(run->out), std::move(run->err)};
}

Result<CliOutput> run_self_cli(const std::vector<std::string>& args, const ChildEnv& env) {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n < 0)
        return Error(fmt::format("Failed to get current executable path: {}", file_io::os_error_cause(errno)));
    // readlink writes no terminating NUL, so the path is built from the returned length n rather
    // than read from buf as a C string.
    return run_cli(std::string(buf, static_cast<size_t>(n)), args, env);
}

std::string describe_cli_failure(std::optional<int32_t> exit_code, std::string_view stderr_text) {
    std::string status = fmt::format("CLI exited with status: {}", exit_code.value_or(-1));
    std::string_view text = utf8::trim(stderr_text);
    // Stderr that is empty or only white space leaves just the status line.
    if (text.empty()) return status;
    constexpr size_t kLimit = 4000;
    if (text.size() <= kLimit) return fmt::format("{}\n\n{}", status, text);
    // Worked example: 5000 bytes of trimmed stderr keep the first 4000. The cut first steps back
    // while the byte at the cut is a UTF-8 continuation byte (10xxxxxx), so no character is split,
    // and the tail reads "... [truncated, 1000 more bytes]", counted from the final cut.
    size_t cut = kLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}\n\n{}... [truncated, {} more bytes]", status, text.substr(0, cut), text.size() - cut);
}

// ---------------------------------------------------------------- stderr warnings

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    return fmt::to_string(fmt::join(items, sep));
}

// pos may end one past the last byte after the final line, and the size check then ends the walk.
// For "a\n" the walk yields only "a", with no empty line after the last line feed; empty text
// yields nothing.
std::optional<std::string_view> next_output_line(std::string_view text, size_t& pos) {
    if (pos >= text.size()) return std::nullopt;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

namespace {

constexpr std::string_view kTsharkPrefix = "[tshark stderr]: ";

// Template-check issue lines and the config notice are no warnings of the run.
bool left_out(std::string_view line) {
    return line.find("[FXT-") != std::string_view::npos || line.starts_with("⚙️ Loaded config from:");
}

// The program's own lines open with a marker sign (never ASCII) or a bracketed tag.
bool program_line(std::string_view line) {
    // Both callers pass only trimmed, non-empty lines, so front() always has a byte. Any byte of
    // 0x80 or above counts, which covers every non-ASCII UTF-8 lead byte, such as the one opening
    // an emoji marker.
    return static_cast<unsigned char>(line.front()) >= 0x80 || line.front() == '[' || line.starts_with("note:");
}

}  // namespace

// The prefix is removed before left_out runs, so a template-check line relayed through tshark is
// still left out. Blank lines are skipped without ending the walk.
std::optional<std::string_view> next_child_warning_line(std::string_view text, size_t& pos) {
    while (auto next = next_output_line(text, pos)) {
        std::string_view taken = utf8::trim(*next);
        if (taken.empty()) continue;
        if (taken.starts_with(kTsharkPrefix)) taken.remove_prefix(kTsharkPrefix.size());
        if (left_out(taken)) continue;
        return taken;
    }
    return std::nullopt;
}

std::vector<ChildWarning> collect_sourced_child_warnings(std::string_view stderr_text) {
    std::vector<ChildWarning> out;
    // The relay is one block: its first line carries the prefix, the lines after it are
    // tshark's until the program speaks again.
    bool in_relay = false;
    size_t pos = 0;
    // Example: "[tshark stderr]: foo", then "bar", then a line opening with a non-ASCII marker
    // give foo and bar as tshark's and the marker line as the program's.
    while (auto next = next_output_line(stderr_text, pos)) {
        std::string_view line = utf8::trim(*next);
        if (line.empty()) continue;
        if (line.starts_with(kTsharkPrefix)) {
            in_relay = true;
            line.remove_prefix(kTsharkPrefix.size());
        } else if (in_relay && program_line(line)) {
            // A line that looks like the program's own ends the relay block; plain lines after the
            // prefix stay tshark's.
            in_relay = false;
        }
        // Dropped lines still update the relay state first, so a bracketed "[FXT-" line that
        // follows a relay ends it even though the line itself is left out.
        if (!left_out(line)) out.push_back({std::string(line), in_relay});
    }
    return out;
}

// The same filtering as collect_sourced_child_warnings without the source flag, driven by
// next_child_warning_line one line at a time.
std::vector<std::string> collect_child_warnings(std::string_view stderr_text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (auto line = next_child_warning_line(stderr_text, pos)) out.emplace_back(*line);
    return out;
}

// ---------------------------------------------------------------- tshark arguments

void push_tshark_arg_flags(const TsharkArgsValue& tshark_args, std::vector<std::string>& args) {
    // The string form goes on whole, as one flag, and the child does its own shell-style split.
    // The list form goes word by word, so a word containing spaces stays one word.
    if (const auto* text = std::get_if<std::string>(&tshark_args)) {
        args.push_back("--tshark-args=" + *text);
        return;
    }
    for (const auto& word : std::get<std::vector<std::string>>(tshark_args)) args.push_back("--tshark-arg=" + word);
}

std::optional<std::string> check_tshark_args(const std::optional<TsharkArgsValue>& tshark_args) {
    if (!tshark_args) return std::nullopt;
    const auto* text = std::get_if<std::string>(&*tshark_args);
    // Only a string that fails to split yields a warning. An absent value, the list form or a
    // splittable string all give none.
    if (!text || shell_words::split(*text)) return std::nullopt;
    return fmt::format("tshark_args has unmatched quotes and could not be parsed: {}", debug_quote(excerpt(*text)));
}

std::vector<std::string> tshark_args_to_vec(const TsharkArgsValue& tshark_args) {
    // An unsplittable string yields no words, which matches what check_mcp_tshark_args lets
    // through.
    if (const auto* text = std::get_if<std::string>(&tshark_args)) return shell_words::split(*text).value_or(std::vector<std::string>{});
    return std::get<std::vector<std::string>>(tshark_args);
}

std::optional<std::string> find_refused_tshark_arg(const std::vector<std::string>& words) {
    auto refused = gate_tshark_args(words);
    if (refused.empty()) return std::nullopt;
    std::vector<std::string> sentences;
    for (const auto& r : refused) {
        auto sentence = fmt::format("tshark argument '{}' is not accepted through MCP: {}", r.item, r.why);
        // The gate can refuse the same item for the same reason more than once. Identical
        // sentences are kept once, in first-seen order, and joined with "; ".
        if (std::find(sentences.begin(), sentences.end(), sentence) == sentences.end()) sentences.push_back(sentence);
    }
    return join(sentences, "; ");
}

Status check_mcp_tshark_args(const std::optional<TsharkArgsValue>& tshark_args) {
    // No tshark_args at all passes.
    if (!tshark_args) return {};
    std::vector<std::string> words;
    if (const auto* text = std::get_if<std::string>(&*tshark_args)) {
        // A string that does not split reaches tshark as nothing at all.
        auto split = shell_words::split(*text);
        if (!split) return {};
        words = std::move(*split);
    } else {
        words = std::get<std::vector<std::string>>(*tshark_args);
    }
    if (auto refused = find_refused_tshark_arg(words)) return Error(*refused);
    return {};
}

// ---------------------------------------------------------------- strict JSON

namespace {

// Builds the document like the library's own DOM parser, but refuses a repeated key.
class StrictDom : public nlohmann::json_sax<json> {
public:
    // Holds the finished document once sax_parse has returned true.
    json root;
    // Set by key() or parse_error() when parsing stops. It stays empty when the library stopped
    // without a message.
    std::string error;

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool v) override { return put(json(v)); }
    bool number_integer(number_integer_t v) override { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
    // The parser hands its string buffer over by non-const reference, so the string is moved in
    // rather than copied.
    bool string(string_t& v) override { return put(json(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    // An object or array is first placed in its parent and then pushed, so every value read before
    // the matching end call goes into it.
    bool start_object(std::size_t) override {
        json* at = place(json::object());
        stack_.push_back(at);
        return true;
    }
    bool key(string_t& k) override {
        json* obj = stack_.back();
        // A key already seen in the same object stops the parse here, instead of the later value
        // replacing the first: {"a":1,"a":2} fails with duplicate field `a`.
        if (obj->contains(k)) {
            error = fmt::format("duplicate field `{}`", k);
            return false;
        }
        // operator[] inserts a null member under the key at once. place() then writes the value
        // through slot_, and a second occurrence of the key finds it through contains().
        slot_ = &(*obj)[k];
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        json* at = place(json::array());
        stack_.push_back(at);
        return true;
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        std::string what = ex.what();
        // "[json.exception.parse_error.101] parse error at …": the bracketed id says nothing to a reader.
        if (what.starts_with("[json.exception.")) {
            auto close = what.find("] ");
            if (close != std::string::npos) what.erase(0, close + 2);
        }
        error = what;
        return false;
    }

private:
    // Pointers to the objects and arrays still open, innermost last; each points into root or one
    // of its descendants.
    std::vector<json*> stack_;
    // The member that key() just created in the open object, filled by the next value.
    json* slot_ = nullptr;

    // Decides where a finished value goes: into root when nothing is open, onto the end of an open
    // array, or into the slot key() prepared in an open object. It returns the value's address so
    // that start_object and start_array can push it.
    json* place(json&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        json* parent = stack_.back();
        if (parent->is_array()) {
            parent->push_back(std::move(v));
            return &parent->back();
        }
        *slot_ = std::move(v);
        return slot_;
    }
    bool put(json&& v) {
        place(std::move(v));
        return true;
    }
};

// Names the JSON type for messages, calling an array a "sequence" and an object a "map"; strings
// are shown quoted by debug_quote.
std::string describe_value(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
        case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
        case json::value_t::string: return fmt::format("string {}", debug_quote(v.get_ref<const std::string&>()));
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

// Fails when `obj` is not an object or lacks the key. The returned pointer points into `obj`, so
// it is usable only while `obj` is.
Result<const json*> member(const json& obj, std::string_view key) {
    if (!obj.is_object()) return Error(fmt::format("invalid type: {}, expected struct", describe_value(obj)));
    auto it = obj.find(key);
    if (it == obj.end()) return Error(fmt::format("missing field `{}`", key));
    return &*it;
}

// The parser stores non-negative integers as unsigned and negative ones as signed, so both kinds
// are range-checked. 4294967295 passes, 4294967296 and -1 fail as invalid values, and 1.0 fails as
// the wrong type (floating point).
Result<uint32_t> as_u32(const json& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<uint64_t>();
        if (n <= UINT32_MAX) return static_cast<uint32_t>(n);
        return Error(fmt::format("invalid value: integer `{}`, expected u32", n));
    }
    if (v.is_number_integer()) {
        auto n = v.get<int64_t>();
        if (n >= 0 && n <= static_cast<int64_t>(UINT32_MAX)) return static_cast<uint32_t>(n);
        return Error(fmt::format("invalid value: integer `{}`, expected u32", n));
    }
    return Error(fmt::format("invalid type: {}, expected u32", describe_value(v)));
}

Result<std::string> as_string(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return Error(fmt::format("invalid type: {}, expected a string", describe_value(v)));
}

Result<std::vector<std::string>> as_string_list(const json& v) {
    if (!v.is_array()) return Error(fmt::format("invalid type: {}, expected a sequence", describe_value(v)));
    std::vector<std::string> out;
    out.reserve(v.size());
    // The first item that is not a string fails the whole list.
    for (const auto& item : v) out.push_back(TRY(as_string(item)));
    return out;
}

}  // namespace

// With strict=true, sax_parse also rejects anything after the value. Any exception thrown during
// the parse is returned as an error instead of escaping.
Result<json> parse_json_strict(std::string_view text) {
    StrictDom dom;
    bool ok = false;
    try {
        ok = json::sax_parse(text, &dom, json::input_format_t::json, /*strict=*/true);
    } catch (const std::exception& e) {
        return Error(e.what());
    }
    // A false result with no recorded message gets the generic text "invalid JSON".
    if (!ok) return Error(dom.error.empty() ? std::string("invalid JSON") : dom.error);
    return std::move(dom.root);
}

std::string json_end_position(std::string_view text) {
    size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    size_t last = text.rfind('\n');
    size_t column = last == std::string_view::npos ? text.size() : text.size() - last - 1;
    return fmt::format("at line {} column {}", line, column);
}

// Each reader first requires the member and then checks its type, so a missing key and a wrong
// type give different messages.
Result<uint32_t> json_u32(const json& value, std::string_view key) { return as_u32(*TRY(member(value, key))); }
Result<std::string> json_string(const json& value, std::string_view key) { return as_string(*TRY(member(value, key))); }
Result<std::vector<std::string>> json_string_list(const json& value, std::string_view key) {
    return as_string_list(*TRY(member(value, key)));
}
Result<bool> json_bool(const json& value, std::string_view key) {
    const json* v = TRY(member(value, key));
    if (v->is_boolean()) return v->get<bool>();
    return Error(fmt::format("invalid type: {}, expected a boolean", describe_value(*v)));
}

// ---------------------------------------------------------------- generate summary

namespace {

// Optional members: absent or null is none, anything else must have the right type.
template <class T, class F>
Result<std::optional<T>> optional_member(const json& obj, std::string_view key, F read) {
    // Absent and null both read as none. A present value of the wrong type fails the whole
    // summary.
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<T>{};
    return std::optional<T>(TRY(read(*it)));
}

// success, command, output_dir and errors are required; every other member is optional.
Result<GenerateSummaryView> summary_from(const json& doc) {
    if (!doc.is_object()) return Error("not an object");
    GenerateSummaryView s;
    s.success = TRY(json_bool(doc, "success"));
    s.command = TRY(json_string(doc, "command"));
    s.output_dir = TRY(json_string(doc, "output_dir"));
    s.errors = TRY(json_string_list(doc, "errors"));
    s.formats = TRY(optional_member<std::vector<std::string>>(doc, "formats", as_string_list));
    s.matched_frames_count = TRY(optional_member<uint32_t>(doc, "matched_frames_count", as_u32));
    s.total_packets_scanned = TRY(optional_member<uint32_t>(doc, "total_packets_scanned", as_u32));
    s.filter_deduplicated_count = TRY(optional_member<uint32_t>(doc, "filter_deduplicated_count", as_u32));
    s.message_count = TRY(optional_member<uint32_t>(doc, "message_count", as_u32));
    s.has_session_config = TRY(optional_member<bool>(doc, "has_session_config", [](const json& v) -> Result<bool> {
        if (v.is_boolean()) return v.get<bool>();
        return Error("expected a boolean");
    }));
    // A missing or null output_files list reads as an empty list, not as none.
    s.output_files = TRY(optional_member<std::vector<std::string>>(doc, "output_files", as_string_list)).value_or(
        std::vector<std::string>{});
    s.inputs = TRY(optional_member<std::vector<std::string>>(doc, "inputs", as_string_list));
    s.succeeded_inputs = TRY(optional_member<std::vector<std::string>>(doc, "succeeded_inputs", as_string_list));
    s.session_summary = TRY(optional_member<std::vector<SessionSummaryCount>>(
        doc, "session_summary", [](const json& v) -> Result<std::vector<SessionSummaryCount>> {
            if (!v.is_array()) return Error("expected a sequence");
            std::vector<SessionSummaryCount> out;
            for (const auto& e : v)
                out.push_back({TRY(json_string(e, "session_type")), TRY(json_string(e, "outcome")), TRY(json_u32(e, "count"))});
            return out;
        }));
    return s;
}

}  // namespace

// Several kinds of line are skipped: lines that do not start with '{' after trimming, lines that
// fail strict parsing, lines missing a required member and summaries of another command. Progress
// output mixed into stdout therefore does not hide the summary, and the first acceptable line
// wins.
std::optional<GenerateSummaryView> read_generate_summary(std::string_view text) {
    size_t pos = 0;
    while (auto next = next_output_line(text, pos)) {
        std::string_view line = *next;
        line = utf8::trim(line);
        if (!line.starts_with('{')) continue;
        auto doc = parse_json_strict(line);
        if (!doc.ok()) continue;
        auto summary = summary_from(*doc);
        if (!summary.ok() || summary->command != "generate") continue;
        return std::move(summary).value();
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- result files

std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? std::string(t) : std::string("/tmp");
}

// Example: prefix "gen-" gives TMPDIR/gen-XXXXXX.json. mkostemps replaces the six X's, keeps the
// 5-byte ".json" suffix, and creates the file exclusively with mode 0600 and close-on-exec.
Result<ResultFile> ResultFile::create(std::string_view prefix) {
    std::string dir = temp_dir();
    std::string pattern = file_io::join_path(dir, fmt::format("{}XXXXXX.json", prefix));
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = ::mkostemps(buf.data(), 5, O_CLOEXEC);
    if (fd < 0)
        return Error(fmt::format("Failed to create a result file in {}: {}", dir, file_io::os_error_cause(errno)));
    ::close(fd);
    // The descriptor is closed at once and only the path is kept: the child writes through it and
    // read() opens it later.
    ResultFile f;
    f.path_ = buf.data();
    return f;
}

// Unlinks the file this object already holds before taking over the other's path. The source is
// emptied so that its destructor removes nothing.
ResultFile& ResultFile::operator=(ResultFile&& o) noexcept {
    if (this != &o) {
        remove();
        path_ = std::move(o.path_);
        o.path_.clear();
    }
    return *this;
}

Result<std::string> ResultFile::read() const {
    // Never through a link: only the file made here, or what the child renamed over it.
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // The error carries only the system's reason, so the caller can put it into its own sentence.
    if (fd < 0) return Error(file_io::os_error_cause(errno));
    std::string out;
    int err = file_io::read_to_end(fd, out);
    ::close(fd);
    if (err) return Error(file_io::os_error_cause(err));
    return out;
}

// Repeated calls do nothing, because the path is cleared; the destructor relies on this, and an
// unlink failure is ignored.
void ResultFile::remove() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace trellisan::mcp
