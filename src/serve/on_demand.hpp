#pragma once
// What the static-file service does with a GET or HEAD it cannot answer from a file: a
// PDF of a lazy output folder (one with ".trellisan.json") is drawn from its NDJSON twin,
// while the request waits when the client asks for a PDF, else in the background behind
// a page that polls until the file is there. A lazy output folder whose run matched
// nothing (its settings, and no Navigator or flow) is answered with a page that says so.
// Every other miss is a plain 404.

#include "serve/blocking_pool.hpp"
#include "serve/http_types.hpp"
#include "serve/lazy_render.hpp"

#include <string>

namespace trellisan::serve {

// Renders run on `blocking`, never on the threads that answer requests.
Handler serve_pdf_on_demand(std::string served_root, BlockingPool& blocking);

// The same with another renderer (tests put in a slow or failing stand-in).
Handler serve_pdf_on_demand(std::string served_root, BlockingPool& blocking, PdfRenderer renderer);

// Whether an Accept value asks for the PDF itself: only visible ASCII and tabs, and
// "application/pdf" among them.
bool accept_wants_pdf(std::string_view accept);

}  // namespace trellisan::serve
