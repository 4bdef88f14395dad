// The explore tool: captures and an explore template to a rendered diagram, with the
// figures an assistant needs to judge whether the template fits the capture.
#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "mcp/capture_links.hpp"
#include "mcp/render_run.hpp"
#include "mcp/tool_child_runs.hpp"
#include "mcp/tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace trellisan::mcp {

namespace fs = std::filesystem;

namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// Checks UTF-8 chunk by chunk: a character cut at a chunk's end is carried to the next.
class Utf8Stream {
public:
    bool feed(std::string_view chunk) {
        std::string joined;
        if (!carry_.empty()) {
            joined = carry_ + std::string(chunk);
            chunk = joined;
        }
        size_t cut = complete_prefix(chunk);
        bool ok = utf8::is_valid(chunk.substr(0, cut));
        carry_.assign(chunk.substr(cut));
        return ok;
    }
    bool finish() const { return carry_.empty(); }

private:
    // Length of `s` without a trailing, not yet complete multi-byte character.
    static size_t complete_prefix(std::string_view s) {
        size_t n = s.size();
        for (size_t back = 1; back <= 3 && back <= n; ++back) {
            unsigned char c = static_cast<unsigned char>(s[n - back]);
            if ((c & 0xC0) == 0x80) continue;
            size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            return need > back ? n - back : n;
        }
        return n;
    }
    std::string carry_;
};

}  // namespace

std::string add_large_capture_advice(const std::string& text) {
    if (!contains(text, "exceeds the cap of")) return text;
    return text +
           " Explore mode is not suitable for large captures — use extract_sessions (sessions mode), where each "
           "session's diagram is naturally bounded to its participants.";
}

// Non-blank lines of a UTF-8 file, read as a stream: memory does not grow with the flow.
std::optional<uint32_t> count_file_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    uint64_t count = 0;
    Utf8Stream check;
    std::vector<char> buf(1 << 20);
    bool blank = true;  // the current line holds only white space so far
    while (in) {
        in.read(buf.data(), std::streamsize(buf.size()));
        std::streamsize got = in.gcount();
        if (got <= 0) break;
        std::string_view chunk(buf.data(), static_cast<size_t>(got));
        if (!check.feed(chunk)) return std::nullopt;
        size_t at = 0;
        while (at < chunk.size()) {
            const void* nl = std::memchr(chunk.data() + at, '\n', chunk.size() - at);
            size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - chunk.data()) : chunk.size();
            // Only the line's first characters decide: a flow line starts with "{".
            for (size_t i = at; blank && i < end; ++i)
                if (!is_space(chunk[i])) blank = false;
            if (!nl) break;
            if (!blank) ++count;
            blank = true;
            at = end + 1;
        }
    }
    if (in.bad() || !check.finish()) return std::nullopt;
    if (!blank) ++count;
    return static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
}

namespace {

struct MessageCount {
    uint32_t count = 0;
    std::string path;
};

// The primary capture's flow: "<out>/<stem>/<stem>.ndjson", else the first countable
// NDJSON file of a depth-first walk (each folder's files tried in path order).
std::optional<MessageCount> locate_message_count(const std::string& output_dir, const std::string& first_input) {
    std::string stem = output_base_name(first_input);
    std::string primary = file_io::join_path(file_io::join_path(output_dir, stem), stem + ".ndjson");
    std::error_code ec;
    if (fs::is_regular_file(primary, ec))
        if (auto n = count_file_lines(primary)) return MessageCount{*n, utf8::to_valid(primary)};
    std::vector<std::string> stack = {output_dir};
    size_t visited = 0;
    while (!stack.empty() && visited++ < 100000) {
        std::string dir = std::move(stack.back());
        stack.pop_back();
        std::vector<std::string> flows;
        fs::directory_iterator it(dir, ec), end;
        if (ec) continue;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            std::error_code e2;
            // Links to folders are not entered, so the walk ends on any tree.
            if (it->is_directory(e2) && !it->is_symlink(e2)) stack.push_back(it->path().string());
            else if (it->path().extension() == ".ndjson") flows.push_back(it->path().string());
        }
        if (flows.empty()) continue;
        std::sort(flows.begin(), flows.end());
        if (auto n = count_file_lines(flows.front())) return MessageCount{*n, utf8::to_valid(flows.front())};
    }
    return std::nullopt;
}

}  // namespace

ExploreResult explore(ExploreParams params) {
    ExploreResult result;
    result.output_dir = params.output_dir;
    result.fxt_file = params.fxt_file;
    auto prepared = prepare_render(RenderParams::of(params), false);
    if (!prepared) {
        result.error = prepared.error().message();
        return result;
    }
    PreparedRender& prep = *prepared;
    if (prep.inputs.several) result.files_processed = prep.inputs.paths;
    result.applied_axis = prep.axis.axis;
    result.axis_source = prep.axis.source;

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
    for (const auto& w : prep.warnings)
        large_html = large_html || (contains(w, "combined HTML output") && contains(w, "--format pdf"));
    if (large_html) {
        std::string given = params.fxt_file;
        std::replace(given.begin(), given.end(), '\\', '/');
        if (!given.ends_with("sessions.fxt.xml")) {
            std::string dir = fs::path(params.fxt_file).parent_path().string();
            std::string sibling = dir.empty() ? "sessions.fxt.xml" : file_io::join_path(dir, "sessions.fxt.xml");
            std::error_code ec;
            if (fs::is_regular_file(sibling, ec))
                prep.warnings.push_back(fmt::format(
                    "A matching sessions template is available next to the explore FXT: {} — run extract_sessions "
                    "with it to chunk this capture into per-session diagrams (smaller and faster to navigate than "
                    "one large combined HTML page).",
                    sibling));
        }
        for (auto& w : prep.warnings)
            if (contains(w, "combined HTML output") && contains(w, "--format pdf"))
                replace_all(w, "--format pdf", "format: [\"pdf\"]");
    }

    if (!child->output.success()) {
        result.error = add_large_capture_advice(child_failure_text(*child));
        result.warnings = std::move(prep.warnings);
        return result;
    }

    const std::string out_dir = summary ? summary->output_dir : params.output_dir;
    AtlasOutcome atlas = open_capture_atlas(out_dir, find_capture_viewers(out_dir, prep.inputs.paths), params.auto_open);
    result.viewer_path = atlas.viewer_path;
    result.serve_root_url = atlas.serve_root_url;
    result.captures = atlas.captures;
    result.viewer_opened = atlas.viewer_opened;
    std::optional<std::string> base;
    if (atlas.viewer_path && !atlas.viewer_opened)
        base = "Open the viewer in browser to see the sequence diagram: " + *atlas.viewer_path;
    if (atlas.note) base = base ? *base + "\n" + *atlas.note : *atlas.note;
    result.next_action = with_axis_note(base, prep.axis.note);

    if (!summary) {
        result.success = true;
        result.error = "trellisan generate succeeded but JSON summary could not be parsed";
        result.warnings = std::move(prep.warnings);
        return result;
    }
    result.success = summary->success;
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
    if (auto mc = locate_message_count(summary->output_dir, prep.inputs.paths.front())) {
        result.message_count = mc->count;
        result.ndjson_path = mc->path;
    }
    result.warnings = std::move(prep.warnings);
    return result;
}

}  // namespace trellisan::mcp
