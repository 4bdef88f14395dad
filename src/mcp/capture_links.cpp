/*
 * Works out where each capture's rendered output lives, finds the viewer and session index pages
 * in those folders, and presents them to the caller as links. `rendered_captures` gives the
 * folders, and `find_capture_viewers` or `find_session_index_pages` turn them into pages.
 * `open_capture_atlas` then either returns plain file paths or starts the shared auto-serve and
 * returns URLs relative to its root. Two environment variables, checked only for presence,
 * suppress serving and browser opening, and every list of links is capped at `kCaptureLinkCap`.
 */
#include "mcp/capture_links.hpp"

#include "cli/console.hpp"
#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "pipeline/inputs.hpp"
#include "pipeline/merge.hpp"
#include "serve/auto_serve.hpp"
#include "serve/capture_atlas.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

namespace trellisan::mcp {

namespace fs = std::filesystem;

namespace {

// Upper bound on entries placed in `captures`, applied on both the file path route and the served
// route.
constexpr size_t kCaptureLinkCap = 50;

// Only presence matters, so a variable set to an empty value still counts as set.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }

// Keeps the first `kCaptureLinkCap` pages in order, with their file paths unchanged; later pages
// are dropped without any note.
std::vector<CaptureLink> disk_links(const std::vector<CapturePage>& pages) {
    std::vector<CaptureLink> links;
    for (size_t i = 0; i < pages.size() && i < kCaptureLinkCap; ++i) links.push_back({pages[i].name, pages[i].path});
    return links;
}

}  // namespace

// Any component passes if its ASCII lower case equals "output", so "/data/Output/run" is accepted;
// empty components are skipped, and nullopt means the convention holds.
std::optional<std::string> check_output_dir_convention(const std::string& output_dir) {
    fs::path p(output_dir);
    for (const auto& part : p) {
        std::string text = part.string();
        if (text.empty()) continue;
        if (utf8::ascii_lower(text) == "output") return std::nullopt;
    }
    return fmt::format(
        "output_dir '{}' does not contain a path component named 'output'. The MCP convention is `<pcap-dir>/output` "
        "so explore and extract_sessions share one auto-spawned `trellisan serve` (and the `trellisan new` workflow "
        "uses the same name). Generating into a different tree forces the serve to restart and breaks any browser "
        "tab on the old URL.",
        output_dir);
}

// Avoids nesting a folder inside one of the same name: for "caps/foo/" and base "foo",
// `filename()` is empty because of the trailing slash, so the parent's name "foo" matches and
// output_dir is returned as is; "caps/output" instead yields "caps/output/foo".
std::string capture_output_folder(const std::string& output_dir, const std::string& input) {
    std::string base = output_base_name(input);
    fs::path dir(output_dir);
    std::string last = dir.filename().string();
    if (last.empty() && dir.has_parent_path()) last = dir.parent_path().filename().string();
    // "." and ".." are excluded so a relative directory spelled that way still gets the base name
    // appended.
    if (last == base && last != "." && last != "..") return output_dir;
    return file_io::join_path(output_dir, base);
}

std::vector<RenderedCapture> rendered_captures(const std::string& output_dir, const std::vector<std::string>& inputs,
                                               bool merged) {
    // A single input always gets its own folder, whatever `merged` says; several merged inputs
    // share one folder named after the series.
    if (inputs.size() == 1) return {{output_base_name(inputs[0]), capture_output_folder(output_dir, inputs[0])}};
    if (merged && !inputs.empty()) {
        std::string series = merged_output_stem(inputs);
        return {{series, file_io::join_path(output_dir, series)}};
    }
    std::vector<RenderedCapture> out;
    for (auto& name : assign_output_names(inputs)) {
        std::string folder = file_io::join_path(output_dir, name);
        out.push_back({std::move(name), std::move(folder)});
    }
    return out;
}

std::vector<CapturePage> find_capture_viewers(const std::vector<RenderedCapture>& captures) {
    std::vector<CapturePage> pages;
    for (const auto& c : captures) {
        // Only the first candidate other than "index.html" is tried; the break ends the search
        // even when that file is not found, so each capture yields at most one page.
        for (const auto& name : serve::find_index_html(c.folder)) {
            if (name == "index.html") continue;
            if (auto path = find_file_or_gz(c.folder, name)) pages.push_back({c.name, *path});
            break;
        }
    }
    return pages;
}

std::vector<CapturePage> find_session_index_pages(const std::vector<RenderedCapture>& captures) {
    std::vector<CapturePage> pages;
    for (const auto& c : captures)
        if (auto path = find_file_or_gz(c.folder, "index.html")) pages.push_back({c.name, *path});
    return pages;
}

AtlasOutcome open_capture_atlas(const std::string& output_root, const std::vector<CapturePage>& pages,
                                bool auto_open) {
    AtlasOutcome out;
    // Serving needs both the caller's request and the suppress variable to be absent; with no
    // pages, nothing is returned either way.
    const bool serving = auto_open && !env_set("TRELLISAN_INTERNAL_SUPPRESS_AUTO_OPEN");
    if (pages.empty()) return out;
    if (!serving) {
        out.viewer_path = pages.front().path;
        out.captures = disk_links(pages);
        return out;
    }
    // Served like generate --serve serves its output: the folder holding the output root.
    auto handle = ensure_auto_serve(output_root);
    // When the serve cannot start, the first page is opened from disk, and the error is carried in
    // the note.
    if (!handle) {
        out.viewer_opened = open_in_browser(pages.front().path);
        out.viewer_path = pages.front().path;
        out.captures = disk_links(pages);
        out.note = fmt::format(
            "auto-serve failed: {}. Fell back to file:// open; you can still run `trellisan serve {}` manually.",
            handle.error().message(), output_root);
        return out;
    }
    const std::string root_url = fmt::format("http://127.0.0.1:{}/", handle->port);
    std::vector<CaptureLink> links;
    for (const auto& page : pages) {
        auto url = auto_serve_url(*handle, page.path);
        // Pages the serve cannot map to a URL are skipped, so `total` counts only resolved links.
        if (!url) continue;
        std::string link = *url;
        // The ".gz" suffix is cut off and the root prefix is removed, leaving paths relative to
        // `root_url`.
        if (link.ends_with(".gz")) link.resize(link.size() - 3);
        if (link.starts_with(root_url)) link.erase(0, root_url.size());
        links.push_back({page.name, link});
    }
    const size_t total = links.size();
    size_t overflow = 0;
    // Overflow is measured before truncation: 60 resolved links leave 50 in `captures`, and the
    // note says "+10 more".
    if (links.size() > kCaptureLinkCap) {
        overflow = links.size() - kCaptureLinkCap;
        links.resize(kCaptureLinkCap);
    }
    if (!links.empty()) out.captures = std::move(links);
    // A browser window opens only when no tab is already open and the second suppress variable is
    // unset; otherwise `viewer_opened` keeps its default.
    const bool tab_open = probe_existing_tab(*handle);
    if (!tab_open && !env_set("TRELLISAN_INTERNAL_SUPPRESS_BROWSER_OPEN")) out.viewer_opened = open_in_browser(root_url);
    const std::string count = fmt::format("{} capture{}", total, total == 1 ? "" : "s");
    const std::string more =
        overflow ? fmt::format(" (+{} more not listed in `captures` — browse them in the Atlas)", overflow) : "";
    if (tab_open) {
        out.note = fmt::format(
            "The Zarizur Ozadi is already open at {} — live-reload refreshed it with this run's output (no new browser "
            "window opened). {} rendered{}; each is deep-linked in `captures` (paths relative to {}).",
            root_url, count, more, root_url);
    } else {
        out.note = fmt::format(
            "Opened the Zarizur Ozadi at {} listing {}{}. Live-reload is enabled — any future regenerations refresh "
            "the existing tab automatically; the MCP server will not open a new window. The serve is single-instance "
            "and reused for any further output generated under {}. Generating into an unrelated directory tree will "
            "kill this serve and start a new one — existing browser tabs on the old URL will get "
            "connection-refused; reload to follow the new URL. The serve is stopped when this MCP session ends. Each "
            "capture's diagram is deep-linked in `captures` (paths relative to {}).",
            root_url, count, more, handle->root, root_url);
    }
    // In served mode, the viewer path is the root URL rather than a page file.
    out.viewer_path = root_url;
    out.serve_root_url = root_url;
    return out;
}

}  // namespace trellisan::mcp
