/*
 * Renders a tracker's messages as Markdown. write_markdown chooses either one document for the
 * whole flow or one per session. write_document turns each message into records through
 * build_message_view, then emits a header, an index table linking to anchors, and one section per
 * record. Output goes through OutFile, which buffers text, writes it to a temporary file beside
 * the target and renames it only when every write succeeded. The escape helpers keep text from
 * being read as markup, and markdown_endpoint_label picks each endpoint's shown name.
 */
#include "flow/markdown_writer.hpp"

#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "flow/message_view.hpp"
#include "flow/session_folders.hpp"
#include "flow/session_text.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <random>
#include <unistd.h>

namespace trellisan {

namespace fs = std::filesystem;

using file_io::open_temp_beside;
namespace {



// Buffered output file; the first failure sticks and ends the writer's work.
class OutFile {
public:
    // Without a successful finish() the temporary file is removed, so any earlier file at the
    // target path stays as it was.
    ~OutFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }
    // Written under a temporary name and renamed over `path` by finish(), so a failure
    // leaves an earlier file whole.
    int create(const std::string& path) {
        path_ = path;
        fd_ = open_temp_beside(path, temp_);
        if (fd_ < 0) {
            // errno is saved at once and returned as the reason; a zero return means the temporary
            // file is open.
            int err = errno;
            temp_.clear();
            return err;
        }
        return 0;
    }
    Status put(std::string_view s) {
        buf_ += s;
        // Text is held until at least 8192 bytes are buffered, so most put calls make no system
        // call.
        if (buf_.size() >= 8192) return drain();
        return {};
    }
    Status finish() {
        if (auto st = drain(); !st) return Error("Failed to flush output").with_cause(st.error().message());
        int fd = fd_;
        // fd_ is reset before close, so the destructor never closes the descriptor a second time,
        // whatever close returns.
        fd_ = -1;
        if (::close(fd) != 0) return Error("Failed to flush output").with_cause(file_io::os_error_cause(errno));
        if (::rename(temp_.c_str(), path_.c_str()) != 0)
            return Error("Failed to flush output").with_cause(file_io::os_error_cause(errno));
        // Clearing the name tells the destructor there is no temporary file left to unlink. After
        // a failed rename the name stays, so the temporary file is removed.
        temp_.clear();
        return {};
    }

private:
    Status drain() {
        std::string_view data = buf_;
        while (!data.empty()) {
            // write may accept fewer bytes than asked. The loop resumes after the part already
            // written and retries when interrupted by EINTR.
            ssize_t w = ::write(fd_, data.data(), data.size());
            if (w < 0) {
                if (errno == EINTR) continue;
                return Error(file_io::os_error_cause(errno));
            }
            data.remove_prefix(static_cast<size_t>(w));
        }
        buf_.clear();
        return {};
    }
    int fd_ = -1;
    std::string buf_;
    std::string path_, temp_;
};

// Keeps the last non-empty piece between '/' or '\' separators, so "caps/a.pcap/" yields "a.pcap".
// A path made only of separators is returned whole.
std::string capture_file_name(std::string_view path) {
    std::string_view last;
    size_t pos = 0;
    while (pos <= path.size()) {
        auto at = path.find_first_of("/\\", pos);
        auto piece = path.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos);
        if (!piece.empty()) last = piece;
        if (at == std::string_view::npos) break;
        pos = at + 1;
    }
    return std::string(last.empty() ? path : last);
}

std::string join_dotted(const std::vector<std::string>& segments) {
    std::string out;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) out.push_back('.');
        out += segments[i];
    }
    return out;
}

// Both pointers are borrowed from the tracker. A null session marks the whole-flow document, which
// leaves out the title, session key and result lines.
struct FileJob {
    std::string path;
    const std::vector<engine::FlowMessage>* messages;
    const engine::Session* session;  // per-session files only
};

Status write_document(const FileJob& job, const RenderContext& o) {
    TRY(check_output_path(o.output_dir, job.path));
    fs::path parent = fs::path(job.path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            return Error(fmt::format("Failed to create directory {}", parent.string()))
                .with_cause(file_io::os_error_cause(ec.value()));
    }
    const HostsMap* hosts = o.hosts ? &*o.hosts : nullptr;
    std::vector<JsonMessage> records;
    MessageViewContext ctx;
    ctx.axis = o.axis;
    ctx.hosts = hosts;
    ctx.timestamp_format = o.timestamp_format;
    if (job.session) ctx.flow_key = job.session->key;
    // Every record is built before the file is opened, so the header can state the message count.
    // Ids run on across messages because next_id advances by each view's record count.
    // previous_time takes each message's time, which relative-to-previous timestamps need.
    if (!job.messages->empty()) ctx.first_time = job.messages->front().timestamp;
    for (const auto& m : *job.messages) {
        auto view = build_message_view(m, ctx);
        ctx.next_id += static_cast<uint32_t>(view.size());
        ctx.previous_time = m.timestamp;
        for (auto& r : view) records.push_back(std::move(r));
    }

    OutFile out;
    if (int err = out.create(job.path))
        return Error(fmt::format("Failed to create file {}", job.path)).with_cause(file_io::os_error_cause(err));
    std::string doc = "# Message Trace\n\n";
    if (job.session) doc += fmt::format("- **Title:** {}\n", escape_markdown(session_key_line(*job.session)));
    doc += "- **Source:** Wireshark\n";
    if (o.input_file) doc += fmt::format("- **Capture:** {}\n", escape_markdown(capture_file_name(*o.input_file)));
    if (job.session) doc += fmt::format("- **Session Key:** {}\n", escape_markdown(job.session->key));
    doc += fmt::format("- **Messages:** {}\n", records.size());
    if (job.session)
        doc += fmt::format("- **Result:** {}\n", escape_markdown(session_result_line_for_session(*job.session)));
    doc += "\n## Message Index\n\n| # | Frame | Timestamp | Source | Destination | Label |\n|---|---:|---|---|---|---|\n";
    TRY(out.put(doc));
    std::vector<std::pair<std::string, std::string>> ends;
    ends.reserve(records.size());
    for (const auto& r : records) {
        // Endpoint labels are worked out once here and kept in ends, indexed like records, so the
        // sections below can reuse them.
        ends.emplace_back(markdown_endpoint_label(r.src, hosts, o.axis), markdown_endpoint_label(r.dst, hosts, o.axis));
        // "{:05}" pads ids to five digits. Record 7 is listed as "[00007](#m00007)", which links
        // to the anchor written in its section.
        TRY(out.put(fmt::format("| [{:05}](#m{:05}) | {} | {} | {} | {} | {} |\n", r.id, r.id, r.frame,
                                escape_markdown_cell(r.timestamp), escape_markdown_cell(ends.back().first),
                                escape_markdown_cell(ends.back().second), escape_markdown_cell(r.label))));
    }
    TRY(out.put("\n---\n"));
    for (size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        std::string s = fmt::format("\n## <a id=\"m{:05}\"></a>[{:05}] Frame {} — {}\n\n🕐 {} &nbsp; {} ➜ {}\n", r.id,
                                    r.id, r.frame, escape_markdown(r.label), escape_markdown(r.timestamp),
                                    escape_markdown(ends[i].first), escape_markdown(ends[i].second));
        if (r.remark) {
            // A remark that is only white space gets no quote block.
            auto remark = utf8::trim(*r.remark);
            if (!remark.empty()) s += fmt::format("\n> {}\n", escape_markdown(remark));
        }
        if (!r.params.empty()) {
            s += "\n### Parameters\n| Attribute | Value |\n|---|---|\n";
            for (const auto& [name, value] : r.params)
                s += fmt::format("| {} | {} |\n", escape_markdown_cell(name), escape_markdown_cell(value));
        }
        s += "\n---\n";
        TRY(out.put(s));
    }
    return out.finish();
}

void escape_emphasis(std::string& out, char c) {
    if (c == '*' || c == '_' || c == '`' || c == '[' || c == ']') out.push_back('\\');
    out.push_back(c);
}

}  // namespace

// Angle brackets become entities so no HTML tag can form, and emphasis and link characters get a
// backslash. For example, "a<b>*" becomes "a&lt;b&gt;\*".
std::string escape_markdown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else escape_emphasis(out, c);
    }
    return out;
}

// Unlike escape_markdown, this leaves angle brackets alone. It escapes "|" and removes line breaks
// so a value stays in one table cell: "a|b\r\nc" becomes "a\|b c".
std::string escape_markdown_cell(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '|') out += "\\|";
        else if (c == '\n') out.push_back(' ');
        else if (c == '\r') continue;
        else escape_emphasis(out, c);
    }
    return out;
}

std::string markdown_endpoint_label(const JsonEndpoint& end, const HostsMap* hosts, std::string_view axis) {
    std::optional<std::string> port;
    if (end.port) port = port_text(*end.port);
    std::string display = hosts_display_name(hosts, end.addr);
    if (axis == "ip" || !port) return display;
    std::string candidate = end.addr;
    if (hosts)
        if (const auto* segments = hosts_lookup_port(*hosts, end.addr, *port)) candidate = join_dotted(*segments);
    if (candidate == display || candidate == end.addr) return fmt::format("{}:{}", display, *port);
    return candidate;
}

Result<std::vector<std::string>> write_markdown(std::string_view capture_path, const engine::SessionTracker& tracker,
                                                const RenderContext& options) {
    std::vector<std::string> written;
    // Paths that are not valid UTF-8 are still written to disk but left out of the returned list.
    auto record = [&](const std::string& path) {
        if (utf8::is_valid(path)) written.push_back(path);
    };
    if (!options.sessions_mode) {
        // The implicit session's messages stand in for the tracker's own only when implicit mode
        // is on and an implicit session exists.
        const auto* messages = tracker.implicit_mode && tracker.implicit ? &tracker.implicit->messages : &tracker.messages;
        FileJob job{file_io::join_path(options.output_dir, output_base_name(capture_path) + ".md"), messages, nullptr};
        TRY(write_document(job, options));
        record(job.path);
        return written;
    }
    engine::SessionOutcomeCounter counter;
    SessionFolders folders(tracker);
    for (const engine::Session* s : engine::collect_sessions(tracker)) {
        std::string type(s->type_name());
        std::string outcome(engine::outcome_name(s->effective_outcome()));
        // The number comes from the counter for this type and outcome pair and names the file: 3
        // gives "00003.md".
        uint32_t number = engine::count_session_outcome(counter, type, outcome);
        std::string path = file_io::join_path(TRY(folders.folder(options.output_dir, type, outcome)),
                                              fmt::format("{:05}.md", number));
        TRY(write_document(FileJob{path, &s->messages, s}, options));
        record(path);
    }
    // The summary goes to standard output only for non-JSON runs that wrote at least one session
    // file.
    if (!options.json_output && counter.total > 0) {
        std::string summary = "📋 Markdown Session Summary:\n";
        for (const auto& [key, count] : counter.counts)
            summary += fmt::format("  {}/{}: {} {}\n", utf8::visible(key.first), utf8::visible(key.second), count,
                                   count == 1 ? "file" : "files");
        std::fputs(summary.c_str(), stdout);
        std::fflush(stdout);
    }
    return written;
}

}  // namespace trellisan
