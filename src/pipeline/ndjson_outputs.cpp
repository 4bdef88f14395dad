/*
 * Writes the NDJSON message files of a rendered capture: one file per session in sessions mode,
 * otherwise one file for the single flow. Alongside them it can write packet-tree sidecars and, in
 * lazy mode, a session index that links to PDFs. write_ndjson_outputs chooses the mode and the
 * paths. write_ndjson_file turns a span of messages into rows with build_message_view and writes
 * them through a temporary file that is renamed into place. Files whose paths are not valid UTF-8
 * are still written but are left out of the returned list.
 */
#include "pipeline/ndjson_outputs.hpp"

#include "backend/session_index.hpp"
#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "flow/json_message.hpp"
#include "flow/message_view.hpp"
#include "flow/session_folders.hpp"
#include "flow/tree_sidecar.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace trellisan {

namespace fs = std::filesystem;
using file_io::join_path;

using file_io::open_temp_beside;
namespace {



// Loops because write may accept only part of the buffer. EINTR retries the call, and any other
// error stops with the path named.
Status write_all(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        ssize_t w = ::write(fd, data.data(), data.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return Error(fmt::format("Failed to write to {}", utf8::to_valid(path)))
                .with_cause(file_io::os_error_cause(errno));
        }
        data.remove_prefix(size_t(w));
    }
    return {};
}

// stat follows symbolic links, so a link to a regular file counts as present.
bool is_regular(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void list_path(std::vector<std::string>& out, const std::string& p) {
    if (utf8::is_valid(p)) out.push_back(p);
}

// The messages of a single-flow output: the implicit session's in explore mode.
std::span<const engine::FlowMessage> flow_messages(const engine::SessionTracker& t) {
    // When implicit_mode is set but no implicit session exists, the tracker's own messages are
    // used.
    if (t.implicit_mode && t.implicit) return t.implicit->messages;
    return t.messages;
}

// The prescreen's refusal is moved out of `lanes`, so that field is empty once this returns.
SessionIndexEntry lazy_entry(AxisPrescreen& lanes, std::string type, std::string outcome, std::string key,
                             std::optional<engine::Timestamp> first, std::optional<engine::Timestamp> last,
                             size_t rows, uint32_t number) {
    SessionIndexEntry e;
    e.axis_count = lanes.count;
    e.session_type = std::move(type);
    e.outcome = std::move(outcome);
    e.key = std::move(key);
    e.skip_reason = std::move(lanes.refusal);
    e.first_time = first;
    e.last_time = last;
    e.message_count = rows;
    e.number = number;
    return e;
}

// The Navigator of lazy output links the PDFs the local server draws from the flows on
// request; its overflow always goes to data files, however few sessions there are.
// Lists what it wrote into `written`.
Status write_lazy_index(const std::vector<SessionIndexEntry>& entries, const RenderContext& ctx,
                        std::vector<std::string>& written) {
    // Files the index writer reports are listed through list_path, so any with non-UTF-8 paths are
    // dropped from `written`.
    std::string index_path = join_path(ctx.output_dir, "index.html");
    auto index =
        TRY(write_session_index(entries, index_path, ctx.input_file, ctx.gzip, SessionIndexLinkKind::Pdf, true));
    for (const auto& f : index) list_path(written, f);
    return {};
}

}  // namespace

// Returns the number of rows, which can exceed the number of messages because one message may
// yield several views. Only rows built from the given span are written.
Result<size_t> write_ndjson_file(const std::string& path, std::span<const engine::FlowMessage> messages,
                         const engine::SessionTracker& tracker, const RenderContext& ctx,
                         const std::optional<std::string>& flow_key, const std::optional<std::string>& result_text) {
    TRY(check_output_path(ctx.output_dir, path));
    std::string parent = fs::path(path).parent_path().string();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            return Error(fmt::format("Failed to create directory {}", utf8::to_valid(parent))).with_cause(ec.message());
    }
    // In lazy mode, any PDF with the same stem beside the file is removed, so no drawing of
    // earlier rows remains next to the new data.
    if (ctx.lazy) ::unlink(fs::path(path).replace_extension("pdf").c_str());

    // Every row is built first: the last one carries the session result.
    std::vector<JsonMessage> rows;
    rows.reserve(messages.size());
    MessageViewContext view;
    view.axis = ctx.axis;
    view.flow_key = flow_key;
    view.hosts = ctx.hosts ? &*ctx.hosts : nullptr;
    view.timestamp_format = ctx.timestamp_format;
    // The first message's timestamp is the reference that view.first_time gives each message view.
    if (!messages.empty()) view.first_time = messages.front().timestamp;
    std::optional<uint16_t> previous_source;
    const auto& files = tracker.source_files;
    for (size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        view.previous_time = i ? messages[i - 1].timestamp : std::nullopt;
        auto views = build_message_view(m, view);
        // Row ids continue across messages: a message that yields 3 views moves the next id on by
        // 3.
        view.next_id += uint32_t(views.size());
        // Source files are tagged only when the tracker has any. The first row always names a
        // file, falling back to file 0 when the index is missing or out of range. Later rows name
        // one only when a known source changes. For example, sources 0,0,1,1 tag the rows of
        // messages 0 and 2.
        if (!files.empty() && !views.empty()) {
            bool known = m.source_file && *m.source_file < files.size();
            if (i == 0) views.front().source_file = files[known ? *m.source_file : 0];
            else if (known && m.source_file != previous_source) views.front().source_file = files[*m.source_file];
        }
        previous_source = m.source_file;
        for (auto& v : views) rows.push_back(std::move(v));
    }
    // Only the last row carries the session result; an empty session writes none.
    if (!rows.empty() && result_text) rows.back().session_result = *result_text;

    std::string temp;
    // Rows go to a temporary file that is renamed over the path only on success. A failure
    // therefore removes the temporary file and leaves any earlier file at the path untouched.
    int fd = open_temp_beside(path, temp);
    if (fd < 0)
        return Error(fmt::format("Failed to create file {}", utf8::to_valid(path)))
            .with_cause(file_io::os_error_cause(errno));
    std::string buf;
    buf.reserve(16384);
    Status st;
    for (const auto& row : rows) {
        auto line = serialize_json_message(row);
        if (!line) {
            st = std::move(line).error().context("Failed to serialize message to JSON");
            break;
        }
        buf += *line;
        buf += '\n';
        // The buffer is flushed whenever it reaches 8192 bytes, so memory use stays bounded
        // whatever the row count.
        if (buf.size() >= 8192) {
            st = write_all(fd, buf, path);
            if (!st) break;
            buf.clear();
        }
    }
    // The remaining partial buffer is written only if nothing has failed so far.
    if (st) st = write_all(fd, buf, path);
    // A close failure is reported only when no earlier error is held, so the first error is the
    // one returned.
    if (::close(fd) != 0 && st) st = Error("Failed to flush output").with_cause(file_io::os_error_cause(errno));
    if (st && ::rename(temp.c_str(), path.c_str()) != 0)
        st = Error(fmt::format("Failed to create file {}", utf8::to_valid(path)))
                 .with_cause(file_io::os_error_cause(errno));
    if (!st) {
        ::unlink(temp.c_str());
        return std::move(st).error();
    }
    return rows.size();
}

// The path is the "implicit" type folder, then the "success" outcome folder, then file
// 00001.ndjson.
std::string lazy_explore_flow_path(const std::string& output_dir) {
    return join_path(join_path(join_path(output_dir, type_slug("implicit")), outcome_slug("success")),
                     fmt::format("{:05}.ndjson", 1));
}

Result<std::vector<std::string>> write_ndjson_outputs(std::string_view input_path,
                                                      const engine::SessionTracker& tracker,
                                                      const RenderContext& ctx) {
    std::vector<std::string> written;
    if (ctx.sessions_mode) {
        engine::SessionOutcomeCounter counter;
        // Files written per type and outcome: sessions left out for want of remarks
        // use up their number but write nothing.
        std::map<std::pair<std::string, std::string>, uint32_t> files_written;
        SessionFolders folders(tracker);
        std::vector<SessionIndexEntry> entries;
        size_t with_trees = 0;
        for (const engine::Session* s : engine::collect_sessions(tracker)) {
            std::string type(s->type_name());
            std::string outcome(engine::outcome_name(s->effective_outcome()));
            // Counted before anything is skipped: every writer gives a session one number.
            uint32_t n = engine::count_session_outcome(counter, type, outcome);
            bool remarks = false;
            // The remarks file mirrors the output layout: remarks_dir, type folder, outcome
            // folder, then NNNNN.remarks.md for this session's number.
            if (ctx.remarks_dir)
                remarks = is_regular(join_path(join_path(join_path(*ctx.remarks_dir, folders.type_slug(type)),
                                                         outcome_slug(outcome)),
                                               fmt::format("{:05}.remarks.md", n)));
            // Sessions without remarks are skipped after their number is taken. Files 00001 and
            // 00003 can therefore exist with no 00002.
            if (ctx.remarks_only && !remarks) continue;
            std::string folder = TRY(folders.folder(ctx.output_dir, type, outcome));
            std::string path = join_path(folder, fmt::format("{:05}.ndjson", n));
            std::optional<std::string> result_text;
            if (s->result) result_text = engine::format_session_result(*s->result);
            size_t rows = TRY(write_ndjson_file(path, s->messages, tracker, ctx, s->key, result_text));
            list_path(written, path);
            ++files_written[{type, outcome}];
            // A sidecar is written when remarks exist or --emit-trees is set. An empty sidecar is
            // deleted and not listed.
            if (remarks || ctx.emit_trees) {
                std::string sidecar = join_path(folder, fmt::format("{:05}.trees.ndjson", n));
                TRY(check_output_path(ctx.output_dir, sidecar));
                size_t lines = TRY(write_trees_sidecar(sidecar, s->messages, tracker.trees.get()));
                if (lines > 0) {
                    ++with_trees;
                    list_path(written, sidecar);
                } else {
                    ::unlink(sidecar.c_str());
                }
            }
            if (ctx.lazy) {
                // The axis prescreen reads back the NDJSON file just written, so it must follow
                // write_ndjson_file.
                AxisPrescreen lanes = TRY(prescreen_axis_count(path, ctx.axis));
                entries.push_back(lazy_entry(lanes, type, outcome, s->key, s->first_seen, s->last_seen, rows, n));
            }
        }
        // Printed in text mode only, and only when at least one file was written. It is flushed at
        // once so it appears before later output.
        if (!ctx.json_output && !files_written.empty()) {
            std::string text = "📋 NDJSON Session Summary:\n";
            for (const auto& [key, count] : files_written)
                text += fmt::format("  {}/{}: {} {}\n", utf8::visible(key.first), utf8::visible(key.second), count,
                                    count == 1 ? "file" : "files");
            fmt::print("{}", text);
            std::fflush(stdout);
        }
        if (ctx.lazy && !entries.empty()) TRY(write_lazy_index(entries, ctx, written));
        // The warning fires when --emit-trees was asked for but no session produced a non-empty
        // sidecar.
        if (ctx.emit_trees && with_trees == 0)
            fmt::print(stderr,
                       "⚠️  --emit-trees: no packet trees captured (capture too large for the field-tree cap, or no "
                       "messages) — no .trees.ndjson written\n");
        return written;
    }

    auto messages = flow_messages(tracker);
    std::optional<std::string> result_text;
    if (tracker.implicit && tracker.implicit->result) result_text = engine::format_session_result(*tracker.implicit->result);
    if (ctx.lazy) {
        // A flow without messages is no session: the Navigator says so instead of
        // offering a diagram that has nothing to draw.
        std::string path = lazy_explore_flow_path(ctx.output_dir);
        // An empty flow removes any earlier NDJSON and PDF at the explore path and writes an index
        // with no entries.
        if (messages.empty()) {
            ::unlink(path.c_str());
            ::unlink(fs::path(path).replace_extension("pdf").c_str());
            TRY(write_lazy_index({}, ctx, written));
            return written;
        }
        size_t rows = TRY(write_ndjson_file(path, messages, tracker, ctx, std::nullopt, result_text));
        list_path(written, path);
        AxisPrescreen lanes = TRY(prescreen_axis_count(path, ctx.axis));
        std::optional<engine::Timestamp> first, last;
        // The times come from the implicit session when one exists; otherwise the first and last
        // message timestamps are used.
        if (tracker.implicit) {
            first = tracker.implicit->first_seen;
            last = tracker.implicit->last_seen;
        } else if (!messages.empty()) {
            first = messages.front().timestamp;
            last = messages.back().timestamp;
        }
        std::vector<SessionIndexEntry> entries{lazy_entry(lanes, "implicit", "success", "", first, last, rows, 1)};
        TRY(write_lazy_index(entries, ctx, written));
        if (ctx.emit_trees)
            fmt::print(stderr,
                       "⚠️  --emit-trees ignored in {}: the packet-tree sidecar is written only for single-flow "
                       "(explore / non-session) NDJSON output. No .trees.ndjson written.\n",
                       "lazy explore mode");
        return written;
    }
    // Outside lazy mode, the single flow is written straight into the output folder as the input's
    // base name plus ".ndjson".
    std::string stem = output_base_name(input_path);
    std::string path = join_path(ctx.output_dir, stem + ".ndjson");
    TRY(write_ndjson_file(path, messages, tracker, ctx, std::nullopt, result_text));
    list_path(written, path);
    bool explore_remarks = ctx.remarks_dir && is_regular(join_path(*ctx.remarks_dir, "explore.remarks.md"));
    // Trees are kept only for the formats that show them, or with --emit-trees. For remarks
    // alone, a run that kept none has nothing to write and no cause to warn: the annotated
    // render says itself that it goes without them.
    if ((explore_remarks && tracker.trees) || ctx.emit_trees) {
        std::string sidecar = join_path(ctx.output_dir, stem + ".trees.ndjson");
        TRY(check_output_path(ctx.output_dir, sidecar));
        size_t lines = TRY(write_trees_sidecar(sidecar, messages, tracker.trees.get()));
        if (lines > 0) list_path(written, sidecar);
        // An empty sidecar is deleted, and the warning names --emit-trees when that flag caused
        // it, otherwise annotation.
        if (lines == 0) {
            ::unlink(sidecar.c_str());
            fmt::print(stderr,
                       "⚠️  {}: no packet trees captured (capture too large for the field-tree cap, or no messages) — "
                       "{} not written\n",
                       ctx.emit_trees ? "--emit-trees" : "annotation", utf8::visible(sidecar));
        }
    }
    return written;
}

}  // namespace trellisan
