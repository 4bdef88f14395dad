#pragma once
// The HTML pages of one parsed input: a Message Trace dossier per session (with the
// Session Navigator), or one page for the whole flow.

#include "common/result.hpp"
#include "engine/session.hpp"
#include "flow/render_context.hpp"

#include <string>
#include <vector>

namespace trellisan {

struct HtmlOutputFlags {
    bool combined = false;       // the pages are message panes of combined viewers
    bool gzip = false;           // pages go to "<name>.gz"
    bool pdf_requested = false;  // the PDF batch writes the Session Navigator
};

// The pages written, as "<name>.html" also under gzip; names that are not valid UTF-8
// are written but left out.
Result<std::vector<std::string>> write_html_outputs(const HtmlOutputFlags& flags, const std::string& input_path,
                                                    const engine::SessionTracker& tracker, const RenderContext& ctx);

}  // namespace trellisan
