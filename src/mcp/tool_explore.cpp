// The explore tool: captures and an explore template to a rendered diagram, with the
// figures an assistant needs to judge whether the template fits the capture.
#include "common/file_io.hpp"
#include "common/held_captures.hpp"
#include "common/utf8.hpp"
#include "flow/line_reader.hpp"
#include "mcp/capture_links.hpp"
#include "mcp/render_run.hpp"
#include "mcp/tool_child_runs.hpp"
#include "mcp/tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace trellisan::mcp {

namespace fs = std::filesystem;

namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The search resumes after the inserted text, so a replacement that contains `from` is not matched
// again and cannot loop. Replacing "a" with "aa" in "aba" gives "aabaa".
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

}  // namespace

// Advice is appended only to messages that mention the cap; any other text comes back unchanged.
std::string add_large_capture_advice(const std::string& text) {
    if (!contains(text, "exceeds the cap of")) return text;
    return text +
           " Explore mode is not suitable for large captures — use extract_sessions (sessions mode), where each "
           "session's diagram is naturally bounded to its participants.";
}

// Non-blank lines of a UTF-8 file, read line by line: memory does not grow with the flow.
std::optional<uint32_t> count_file_lines(const std::string& path) {
    LineReader reader;
    if (!reader.open(path)) return std::nullopt;
    uint64_t count = 0;
    std::string line;
    while (true) {
        auto more = reader.next(line);
        // A read error returns nothing rather than a partial count.
        if (!more) return std::nullopt;
        if (!*more) break;
        // Lines holding only spaces, tabs or other ASCII whitespace are not counted.
        if (line.find_first_not_of(" \t\r\f\v") != std::string::npos) ++count;
    }
    // The count is kept in 64 bits and clamped, so a huge flow reports UINT32_MAX instead of
    // wrapping.
    return static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
}

namespace {

struct MessageCount {
    uint32_t count = 0;
    std::string path;
};

// The flow this run wrote for its first drawn capture ("<folder>/<name>.ndjson": the first
// input's, or the merged series'), as the child's summary lists it. A flow that lies there
// from an earlier run, or any other capture's, counts nothing of this run: without a flow of
// its own (pdf or html alone write none) there is no count.
std::optional<MessageCount> locate_message_count(const std::vector<std::string>& written,
                                                 const RenderedCapture& first) {
    const std::string flow = file_io::join_path(first.folder, first.name + ".ndjson");
    // Paths are compared as absolute, lexically normalised forms, so "out/./a.ndjson" and
    // "out/a.ndjson" match.
    auto key = [](const std::string& path) { return fs::path(absolute_tool_path(path)).lexically_normal(); };
    const fs::path own = key(flow);
    if (std::none_of(written.begin(), written.end(), [&](const std::string& f) { return key(f) == own; }))
        return std::nullopt;
    std::error_code ec;
    // Being listed as written is not enough: the flow must still exist as a regular file to be
    // counted.
    if (!fs::is_regular_file(flow, ec)) return std::nullopt;
    auto n = count_file_lines(flow);
    if (!n) return std::nullopt;
    return MessageCount{*n, utf8::to_valid(flow)};
}

ExploreResult explore_answer(ExploreParams params) {
    ExploreResult result;
    result.output_dir = params.output_dir;
    result.fxt_file = params.fxt_file;
    auto prepared = prepare_render(RenderParams::of(params), false);
    if (!prepared) {
        result.error = prepared.error().message();
        return result;
    }
    PreparedRender& prep = *prepared;
    result.applied_axis = prep.axis.axis;
    result.axis_source = prep.axis.source;

    // A render that cannot run still returns the preparation warnings with its error.
    auto child = run_render(prep);
    if (!child) {
        result.error = child.error().message();
        result.warnings = std::move(prep.warnings);
        return result;
    }
    const auto& summary = child->summary;

    // A combined page too large to be useful: point at the sessions template, in the
    // tool's own terms.
    bool large_html = false;
    // The warning is recognised by two phrases it contains; both must appear.
    for (const auto& w : prep.warnings)
        large_html = large_html || (contains(w, "combined HTML output") && contains(w, "--format pdf"));
    if (large_html) {
        std::string given = params.fxt_file;
        std::replace(given.begin(), given.end(), '\\', '/');
        // Backslashes are normalised first so a Windows-style path to the sessions template is
        // recognised and no sibling is suggested for it.
        if (!given.ends_with("sessions.fxt.xml")) {
            std::string dir = fs::path(params.fxt_file).parent_path().string();
            // An empty parent means the template was named without a folder, so the sibling is
            // looked for under the bare name.
            std::string sibling = dir.empty() ? "sessions.fxt.xml" : file_io::join_path(dir, "sessions.fxt.xml");
            std::error_code ec;
            if (fs::is_regular_file(sibling, ec))
                prep.warnings.push_back(fmt::format(
                    "A matching sessions template is available next to the explore FXT: {} — run extract_sessions "
                    "with it to chunk this capture into per-session diagrams (smaller and faster to navigate than "
                    "one large combined HTML page).",
                    sibling));
        }
        // The command-line flag in the warning is reworded as the tool's own format parameter.
        for (auto& w : prep.warnings)
            if (contains(w, "combined HTML output") && contains(w, "--format pdf"))
                replace_all(w, "--format pdf", "format: [\"pdf\"]");
    }

    // This check comes after the warning edits, so a failed run still returns the reworded
    // warnings and the sibling hint.
    if (!child->output.success()) {
        result.error = add_large_capture_advice(child_failure_text(*child));
        result.warnings = std::move(prep.warnings);
        return result;
    }

    // Without a parsed summary the caller's output_dir is the fallback for locating captures.
    const std::string out_dir = summary ? summary->output_dir : params.output_dir;
    const auto& inputs = child_inputs(prep, summary);
    const auto captures = rendered_captures(out_dir, inputs, prep.merged);
    AtlasOutcome atlas = open_capture_atlas(out_dir, find_capture_viewers(captures), params.auto_open);
    result.viewer_path = atlas.viewer_path;
    result.serve_root_url = atlas.serve_root_url;
    result.captures = atlas.captures;
    result.viewer_opened = atlas.viewer_opened;
    std::optional<std::string> base;
    if (atlas.viewer_path && !atlas.viewer_opened)
        base = "Open the viewer in browser to see the sequence diagram: " + *atlas.viewer_path;
    // The atlas note is appended on its own line after the open-the-viewer hint, or stands alone
    // when there is no hint.
    if (atlas.note) base = base ? *base + "\n" + *atlas.note : *atlas.note;
    result.next_action = with_axis_note(base, prep.axis.note);

    // The child succeeded but its summary could not be read: success stays true and the error
    // explains what is missing.
    if (!summary) {
        result.success = true;
        result.error = "trellisan generate succeeded but JSON summary could not be parsed";
        result.warnings = std::move(prep.warnings);
        return result;
    }
    result.success = summary->success;
    // Only what was drawn: a found capture the run left out is named among the warnings.
    if (prep.inputs.several) result.files_processed = summary->succeeded_inputs.value_or(std::vector<std::string>{});
    result.output_dir = summary->output_dir;
    result.matched_frames_count = summary->matched_frames_count;
    result.total_packets_scanned = summary->total_packets_scanned;
    result.filter_deduplicated_count = summary->filter_deduplicated_count;
    result.resolved_auto_format = resolved_auto_format(prep.format_names, summary->formats);
    if (!summary->success) {
        result.error = summary->errors.empty() ? std::string("trellisan generate reported failure")
                                               : add_large_capture_advice(joined_errors(summary->errors));
    } else if (summary->matched_frames_count.value_or(0) == 0) {
        result.error = fmt::format(
            "No messages matched any FXT template in the capture. Check that opcode field names and match/regex "
            "patterns in the FXT align with the protocol fields in the PCAP. See {} for template syntax.",
            fxt_syntax_reference_path());
    }
    // Both counts must be positive, so the division never divides by zero. For 5 of 100 frames the
    // rate is 0.05, below 0.1, and the warning reads "5% of frames (5/100)".
    if (summary->matched_frames_count.value_or(0) > 0 && summary->total_packets_scanned.value_or(0) > 0) {
        float rate = static_cast<float>(*summary->matched_frames_count) /
                     static_cast<float>(*summary->total_packets_scanned);
        if (rate < 0.1f)
            prep.warnings.push_back(fmt::format(
                "Template matched only {:.0f}% of frames ({}/{}). Likely the wrong FXT for this capture — re-run "
                "analyze_capture and read the suggested template from `samples_root` + `template_path`, or run "
                "extract_fields to author one from scratch.",
                rate * 100.0f, *summary->matched_frames_count, *summary->total_packets_scanned));
    }
    // Counted on the first capture drawn: one left out has no flow.
    size_t first = 0;
    // The search runs only when captures line up one-to-one with inputs and the summary lists what
    // was drawn. It skips inputs left out but stops at the last index. With inputs a, b, c and
    // only c drawn, first becomes 2.
    if (captures.size() == inputs.size() && summary->succeeded_inputs) {
        const auto& drawn = *summary->succeeded_inputs;
        while (first + 1 < inputs.size() && std::find(drawn.begin(), drawn.end(), inputs[first]) == drawn.end())
            ++first;
    }
    if (auto mc = locate_message_count(summary->output_files, captures[first])) {
        result.message_count = mc->count;
        result.ndjson_path = mc->path;
    }
    result.warnings = std::move(prep.warnings);
    return result;
}

}  // namespace

ExploreResult explore(ExploreParams params) { return without_axis_when_failed(explore_answer(std::move(params))); }

}  // namespace trellisan::mcp
