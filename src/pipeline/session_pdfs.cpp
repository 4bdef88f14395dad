/*
 * Draws the PDFs of one parsed input: one file for the whole flow, or one per session in
 * type-and-outcome folders numbered 00001 upward for each pair. Every PDF starts from
 * base_options, which copies the shared render settings out of the RenderContext, and then gets
 * its own title, closing text and optional viewer link. Only paths that exist as regular files
 * after rendering are returned. Without a viewer suffix, a session run also writes a PDF-linked
 * index.
 */
#include "pipeline/session_pdfs.hpp"

#include "backend/pdf_backend.hpp"
#include "backend/session_index.hpp"
#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "flow/session_folders.hpp"
#include "flow/session_text.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

namespace trellisan {

namespace {

bool is_regular_file(const std::string& path) {
    struct stat st {};
    // The existence check lets a render that succeeded without producing a file, such as a session
    // without messages, stay out of the returned list.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The last ordinary component of the input path, else the whole path.
std::string input_file_name(const std::string& path) {
    std::string_view v = path;
    while (v.size() > 1 && v.back() == '/') v.remove_suffix(1);
    auto slash = v.find_last_of('/');
    std::string_view last = slash == std::string_view::npos ? v : v.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return path;
    return std::string(last);
}

PdfRenderOptions base_options(const engine::SessionTracker& tracker, const RenderContext& ctx) {
    PdfRenderOptions o;
    o.axis = ctx.axis;
    o.hosts = ctx.hosts ? &*ctx.hosts : nullptr;
    o.lane_order = ctx.lane_order ? &*ctx.lane_order : nullptr;
    o.paper_size = ctx.paper_size;
    o.max_params = ctx.max_params;
    o.remark_width = ctx.remark_width;
    o.footer = ctx.footer;
    o.monochrome = ctx.monochrome;
    o.timestamp_format = ctx.timestamp_format;
    if (ctx.input_file) o.input_path = *ctx.input_file;
    // This points at the tracker's own list, so the tracker must outlive the render.
    o.source_files = &tracker.source_files;
    // Frame numbers are switched off for every PDF drawn here.
    o.frame_numbers = false;
    return o;
}

}  // namespace

Result<std::vector<std::string>> render_session_pdfs(const PdfBatchOptions& batch, const std::string& input_path,
                                                     const engine::SessionTracker& tracker,
                                                     const RenderContext& ctx) {
    PdfFontSettings fonts;
    if (batch.fonts_dir) fonts.fonts_dir = *batch.fonts_dir;
    fonts.multilingual_line_height = batch.multilingual_line_height;
    std::vector<std::string> written;

    if (!ctx.sessions_mode) {
        std::string base = output_base_name(input_path);
        std::string pdf_path = file_io::join_path(ctx.output_dir, base + ".pdf");
        PdfRenderOptions o = base_options(tracker, ctx);
        o.page_title = fmt::format("Exploring {}", input_file_name(input_path));
        if (batch.viewer_suffix)
            o.viewer_path = file_io::join_path(ctx.output_dir, base + *batch.viewer_suffix + ".html");
        // This is the same list that drawn_lists picks outside sessions mode: the implicit session
        // when implicit mode has one, else the flat messages.
        const auto& messages = tracker.implicit_mode && tracker.implicit ? tracker.implicit->messages : tracker.messages;
        TRY(render_flow_pdf(fonts, std::span<const engine::FlowMessage>(messages), pdf_path, o));
        if (is_regular_file(pdf_path)) written.push_back(pdf_path);
        return written;
    }

    engine::SessionOutcomeCounter counter;
    SessionFolders folders(tracker);
    std::vector<SessionIndexEntry> entries;
    for (const engine::Session* s : engine::collect_sessions(tracker)) {
        std::string type(s->type_name());
        std::string outcome(engine::outcome_name(s->effective_outcome()));
        // Numbering counts per type and outcome, so two outcomes of one type each start at 00001.
        uint32_t n = engine::count_session_outcome(counter, type, outcome);
        std::string folder = TRY(folders.folder(ctx.output_dir, type, outcome));
        std::string pdf_path = file_io::join_path(folder, fmt::format("{:05}.pdf", n));
        PdfRenderOptions o = base_options(tracker, ctx);
        o.page_title = session_key_line(*s);
        o.closing_text = session_result_line_for_session(*s);
        o.session_result = outcome;
        if (batch.viewer_suffix)
            o.viewer_path = file_io::join_path(folder, fmt::format("{:05}{}.html", n, *batch.viewer_suffix));
        TRY(render_flow_pdf(fonts, std::span<const engine::FlowMessage>(s->messages), pdf_path, o));
        if (is_regular_file(pdf_path)) written.push_back(pdf_path);
        // An entry is added even when its PDF was not written. With a viewer suffix,
        // render_combined builds the index itself.
        if (!batch.viewer_suffix) entries.push_back(session_index_entry(*s, type, outcome, n));
    }
    // No index is written for a run with no sessions.
    if (!batch.viewer_suffix && !entries.empty()) {
        std::string index_path = file_io::join_path(ctx.output_dir, "index.html");
        auto index =
            TRY(write_session_index(entries, index_path, ctx.input_file, batch.gzip, SessionIndexLinkKind::Pdf, false));
        written.insert(written.end(), index.begin(), index.end());
    }
    return written;
}

}  // namespace trellisan
