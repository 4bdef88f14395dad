#pragma once
// What the explore and extract_sessions tools share: preparing a `generate` child from the
// call's parameters (inputs, template, formats, axis, options), running it and reading its
// summary. The two tools differ only in what they make of the outcome.

#include "mcp/catalogue.hpp"
#include "mcp/self_cli.hpp"
#include "mcp/tool_inputs.hpp"

#include <optional>
#include <string>
#include <vector>

namespace trellisan::mcp {

// The render parameters both tools take (their records hold the same fields).
struct RenderParams {
    const std::vector<std::string>& input;
    bool merge_inputs;
    const std::string& fxt_file;
    const std::string& output_dir;
    const std::optional<std::vector<std::string>>& format;
    const std::optional<std::string>& axis;
    const std::optional<std::string>& axis_order;
    const std::optional<std::string>& timestamp_format;
    bool gzip;
    bool emit_trees;
    const std::optional<std::string>& hosts_file;
    bool filter_hosts;
    const std::optional<uint32_t>& max_params;
    const std::optional<TsharkArgs>& tshark_args;

    template <typename P>
    static RenderParams of(const P& p) {
        return {p.input,      p.merge_inputs, p.fxt_file,   p.output_dir, p.format,       p.axis,
                p.axis_order, p.timestamp_format, p.gzip,   p.emit_trees, p.hosts_file, p.filter_hosts,
                p.max_params, p.tshark_args};
    }
};

struct PreparedRender {
    std::vector<std::string> warnings;
    ExpandedInputs inputs;
    bool merged = false;  // the child renders the inputs as one series
    std::vector<std::string> format_names;
    AxisChoice axis;
    std::vector<std::string> child_args;
    ChildEnv child_env;  // which of the child's inputs a pattern found
};

// Checks and resolves everything before the child runs. An error ends the call with that
// text and no warnings (the tools' early failure form).
Result<PreparedRender> prepare_render(const RenderParams& p, bool sessions);

struct ChildRender {
    CliOutput output;
    std::optional<GenerateSummaryView> summary;
};

// Runs the prepared child and reads its summary; appends the child's warnings. Fails when
// the child cannot be started.
Result<ChildRender> run_render(PreparedRender& prepared);

// The captures the child took (it leaves out what a pattern found and cannot be read at
// all): its summary's list, else the prepared one.
const std::vector<std::string>& child_inputs(const PreparedRender& prepared,
                                             const std::optional<GenerateSummaryView>& summary);

// The answer of explore or extract_sessions as given to the caller: the axis is reported
// for a drawing that was made, so a failed answer names none.
template <typename Answer>
Answer without_axis_when_failed(Answer answer) {
    if (!answer.success) {
        answer.applied_axis.reset();
        answer.axis_source.reset();
    }
    return answer;
}

// Why a child that exited unsuccessfully failed: its summary's errors, else its exit
// status and stderr.
std::string child_failure_text(const ChildRender& child);

// The concrete format "auto" became, when "auto" was asked for.
std::optional<std::string> resolved_auto_format(const std::vector<std::string>& requested,
                                                const std::optional<std::vector<std::string>>& formats);

// "{base}", "{base}\nWARNING: {note}" or "WARNING: {note}"; nothing when both are absent.
std::optional<std::string> with_axis_note(std::optional<std::string> base, const std::optional<std::string>& note);

std::string joined_errors(const std::vector<std::string>& errors);

// explore: the failure text with the advice to use sessions mode when the lane cap was hit.
std::string add_large_capture_advice(const std::string& text);
// Non-blank lines of a UTF-8 file, read as a stream; nothing when unreadable or not UTF-8.
std::optional<uint32_t> count_file_lines(const std::string& path);

}  // namespace trellisan::mcp
