/*
 * Writes the HTML flow-dossier pages for one parsed input. In sessions mode each session gets its
 * own page, named by a per-type/outcome count inside a folder chosen by type and outcome. A
 * session with more lanes than the axis limit is skipped with a warning and, unless pages are
 * combined, still listed in the index with its reason. An index page and a console summary follow.
 * Otherwise one page holds the whole flow. base_options carries the shared render settings into
 * every write, and only paths that are valid UTF-8 are returned.
 */
#include "backend/html_outputs.hpp"

#include "backend/flow_dossier.hpp"
#include "backend/session_index.hpp"
#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "flow/session_folders.hpp"
#include "flow/session_text.hpp"

#include <cstdio>
#include <fmt/format.h>

namespace trellisan {

namespace {

// The hosts and lane-order pointers point into the optionals held by `ctx`, so `ctx` must outlive
// every write that uses these options.
DossierOptions base_options(const HtmlOutputFlags& flags, const engine::SessionTracker& tracker,
                            const RenderContext& ctx) {
    DossierOptions o;
    o.max_messages = ctx.message_cap;
    o.max_lanes = ctx.axis_limit;
    o.axis = ctx.axis;
    o.capture_path = ctx.input_file;
    o.hosts = ctx.hosts ? &*ctx.hosts : nullptr;
    o.lane_order = ctx.lane_order ? &*ctx.lane_order : nullptr;
    o.combo = flags.combined;
    o.gzip = flags.gzip;
    o.timestamp_format = ctx.timestamp_format;
    // Null when the tracker holds no tree spool.
    o.spool = tracker.trees.get();
    // An HTML render keeps packet trees unless its input is over the size threshold.
    o.trees_over_size = !tracker.trees;
    return o;
}

// The lanes of the rows a capped dossier keeps: the messages whose first row falls
// within the cap (every row of a message runs between the same two ends).
size_t kept_lanes(const std::vector<engine::FlowMessage>& messages, std::optional<size_t> cap,
                  const RenderContext& ctx) {
    // A message is kept whole once its first row is within the cap, so rows can end up past it.
    // Example, cap 3 with occurrence counts 2, 2, 1: first kept (rows 2), second kept (rows 4),
    // then the loop stops before the third. A message with no occurrences counts as one row. With
    // no cap, every message is kept.
    std::vector<const engine::FlowMessage*> kept;
    size_t rows = 0;
    for (const auto& m : messages) {
        if (cap && rows >= *cap) break;
        kept.push_back(&m);
        rows += std::max<size_t>(m.occurrences.size(), 1);
    }
    return count_dossier_lanes(kept, ctx.axis, ctx.hosts ? &*ctx.hosts : nullptr);
}

// The file may already be on disk; only its listing is dropped when its name is not valid UTF-8.
void add_listed(std::vector<std::string>& list, const std::string& path) {
    if (utf8::is_valid(path)) list.push_back(path);
}

Result<std::vector<std::string>> write_session_pages(const HtmlOutputFlags& flags,
                                                     const engine::SessionTracker& tracker,
                                                     const RenderContext& ctx) {
    std::vector<std::string> written;
    std::vector<SessionIndexEntry> entries;
    engine::SessionOutcomeCounter counter;
    auto sessions = engine::collect_sessions(tracker);
    SessionFolders folders(tracker);

    for (const engine::Session* s : sessions) {
        std::string type(s->type_name());
        std::string outcome(engine::outcome_name(s->effective_outcome()));
        // The count is taken before the width check, so skipped sessions also use up a number and
        // show in the summary.
        uint32_t n = engine::count_session_outcome(counter, type, outcome);
        std::string folder = TRY(folders.folder(ctx.output_dir, type, outcome));
        // Zero-padded to at least five digits, e.g. a count of 7 gives "00007.html".
        std::string path = file_io::join_path(folder, fmt::format("{:05}.html", n));

        SessionIndexEntry entry = session_index_entry(*s, type, outcome, n);

        // A session too wide for a readable grid is skipped and marked, not fatal.
        std::optional<size_t> too_wide;
        // Pre-check from the same row cap the dossier applies; it runs only when an axis limit is
        // set.
        if (ctx.axis_limit) {
            size_t lanes = kept_lanes(s->messages, ctx.message_cap, ctx);
            if (lanes > *ctx.axis_limit) too_wide = lanes;
        }
        if (!too_wide) {
            DossierOptions o = base_options(flags, tracker, ctx);
            o.flow_key = s->key;
            o.title = session_key_line(*s);
            o.result = outcome;
            auto st = write_flow_dossier(std::span<const engine::FlowMessage>(s->messages), path, o);
            if (!st) {
                // Any other error, or any error when no limit is set, stops the whole run.
                if (!ctx.axis_limit || !is_dossier_too_wide(st.error())) return std::move(st).error();
                // The writer judged the page too wide even if this count did not, so the reported
                // figure is raised to at least limit + 1. Example: limit 12 and a count of 12
                // report 13.
                too_wide = std::max(kept_lanes(s->messages, ctx.message_cap, ctx), *ctx.axis_limit + 1);
            }
        }
        if (too_wide) {
            size_t max = *ctx.axis_limit;
            if (!ctx.json_output)
                fmt::print(stderr, "  ⚠️  Skipped session {}/{} ({}): {} axes over the {}-axis HTML flow-dossier limit\n",
                           utf8::visible(type), utf8::visible(outcome), utf8::visible(s->key), *too_wide, max);
            // Combined pages have no index, so a skipped session only gets the warning.
            if (!flags.combined) {
                entry.axis_count = *too_wide;
                entry.skip_reason =
                    fmt::format("Sequence diagram has {} axes, over the {}-axis HTML flow-dossier limit", *too_wide, max);
                entries.push_back(std::move(entry));
            }
            // Keeps the skipped path out of `written`.
            continue;
        }
        add_listed(written, path);
        if (!flags.combined) entries.push_back(std::move(entry));
    }

    // The index is left to the PDF batch when a PDF is requested. It is not written when there are
    // no entries.
    if (!flags.combined && !flags.pdf_requested && !entries.empty()) {
        std::string index_path = file_io::join_path(ctx.output_dir, "index.html");
        auto index = TRY(
            write_session_index(entries, index_path, ctx.input_file, flags.gzip, SessionIndexLinkKind::Html, false));
        // The index writer may return several files; each goes through the same UTF-8 filter.
        for (const auto& f : index) add_listed(written, f);
    }

    // The `total > 0` check keeps the heading from printing when no session was counted.
    if (!ctx.json_output && counter.total > 0) {
        std::string summary = "📋 HTML Session Summary:\n";
        for (const auto& [pair, count] : counter.counts)
            summary += fmt::format("  {}/{}: {} {}\n", utf8::visible(pair.first), utf8::visible(pair.second), count,
                                   count == 1 ? "file" : "files");
        std::fputs(summary.c_str(), stdout);
        std::fflush(stdout);
    }
    return written;
}

}  // namespace

Result<std::vector<std::string>> write_html_outputs(const HtmlOutputFlags& flags, const std::string& input_path,
                                                    const engine::SessionTracker& tracker, const RenderContext& ctx) {
    // Sessions mode returns here; the rest writes a single page for the whole input.
    if (ctx.sessions_mode) return write_session_pages(flags, tracker, ctx);

    std::string path = file_io::join_path(ctx.output_dir, output_base_name(input_path) + ".html");
    // The implicit-mode message list is used only when it exists; otherwise the tracker's own
    // messages are used.
    const auto& messages = tracker.implicit_mode && tracker.implicit ? tracker.implicit->messages : tracker.messages;
    DossierOptions o = base_options(flags, tracker, ctx);
    TRY(write_flow_dossier(std::span<const engine::FlowMessage>(messages), path, o));
    std::vector<std::string> written;
    add_listed(written, path);
    return written;
}

}  // namespace trellisan
