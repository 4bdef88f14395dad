// The document outline: one flat entry per bookmarked row.
#include <cairo-pdf.h>
#include <fmt/format.h>

#include "../textbox/detail.hpp"
#include "pdf/sequence.hpp"

namespace pdf {

namespace {
// cairo refuses to finish a document whose outline holds invalid UTF-8 or a noncharacter,
// and titles come from captured packets; those become U+FFFD, as in page text.
std::string valid_title(const std::string& title) {
    return detail::is_valid_utf8(title) ? title : detail::repair_utf8(title);
}
}  // namespace

void set_document_outline(const std::vector<DiagramBookmark>& bookmarks, PdfDocument& document) {
    cairo_surface_t* surface = document.cairo_surface();
    if (bookmarks.empty() || !surface) return;
    for (const auto& b : bookmarks) {
        // cairo numbers pages from 1 and takes the point in page coordinates (y downwards).
        const std::string dest = fmt::format("page={} pos=[0 {}]", b.page_index + 1, b.y);
        cairo_pdf_surface_add_outline(surface, CAIRO_PDF_OUTLINE_ROOT, valid_title(b.title).c_str(), dest.c_str(),
                                      static_cast<cairo_pdf_outline_flags_t>(0));
    }
}

}  // namespace pdf
