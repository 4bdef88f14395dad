#pragma once
// What "/" shows, decided once when the server starts: the root's own index page, the
// only viewer page or PDF, a list of them, or the atlas of everything rendered below.

#include "common/result.hpp"
#include "serve/http_types.hpp"

#include <dirent.h>
#include <optional>
#include <string>
#include <vector>

namespace trellisan::serve {

struct RootPage {
    enum class Kind { RootIndex, SingleViewer, ViewerIndex, SinglePdf, PdfIndex, Atlas };
    Kind kind = Kind::Atlas;
    // The redirect target ("/" and the encoded name) or the finished index page.
    std::string text;
};

// The next viewer page ("*_viewer.html", or the same with ".gz", recorded without
// ".gz") or PDF ("*.pdf") of a listing: regular files only, never links; names that are
// not UTF-8 are skipped.
std::optional<std::string> next_viewer_file(DIR* listing);
std::optional<std::string> next_pdf_file(DIR* listing);
std::vector<std::string> list_pdf_names(DIR* listing);

std::vector<std::string> viewer_index_items(const std::vector<std::string>& names);
std::vector<std::string> pdf_index_items(const std::vector<std::string>& names);

std::string viewer_index_html(const std::string& items);
std::string pdf_index_html(const std::string& items);

// Whether the root holds "index.html" or "index.html.gz" as a regular file (links followed).
bool has_root_index(const std::string& root);

// Fails with the system's error when the root cannot be listed.
Result<RootPage> decide_root_page(const std::string& root);

// The GET and HEAD handler for "/" of a decision other than RootIndex.
Handler root_page_handler(const RootPage& page, std::string served_root);

}  // namespace trellisan::serve
