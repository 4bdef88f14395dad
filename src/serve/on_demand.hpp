#pragma once
// What the static-file service does with a GET or HEAD it cannot answer from a file.
// PDFs of lazy output folders are rendered here once on-demand rendering is built in;
// until then every miss is a plain 404.

#include "serve/blocking_pool.hpp"
#include "serve/http_types.hpp"

#include <string>

namespace trellisan::serve {

// Renders run on `blocking`, never on the threads that answer requests.
Handler serve_pdf_on_demand(std::string served_root, BlockingPool& blocking);

}  // namespace trellisan::serve
