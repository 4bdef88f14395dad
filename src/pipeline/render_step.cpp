/*
 * Renders every requested output format for one parsed input and adds the results to the run's
 * totals. render_outputs loads the hosts file and, for --filter-hosts, renders from a filtered
 * copy of the tracker made by filter_tracker_by_hosts. It warns when filtering leaves nothing or a
 * single lane, and it builds the RenderContext with build_render_context. Each format then goes,
 * in list order, to its writer, and the written paths are appended to the accumulators. The
 * session, frame and message counts are taken last, from the same tracker the writers drew.
 * render_combined pairs per-session PDFs with viewer pages and message panes, using matching
 * numbers.
 */
#include "pipeline/render_step.hpp"

#include "backend/combined_viewer.hpp"
#include "backend/flow_dossier.hpp"
#include "backend/html_outputs.hpp"
#include "backend/session_index.hpp"
#include "cli/console.hpp"
#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "config/config.hpp"
#include "flow/hosts.hpp"
#include "flow/markdown_writer.hpp"
#include "flow/session_folders.hpp"
#include "flow/session_text.hpp"
#include "pdf/paper_size.hpp"
#include "pipeline/session_pdfs.hpp"
#include "pipeline/ndjson_outputs.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <fmt/format.h>

namespace trellisan {

namespace {

// The flag is atomic and lives for the whole process, so the missing-hosts warning for
// --filter-hosts prints on the first call only, even when render_outputs runs for several inputs.
std::atomic<bool> g_filter_hosts_warned{false};

bool has(const std::vector<OutputFormat>& list, OutputFormat f) {
    return std::find(list.begin(), list.end(), f) != list.end();
}

// An empty or all-whitespace view gives an empty string; otherwise both ends are cut, so "  a b
// \n" becomes "a b".
std::string trim_ws(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n\f\v");
    return std::string(s.substr(b, e - b + 1));
}

// The message lists the writers will draw, as the filter checks see them.
std::vector<std::span<const engine::FlowMessage>> drawn_lists(const engine::SessionTracker& t, bool sessions) {
    // The spans point into the tracker's own vectors, so the tracker must outlive the returned
    // list.
    std::vector<std::span<const engine::FlowMessage>> out;
    if (sessions) {
        for (const engine::Session* s : engine::collect_sessions(t)) out.emplace_back(s->messages);
    } else if (t.implicit_mode && t.implicit) {
        out.emplace_back(t.implicit->messages);
    } else {
        out.emplace_back(t.messages);
    }
    return out;
}

// Up to two distinct lanes: enough to tell none, one and several apart.
std::set<std::string> lanes(const std::vector<std::span<const engine::FlowMessage>>& lists, std::string_view axis) {
    // The size check runs only after both ends of a message are inserted, so the set may hold
    // three keys when it returns. Callers only test for exactly one and for two or more. A message
    // whose two ends share a key adds just one.
    std::set<std::string> keys;
    for (auto list : lists) {
        for (const auto& m : list) {
            keys.insert(participant_key(m.src, axis));
            keys.insert(participant_key(m.dst, axis));
            if (keys.size() >= 2) return keys;
        }
    }
    return keys;
}

void filter_messages(std::vector<engine::FlowMessage>& list, const HostsMap& hosts) {
    // Removal is in place and keeps the order of the surviving messages.
    std::erase_if(list, [&](const engine::FlowMessage& m) { return !both_ends_in_hosts(m, hosts); });
}

// Above this many sessions the Navigator keeps its rows in data files beside the page.
constexpr size_t kDeferredIndexAbove = 500;

PdfBatchOptions pdf_batch(const GenerateArgs& args) {
    // viewer_suffix is left unset, so a plain PDF run links no viewer pages and
    // render_session_pdfs writes its own PDF index.
    PdfBatchOptions batch;
    batch.fonts_dir = args.fonts_dir;
    batch.multilingual_line_height = args.multilingual_line_height;
    batch.gzip = args.gzip;
    return batch;
}

// The PDFs link their messages to viewer pages, which show each PDF beside its message
// pane. The files are listed only once every page of the format is written.
Result<std::vector<std::string>> render_combined(const GenerateArgs& args, const std::string& input_path,
                                                 const engine::SessionTracker& tracker, const RenderContext& ctx) {
    PdfBatchOptions batch = pdf_batch(args);
    // With a suffix set, render_session_pdfs points each PDF at its viewer page and skips its PDF
    // index, because this function writes a viewer-linked index instead.
    batch.viewer_suffix = "_viewer";
    std::vector<std::string> local = TRY(render_session_pdfs(batch, input_path, tracker, ctx));

    // Without sessions there is one PDF, the combined HTML pane and one viewer page. The viewer
    // refers to base.pdf and base.html by bare name, so all three must sit in output_dir.
    if (!ctx.sessions_mode) {
        HtmlOutputFlags flags;
        flags.combined = true;
        flags.gzip = ctx.gzip;
        auto panes = TRY(write_html_outputs(flags, input_path, tracker, ctx));
        local.insert(local.end(), panes.begin(), panes.end());
        std::string base = output_base_name(input_path);
        std::string viewer_path = file_io::join_path(ctx.output_dir, base + "_viewer.html");
        TRY(write_combined_viewer(base + ".pdf", base + ".html", viewer_path, base, std::nullopt, std::nullopt,
                                  ctx.gzip));
        local.push_back(viewer_path);
        return local;
    }

    // Sessions are walked twice, each time with a fresh SessionOutcomeCounter. A session therefore
    // gets the same number n here, in the pane pass and in render_session_pdfs, as long as
    // collect_sessions returns the same order each time. For example, the third session with a
    // given type and outcome is 00003 in every file name.
    auto sessions = engine::collect_sessions(tracker);
    SessionFolders folders(tracker);
    std::vector<SessionIndexEntry> entries;
    engine::SessionOutcomeCounter viewers;
    for (const engine::Session* s : sessions) {
        std::string type(s->type_name());
        std::string outcome(engine::outcome_name(s->effective_outcome()));
        uint32_t n = engine::count_session_outcome(viewers, type, outcome);
        std::string folder = TRY(folders.folder(ctx.output_dir, type, outcome));
        // A session without messages has no PDF, so nothing has made its folder yet.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return Error(fmt::format("Failed to create directory {}", folder), {file_io::os_error_cause(ec.value())});
        // The viewer, the PDF and the pane share one folder and one number: 00003_viewer.html,
        // 00003.pdf, 00003.html. The back link "../../index.html" reaches the index written below
        // only when the session folder lies two levels under output_dir.
        std::string viewer_path = file_io::join_path(folder, fmt::format("{:05}_viewer.html", n));
        std::string title = s->session_type ? fmt::format("{} - Session {}", *s->session_type, n)
                                            : fmt::format("Session {}", n);
        TRY(write_combined_viewer(fmt::format("{:05}.pdf", n), fmt::format("{:05}.html", n), viewer_path, title,
                                  std::string("../../index.html"), fmt::format("Session {} — {}", n, s->key),
                                  ctx.gzip));
        local.push_back(viewer_path);

        // Index entries are gathered in this first pass only, so the index lists one row per
        // session, and its links lead to the viewer pages.
        entries.push_back(session_index_entry(*s, type, outcome, n));
    }

    engine::SessionOutcomeCounter panes;
    // The second pass writes each session's message pane, the HTML that the viewer shows beside
    // the PDF.
    for (const engine::Session* s : sessions) {
        std::string type(s->type_name());
        std::string outcome(engine::outcome_name(s->effective_outcome()));
        uint32_t n = engine::count_session_outcome(panes, type, outcome);
        std::string path = file_io::join_path(TRY(folders.folder(ctx.output_dir, type, outcome)),
                                              fmt::format("{:05}.html", n));
        DossierOptions o;
        // message_cap and axis_limit are set by build_render_context only when Html is among the
        // formats; otherwise they keep the RenderContext defaults.
        o.max_messages = ctx.message_cap;
        o.max_lanes = ctx.axis_limit;
        o.axis = ctx.axis;
        o.flow_key = s->key;
        o.title = session_key_line(*s);
        o.result = outcome;
        o.capture_path = ctx.input_file;
        // These are pointers into ctx, so ctx must stay alive until write_flow_dossier returns.
        o.hosts = ctx.hosts ? &*ctx.hosts : nullptr;
        o.lane_order = ctx.lane_order ? &*ctx.lane_order : nullptr;
        o.combo = true;
        o.gzip = ctx.gzip;
        o.timestamp_format = ctx.timestamp_format;
        o.spool = tracker.trees.get();
        TRY(write_flow_dossier(std::span<const engine::FlowMessage>(s->messages), path, o));
        local.push_back(path);
    }

    std::string index_path = file_io::join_path(ctx.output_dir, "index.html");
    // The last argument defers the Navigator rows to data files once there are more than
    // kDeferredIndexAbove entries.
    auto index = TRY(write_session_index(entries, index_path, ctx.input_file, ctx.gzip, SessionIndexLinkKind::Viewer,
                                         entries.size() > kDeferredIndexAbove));
    local.insert(local.end(), index.begin(), index.end());
    return local;
}

}  // namespace

engine::SessionTracker filter_tracker_by_hosts(const engine::SessionTracker& tracker, const HostsMap& hosts) {
    // The whole tracker is copied, so the caller's tracker is never changed. Afterward every
    // remaining message has both ends listed in hosts.
    engine::SessionTracker copy = tracker;
    filter_messages(copy.messages, hosts);
    for (auto it = copy.open_sessions.begin(); it != copy.open_sessions.end();) {
        filter_messages(it->second.messages, hosts);
        // Open sessions left empty are erased, and erase's returned iterator keeps the loop valid.
        if (it->second.messages.empty()) it = copy.open_sessions.erase(it);
        else ++it;
    }
    for (auto& s : copy.closed_sessions) filter_messages(s.messages, hosts);
    std::erase_if(copy.closed_sessions, [](const engine::Session& s) { return s.messages.empty(); });
    // The flat message list and the implicit session are filtered but kept even when empty;
    // render_outputs detects an empty result through drawn_lists.
    if (copy.implicit) filter_messages(copy.implicit->messages, hosts);
    return copy;
}

Result<RenderContext> build_render_context(const std::string& input_path, const std::string& output_dir,
                                           const std::vector<OutputFormat>& formats, bool sessions_mode,
                                           const GenerateArgs& args, std::optional<HostsMap> hosts,
                                           const std::optional<RemarksSidecar>& remarks) {
    RenderContext ctx;
    bool html = has(formats, OutputFormat::Html);
    // The HTML caps, 5000 messages and max_axis_cap() lanes, are set only when Html was requested.
    if (html) {
        ctx.message_cap = 5000;
        ctx.axis_limit = size_t(max_axis_cap());
    }
    // Any Axis value other than Port maps to "ip".
    ctx.axis = args.axis == Axis::Port ? "port" : "ip";
    ctx.output_dir = output_dir;
    ctx.hosts = std::move(hosts);
    ctx.input_file = input_path;
    // A footer with only whitespace is dropped. Otherwise it is stored untrimmed.
    if (args.footer && !trim_ws(*args.footer).empty()) ctx.footer = *args.footer;
    if (remarks) ctx.remarks_dir = remarks->folder;
    ctx.max_params = args.max_params;
    if (args.remark_width) ctx.remark_width = remark_width_points(*args.remark_width);
    // An unparsable paper size is the only failure here. It returns before the remaining fields
    // are set.
    if (args.paper_size) {
        auto parsed = pdf::parse_paper_size(*args.paper_size);
        if (auto* err = std::get_if<pdf::PaperSizeError>(&parsed))
            return Error(fmt::format("Invalid paper size '{}': {}", *args.paper_size, err->message));
        ctx.paper_size = std::get<pdf::PaperSize>(parsed);
    }
    ctx.sessions_mode = sessions_mode;
    ctx.monochrome = args.monochrome;
    ctx.json_output = args.output_mode == OutputMode::Json;
    ctx.lazy = has(formats, OutputFormat::Lazy);
    ctx.gzip = args.gzip;
    ctx.emit_trees = args.emit_trees;
    ctx.remarks_only = remarks && remarks->add_ndjson;
    // Lazy output always uses absolute timestamps and ignores any --timestamp-format. Other
    // formats take the argument, or Absolute when it is absent.
    ctx.timestamp_format =
        ctx.lazy ? TimestampFormat::Absolute : args.timestamp_format.value_or(TimestampFormat::Absolute);
    return ctx;
}

Status render_outputs(const engine::SessionTracker& tracker, const std::string& input_path,
                      const std::string& output_dir, const std::vector<OutputFormat>& formats,
                      const std::optional<std::string>& hosts_path, bool sessions_mode, const GenerateArgs& args,
                      RenderAccumulators& acc, const std::optional<RemarksSidecar>& remarks) {
    std::optional<HostsMap> hosts;
    // A hosts file that fails to load stops the input before anything is written.
    if (hosts_path) hosts = TRY(load_hosts_file(*hosts_path));

    std::optional<engine::SessionTracker> filtered;
    // The copy is made only when a hosts map exists. Otherwise the unfiltered tracker is rendered,
    // after the one-time warning.
    if (args.filter_hosts) {
        if (!hosts) {
            if (!g_filter_hosts_warned.exchange(true))
                fmt::print(stderr,
                           "⚠️  --filter-hosts was requested but no hosts file is available to filter against, so "
                           "nothing was filtered.\n");
        } else {
            filtered = filter_tracker_by_hosts(tracker, *hosts);
        }
    }
    // The reference may point into `filtered`, which stays in scope for the rest of the function.
    const engine::SessionTracker& in_force = filtered ? *filtered : tracker;

    std::optional<HostsLaneOrder> lane_order;
    if (args.axis_order == AxisOrder::Hosts) {
        if (!hosts) {
            fmt::print(stderr,
                       "⚠️  --axis-order hosts was requested but no hosts file is available to order against, so "
                       "lanes keep first-appearance order.\n");
        } else {
            auto order = order_lanes_by_hosts(*hosts);
            // A hosts map that yields no groups leaves lane_order empty, without a warning, so
            // lanes keep first-appearance order.
            if (!order.groups.empty()) lane_order = std::move(order);
        }
    }
    std::string axis = args.axis == Axis::Port ? "port" : "ip";

    // This branch runs only after filtering, which means hosts_path was given, so dereferencing it
    // below holds.
    if (filtered) {
        auto kept = drawn_lists(*filtered, sessions_mode);
        bool any = std::any_of(kept.begin(), kept.end(), [](auto l) { return !l.empty(); });
        // When every drawn list is empty, the function returns success with no files and no counts
        // added for this input.
        if (!any) {
            fmt::print(stderr, "⚠️  --filter-hosts: no conversations between hosts listed in {}; nothing to render.\n",
                       utf8::visible(*hosts_path));
            return {};
        }
        // The lanes are compared before and after filtering. For example, before {a, b} and after
        // {a}, every kept message has both ends on lane a, and the warning names a.
        auto before = lanes(drawn_lists(tracker, sessions_mode), axis);
        auto after = lanes(kept, axis);
        if (before.size() >= 2 && after.size() == 1)
            fmt::print(stderr,
                       "⚠️  --filter-hosts: only one participant ({}) remains after filtering against {}. A message is "
                       "kept only when both of its ends are listed, so the diagram will show a single lifeline.\n",
                       utf8::visible(*after.begin()), utf8::visible(*hosts_path));
    }

    // hosts is moved into the context here, after its last use above. lane_order is attached
    // afterwards because build_render_context does not take it.
    RenderContext ctx = TRY(build_render_context(input_path, output_dir, formats, sessions_mode, args,
                                                 std::move(hosts), remarks));
    ctx.lane_order = std::move(lane_order);

    auto start = std::chrono::steady_clock::now();
    // Formats run in list order. A failing writer returns at once, and files from earlier formats
    // stay in acc.output_files. Ndjson and Lazy call the same writer with the same context, so
    // listing both runs it twice.
    for (OutputFormat f : formats) {
        switch (f) {
            case OutputFormat::Auto:
                return Error("🛑 Internal error: Auto format was not resolved before rendering");
            case OutputFormat::Pdf: {
                auto files = TRY(render_session_pdfs(pdf_batch(args), input_path, in_force, ctx));
                acc.output_files.insert(acc.output_files.end(), files.begin(), files.end());
                break;
            }
            case OutputFormat::Html: {
                HtmlOutputFlags flags;
                flags.gzip = ctx.gzip;
                // The HTML writer is told whether Pdf also appears in the format list.
                flags.pdf_requested = has(formats, OutputFormat::Pdf);
                auto files = TRY(write_html_outputs(flags, input_path, in_force, ctx));
                acc.output_files.insert(acc.output_files.end(), files.begin(), files.end());
                break;
            }
            case OutputFormat::Combined: {
                auto files = TRY(render_combined(args, input_path, in_force, ctx));
                acc.output_files.insert(acc.output_files.end(), files.begin(), files.end());
                break;
            }
            case OutputFormat::Ndjson:
            case OutputFormat::Lazy: {
                auto files = TRY(write_ndjson_outputs(input_path, in_force, ctx));
                acc.output_files.insert(acc.output_files.end(), files.begin(), files.end());
                break;
            }
            case OutputFormat::Markdown: {
                auto files = TRY(write_markdown(input_path, in_force, ctx));
                acc.output_files.insert(acc.output_files.end(), files.begin(), files.end());
                break;
            }
        }
    }
    log_timing("render output", start);

    // The set removes duplicate frame numbers within this input. matched_messages adds one per
    // occurrence, so a message seen three times counts 3.
    std::set<uint32_t> frames;
    if (sessions_mode) {
        for (const engine::Session* s : engine::collect_sessions(in_force)) {
            // The count key uses s->result, with "incomplete" when it is absent, not the
            // effective_outcome that names the output folders.
            std::string result = s->result ? engine::format_session_result(*s->result) : "incomplete";
            ++acc.session_counts[{std::string(s->type_name()), result}];
            for (const auto& m : s->messages) {
                if (m.frame) frames.insert(*m.frame);
                acc.matched_messages += m.occurrences.size();
            }
        }
    } else {
        for (auto list : drawn_lists(in_force, false))
            for (const auto& m : list) {
                if (m.frame) frames.insert(*m.frame);
                acc.matched_messages += m.occurrences.size();
            }
    }
    // Only this input's distinct frame count is added to the running total.
    acc.matched_frames += frames.size();
    return {};
}

}  // namespace trellisan
