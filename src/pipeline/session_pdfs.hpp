#pragma once
// The PDF diagrams of one input: one per session, filed by type and outcome, or one for
// the whole flow.

#include "common/result.hpp"
#include "engine/session.hpp"
#include "flow/render_context.hpp"

#include <optional>
#include <string>
#include <vector>

namespace trellisan {

struct PdfBatchOptions {
    std::optional<std::string> fonts_dir;
    std::optional<std::string> viewer_suffix;  // "_viewer" when the PDFs link to viewer pages
    bool multilingual_line_height = false;
    bool gzip = false;
};

// The files written, in writing order.
Result<std::vector<std::string>> render_session_pdfs(const PdfBatchOptions& batch, const std::string& input_path,
                                                     const engine::SessionTracker& tracker,
                                                     const RenderContext& ctx);

}  // namespace trellisan
