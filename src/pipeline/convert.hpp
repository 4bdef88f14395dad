#pragma once
// `convert`: renders NDJSON flows written by an earlier run back into diagrams and pages,
// without tshark or templates. The one-flow PDF render is shared with on-demand rendering.

#include "cli/args.hpp"
#include "common/result.hpp"
#include "engine/flow_message.hpp"
#include "flow/hosts.hpp"
#include "flow/lazy_manifest.hpp"
#include "pdf/paper_size.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

Status run_convert(const ConvertArgs& args);

// How the MCP server tells a `convert` run it starts that its caller chose plain pages:
// set in the run's environment, the project file's gzip does not apply to that run.
inline constexpr const char* kCallerGzipOffVariable = "TRELLISAN_INTERNAL_CALLER_GZIP_OFF";

// Whether a `convert` run's standard output reports writing the file `path` (its
// "✅ Wrote" line names exactly that path).
bool convert_reported_writing(std::string_view stdout_text, std::string_view path);

// What `convert` writes for one input into the folder `out`, by format: the PDF (pdf,
// combined), the Message Trace page (html, combined) and the viewer page (combined). The
// renderers are given these names and the pages link to them; with `gzip_pages` each page
// lands in its name followed by ".gz".
struct ConvertDocuments {
    std::string folder;
    std::string stem;
    std::optional<std::string> pdf, page, viewer;
    bool gzip_pages = false;
    // The file on disk for `page` or `viewer`.
    std::string page_file(const std::string& name) const { return gzip_pages ? name + ".gz" : name; }
    // The files on disk when every one is written, in the order they are written.
    std::vector<std::string> written() const;
};
// Nothing for an input `convert` refuses: one not named "*.ndjson" (any case).
std::optional<ConvertDocuments> convert_documents(const std::string& out, const std::string& input,
                                                  ConvertFormat format, bool gzip);
// run_convert without the note that a combined render goes without packet trees: a
// generate run that renders its annotated flows chose itself which formats keep trees.
// Each file it writes is added to `written` as it is written, as it stands on disk (pages
// with gzip's ".gz"), so a failed run leaves on record what it wrote before.
Status run_convert_without_trees_note(const ConvertArgs& args, std::vector<std::string>& written);

// The render settings every flow of one convert command is drawn with.
LazyRenderManifest convert_render_manifest(const ConvertArgs& args);

// Render settings resolved from their stored text forms; a text that does not parse
// falls back to the renderer's default.
struct ResolvedRenderOptions {
    std::optional<HostsMap> hosts;
    std::optional<pdf::PaperSize> paper_size;
    bool monochrome = false;
    TimestampFormat timestamp_format = TimestampFormat::Absolute;
    std::optional<float> remark_width;  // points
};

ResolvedRenderOptions build_render_options(const LazyRenderManifest& settings);

// Gives each message the tree of its frame, replacing any it had.
void attach_packet_trees(std::vector<engine::FlowMessage>& messages,
                         const std::map<uint32_t, std::vector<engine::PdmlNode>>& trees);

// One flow file to one PDF. Succeeds without writing a file when nothing is left to draw;
// without a title the PDF path names the diagram.
Status render_ndjson_to_pdf(const std::string& ndjson_path, const std::string& pdf_path,
                            const LazyRenderManifest& settings, const std::optional<std::string>& title);

// The outcome name a flow's result text is shown under; unknown categories read "incomplete".
std::string result_category_name(const std::string& session_result);

// The viewer's heading for a flow that carries a session key.
std::optional<std::string> combined_session_label(const std::string& stem, const std::optional<std::string>& flow_key);

// "../../index.html" when the output folder sits two levels below a Session Navigator.
std::optional<std::string> combined_back_link(const std::string& output_dir, const std::optional<std::string>& flow_key);

}  // namespace trellisan
