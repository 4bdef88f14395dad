#pragma once
// Where a render's results are and how the user gets to see them: per capture the page to
// open (the viewer, or the Session Navigator), the output tree served by the auto-started
// web server with the overview page opened once, and links relative to the served root.

#include "mcp/catalogue.hpp"

#include <optional>
#include <string>
#include <vector>

namespace trellisan::mcp {

struct CapturePage {
    std::string name;  // the capture's output base name
    std::string path;  // the page on disk
};

struct AtlasOutcome {
    std::optional<std::string> viewer_path;
    std::optional<std::string> serve_root_url;
    std::optional<std::vector<CaptureLink>> captures;
    std::optional<std::string> note;
    bool viewer_opened = false;
};

// The warning for an output directory without a component named "output" (any case).
std::optional<std::string> check_output_dir_convention(const std::string& output_dir);

// The folder generate writes a lone capture to below `output_dir`.
std::string capture_output_folder(const std::string& output_dir, const std::string& input);

struct RenderedCapture {
    std::string name;    // the folder's name: the capture's output name, or the series name
    std::string folder;  // where generate wrote it
};

// The folders a generate run over `inputs` wrote below `output_dir`, named as generate
// names them: one per input, or one for the whole series when several inputs are merged.
std::vector<RenderedCapture> rendered_captures(const std::string& output_dir, const std::vector<std::string>& inputs,
                                               bool merged);

// Per rendered capture, the page to open: its diagram viewer, or its Session Navigator.
std::vector<CapturePage> find_capture_viewers(const std::vector<RenderedCapture>& captures);
std::vector<CapturePage> find_session_index_pages(const std::vector<RenderedCapture>& captures);

// Serves `output_root` (unless suppressed) and opens its overview page, or falls back to
// the first page on disk. At most 50 links.
AtlasOutcome open_capture_atlas(const std::string& output_root, const std::vector<CapturePage>& pages,
                                bool auto_open);

}  // namespace trellisan::mcp
