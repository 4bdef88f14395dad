// The query-fields command: chosen fields of one capture as a table, frame number first.

#include "cli/console.hpp"
#include "common/json_text.hpp"
#include "common/utf8.hpp"
#include "wireshark/commands.hpp"
#include "wireshark/probe_support.hpp"
#include "wireshark/tools.hpp"
#include "wireshark/tool_words.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <sys/stat.h>

namespace trellisan {

// Validates the input and the fields, then runs tshark with "-T fields" and frame.number as the
// first column, keeping up to max_rows non-empty lines. It prints or writes a JSON envelope
// holding the columns, the row count, the rows as one tab-and-newline string and whether the table
// was cut short.
Status run_query_fields(const QueryFieldsArgs& args) {
    auto start = std::chrono::steady_clock::now();
    std::string tshark = tshark_program();
    if (!args.input) return Error("🛑 --input is required");
    const std::string& input = *args.input;
    struct stat st {};
    // Any stat failure, such as permission denied, is reported as a missing file.
    if (::stat(input.c_str(), &st) != 0) return Error(fmt::format("🛑 Input file does not exist: {}", input));
    // An empty item ("ip.src," or ",,") names no field; tshark would refuse the whole run.
    bool named = std::any_of(args.fields.begin(), args.fields.end(), [](const std::string& f) {
        return !utf8::trim(f).empty();
    });
    if (!named) return Error("🛑 --fields requires at least one Wireshark field name");

    std::vector<std::string> fields;
    bool dropped = false;
    // Items are matched on their trimmed text but passed to tshark as written, and blank items are
    // dropped. Example: --fields "ip.src", " frame.number" keeps "ip.src" and drops the second
    // with a notice.
    for (const auto& f : args.fields) {
        if (utf8::trim(f).empty()) continue;
        if (utf8::trim(f) == "frame.number") dropped = true;
        else fields.push_back(f);
    }
    if (dropped) {
        fmt::print(stderr, "ℹ️  Dropped `frame.number` from --fields: it is always the first column already.\n");
    }
    if (fields.empty()) {
        return Error(
            "🛑 --fields listed only `frame.number`, which is always the first column — name at least one other "
            "Wireshark field");
    }

    std::vector<std::string> extra = build_tshark_args(args.tshark_args, args.tshark_arg);

    std::vector<std::string> argv = {"-T", "fields"};
    append_capture(argv, input);
    append_option(argv, "-e", "frame.number");
    for (const auto& f : fields) append_option(argv, "-e", f);
    // The tab separator is what lets each stored row split back into columns in the order that
    // "columns" lists.
    argv.insert(argv.end(), {"-E", "separator=\t"});
    if (args.display_filter) append_option(argv, "-Y", *args.display_filter);
    // Extra arguments go last, after the filter, so they follow every option built here.
    argv.insert(argv.end(), extra.begin(), extra.end());

    Subprocess child = TRY(probe::spawn_tshark(tshark, argv));
    if (child.stdout_fd() < 0) return Error("Failed to capture tshark stdout");
    // If no drain could be started, stderr is treated as empty below.
    auto drain = spawn_stderr_raw_drain(child);

    std::vector<std::string> rows;
    bool truncated = false;
    probe::LineReader reader(child.stdout_fd());
    std::string_view line;
    while (reader.next(line)) {
        // Blank lines are neither kept nor counted toward max_rows.
        if (line.empty()) continue;
        // Only a row beyond max_rows ends the read, so exactly max_rows lines leave truncated
        // false. A max_rows of 0 truncates at the first non-blank line.
        if (rows.size() >= args.max_rows) {
            child.kill_and_reap();
            truncated = true;
            break;
        }
        rows.emplace_back(line);
    }
    if (!reader.error().empty()) {
        child.kill_and_reap();
        return Error("Error reading tshark output").with_cause(reader.error());
    }
    child.close_stdout();
    std::optional<Result<ExitStatus>> status;
    // A truncated run's tshark was already killed and reaped, so there is no status. Neither the
    // exit check nor the early-end warning applies to it.
    if (!truncated) status.emplace(child.wait());
    std::string err_text = drain ? probe::trimmed_lossy(drain->join()) : std::string();
    if (status) {
        if (!*status) {
            Error e(fmt::format("Failed waiting for tshark (path='{}')", tshark));
            for (const auto& c : status->error().causes()) e.with_cause(c);
            return e;
        }
        const ExitStatus& s = status->value();
        if (!tshark_output_kept(s, rows.size())) {
            if (!err_text.empty()) {
                return Error::ending_in_lines(
                    fmt::format("🛑 tshark exited with status {}. stderr:", probe::exit_code_text(s)),
                    "\n" + err_text);
            }
            return Error(fmt::format("🛑 tshark exited with status {}", probe::exit_code_text(s)));
        }
    }
    if (!err_text.empty()) fmt::print(stderr, "[tshark stderr]: {}\n", utf8::visible_keeping_lines(err_text));
    if (status) probe::warn_if_ended_early(status->value(), rows.size(), input);

    // Keys are written in alphabetical order: columns, decode_recipe_applied, row_count, table,
    // truncated.
    std::string envelope = "{\"columns\":[";
    json_text::append_string(envelope, "frame.number");
    for (const auto& f : fields) {
        envelope.push_back(',');
        json_text::append_string(envelope, f);
    }
    envelope += "],\"decode_recipe_applied\":";
    // decode_recipe_applied is true whenever any extra tshark arguments were given.
    envelope += extra.empty() ? "false" : "true";
    envelope += fmt::format(",\"row_count\":{},\"table\":", rows.size());
    std::string table;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i) table.push_back('\n');
        table += rows[i];
    }
    json_text::append_string(envelope, table);
    envelope += ",\"truncated\":";
    envelope += truncated ? "true" : "false";
    envelope += "}";

    // Without --output, the envelope is the only line on stdout. With it, the parent folder is
    // created first, and a write failure reports the operating system's error alone.
    if (!args.output) {
        fmt::print("{}\n", envelope);
    } else {
        TRY(probe::create_output_parent(*args.output));
        TRY(probe::write_output_os_error(*args.output, envelope));
        fmt::print("✅ query-fields: {} row(s){} → {}\n", rows.size(), truncated ? " (truncated)" : "",
                   utf8::visible(*args.output));
    }
    std::fflush(stdout);
    log_timing("run_query_fields total", start);
    return {};
}

}  // namespace trellisan
