// The query_fields tool: a frame-by-field matrix through the `query-fields` command.
// Field names tshark rejects are dropped with a warning and the rest queried once more.
#include "mcp/tool_child_runs.hpp"
#include "mcp/tool_inputs.hpp"
#include "mcp/tools.hpp"

#include "common/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace trellisan::mcp {

// The names tshark reported as invalid: the indented lines after its "Some fields aren't
// valid" line, up to the first line that is not indented.
std::optional<std::string_view> next_invalid_field_name(std::string_view text, size_t& pos, bool& in_list) {
    // The scan resumes at `pos` on each call and `in_list` carries over between calls, so a caller
    // starts them at 0 and false and loops until nullopt to get every name in order.
    while (auto next = next_output_line(text, pos)) {
        std::string_view line = *next;
        if (!in_list) {
            if (line.find("Some fields aren't valid") != std::string_view::npos) in_list = true;
            continue;
        }
        // A blank or unindented line ends the list, and `pos` moves to the end of the text so that
        // no later header line in the same text can start a second list.
        if (line.empty() || (line[0] != '\t' && line[0] != ' ')) {
            pos = text.size();
            return std::nullopt;
        }
        // An indented line that is only whitespace trims to nothing and is skipped; it does not
        // end the list.
        std::string_view name = utf8::trim(line);
        if (!name.empty()) return name;
    }
    return std::nullopt;
}

namespace {

// Names are kept in stderr order, duplicates included; the result is empty when no header line
// appears.
std::vector<std::string> invalid_field_names(std::string_view err) {
    std::vector<std::string> out;
    size_t pos = 0;
    bool in_list = false;
    while (auto name = next_invalid_field_name(err, pos, in_list)) out.emplace_back(*name);
    return out;
}

// The members read from the JSON file the child writes at its `--output` path.
struct Envelope {
    std::vector<std::string> columns;
    size_t row_count = 0;
    bool truncated = false;
    bool decode_recipe_applied = false;
    std::string table;
};

// Every member is required: the first one missing or of the wrong type ends the parse with an
// error placed by `at_end`.
Result<Envelope> read_envelope(std::string text) {
    auto parsed = TRY(ChildJson::parse(std::move(text)));
    const auto& doc = parsed.doc;
    auto member_error = [&](const Error& e) { return parsed.at_end(e); };
    Envelope env;
    auto columns = json_string_list(doc, "columns");
    if (!columns.ok()) return member_error(columns.error());
    env.columns = std::move(columns).value();
    auto rows = doc.find("row_count");
    if (rows == doc.end()) return member_error(Error("missing field `row_count`"));
    // Both an unsigned and a non-negative signed integer pass, so 7 is accepted while -1, 2.5 or
    // "7" fail, e.g. "invalid type: -1, expected usize".
    if (!rows->is_number_unsigned() && !(rows->is_number_integer() && rows->get<int64_t>() >= 0))
        return member_error(Error(fmt::format("invalid type: {}, expected usize", rows->dump())));
    env.row_count = rows->get<size_t>();
    auto truncated = json_bool(doc, "truncated");
    if (!truncated.ok()) return member_error(truncated.error());
    env.truncated = *truncated;
    auto recipe = json_bool(doc, "decode_recipe_applied");
    if (!recipe.ok()) return member_error(recipe.error());
    env.decode_recipe_applied = *recipe;
    auto table = json_string(doc, "table");
    if (!table.ok()) return member_error(table.error());
    env.table = std::move(table).value();
    return env;
}

}  // namespace

QueryFieldsResult query_fields(QueryFieldsParams params) {
    QueryFieldsResult result;
    // Clears every payload member so that a failure carries no partial table, but keeps the
    // warnings gathered so far, such as the tshark_args warning from the next step.
    auto fail = [&](std::string error) {
        result.success = false;
        result.error = std::move(error);
        result.columns.clear();
        result.table.clear();
        result.row_count = 0;
        result.truncated = false;
        result.decode_recipe_applied = false;
        return result;
    };
    auto tshark_args = tshark_args_value(params.tshark_args);
    if (auto warning = check_tshark_args(tshark_args)) result.warnings.push_back(*warning);
    if (params.fields.empty())
        return fail(
            "`fields` is empty — list at least one Wireshark field name (run extract_fields to discover exact names).");
    if (auto refused = check_mcp_tshark_args(tshark_args); !refused.ok()) return fail(refused.error().message());
    if (auto unfit = check_capture_paths({params.pcap_file}); !unfit.ok()) return fail(unfit.error().message());

    // One result file serves both runs: the lambda below captures it and passes the same
    // `--output` path each time.
    auto file = tool_result_file("query_fields");
    if (!file.ok()) return fail(fmt::format("Failed to run query-fields: {}", file.error().message()));
    std::vector<std::string> tail;
    // The tshark flags are built once and appended after the fixed flags on every run.
    if (tshark_args) push_tshark_arg_flags(*tshark_args, tail);
    auto run_query_fields_child = [&](const std::vector<std::string>& fields) {
        std::vector<std::string> args = {"query-fields", "--input=" + params.pcap_file, "--output=" + file->path(),
                                         "--fields=" + join(fields, ","),
                                         fmt::format("--max-rows={}", params.max_rows)};
        if (params.display_filter) args.push_back("--display-filter=" + *params.display_filter);
        args.insert(args.end(), tail.begin(), tail.end());
        return run_self_cli(args);
    };

    auto run = run_query_fields_child(params.fields);
    if (!run.ok()) return fail(fmt::format("Failed to run query-fields: {}", run.error().message()));
    std::string err = lossy(run->stderr_bytes);

    // Invalid names are looked for only when the child fails. For example, with fields a,b,c and
    // stderr listing b, valid is a,c; 2 < 3, so a warning is added and the child runs again with
    // a,c.
    if (!run->success()) {
        auto invalid = invalid_field_names(err);
        std::vector<std::string> valid;
        for (const auto& f : params.fields)
            if (std::find(invalid.begin(), invalid.end(), f) == invalid.end()) valid.push_back(f);
        // `fields` is known to be non-empty here, so an empty valid list means that every
        // requested name was reported.
        if (valid.empty())
            return fail(fmt::format(
                "None of the requested fields is a valid Wireshark field name: {}. Run extract_fields to discover the "
                "exact names.",
                join(invalid, ", ")));
        // When no reported name matches a requested one, no retry happens and the failure is
        // described below from the same stderr.
        if (valid.size() < params.fields.size()) {
            result.warnings.push_back(fmt::format(
                "Dropped {} invalid field name(s): {} — not Wireshark field names, so they have no column. The "
                "remaining fields were queried. Run extract_fields to discover the exact names.",
                params.fields.size() - valid.size(), join(invalid, ", ")));
            run = run_query_fields_child(valid);
            if (!run.ok()) return fail(fmt::format("Failed to run query-fields: {}", run.error().message()));
            // From here `err` holds only the retry's stderr; the first run's warnings are dropped.
            err = lossy(run->stderr_bytes);
        }
    }

    for (auto& w : collect_child_warnings(err)) result.warnings.push_back(std::move(w));
    // Child warnings are added before this check, so they stay in the result even when it fails.
    if (!run->success()) return fail(describe_cli_failure(run->exit_code(), err));

    auto text = file->read();
    if (!text.ok()) return fail(fmt::format("Failed to read query-fields output: {}", text.error().message()));
    // The file is removed only after its text is read; parsing then works on that text.
    file->remove();
    auto env = read_envelope(std::move(text).value());
    if (!env.ok()) return fail(fmt::format("Failed to parse query-fields output: {}", env.error().message()));

    // Both the truncation and the zero-row warnings are added on a successful result, alongside
    // any earlier warnings.
    if (env->truncated)
        result.warnings.push_back(fmt::format(
            "Result truncated at max_rows={}. Aggregates (round-robin, monotonic-sequence, counts) over a truncated "
            "set are UNRELIABLE — narrow display_filter instead of raising max_rows.",
            params.max_rows));
    if (env->row_count == 0)
        result.warnings.push_back(
            "0 rows. If you expected matches, the field name(s) or display_filter may be wrong — run extract_fields "
            "to confirm the exact Wireshark field names.");
    result.success = true;
    result.error.reset();
    result.columns = std::move(env->columns);
    result.row_count = env->row_count;
    result.truncated = env->truncated;
    result.decode_recipe_applied = env->decode_recipe_applied;
    result.table = std::move(env->table);
    return result;
}

}  // namespace trellisan::mcp
