#include "mcp/render_run.hpp"

#include "common/excerpt.hpp"
#include "mcp/capture_links.hpp"
#include "mcp/tool_child_runs.hpp"
#include "pipeline/inputs.hpp"

#include <fmt/format.h>

namespace trellisan::mcp {

Result<PreparedRender> prepare_render(const RenderParams& p, bool sessions) {
    PreparedRender r;
    // Lanes here are by address or address and port; link-layer lanes come from the
    // template's own message types.
    if (p.axis && *p.axis != "ip" && *p.axis != "port")
        return Error(fmt::format(
            "Invalid axis {}: {} groups lanes by \"ip\" or \"port\" only. The \"mac\" axis belongs to "
            "extract_endpoints; a link-layer diagram comes from <mac-message> or <wifi-message> elements in the FXT.",
            debug_quote(excerpt(*p.axis, 40)), sessions ? "extract_sessions" : "explore"));
    auto tshark = tshark_args_value(p.tshark_args);
    // Refused arguments end the call before any child (the loopback scan included) runs.
    TRY(check_mcp_tshark_args(tshark));
    if (auto w = check_tshark_args(tshark)) r.warnings.push_back(*w);
    if (auto w = check_output_dir_convention(p.output_dir)) r.warnings.push_back(*w);
    r.inputs = TRY(expand_input_globs(p.input));
    // Matches left out here are said as the run says its own.
    for (const auto& s : r.inputs.skipped) r.warnings.push_back(fmt::format("⚠️  {}", s));
    // A named capture that is unfit fails the call; what a pattern found is the run's to judge
    // and, when it cannot be drawn, to leave out with its notice, as generate does. Judged one
    // at a time: a batch may hold more captures than the server may have files open.
    std::vector<std::string> named;
    for (size_t i = 0; i < r.inputs.paths.size(); ++i)
        if (!r.inputs.found[i]) named.push_back(r.inputs.paths[i]);
    TRY(check_captures(named));
    if (auto found = found_entries_text(r.inputs.found); !found.empty())
        r.child_env.emplace_back(kFoundInputsVariable, found);
    std::string fxt_path = resolve_fxt_path(p.fxt_file);
    FormatChoice formats = resolve_formats_from_toml(p.format, r.inputs.paths.front());
    TRY(parse_output_formats(formats.names));
    if (formats.notice) r.warnings.push_back(*formats.notice);
    r.format_names = formats.names;
    r.axis = resolve_axis(p.axis, r.inputs);

    // Every option value is one "--name=value" word, so no caller text can pose as an option.
    auto& a = r.child_args;
    std::string format_list;
    for (size_t i = 0; i < formats.names.size(); ++i) format_list += (i ? "," : "") + formats.names[i];
    a = {"generate", "--output-mode=json", "--fxt=" + fxt_path, "--output=" + p.output_dir,
         "--format=" + format_list, "--axis=" + r.axis.axis};
    if (sessions) a.push_back("--session-filter=success failure late timeout incomplete");
    if (p.gzip) a.push_back("--gzip");
    if (p.emit_trees) a.push_back("--emit-trees");
    r.merged = p.merge_inputs && r.inputs.several;
    if (r.merged) a.push_back("--merge-inputs");
    for (const auto& path : r.inputs.paths) a.push_back("--input=" + path);
    if (p.max_params) a.push_back(fmt::format("--max-params={}", *p.max_params));
    if (p.hosts_file) a.push_back("--hosts-file=" + *p.hosts_file);
    if (p.filter_hosts) a.push_back("--filter-hosts");
    if (p.axis_order) a.push_back("--axis-order=" + *p.axis_order);
    if (p.timestamp_format) a.push_back("--timestamp-format=" + *p.timestamp_format);
    if (tshark) push_tshark_arg_flags(*tshark, a);
    return r;
}

namespace {

// The run's advice is for the command line. A caller of the tool reads the skipped captures
// among its warnings and names captures in `input`, passes a hosts file in `hosts_file`, and
// has no option for a fonts folder (the project file's key is what it can mend).
std::string in_tool_terms(std::string text) {
    static constexpr std::pair<std::string_view, std::string_view> kTerms[] = {
        {" (see above). Specify with --input or in trellisan.toml.",
         " (see warnings). Name a capture tshark can read in `input`, or a pattern that finds one."},
        {", or pass --hosts-file FILE.", ", or pass `hosts_file`."},
        {", or pass --fonts-dir DIR.", "."},
    };
    for (const auto& [cli, tool] : kTerms)
        for (size_t at = text.find(cli); at != std::string::npos; at = text.find(cli, at + tool.size()))
            text.replace(at, cli.size(), tool);
    return text;
}

}  // namespace

Result<ChildRender> run_render(PreparedRender& prepared) {
    ChildRender out;
    out.output = TRY(run_self_cli(prepared.child_args, prepared.child_env));
    out.summary = read_generate_summary(lossy(out.output.stdout_bytes));
    // The run's own account of its failure is the answer's error: its warnings keep the rest,
    // in the tool's terms.
    const std::string failure = out.output.success() ? std::string() : child_failure_text(out);
    for (auto& w : collect_child_warnings(lossy(out.output.stderr_bytes))) {
        std::string said = in_tool_terms(std::move(w));
        std::string_view told = said;
        if (told.starts_with("Error: ")) told.remove_prefix(7);
        if (!failure.empty() && !told.empty() && failure.find(told) != std::string::npos) continue;
        prepared.warnings.push_back(std::move(said));
    }
    return out;
}

const std::vector<std::string>& child_inputs(const PreparedRender& prepared,
                                             const std::optional<GenerateSummaryView>& summary) {
    return summary && summary->inputs ? *summary->inputs : prepared.inputs.paths;
}

std::string child_failure_text(const ChildRender& child) {
    if (child.summary && !child.summary->errors.empty()) return in_tool_terms(joined_errors(child.summary->errors));
    return in_tool_terms(describe_cli_failure(child.output.exit_code(), lossy(child.output.stderr_bytes)));
}

std::optional<std::string> resolved_auto_format(const std::vector<std::string>& requested,
                                                const std::optional<std::vector<std::string>>& formats) {
    bool asked = false;
    for (const auto& n : requested) asked = asked || n == "auto";
    if (!asked || !formats) return std::nullopt;
    for (const auto& f : *formats)
        if (f == "pdf" || f == "lazy" || f == "combined") return f;
    return std::nullopt;
}

std::optional<std::string> with_axis_note(std::optional<std::string> base, const std::optional<std::string>& note) {
    if (!note) return base;
    if (base) return fmt::format("{}\nWARNING: {}", *base, *note);
    return fmt::format("WARNING: {}", *note);
}

std::string joined_errors(const std::vector<std::string>& errors) {
    std::string s;
    for (size_t i = 0; i < errors.size(); ++i) s += (i ? "\n" : "") + errors[i];
    return s;
}

}  // namespace trellisan::mcp
