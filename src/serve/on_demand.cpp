/*
 * Serves PDFs of lazy output folders, drawing a missing one from its .ndjson twin on request. A
 * request path is split into checked steps: a folder request may get the empty-run page, while a
 * PDF request is confined to the served root and then takes the shared render state of the nearest
 * folder with a readable manifest. An existing PDF is read on the blocking pool. An empty flow, or
 * one known to draw nothing, gets the no-messages page. A client whose Accept names
 * application/pdf waits on a WaitingRender that holds a permit, renders and answers. Any other
 * client starts a background render and gets the page that polls for the PDF.
 */
#include "serve/on_demand.hpp"

#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "flow/session_text.hpp"
#include "serve/client_watch.hpp"
#include "serve/session_message_count.hpp"
#include "serve/url_decoding.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace trellisan::serve {

namespace {

constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
constexpr std::string_view kTextType = "text/plain; charset=utf-8";

// Resolves links and dot steps to an absolute path, with an empty path taken as the current
// folder. Gives nothing when the path does not exist or cannot be resolved; the buffer realpath
// allocates is freed by the unique_ptr.
std::optional<std::string> canonical(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.empty() ? "." : path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

bool is_regular(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct OnDemand : std::enable_shared_from_this<OnDemand> {
    std::string served_root;
    std::string canonical_root;
    std::shared_ptr<const RenderRuntime> runtime;

    // Links are followed, but never to a place outside the served root.
    bool inside(const std::string& path) const {
        auto c = canonical(path);
        if (!c || canonical_root.empty()) return false;
        // A root of "/" contains every resolved path.
        if (*c == canonical_root || canonical_root == "/") return true;
        // The character after the prefix must be a slash: with root /srv, /srv/a passes but
        // /srvx/a does not.
        return c->size() > canonical_root.size() && c->compare(0, canonical_root.size(), canonical_root) == 0 &&
               (*c)[canonical_root.size()] == '/';
    }

    std::string below_root(std::string_view rel) const {
        // An empty rel stands for the root itself, and an empty root is joined as the current
        // folder.
        return rel.empty() ? served_root : file_io::join_path(served_root.empty() ? "." : served_root, rel);
    }

    Response pdf_response(const std::string& pdf_path) const {
        if (!inside(pdf_path)) return empty_response(http::status::not_found);
        return read_pdf_response(pdf_path);
    }

    void handle(const Request& req, Reply reply) const;

    // A folder below the root that a lazy run left without sessions gets the page that
    // says so; any other folder without an index page stays a 404.
    Response empty_run_response(const Request& req, const std::vector<std::string>& segments) const {
        std::string rel;
        // Each prefix is tested in turn, so a link at any step that leads out of the root gives
        // 404 before the folder is looked at; with no steps only the root itself is tested.
        for (const auto& seg : segments) {
            rel = rel.empty() ? seg : rel + "/" + seg;
            if (!inside(below_root(rel))) return empty_response(http::status::not_found);
        }
        auto capture = empty_lazy_run(below_root(rel));
        if (!capture) return empty_response(http::status::not_found);
        // Back leads to the listing at the root.
        Response res = text_response(http::status::ok, kHtmlType, empty_lazy_run_page(*capture, "/"));
        if (req.method() == http::verb::head) res.body().clear();
        return res;
    }
};

// The request path split into steps, or nothing when it cannot name an on-demand PDF.
std::optional<std::vector<std::string>> pdf_request_segments(std::string_view raw_path) {
    while (!raw_path.empty() && raw_path.front() == '/') raw_path.remove_prefix(1);
    // Leading slashes are dropped before decoding. A NUL or a '%' still present after decoding
    // refuses the path, as does any step that is empty, "." or "..", or holds a backslash or
    // colon; "a//b.pdf" has an empty step and gives nothing.
    std::string decoded = utf8::to_valid(percent_decode(raw_path));
    if (decoded.size() < 4 || decoded.compare(decoded.size() - 4, 4, ".pdf") != 0) return std::nullopt;
    if (decoded.find('\0') != std::string::npos || decoded.find('%') != std::string::npos) return std::nullopt;
    std::vector<std::string> segments;
    size_t pos = 0;
    while (true) {
        size_t slash = decoded.find('/', pos);
        std::string seg = decoded.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (seg.empty() || seg == "." || seg == ".." || seg.find_first_of("\\:") != std::string::npos)
            return std::nullopt;
        segments.push_back(std::move(seg));
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return segments;
}

// The steps of a request for a folder's page ("a/b/", "a/b/index.html", or the root), or
// nothing for any other request or one that cannot name a folder below the root.
std::optional<std::vector<std::string>> folder_request_segments(std::string_view raw_path) {
    while (!raw_path.empty() && raw_path.front() == '/') raw_path.remove_prefix(1);
    std::string decoded = utf8::to_valid(percent_decode(raw_path));
    constexpr std::string_view kIndex = "index.html";
    // "a/b/" and "a/b/index.html" both become "a/b/", while "index.html" alone or "" becomes the
    // root with no steps. "a/bindex.html" is not stripped, because the character before the name
    // must be a slash.
    if (decoded == kIndex) decoded.clear();
    else if (decoded.size() > kIndex.size() && decoded.ends_with(kIndex) && decoded[decoded.size() - kIndex.size() - 1] == '/')
        decoded.resize(decoded.size() - kIndex.size());
    // After stripping, only a path ending in '/' names a folder, so "a/b" or "a.pdf" falls through
    // to the PDF route.
    if (!decoded.empty() && decoded.back() != '/') return std::nullopt;
    if (decoded.find('\0') != std::string::npos || decoded.find('%') != std::string::npos) return std::nullopt;
    std::vector<std::string> segments;
    size_t pos = 0;
    // Because the string ends in '/', each find hits a slash and pos reaches the size exactly:
    // "a/b/" gives the steps "a" and "b".
    while (pos < decoded.size()) {
        size_t slash = decoded.find('/', pos);
        std::string seg = decoded.substr(pos, slash - pos);
        if (seg.empty() || seg == "." || seg == ".." || seg.find_first_of("\\:") != std::string::npos)
            return std::nullopt;
        segments.push_back(std::move(seg));
        pos = slash + 1;
    }
    return segments;
}

// Steps [from, to) joined by '/'; an empty range gives "", which below_root maps to the root.
std::string join_segments(const std::vector<std::string>& segments, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) {
        if (i > from) out.push_back('/');
        out += segments[i];
    }
    return out;
}

// "x.pdf" -> "x.ndjson" in the same folder.
std::string ndjson_twin(const std::string& pdf_path) {
    size_t slash = pdf_path.find_last_of('/');
    size_t name = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = pdf_path.find_last_of('.');
    // A dot in a folder name, or a leading dot in the file name, is no extension: "d.x/y" gives
    // "d.x/y.ndjson" and ".pdf" gives ".pdf.ndjson".
    if (dot == std::string::npos || dot <= name) return pdf_path + ".ndjson";
    return pdf_path.substr(0, dot) + ".ndjson";
}

// A render the request waits for. Its permit goes back as soon as the answer is made, or
// as soon as the client leaves; a render already running then finishes unwatched.
struct WaitingRender : std::enable_shared_from_this<WaitingRender> {
    std::shared_ptr<const OnDemand> owner;
    std::shared_ptr<LazyRenderState> state;
    std::shared_ptr<const RenderRuntime> runtime;
    std::string pdf_path, ndjson_path, relative_path;
    Reply reply;

    std::mutex mutex;
    // Set once the client is gone; a permit granted after that is not kept.
    bool abandoned = false;
    std::shared_ptr<RenderPermits::Wait> wait;
    std::shared_ptr<RenderPermits::Permit> permit;

    void start(const std::shared_ptr<ClientWatch>& watch) {
        auto self = shared_from_this();
        // The callback holds `self`, keeping the job alive until a permit comes. The wait handle
        // is stored under the mutex because abandon reads it from the client watch.
        auto w = state->render_permits->acquire([self](RenderPermits::Permit p) { self->granted(std::move(p)); });
        {
            std::lock_guard lock(mutex);
            wait = std::move(w);
        }
        if (watch) watch->on_gone([self] { self->abandon(); });
    }

    void abandon() {
        std::shared_ptr<RenderPermits::Wait> w;
        std::shared_ptr<RenderPermits::Permit> p;
        {
            std::lock_guard lock(mutex);
            abandoned = true;
            w = std::move(wait);
            p = permit;
        }
        // The wait is cancelled and any held permit is released outside the lock, so a running
        // render gives up its slot and finishes unwatched.
        if (w) w->cancel();
        if (p) p->release();
    }

    void granted(RenderPermits::Permit p) {
        // A permit that is not held means no slot was given, and the client gets 503.
        if (!p.held()) return answer(empty_response(http::status::service_unavailable));
        auto held = std::make_shared<RenderPermits::Permit>(std::move(p));
        {
            std::lock_guard lock(mutex);
            if (abandoned) return;  // the permit goes back with `held`
            permit = held;
        }
        auto self = shared_from_this();
        try {
            // If the pool throws instead of taking the task, the client gets the same 500 as a
            // failed task, and answer gives the permit back.
            runtime->blocking.spawn([self] { self->render(); });
        } catch (const std::exception& e) {
            fail_task(e.what());
        }
    }

    void fail_task(std::string_view what) {
        std::string message = fmt::format("PDF render task panicked: {}", what);
        std::fputs(fmt::format("   {} for {}\n", utf8::visible(message), utf8::visible(relative_path)).c_str(), stderr);
        answer(text_response(http::status::internal_server_error, kTextType, std::move(message)));
    }

    // On the blocking pool.
    void render() {
        // Another render, whether background or waiting, may have drawn the file while this one
        // waited for its permit.
        if (is_regular(pdf_path)) return answer(owner->pdf_response(pdf_path));  // drawn meanwhile
        LazyRenderManifest settings = render_options_for_path(*state, relative_path);
        Status status;
        // A renderer that throws is reported as a failed task. One that returns an error answers
        // 500 with that error and its causes.
        try {
            status = runtime->renderer(ndjson_path, pdf_path, settings);
        } catch (const std::exception& e) {
            return fail_task(e.what());
        } catch (...) {
            return fail_task("unknown failure");
        }
        if (!status.ok()) {
            std::string message = render_error_text(status.error());
            std::fputs(fmt::format("   PDF render error for {}: {}\n", utf8::visible(relative_path),
                                   utf8::visible(message))
                           .c_str(),
                       stderr);
            return answer(text_response(http::status::internal_server_error, kTextType, std::move(message)));
        }
        // Success with no file means nothing was left to draw, so the cause is worked out and
        // shown on a 200 page instead of the PDF.
        if (is_regular(pdf_path)) return answer(owner->pdf_response(pdf_path));
        std::string cause = nothing_drawn_cause(ndjson_path, settings);
        std::fputs(fmt::format("   PDF render for {} completed with no messages to draw ({})\n",
                               utf8::visible(relative_path), utf8::visible(cause))
                       .c_str(),
                   stderr);
        answer(text_response(http::status::ok, kHtmlType,
                             no_messages_page(relative_path, diagram_title_from_path(pdf_path).title, cause)));
    }

    void answer(Response res) {
        // The reply is moved out first, so any later answer finds it empty and sends nothing; the
        // permit is released only after the answer is made.
        Reply r = std::move(reply);
        if (r) r(std::move(res));
        std::shared_ptr<RenderPermits::Permit> p;
        {
            std::lock_guard lock(mutex);
            p = std::move(permit);
        }
        if (p) p->release();
    }
};

void OnDemand::handle(const Request& req, Reply reply) const {
    auto not_found = [&] { reply(empty_response(http::status::not_found)); };
    if (!is_get_or_head(req)) return reply(method_not_allowed());
    auto [raw_path, query] = split_target(ssv(req.target()));
    if (auto folder = folder_request_segments(raw_path)) return reply(empty_run_response(req, *folder));
    auto segments = pdf_request_segments(raw_path);
    if (!segments) return not_found();

    // Nothing that leads out of the served root is looked at, let alone drawn: every
    // folder on the way must resolve below it.
    for (size_t n = 0; n < segments->size(); ++n)
        if (!inside(below_root(join_segments(*segments, 0, n)))) return not_found();

    // The lazy output folder: the nearest one with a readable manifest, from the PDF's
    // own folder up to the served root.
    std::optional<LazyRenderManifest> manifest;
    // Walks from the PDF's own folder up to the root; an unreadable manifest is skipped like a
    // missing one. For a/b/c.pdf with a manifest in a, n stops at 1, the folder is a and the
    // relative path is b/c.pdf.
    size_t n = segments->size();
    std::string folder;
    while (n-- > 0) {
        folder = below_root(join_segments(*segments, 0, n));
        auto read = read_lazy_render_manifest(folder);
        if (read.ok() && read->has_value()) {
            manifest = std::move(**read);
            break;
        }
    }
    if (!manifest) return not_found();
    std::string relative_path = join_segments(*segments, n, segments->size());
    // Requests for this folder share this state, and with it its permits and its in-flight set.
    auto state = lazy_render_state(folder, std::move(*manifest));
    std::string pdf_path = file_io::join_path(state->root, relative_path);

    if (is_regular(pdf_path)) {
        auto self = shared_from_this();
        // Reading the file blocks, so it runs on the pool, and `self` keeps this handler alive
        // until then.
        runtime->blocking.spawn([self, pdf_path, reply = std::move(reply)] { reply(self->pdf_response(pdf_path)); });
        return;
    }
    std::string ndjson_path = ndjson_twin(pdf_path);
    // The twin must be a regular file that resolves below the root, so a link cannot feed an
    // outside file to the renderer.
    if (!is_regular(ndjson_path) || !inside(ndjson_path)) return not_found();

    // Nothing to draw is known without a render (an empty flow) or from an earlier one:
    // the answer comes at once, and the page that waits for a PDF is never shown for it.
    auto cause = drawn_nothing_before(*state, pdf_path, ndjson_path);
    if (!cause && flow_file_is_empty(ndjson_path)) {
        cause = nothing_drawn_cause(ndjson_path, state->manifest);
        std::fputs(
            fmt::format("   No PDF drawn for {}: {}\n", utf8::visible(relative_path), utf8::visible(*cause)).c_str(),
            stderr);
        note_drawn_nothing(*state, pdf_path, ndjson_path, *cause);
    }
    if (cause)
        return reply(text_response(http::status::ok, kHtmlType,
                                   no_messages_page(relative_path, diagram_title_from_path(pdf_path).title, *cause)));

    if (accept_wants_pdf(ssv(req[http::field::accept]))) {
        auto job = std::make_shared<WaitingRender>();
        job->owner = shared_from_this();
        job->state = std::move(state);
        job->runtime = runtime;
        job->pdf_path = std::move(pdf_path);
        job->ndjson_path = std::move(ndjson_path);
        job->relative_path = std::move(relative_path);
        job->reply = std::move(reply);
        job->start(current_client_watch());
        return;
    }

    // The background render starts even for HEAD, which then gets 404 because no PDF exists yet.
    spawn_background_render(state, pdf_path, ndjson_path, runtime);
    if (req.method() == http::verb::head) return not_found();
    auto count = session_message_count(state->root, relative_path);
    reply(text_response(http::status::ok, kHtmlType,
                        generating_pdf_page(relative_path, diagram_title_from_path(pdf_path).title, count)));
}

}  // namespace

bool accept_wants_pdf(std::string_view accept) {
    for (char c : accept) {
        auto u = static_cast<unsigned char>(c);
        // Any control character other than tab, or any byte above 0x7e, makes the header count as
        // not asking for a PDF.
        if (c != '\t' && (u < 0x20 || u > 0x7e)) return false;
    }
    // A plain substring test, so the type may stand anywhere in the list, with or without
    // parameters.
    return accept.find("application/pdf") != std::string_view::npos;
}

Handler serve_pdf_on_demand(std::string served_root, BlockingPool& blocking) {
    return serve_pdf_on_demand(std::move(served_root), blocking, flow_pdf_renderer());
}

Handler serve_pdf_on_demand(std::string served_root, BlockingPool& blocking, PdfRenderer renderer) {
    auto od = std::make_shared<OnDemand>();
    // An unresolvable root leaves canonical_root empty, and inside then refuses every path.
    od->canonical_root = canonical(served_root).value_or("");
    od->served_root = std::move(served_root);
    od->runtime = std::make_shared<RenderRuntime>(RenderRuntime{blocking, std::move(renderer)});
    return [od](const Request& req, Reply reply) { od->handle(req, std::move(reply)); };
}

}  // namespace trellisan::serve
