#pragma once
// PDFs of lazy output folders drawn on request: the shared state of each such folder
// (its settings, four render permits, the PDFs whose background render runs), the
// background render itself, and the pages shown while a PDF is drawn, when nothing was
// left to draw, or when the run made no session at all.

#include "common/result.hpp"
#include "flow/lazy_manifest.hpp"
#include "serve/blocking_pool.hpp"
#include "serve/http_types.hpp"
#include "serve/render_permits.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace trellisan::serve {

inline constexpr size_t kRenderPermitsPerFolder = 4;

// Why a render of one flow drew nothing, and the flow file it was drawn from (a
// rewritten file is drawn again).
struct DrawnNothing {
    int64_t flow_mtime_ns = 0;
    int64_t flow_size = 0;
    std::string cause;
};

struct LazyRenderState {
    // As read when the state was made; later edits of the file do not reach it.
    LazyRenderManifest manifest;
    // The lazy output folder.
    std::string root;
    // One per running render, waiting and background renders alike.
    std::shared_ptr<RenderPermits> render_permits;
    // PDF paths whose background render is under way; locked only to test, insert or remove.
    std::mutex in_flight_mutex;
    std::unordered_set<std::string> in_flight;
    // PDFs whose render drew nothing, with the flow file as it stood then and the cause:
    // later requests answer at once instead of drawing nothing again. Under its mutex.
    std::mutex drawn_nothing_mutex;
    std::map<std::string, DrawnNothing> drawn_nothing;
};

// The state of `folder`, made from `manifest` the first time and kept for the life of the
// process; later calls drop the manifest they bring. Paths compare step by step.
std::shared_ptr<LazyRenderState> lazy_render_state(const std::string& folder, LazyRenderManifest manifest);

// Draws one flow file into one PDF; success without a file means nothing was left to draw.
using PdfRenderer = std::function<Status(const std::string& ndjson_path, const std::string& pdf_path,
                                         const LazyRenderManifest& settings)>;

// What renders run on: the pool that takes blocking work, and the renderer (tests put in
// a stand-in).
struct RenderRuntime {
    BlockingPool& blocking;
    PdfRenderer renderer;
};

// The renderer of the program: the flow drawn as `convert` would, titled after its path.
PdfRenderer flow_pdf_renderer();

// The settings for one render: the manifest of the folder named by the first step of
// `relative_path` when it has one, else the state's own.
LazyRenderManifest render_options_for_path(const LazyRenderState& state, std::string_view relative_path);

// Starts a background render of `pdf_path` from `ndjson_path` and returns at once; only
// stderr and the disk hear of its outcome. A second one for a PDF already under way ends
// at once.
void spawn_background_render(std::shared_ptr<LazyRenderState> state, std::string pdf_path, std::string ndjson_path,
                             std::shared_ptr<const RenderRuntime> runtime);

// 200 with the PDF's bytes, or 404 when it cannot be opened as a regular file. It touches
// the disk: call it where blocking is allowed.
Response read_pdf_response(const std::string& pdf_path);

// The error's text followed by each of its causes, joined by ": ".
std::string render_error_text(const Error& error);

// "1,234": groups of three digits from the right.
std::string with_thousands_separators(uint64_t n);

// The lazy output folder's index page, relative to the page of `relative_path`.
std::string pdf_back_link(std::string_view relative_path);

// The page shown while a PDF is drawn in the background; it polls until the PDF is there.
std::string generating_pdf_page(std::string_view relative_path, std::string_view title,
                                std::optional<uint64_t> message_count);

// Why a render of `ndjson_path` with `settings` drew nothing: the flow holds no message,
// or the hosts filter left none.
std::string nothing_drawn_cause(const std::string& ndjson_path, const LazyRenderManifest& settings);
// True when the flow file holds no message line (only blank lines, or nothing).
bool flow_file_is_empty(const std::string& ndjson_path);

// Remembers that the render of `pdf_path` from `ndjson_path` drew nothing, for `cause`;
// the cause of an earlier such render while the flow file is unchanged.
void note_drawn_nothing(LazyRenderState& state, const std::string& pdf_path, const std::string& ndjson_path,
                        std::string cause);
std::optional<std::string> drawn_nothing_before(LazyRenderState& state, const std::string& pdf_path,
                                                const std::string& ndjson_path);

// The page shown when nothing was left to draw, saying why (`cause` as
// `nothing_drawn_cause` words it).
std::string no_messages_page(std::string_view relative_path, std::string_view title, std::string_view cause);

// A lazy output folder whose template matched nothing: `generate` left its render
// settings there and no Navigator, flow or diagram, so it has nothing to show. Gives the
// capture's name (from the settings, else the folder's own name) for such a folder, and
// nothing for any other.
std::optional<std::string> empty_lazy_run(const std::string& folder);

// The page shown for such a folder, naming the capture and saying why it is empty.
// `back` is where its Back button leads when the browser has no page to go back to.
std::string empty_lazy_run_page(std::string_view capture, std::string_view back);

}  // namespace trellisan::serve
