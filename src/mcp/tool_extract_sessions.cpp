// The extract_sessions tool: captures and a sessions template to one diagram per session,
// every outcome rendered, with the session counts and advice when the split looks wrong.
#include "cli/paths.hpp"
#include "mcp/capture_links.hpp"
#include "mcp/render_run.hpp"
#include "mcp/tool_child_runs.hpp"
#include "mcp/tools.hpp"
#include "mcp/validate_fxt_support.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace trellisan::mcp {

namespace {

// 15 × 1024 × 1024 bytes; a capture counts as large only when strictly over this.
constexpr uint64_t kLargeCaptureBytes = 15728640;  // 15 MiB

// Merging several inputs counts their combined size, otherwise each file alone: two 10 MiB files
// are large when merged (20 MiB) but not when drawn separately.
bool large_capture(const ExpandedInputs& inputs, bool merge) {
    if (merge && inputs.several) return total_input_size(inputs.paths) > kLargeCaptureBytes;
    return std::any_of(inputs.paths.begin(), inputs.paths.end(),
                       [](const std::string& p) { return total_input_size({p}) > kLargeCaptureBytes; });
}

// The captures a run read, by file name: "a.pcap", "a.pcap and b.pcap", or "3 captures".
std::string matched_nothing_inputs(const std::vector<std::string>& paths) {
    // Keeps what follows the last "/", so "caps/a.pcap" gives "a.pcap"; backslashes are not
    // treated as separators.
    auto name = [](const std::string& p) {
        size_t slash = p.find_last_of('/');
        return slash == std::string::npos ? p : p.substr(slash + 1);
    };
    // An empty list falls through to "0 captures".
    if (paths.size() == 1) return name(paths[0]);
    if (paths.size() == 2) return fmt::format("{} and {}", name(paths[0]), name(paths[1]));
    return fmt::format("{} captures", paths.size());
}

// Prepares the render, runs it as a child, opens the capture atlas for what was drawn, then turns
// the child's summary into session counts, errors and advice; the returns after preparation keep
// its warnings.
ExtractSessionsResult extract_sessions_answer(ExtractSessionsParams params) {
    ExtractSessionsResult result;
    result.output_dir = params.output_dir;
    auto prepared = prepare_render(RenderParams::of(params), true);
    if (!prepared) {
        result.error = prepared.error().message();
        return result;
    }
    PreparedRender& prep = *prepared;
    // The axis and its source are set before anything runs, so they are in the result on every
    // path after preparation.
    result.applied_axis = prep.axis.axis;
    result.axis_source = prep.axis.source;

    const auto& names = prep.format_names;
    bool lazy = std::find(names.begin(), names.end(), "lazy") != names.end();
    bool automatic = std::find(names.begin(), names.end(), "auto") != names.end();
    std::optional<std::string> large_notice;
    // The serving notice is due when the lazy format was asked for, or auto was and large_capture
    // holds; a note from the atlas takes its place below.
    if (lazy || (automatic && large_capture(prep.inputs, params.merge_inputs)))
        large_notice = fmt::format("Large capture: the viewer requires HTTP serving. Tell the user to run: trellisan serve {}",
                                   params.output_dir);

    auto child = run_render(prep);
    if (!child) {
        result.error = child.error().message();
        result.warnings = std::move(prep.warnings);
        return result;
    }
    const auto& summary = child->summary;
    // The child started but reported failure: child_failure_text gives the error and no atlas is
    // opened.
    if (!child->output.success()) {
        result.error = child_failure_text(*child);
        result.warnings = std::move(prep.warnings);
        return result;
    }

    // Without a readable summary the requested output directory is used, and child_inputs decides
    // which inputs to look for.
    const std::string out_dir = summary ? summary->output_dir : params.output_dir;
    const auto& inputs = child_inputs(prep, summary);
    AtlasOutcome atlas = open_capture_atlas(
        out_dir, find_session_index_pages(rendered_captures(out_dir, inputs, prep.merged)), params.auto_open);
    result.viewer_path = atlas.viewer_path;
    result.serve_root_url = atlas.serve_root_url;
    result.captures = atlas.captures;
    result.next_action = with_axis_note(atlas.note ? atlas.note : large_notice, prep.axis.note);

    // A successful run whose summary could not be parsed is still reported as a success, with the
    // notice in `error` and no session counts or resolved format.
    if (!summary) {
        result.success = true;
        result.error = "trellisan generate succeeded but JSON summary could not be parsed";
        result.warnings = std::move(prep.warnings);
        return result;
    }
    result.success = summary->success;
    // total adds the counts of every session type and outcome; 0 and 1 each lead to their own
    // advice below.
    uint64_t total = 0;
    if (summary->session_summary)
        for (const auto& s : *summary->session_summary) {
            result.session_summary.push_back({s.session_type, s.outcome, s.count});
            total += s.count;
        }
    result.resolved_auto_format = resolved_auto_format(names, summary->formats);
    // The advice names the inputs the summary says were drawn, or the prepared inputs when it
    // lists none.
    const auto& drawn = summary->succeeded_inputs ? *summary->succeeded_inputs : inputs;
    if (!summary->success) {
        result.error =
            summary->errors.empty() ? std::string("trellisan generate reported failure") : joined_errors(summary->errors);
    } else if (total == 0 && summary->has_session_config == false && !summary->output_files.empty()) {
        // A template without sessions draws the whole capture as one diagram: say what was made.
        result.next_action = with_axis_note(
            std::optional<std::string>(fmt::format(
                "{} defines no sessions, so no session was extracted: the run drew {} as one whole-capture diagram "
                "of {} message(s) instead, written to {}. Use explore for whole-capture diagrams; for one diagram "
                "per session, run extract_sessions with a template that defines a <session-type>.",
                params.fxt_file, matched_nothing_inputs(drawn), summary->message_count.value_or(0),
                join_with_more(summary->output_files, 6))),
            prep.axis.note);
    } else if (total == 0) {
        // Nothing was made, so there is nothing to serve or open, whatever the format.
        result.next_action = with_axis_note(
            std::optional<std::string>(fmt::format(
                "The sessions template matched nothing: no session was extracted from {}, so there is no diagram to "
                "view or serve. Fix the template (see warnings) and run extract_sessions again.",
                matched_nothing_inputs(drawn))),
            prep.axis.note);
        // Besides replacing next_action, the empty case adds a warning pointing at the tools that
        // check ports and key fields.
        prep.warnings.push_back(fmt::format(
            "No sessions were extracted. Verify the FXT has a valid <session-type> (qualify ports + key field) and "
            "that opcode patterns match the protocol messages in the PCAP. Use extract_endpoints to confirm the ports "
            "the qualify clause expects are actually present, and extract_fields to verify the session key field "
            "exists. See {} for syntax.",
            fxt_syntax_reference_path()));
    } else if (total == 1) {
        // Exactly one session suggests a key that groups everything, so only a warning is added;
        // the result still counts as success.
        prep.warnings.push_back(
            "Only 1 session was extracted — all messages may have collapsed into a single session. Usually means the "
            "session key field is missing, wrong, or not present in the PCAP. Check the <key> element in your FXT "
            "session-type definition; use extract_fields to verify the key field exists.");
    }
    // Moved last, so the warnings pushed in the branches above are included.
    result.warnings = std::move(prep.warnings);
    return result;
}

}  // namespace

ExtractSessionsResult extract_sessions(ExtractSessionsParams params) {
    return without_axis_when_failed(extract_sessions_answer(std::move(params)));
}

}  // namespace trellisan::mcp
