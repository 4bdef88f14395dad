/*
 * Renders flow PDFs in the background, once per PDF and only a limited number at a time per served
 * folder, and builds the HTML pages shown meanwhile or when nothing could be drawn.
 * lazy_render_state gives each folder one shared state from a process-wide table.
 * spawn_background_render marks a PDF in flight, queues for one of the folder's render permits and
 * hands the render to the blocking pool, which reports one line to stderr and then unmarks it. A
 * render that ends without a file records its cause against the flow file's time and size, and
 * drawn_nothing_before consults that record until the flow changes. The other functions serve a
 * finished PDF from an open descriptor and detect runs that produced nothing.
 */
#include "serve/lazy_render.hpp"

#include "backend/page_assets.hpp"
#include "backend/page_kit.hpp"
#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "pipeline/convert.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace trellisan::serve {

namespace {

// Follows links; returns false when stat fails for any reason.
bool is_regular(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Maps each served folder to its state; `mutex` guards `states` only, and each state keeps its own
// locks.
struct StateTable {
    std::mutex mutex;
    // std::filesystem::path orders by path steps, so "a//b" and "a/b" are one folder.
    std::map<std::filesystem::path, std::shared_ptr<LazyRenderState>> states;
};

StateTable& lazy_render_states() {
    // Never destroyed: background renders may still hold states while the process ends.
    static StateTable* table = new StateTable();
    return *table;
}

// `path` below `root` as "/"-separated text; empty when it does not lie below it.
std::string relative_below(const std::string& root, const std::string& path) {
    // Root "out" and path "out/a/flow.pdf" give "a/flow.pdf". An empty root stands for "./", and a
    // path equal to the prefix or outside it gives empty text.
    std::string prefix = root;
    if (prefix.empty()) prefix = ".";
    if (prefix.back() != '/') prefix.push_back('/');
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return {};
    std::string rel = path.substr(prefix.size());
    for (auto& c : rel)
        if (c == '\\') c = '/';
    return rel;
}

void unmark_in_flight(LazyRenderState& state, const std::string& pdf_path) {
    std::lock_guard lock(state.in_flight_mutex);
    state.in_flight.erase(pdf_path);
}

// Runs on the blocking pool: the render and its one line of report.
void run_background_render(const std::shared_ptr<LazyRenderState>& state, const std::string& pdf_path,
                           const std::string& ndjson_path, const RenderRuntime& runtime,
                           const LazyRenderManifest& settings) {
    // The line stays empty when the render succeeded and wrote its file, and then nothing is
    // printed.
    std::string line;
    try {
        Status status = runtime.renderer(ndjson_path, pdf_path, settings);
        if (!status.ok())
            line = fmt::format("   PDF render error for {}: {}\n", utf8::visible(pdf_path),
                               utf8::visible(render_error_text(status.error())));
        else if (!is_regular(pdf_path)) {
            // The renderer reported success but wrote no file, so the cause is printed and
            // remembered for this flow.
            std::string cause = nothing_drawn_cause(ndjson_path, settings);
            line = fmt::format("   PDF render for {} completed with no messages to draw ({})\n",
                               utf8::visible(pdf_path), utf8::visible(cause));
            note_drawn_nothing(*state, pdf_path, ndjson_path, std::move(cause));
        }
    } catch (const std::exception& e) {
        line = fmt::format("   PDF render task panicked for {}: {}\n", utf8::visible(pdf_path),
                           utf8::visible(e.what()));
    } catch (...) {
        line = fmt::format("   PDF render task panicked for {}: unknown failure\n", utf8::visible(pdf_path));
    }
    // The whole report goes out in a single call.
    if (!line.empty()) std::fputs(line.c_str(), stderr);
    // Every path through the try, including both catches, reaches this line, so the mark is always
    // removed.
    unmark_in_flight(*state, pdf_path);
}

// The task body: mark, wait for a permit, test for the file, render, report, unmark, release.
void render_pdf_in_background(std::shared_ptr<LazyRenderState> state, std::string pdf_path, std::string ndjson_path,
                              std::shared_ptr<const RenderRuntime> runtime) {
    {
        std::lock_guard lock(state->in_flight_mutex);
        // A request for a PDF that is already marked returns at once and queues nothing more.
        if (!state->in_flight.insert(pdf_path).second) return;  // already under way
    }
    auto permits = state->render_permits;
    permits->acquire([state, pdf_path, ndjson_path, runtime](RenderPermits::Permit permit) mutable {
        // Without a held permit, or when the PDF appeared while this request waited, nothing is
        // rendered and only the mark is removed.
        if (!permit.held() || is_regular(pdf_path)) {
            unmark_in_flight(*state, pdf_path);
            return;  // the permit, if any, goes back here
        }
        // Settings come from the manifest of the first folder below the root on this PDF's path,
        // when that folder has one.
        LazyRenderManifest settings = render_options_for_path(*state, relative_below(state->root, pdf_path));
        // The permit moves into a shared pointer so the pool task can carry it and release it once
        // the render and its report are done.
        auto held = std::make_shared<RenderPermits::Permit>(std::move(permit));
        try {
            runtime->blocking.spawn([state, pdf_path, ndjson_path, runtime, held, settings = std::move(settings)] {
                run_background_render(state, pdf_path, ndjson_path, *runtime, settings);
                held->release();
            });
        } catch (const std::exception& e) {
            // When handing the task to the pool throws, the failure is reported and the mark
            // removed, so a later request can queue the render again.
            std::fputs(fmt::format("   PDF render task panicked for {}: {}\n", utf8::visible(pdf_path),
                                   utf8::visible(e.what()))
                           .c_str(),
                       stderr);
            unmark_in_flight(*state, pdf_path);
        }
    });
}

// Fills "{{name}}" slots in one pass; values are never scanned again.
std::string fill_slots(std::string_view text, const std::map<std::string_view, std::string_view>& values) {
    // Example: "a {{x}} b {{y}}" with only x = "1" gives "a 1 b {{y}}". A slot with no value is
    // copied as it stands, and from an unclosed "{{" onward the rest is copied unchanged.
    std::string out;
    out.reserve(text.size() + 4096);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t open = text.find("{{", pos);
        if (open == std::string_view::npos) break;
        size_t close = text.find("}}", open + 2);
        if (close == std::string_view::npos) break;
        auto it = values.find(text.substr(open + 2, close - open - 2));
        // Copies the text before the slot, or through its closing braces when the name is unknown.
        out.append(text.substr(pos, (it == values.end() ? close + 2 : open) - pos));
        if (it != values.end()) out.append(it->second);
        pos = close + 2;
    }
    out.append(text.substr(pos));
    return out;
}

std::string page_with_back(std::string_view heading, std::string_view body_template, std::string_view back_link,
                           std::string_view title, std::string_view detail, std::string style, std::string script) {
    // The title is escaped once and used in both the body and the page. Detail, heading, style and
    // script go in as given, so callers pass them as ready HTML.
    std::string escaped_title = escape_html(title);
    // Slots written inside the title or detail stay literal, because filled values are not scanned
    // again.
    std::string body = fill_slots(body_template, {{"title", escaped_title}, {"detail", detail}});
    std::string back = escape_html(back_link);
    return fill_slots(assets::pdf_wait_page_html, {{"heading", heading},
                                                    {"title", escaped_title},
                                                    {"style", style},
                                                    {"body", body},
                                                    {"back", back},
                                                    {"script", script}});
}

std::string wait_page(std::string_view heading, std::string_view body_template, std::string_view relative_path,
                      std::string_view title, std::string_view detail, std::string style, std::string script) {
    return page_with_back(heading, body_template, pdf_back_link(relative_path), title, detail, std::move(style),
                          std::move(script));
}

// Whether the folder open as `fd`, or one below it, holds anything a run writes for a
// capture: a flow, a diagram, a page or a Markdown table. Links are not followed, hidden
// names (the settings, temporary files) do not count, and the search stops a few levels
// down, deeper than any session file lies.
bool holds_run_outputs(int fd, int depth) {
    // fdopendir takes over fd. It is closed here when fdopendir fails, otherwise by closedir
    // below, and each child descriptor is closed by the recursive call that receives it.
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return false;
    }
    bool found = false;
    while (!found) {
        const dirent* item = ::readdir(listing);
        if (!item) break;
        std::string_view name = item->d_name;
        // Skips hidden names, which also covers "." and "..".
        if (name.empty() || name.front() == '.') continue;
        struct stat st {};
        if (::fstatat(::dirfd(listing), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // Depth starts at 0, so folders down to five levels below the start are listed and
            // deeper ones are skipped.
            if (depth >= 5) continue;
            int child = ::openat(::dirfd(listing), item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) found = holds_run_outputs(child, depth + 1);
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        // Compressed outputs count too: "flow.ndjson.gz" is tested as "flow.ndjson".
        if (name.ends_with(".gz")) name.remove_suffix(3);
        for (std::string_view kind : {".ndjson", ".pdf", ".html", ".md"})
            if (name.ends_with(kind)) found = true;
    }
    ::closedir(listing);
    return found;
}

}  // namespace

// The first call for a folder fixes its manifest and root. Later calls get that same state back,
// and the manifest they pass is dropped.
std::shared_ptr<LazyRenderState> lazy_render_state(const std::string& folder, LazyRenderManifest manifest) {
    StateTable& table = lazy_render_states();
    std::lock_guard lock(table.mutex);
    std::filesystem::path key(folder);
    auto it = table.states.find(key);
    if (it != table.states.end()) return it->second;
    auto state = std::make_shared<LazyRenderState>();
    state->manifest = std::move(manifest);
    state->root = folder;
    // Each folder's state gets its own permits, so renders of one folder do not take another
    // folder's permits.
    state->render_permits = RenderPermits::create(kRenderPermitsPerFolder);
    table.states.emplace(std::move(key), state);
    return state;
}

PdfRenderer flow_pdf_renderer() {
    return [](const std::string& ndjson_path, const std::string& pdf_path, const LazyRenderManifest& settings) {
        return render_ndjson_to_pdf(ndjson_path, pdf_path, settings, std::nullopt);
    };
}

LazyRenderManifest render_options_for_path(const LazyRenderState& state, std::string_view relative_path) {
    // Example: "/sess1/flow.pdf" skips the leading slash and tries root/sess1. A bare "flow.pdf"
    // tries root/flow.pdf, which is not a folder, so the folder-wide manifest is cloned.
    size_t start = relative_path.find_first_not_of('/');
    if (start != std::string_view::npos) {
        size_t end = relative_path.find('/', start);
        std::string_view first = relative_path.substr(start, end == std::string_view::npos ? end : end - start);
        std::string folder = file_io::join_path(state.root, first);
        if (is_dir(folder)) {
            auto manifest = read_lazy_render_manifest(folder);
            // A manifest that cannot be read, or a folder without one, falls back to the
            // folder-wide settings.
            if (manifest.ok() && manifest->has_value()) return std::move(**manifest);
        }
    }
    return clone_lazy_render_manifest(state.manifest);
}

void spawn_background_render(std::shared_ptr<LazyRenderState> state, std::string pdf_path, std::string ndjson_path,
                             std::shared_ptr<const RenderRuntime> runtime) {
    // Marking and queueing for a permit do not block; the render itself goes to the pool.
    render_pdf_in_background(std::move(state), std::move(pdf_path), std::move(ndjson_path), std::move(runtime));
}

Response read_pdf_response(const std::string& pdf_path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO at that path; the fstat check then refuses
    // anything that is not a regular file.
    int fd = ::open(pdf_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return empty_response(http::status::not_found);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return empty_response(http::status::not_found);
    }
    // The open descriptor keeps this very file, whatever is renamed over the path later.
    Response res{http::status::ok, 11};
    res.set(http::field::content_type, "application/pdf");
    res.content_length(static_cast<uint64_t>(st.st_size));
    // The body takes over the descriptor. An empty file has nothing to send, so its descriptor is
    // closed here and the answer carries length 0.
    if (st.st_size > 0) res.body().set_file(fd, 0, static_cast<uint64_t>(st.st_size));
    else ::close(fd);
    return res;
}

std::string render_error_text(const Error& error) { return error.joined(); }

std::string with_thousands_separators(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit whose position from the end is a multiple of three:
        // 1234567 gives "1,234,567", and 999 stays "999".
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string pdf_back_link(std::string_view relative_path) {
    // Each slash is one folder level below the root, so "a/b/flow.pdf" has depth 2, while a
    // top-level file links straight to index.html.
    size_t depth = 0;
    for (char c : relative_path)
        if (c == '/') ++depth;
    if (depth == 0) return "index.html";
    return fmt::format("{}index.html", parent_prefix(depth));
}

std::string generating_pdf_page(std::string_view relative_path, std::string_view title,
                                std::optional<uint64_t> message_count) {
    std::string detail;
    // No count, or a count of 0, leaves out the detail line.
    if (message_count && *message_count > 0)
        detail = fmt::format("<div class=\"detail\">{} messages</div>\n", with_thousands_separators(*message_count));
    return wait_page("Generating PDF", assets::generating_pdf_body_html, relative_path, title, detail,
                     fmt::format("{}{}", assets::pdf_wait_css, assets::generating_pdf_css),
                     fmt::format("{}{}", assets::pdf_wait_back_js, assets::generating_pdf_js));
}

namespace {

// no_messages_page compares causes against these exact texts to pick its sentence.
constexpr std::string_view kCauseEmptyFlow = "the flow holds no messages";
constexpr std::string_view kCauseHostsFilter = "--filter-hosts excluded every conversation";

std::optional<std::pair<int64_t, int64_t>> flow_stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Gives the modification time in nanoseconds together with the size, or none when the file
    // cannot be stat'ed.
    return std::pair{int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, int64_t(st.st_size)};
}

}  // namespace

bool flow_file_is_empty(const std::string& ndjson_path) {
    int fd = ::open(ndjson_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // A flow that cannot be opened is not called empty, so the cause falls through to the next
    // test.
    if (fd < 0) return false;
    // Only the first character that is not white space is looked for.
    char buf[4096];
    bool empty = true;
    while (empty) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error stops the scan with what was seen so far, so a zero-byte
        // file counts as empty.
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && empty; ++i)
            empty = buf[i] == ' ' || buf[i] == '\t' || buf[i] == '\r' || buf[i] == '\n';
    }
    ::close(fd);
    return empty;
}

std::string nothing_drawn_cause(const std::string& ndjson_path, const LazyRenderManifest& settings) {
    // An empty flow is named as the cause even when a hosts filter is also set.
    if (flow_file_is_empty(ndjson_path)) return std::string(kCauseEmptyFlow);
    if (settings.filter_hosts) return std::string(kCauseHostsFilter);
    return "no message of the flow could be drawn";
}

void note_drawn_nothing(LazyRenderState& state, const std::string& pdf_path, const std::string& ndjson_path,
                        std::string cause) {
    auto stamp = flow_stamp(ndjson_path);
    // Without a stamp nothing is remembered, so the next request may render again.
    if (!stamp) return;
    std::lock_guard lock(state.drawn_nothing_mutex);
    state.drawn_nothing[pdf_path] = DrawnNothing{stamp->first, stamp->second, std::move(cause)};
}

std::optional<std::string> drawn_nothing_before(LazyRenderState& state, const std::string& pdf_path,
                                                const std::string& ndjson_path) {
    auto stamp = flow_stamp(ndjson_path);
    std::lock_guard lock(state.drawn_nothing_mutex);
    auto it = state.drawn_nothing.find(pdf_path);
    if (it == state.drawn_nothing.end()) return std::nullopt;
    // The record holds only while the flow keeps the same time and size. A changed or vanished
    // flow drops it, so a new render is tried.
    if (!stamp || stamp->first != it->second.flow_mtime_ns || stamp->second != it->second.flow_size) {
        state.drawn_nothing.erase(it);
        return std::nullopt;
    }
    return it->second.cause;
}

std::string no_messages_page(std::string_view relative_path, std::string_view title, std::string_view cause) {
    // The two known causes each get their own sentence, and any other cause is shown inside a
    // generic one; the reason is escaped before it goes in.
    std::string reason =
        cause == kCauseHostsFilter
            ? std::string("--filter-hosts left no conversations between the hosts listed in the hosts file for this "
                          "session.")
        : cause == kCauseEmptyFlow ? std::string("This flow holds no messages: the template matched no packet of it.")
                                   : fmt::format("Nothing to draw: {}.", cause);
    return wait_page("No Messages", assets::no_messages_body_html, relative_path, title, escape_html(reason),
                     fmt::format("{}{}", assets::pdf_wait_css, assets::no_messages_css),
                     std::string(assets::pdf_wait_back_js));
}

std::optional<std::string> empty_lazy_run(const std::string& folder) {
    auto manifest = read_lazy_render_manifest(folder);
    // Only a folder with a readable manifest, no index page and no run output counts as an empty
    // run; the text returned is the capture name to show.
    if (!manifest.ok() || !manifest->has_value()) return std::nullopt;
    for (const char* navigator : {"index.html", "index.html.gz"})
        if (is_regular(file_io::join_path(folder, navigator))) return std::nullopt;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // holds_run_outputs closes fd itself.
    if (fd < 0 || holds_run_outputs(fd, 0)) return std::nullopt;
    const auto& input = (*manifest)->input_file;
    if (input && !input->empty()) return *input;
    // Without an input file in the manifest, the folder's own name is used. For "." or a path
    // ending in a slash that gives no name, so the resolved path is asked instead.
    std::string name = std::filesystem::path(folder).lexically_normal().filename().string();
    if (name.empty() || name == ".") {
        char* resolved = ::realpath(folder.c_str(), nullptr);
        if (resolved) {
            name = std::filesystem::path(resolved).filename().string();
            std::free(resolved);
        }
    }
    // A name that is not valid UTF-8 is made valid before it goes into the page.
    return utf8::to_valid(name);
}

std::string empty_lazy_run_page(std::string_view capture, std::string_view back) {
    static constexpr std::string_view body =
        "<div class=\"title\">No Sessions to Display</div>\n"
        "<div class=\"session-title\">{{title}}</div>\n"
        "<div class=\"subtitle\">{{detail}}</div>\n";
    std::string reason =
        "The template matched nothing in this capture: no packet became a message, so the run made no session "
        "and there is no diagram to draw. Check the template's protocols and field names against the capture "
        "(trellisan analyze lists the fields it holds), then run generate again.";
    // The capture name becomes the title, escaped like the fixed reason.
    return page_with_back("No Sessions", body, back, capture, escape_html(reason),
                          fmt::format("{}{}", assets::pdf_wait_css, assets::no_messages_css),
                          std::string(assets::pdf_wait_back_js));
}

}  // namespace trellisan::serve
