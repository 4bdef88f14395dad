/*
 * Renders NDJSON flow files back into a PDF, a standalone Message Trace page, or the combined set
 * of PDF, trace page and viewer page. convert_inputs builds one LazyRenderManifest for the whole
 * command, then for each input asks convert_documents for the output names and hands off to
 * convert_pdf, convert_combined or convert_html. The page paths read the flow through
 * prepare_flow, which attaches packet trees, resolves the settings, filters hosts and orders
 * lanes, in that order; the PDF path uses render_flow_file, which attaches no trees. Each written
 * file is noted on a WroteLines, which prints "✅ Wrote" lines after every input, and
 * convert_reported_writing finds those lines again in captured output. A failure on any input ends
 * the command there, so later inputs are not converted.
 */
#include "pipeline/convert.hpp"

#include "backend/combined_viewer.hpp"
#include "backend/flow_dossier.hpp"
#include "backend/pdf_backend.hpp"
#include "common/file_io.hpp"
#include "common/path_guard.hpp"
#include "common/utf8.hpp"
#include "config/config.hpp"
#include "engine/session.hpp"
#include "flow/ndjson_reader.hpp"
#include "flow/session_text.hpp"
#include "flow/tree_sidecar.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <span>
#include <sys/stat.h>

namespace trellisan {

namespace fs = std::filesystem;
using file_io::join_path;

namespace {

// Messages a standalone Message Trace page shows; larger flows want lazy output or sessions.
constexpr size_t kHtmlMessageCap = 5000;

// stat follows symbolic links, so a link to a regular file counts; any stat failure reads as
// false.
bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True for any kind of entry, directories included; a stat failure of any cause, such as a denied
// search permission, reads as absent.
bool path_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The parent as a path's components give it: "" for a bare name, nothing for the root
// or an empty path.
std::optional<std::string> parent_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Trailing separators were dropped above, so "a/b/" is treated as "a/b"; "/" and "" have no
    // parent.
    if (path.empty() || path == "/") return std::nullopt;
    auto slash = path.find_last_of('/');
    // A bare name such as "out.pdf" lies in the current folder, given as "", which make_dirs
    // treats as nothing to create.
    if (slash == std::string_view::npos) return std::string();
    // Example: "a//b" gives "a/", trimmed below to "a".
    std::string_view parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    // A path directly under the root, such as "/x", leaves an empty parent, which stands for the
    // root itself.
    return parent.empty() ? std::string("/") : std::string(parent);
}

// The stem of an input when its file name is an ordinary "*.ndjson" name (any case).
std::optional<std::string> ndjson_stem(const std::string& input) {
    // Trailing separators and "." components name no other file.
    std::string_view v = input;
    // Example: "dir/flow.ndjson/./" loses "/" and then "/." in turn, leaving "dir/flow.ndjson".
    while (true) {
        if (v.size() > 1 && v.back() == '/') v.remove_suffix(1);
        else if (v.size() > 2 && v.ends_with("/.")) v.remove_suffix(2);
        else break;
    }
    // An empty input names no file and is refused.
    if (v.empty()) return std::nullopt;
    auto slash = v.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? v : v.substr(slash + 1);
    // "." and ".." name folders, never a flow file.
    if (name == "." || name == "..") return std::nullopt;
    auto dot = name.find_last_of('.');
    // A name with no dot, or whose only dot leads, such as ".ndjson", has no stem and is refused.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    // The extension is compared ignoring ASCII case, so "x.NDJSON" is accepted; "x.ndjson.bak" is
    // not.
    if (!utf8::iequals_ascii(name.substr(dot + 1), "ndjson")) return std::nullopt;
    std::string_view stem = name.substr(0, dot);
    // Example: "captures/00012-login.ndjson" gives "00012-login"; a stem that is not valid UTF-8
    // is replaced by "flow", so every output name built from it is valid text.
    return utf8::is_valid(stem) ? std::string(stem) : std::string("flow");
}

// "" stands for the current folder, which already exists; an OS error from create_directories
// becomes the error's text.
Status make_dirs(const std::string& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    // A folder that already exists is not an error for create_directories.
    fs::create_directories(dir, ec);
    if (ec) return Error(file_io::os_error_cause(ec.value()));
    return {};
}

// A flow read back and made ready to draw: host filter applied, lanes ordered.
struct PreparedFlow {
    // The read flow; apply_host_filter moves its messages into `kept`, so after preparation only
    // its other fields, such as session_result, source_files and flow_key, are read.
    NdjsonFlow flow;
    // The messages that are drawn, after the host filter.
    std::vector<engine::FlowMessage> kept;
    // Outcome name shown with the flow: from the session result, or from the PDF path's folder
    // when render_flow_file is given no title.
    std::optional<std::string> category;
    ResolvedRenderOptions resolved;
    // Set only when lanes are ordered by hosts and the hosts file yields at least one group;
    // otherwise the renderers receive a null lane order.
    std::optional<HostsLaneOrder> lane_order;
};

// Expects `resolved` to be filled already, since the filter reads its hosts.
void apply_host_filter(PreparedFlow& p, const LazyRenderManifest& settings) {
    // Without the filter every message is kept.
    if (!settings.filter_hosts) {
        p.kept = std::move(p.flow.messages);
        return;
    }
    // The filter was asked for but no hosts file could be loaded: every message is kept and the
    // user is warned.
    if (!p.resolved.hosts) {
        std::fputs("⚠️  --filter-hosts was requested but no hosts file is available to filter against, so nothing "
                   "was filtered.\n",
                   stderr);
        p.kept = std::move(p.flow.messages);
        return;
    }
    // Computed before the loop, which moves the messages out of the flow.
    bool had_several = has_several_participants(p.flow.messages, settings.axis);
    for (auto& m : p.flow.messages)
        if (both_ends_in_hosts(m, *p.resolved.hosts)) p.kept.push_back(std::move(m));
    // Drops the moved-from entries so the flow holds no half-empty messages.
    p.flow.messages.clear();
    // An empty result is reported only when a hosts file path is known to name in the message.
    if (p.kept.empty() && settings.hosts_file)
        fmt::print(stderr, "⚠️  --filter-hosts: no conversations between hosts listed in {}; nothing to render.\n",
                   utf8::visible(*settings.hosts_file));
    warn_single_participant(had_several, p.kept, settings);
}

void apply_lane_order(PreparedFlow& p, const LazyRenderManifest& settings) {
    // The manifest stores the order as text, so only the exact "hosts" value selects host
    // ordering, and only once hosts were loaded.
    if (settings.axis_order != "hosts" || !p.resolved.hosts) return;
    HostsLaneOrder order = order_lanes_by_hosts(*p.resolved.hosts);
    if (!order.groups.empty()) p.lane_order = std::move(order);
}

// Reading, trees (pages only), category, settings, host filter, lane order.
Result<PreparedFlow> prepare_flow(const std::string& input, const LazyRenderManifest& settings, bool note_missing_trees) {
    PreparedFlow p;
    // A flow that cannot be read fails this input, and with it the command.
    p.flow = TRY(read_ndjson_flow(input));
    // Trees come from a sidecar found next to the input; without one the flow is drawn without
    // packet detail.
    if (auto sidecar = trees_sidecar_path(input)) {
        // A sidecar that exists but cannot be read fails the input rather than being skipped.
        auto trees = TRY(read_trees_sidecar(*sidecar));
        attach_packet_trees(p.flow.messages, trees);
    } else if (note_missing_trees) {
        fmt::print(stderr,
                   "note: no packet-tree sidecar found next to {} — rendering combined output without the packet "
                   "detail tree; regenerate the NDJSON with `generate --emit-trees` to include it\n",
                   utf8::visible(input));
    }
    // Category comes from the flow's own result text; render_flow_file uses the PDF path instead
    // when it has no title.
    if (p.flow.session_result) p.category = result_category_name(*p.flow.session_result);
    // Order matters: the options come first because the host filter reads their hosts, and lanes
    // are ordered only from what the filter kept.
    p.resolved = build_render_options(settings);
    apply_host_filter(p, settings);
    apply_lane_order(p, settings);
    return p;
}

// Without a fonts folder the renderer's default fonts are kept.
PdfFontSettings font_settings(const LazyRenderManifest& settings) {
    PdfFontSettings fonts;
    if (settings.fonts_dir) fonts.fonts_dir = *settings.fonts_dir;
    fonts.multilingual_line_height = settings.multilingual_line_height;
    return fonts;
}

// The options point into `p` for hosts, source files and lane order, so they must not be used
// after `p` is gone.
PdfRenderOptions pdf_options(const PreparedFlow& p, const LazyRenderManifest& settings, std::string title,
                             std::optional<std::string> closing) {
    PdfRenderOptions o;
    o.max_params = settings.max_params;
    o.remark_width = p.resolved.remark_width;
    o.page_title = std::move(title);
    o.axis = settings.axis;
    o.closing_text = std::move(closing);
    o.session_result = p.category;
    o.hosts = p.resolved.hosts ? &*p.resolved.hosts : nullptr;
    o.paper_size = p.resolved.paper_size;
    // An empty source list is passed as null rather than as an empty list.
    o.source_files = p.flow.source_files.empty() ? nullptr : &p.flow.source_files;
    // input_path comes from the manifest's input file; convert_combined clears it again for its
    // PDF.
    if (settings.input_file) o.input_path = *settings.input_file;
    o.footer = settings.page_footer;
    o.lane_order = p.lane_order ? &*p.lane_order : nullptr;
    o.monochrome = p.resolved.monochrome;
    o.frame_numbers = settings.frame_numbers;
    o.timestamp_format = p.resolved.timestamp_format;
    return o;
}

// The Message Trace page of a flow: on its own (html) it is capped at 5000 messages and
// refused when wider than the lane cap; as the combined viewer's message pane it is whole.
Status write_message_trace(const PreparedFlow& p, const LazyRenderManifest& settings, const std::string& html_path,
                           const std::string& stem, bool combined, bool gzip) {
    // Example: a standalone page of a 7000-message flow is cut to the first 5000, while the
    // combined pane draws all 7000.
    DossierOptions o;
    if (!combined) {
        o.max_messages = kHtmlMessageCap;
        // The lane cap from max_axis_cap is converted to size_t for the options.
        o.max_lanes = static_cast<size_t>(max_axis_cap());
    }
    o.axis = settings.axis;
    o.title = stem;
    o.result = p.category;
    o.hosts = p.resolved.hosts ? &*p.resolved.hosts : nullptr;
    o.lane_order = p.lane_order ? &*p.lane_order : nullptr;
    o.combo = combined;
    o.gzip = gzip;
    o.timestamp_format = p.resolved.timestamp_format;
    // Only the filtered messages are written.
    return write_flow_dossier(std::span<const engine::FlowMessage>(p.kept), html_path, o);
}

// Its fields are filled by position in convert_combined, so their order must stay as
// write_combined_viewer takes its arguments.
struct ViewerPage {
    std::string pdf_name;
    std::string pane_name;
    std::string path;
    std::string title;
    std::optional<std::string> back_href;
    std::optional<std::string> session_label;
    bool gzip = false;
};

Status write_viewer_page(const ViewerPage& v) {
    return write_combined_viewer(v.pdf_name, v.pane_name, v.path, v.title, v.back_href, v.session_label, v.gzip);
}

// What opens the line that reports a written file; the MCP tool reads these lines back.
constexpr std::string_view kWrotePrefix = "✅ Wrote ";

// The files a conversion wrote, each noted as soon as it is written, so that a later
// failure leaves what came before it on record; reported in "✅ Wrote" lines unless quiet.
class WroteLines {
public:
    // `record` may be null, as run_convert passes; then paths are only printed.
    WroteLines(bool quiet, std::vector<std::string>* record) : quiet_(quiet), record_(record) {}
    // Recorded at once and printed later, so the record keeps a file even when the step after it
    // fails before print runs.
    void note(const std::string& path) {
        pending_.push_back(path);
        if (record_) record_->push_back(path);
    }
    // Pending paths are cleared even when quiet, so the next input never prints this one's files
    // again.
    void print() {
        if (!quiet_) {
            for (const auto& p : pending_) fmt::print("{}{}\n", kWrotePrefix, utf8::visible(p));
            // Flushed per input, so a reader of standard output sees each file's line before any
            // later failure.
            std::fflush(stdout);
        }
        pending_.clear();
    }

private:
    bool quiet_;
    std::vector<std::string>* record_;
    std::vector<std::string> pending_;
};

// A flow with nothing to draw gets no PDF, and the user is told so: a file of that name
// left by an earlier run is not this run's.
void warn_no_pdf(const std::string& input) {
    fmt::print(stderr, "⚠️  No PDF written for {}: the flow has nothing to draw.\n", utf8::visible(input));
}

// Renders one flow to one PDF; true when there was something to draw, so that a file
// left at the path by an earlier run is never taken for this run's output.
Result<bool> render_flow_file(const std::string& ndjson_path, const std::string& pdf_path,
                              const LazyRenderManifest& settings, const std::optional<std::string>& title) {
    // Reads the flow directly rather than through prepare_flow, so no packet trees are attached to
    // a PDF.
    PreparedFlow p;
    p.flow = TRY(read_ndjson_flow(ndjson_path));
    std::string page_title;
    // With a title, the category comes from the flow's result; without one,
    // diagram_title_from_path gives both the title and, from the folder, the category.
    if (title) {
        page_title = *title;
        if (p.flow.session_result) p.category = result_category_name(*p.flow.session_result);
    } else {
        DiagramTitle t = diagram_title_from_path(pdf_path);
        page_title = std::move(t.title);
        p.category = std::move(t.folder);
    }
    p.resolved = build_render_options(settings);
    apply_host_filter(p, settings);
    // The closing line is built from the messages left after the host filter.
    auto closing = session_result_line_for_flow(p.kept, p.flow.session_result, p.category);
    apply_lane_order(p, settings);
    // A bare file name gives "" and a root path gives none; in both cases no folder is created.
    if (auto parent = parent_of(pdf_path)) TRY(make_dirs(*parent));
    PdfRenderOptions o = pdf_options(p, settings, std::move(page_title), std::move(closing));
    // The PDF is rendered even when nothing was kept; the return value tells callers whether
    // anything was drawn.
    TRY(render_flow_pdf(font_settings(settings), std::span<const engine::FlowMessage>(p.kept), pdf_path, o));
    // False when the filter or the flow left no messages.
    return !p.kept.empty();
}

Status convert_pdf(const std::string& input, const ConvertDocuments& d, const LazyRenderManifest& settings,
                   WroteLines& wrote) {
    const std::string& pdf_path = *d.pdf;
    // The path is checked against the output folder before anything is rendered.
    TRY(path_guard::check_inside(d.folder, pdf_path, "write"));
    bool drawn = TRY(render_flow_file(input, pdf_path, settings, d.stem));
    // An empty flow is warned about, and a PDF is reported only when a regular file actually
    // stands at the path.
    if (!drawn) warn_no_pdf(input);
    else if (is_regular_file(pdf_path)) wrote.note(pdf_path);
    // Printed per input, so the "✅ Wrote" lines appear before the next input is converted.
    wrote.print();
    return {};
}

Status convert_combined(const std::string& input, const ConvertDocuments& d, const LazyRenderManifest& settings,
                        bool note_missing_trees, WroteLines& wrote) {
    // Combined output always has a PDF, page and viewer set by convert_documents, so the
    // dereferences below rely on the format having been Combined.
    const std::string& out = d.folder;
    const std::string& stem = d.stem;
    PreparedFlow p = TRY(prepare_flow(input, settings, note_missing_trees));
    auto closing = session_result_line_for_flow(p.kept, p.flow.session_result, p.category);
    // Example: stem "00012-login" with a flow key gives "Session 12 — key"; without a key there is
    // no label.
    auto label = combined_session_label(stem, p.flow.flow_key);
    auto back = combined_back_link(out, p.flow.flow_key);
    // The output folder is created before the paths inside it are checked.
    TRY(make_dirs(out));

    const std::string &pdf_path = *d.pdf, &html_path = *d.page, &viewer_path = *d.viewer;
    for (const auto* path : {&pdf_path, &html_path, &viewer_path}) TRY(path_guard::check_inside(out, *path, "write"));
    PdfRenderOptions o = pdf_options(p, settings, stem, closing);
    // The PDF is given the viewer's path; input_path, copied from the manifest by pdf_options, is
    // cleared for this PDF.
    o.viewer_path = viewer_path;
    o.input_path.reset();
    TRY(render_flow_pdf(font_settings(settings), std::span<const engine::FlowMessage>(p.kept), pdf_path, o));

    // An empty flow still gets its trace page and viewer; only the PDF is not reported.
    if (p.kept.empty()) warn_no_pdf(input);
    else if (is_regular_file(pdf_path)) wrote.note(pdf_path);
    // combined=true: the pane carries every kept message, with no message or lane cap.
    TRY(write_message_trace(p, settings, html_path, stem, true, d.gzip_pages));
    // With gzip_pages the file on disk carries ".gz", and that name is what is recorded.
    wrote.note(d.page_file(html_path));
    // The viewer links its panes by their names beside it.
    TRY(write_viewer_page({fs::path(pdf_path).filename().string(), fs::path(html_path).filename().string(),
                           viewer_path, stem, back, label, d.gzip_pages}));
    wrote.note(d.page_file(viewer_path));
    // All three files are printed together once the viewer is written.
    wrote.print();
    return {};
}

Status convert_html(const std::string& input, const ConvertDocuments& d, const LazyRenderManifest& settings,
                    WroteLines& wrote) {
    // A standalone page never notes missing trees.
    PreparedFlow p = TRY(prepare_flow(input, settings, false));
    TRY(make_dirs(d.folder));
    const std::string& html_path = *d.page;
    TRY(path_guard::check_inside(d.folder, html_path, "write"));
    // combined=false: capped at 5000 messages and refused when wider than the lane cap.
    TRY(write_message_trace(p, settings, html_path, d.stem, false, d.gzip_pages));
    wrote.note(d.page_file(html_path));
    wrote.print();
    return {};
}

}  // namespace

// Built exactly as WroteLines prints, including the same visible form of the path and the trailing
// newline, so only a whole line matches.
bool convert_reported_writing(std::string_view stdout_text, std::string_view path) {
    const std::string line = fmt::format("{}{}\n", kWrotePrefix, utf8::visible(path));
    // Each occurrence is tried, from one past the last, until one starts the text or follows a
    // newline; this rejects a match inside another line's text.
    for (size_t at = stdout_text.find(line); at != std::string_view::npos; at = stdout_text.find(line, at + 1))
        if (at == 0 || stdout_text[at - 1] == '\n') return true;
    return false;
}

// Pages go through page_file, so with gzip_pages they carry ".gz", matching what is on disk.
std::vector<std::string> ConvertDocuments::written() const {
    std::vector<std::string> files;
    if (pdf) files.push_back(*pdf);
    // Order pdf, page, viewer matches the order convert_combined writes them.
    for (const auto* page : {&this->page, &viewer})
        if (*page) files.push_back(page_file(**page));
    return files;
}

std::optional<ConvertDocuments> convert_documents(const std::string& out, const std::string& input,
                                                  ConvertFormat format, bool gzip) {
    // Inputs not named "*.ndjson" get no documents; convert_inputs turns that into an error.
    auto stem = ndjson_stem(input);
    if (!stem) return std::nullopt;
    ConvertDocuments d{out, *stem};
    // Pdf gets only the PDF, Html only the page, Combined all three; example: out "o", input
    // "a/b.ndjson", combined gives o/b.pdf, o/b.html and o/b_viewer.html.
    if (format != ConvertFormat::Html) d.pdf = join_path(out, *stem + ".pdf");
    if (format != ConvertFormat::Pdf) d.page = join_path(out, *stem + ".html");
    if (format == ConvertFormat::Combined) d.viewer = join_path(out, *stem + "_viewer.html");
    // A page on its own is the one to host or hand off: only the combined form's pages are
    // compressed for serving.
    d.gzip_pages = gzip && format == ConvertFormat::Combined;
    return d;
}

std::string result_category_name(const std::string& session_result) {
    // Result text that does not parse is shown under the Incomplete outcome's name.
    auto parsed = engine::parse_session_result(session_result);
    return std::string(engine::outcome_name(parsed ? parsed->outcome : engine::SessionOutcome::Incomplete));
}

LazyRenderManifest convert_render_manifest(const ConvertArgs& args) {
    LazyRenderManifest m;
    m.version = 1;
    // Unset axis and axis order fall back to Ip and FirstAppearance, stored as their enum names.
    m.axis = std::string(enum_name(args.axis.value_or(Axis::Ip)));
    m.axis_order = std::string(enum_name(args.axis_order.value_or(AxisOrder::FirstAppearance)));
    // Without a hosts file argument the default path from hosts_file_path is used.
    m.hosts_file = args.hosts_file ? args.hosts_file : hosts_file_path();
    // convert always draws absolute timestamps.
    m.timestamp_format = "absolute";
    m.monochrome = args.monochrome;
    m.paper_size = args.paper_size;
    m.max_params = args.max_params;
    m.fonts_dir = args.fonts_dir;
    m.multilingual_line_height = args.multilingual_line_height;
    // A footer of only whitespace is dropped, as if none were given.
    if (args.footer && !utf8::trim(*args.footer).empty()) m.page_footer = args.footer;
    if (args.remark_width) m.remark_width = std::string(enum_name(*args.remark_width));
    m.frame_numbers = args.frame_numbers;
    m.filter_hosts = args.filter_hosts;
    return m;
}

ResolvedRenderOptions build_render_options(const LazyRenderManifest& settings) {
    ResolvedRenderOptions r;
    // Text that does not parse falls back to Absolute.
    r.timestamp_format = parse_timestamp_format(settings.timestamp_format).value_or(TimestampFormat::Absolute);
    r.monochrome = settings.monochrome;
    if (settings.paper_size) {
        auto parsed = pdf::parse_paper_size(*settings.paper_size);
        // parse_paper_size returns a variant; only a parsed PaperSize is taken, and any other
        // alternative leaves the renderer's default.
        if (auto* size = std::get_if<pdf::PaperSize>(&parsed)) r.paper_size = *size;
    }
    // A hosts path that does not exist, or whose load yields nothing, leaves hosts unset rather
    // than failing.
    if (settings.hosts_file && path_exists(*settings.hosts_file)) {
        if (auto hosts = load_hosts_file(*settings.hosts_file)) r.hosts = std::move(*hosts);
    }
    if (settings.remark_width) {
        // The width name is turned into points; an unknown name leaves the width unset.
        if (auto w = parse_remark_width(*settings.remark_width)) r.remark_width = remark_width_points(*w);
    }
    return r;
}

void attach_packet_trees(std::vector<engine::FlowMessage>& messages,
                         const std::map<uint32_t, std::vector<engine::PdmlNode>>& trees) {
    // Nothing to do for no messages or no trees.
    if (messages.empty() || trees.empty()) return;
    for (auto& m : messages) {
        // Messages without a frame number keep what they had.
        if (!m.frame) continue;
        auto it = trees.find(*m.frame);
        // The tree is copied from the map, which stays untouched.
        if (it != trees.end()) m.tree = it->second;
    }
}

Status render_ndjson_to_pdf(const std::string& ndjson_path, const std::string& pdf_path,
                            const LazyRenderManifest& settings, const std::optional<std::string>& title) {
    // The drawn/not-drawn flag is dropped: an empty flow is a success with no file.
    TRY(render_flow_file(ndjson_path, pdf_path, settings, title));
    return {};
}

std::optional<std::string> combined_session_label(const std::string& stem, const std::optional<std::string>& flow_key) {
    if (!flow_key) return std::nullopt;
    // Counts the stem's leading ASCII digits.
    size_t digits = 0;
    while (digits < stem.size() && stem[digits] >= '0' && stem[digits] <= '9') ++digits;
    // Exactly five digits are read as a session number, losing leading zeros: "00012-x" gives
    // "Session 12"; four or six digits give no number.
    if (digits == 5) return fmt::format("Session {} — {}", std::stoul(stem.substr(0, 5)), *flow_key);
    return fmt::format("Session — {}", *flow_key);
}

std::optional<std::string> combined_back_link(const std::string& output_dir, const std::optional<std::string>& flow_key) {
    if (!flow_key) return std::nullopt;
    // Example: "nav/flows/s1" has parent "nav/flows" and grandparent "nav", where the index is
    // looked for.
    auto parent = parent_of(output_dir);
    // A bare folder name, with parent "", has no grandparent to check.
    if (!parent || parent->empty()) return std::nullopt;
    auto grand = parent_of(*parent);
    if (!grand) return std::nullopt;
    // Either the plain or the gzip-compressed index counts as a Session Navigator.
    if (is_regular_file(join_path(*grand, "index.html")) || is_regular_file(join_path(*grand, "index.html.gz")))
        return std::string("../../index.html");
    return std::nullopt;
}

namespace {

Status convert_inputs(const ConvertArgs& args, bool note_missing_trees, std::vector<std::string>* written) {
    // Outputs go to the current folder unless one is given.
    std::string out = args.output.value_or(".");
    if (args.input.empty()) return Error("`convert` needs at least one .ndjson input file.");
    LazyRenderManifest settings = convert_render_manifest(args);

    // An unreadable hosts file stops the command before any input is converted; here only its
    // presence is used, for the warning below.
    const bool has_hosts = TRY(readable_hosts_file(settings.hosts_file)).has_value();
    if (settings.axis_order == "hosts") {
        if (!has_hosts)
            std::fputs("⚠️  --axis-order hosts was requested but no hosts file is available to order against, so "
                       "lanes keep first-appearance order.\n",
                       stderr);
    }

    // One recorder serves every input, so `written` grows across the whole command.
    WroteLines wrote(args.quiet, written);
    for (const auto& input : args.input) {
        auto documents = convert_documents(out, input, args.format, args.gzip);
        // A non-NDJSON input stops the run at its turn; inputs before it are already written.
        if (!documents)
            return Error(fmt::format(
                "`convert` takes .ndjson inputs only; `{}` is not NDJSON. To render a capture, use `generate`.", input));
        switch (args.format) {
            case ConvertFormat::Pdf: TRY(convert_pdf(input, *documents, settings, wrote)); break;
            case ConvertFormat::Combined:
                TRY(convert_combined(input, *documents, settings, note_missing_trees, wrote));
                break;
            case ConvertFormat::Html: TRY(convert_html(input, *documents, settings, wrote)); break;
        }
    }
    return {};
}

}  // namespace

Status run_convert(const ConvertArgs& args) {
    // Said by the command alone: generate says it once for the run, not once per annotated flow.
    if (auto warning = missing_hosts_file_warning(args.hosts_file))
        fmt::print(stderr, "⚠️  {}\n", utf8::visible(*warning));
    // The variable only has to be set, to any value, for gzip to be turned off for this run.
    if (!std::getenv(kCallerGzipOffVariable)) return convert_inputs(args, true, nullptr);
    ConvertArgs plain = args;
    // A copy is changed so the caller's arguments stay as given.
    plain.gzip = false;
    return convert_inputs(plain, true, nullptr);
}

// Passes the caller's vector so every written file is recorded as it is written.
Status run_convert_without_trees_note(const ConvertArgs& args, std::vector<std::string>& written) {
    return convert_inputs(args, false, &written);
}

}  // namespace trellisan
