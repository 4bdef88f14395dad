#pragma once
// A document with the embedded font set, for tests that lay out and draw text boxes.

#include <gtest/gtest.h>

#include <pdf/pdf_document.hpp>
#include <pdf/textbox.hpp>

#include "unit/pdf/pdf_tools.hpp"

namespace pdftest {

// The document fonts are parsed once for all tests.
inline pdf::TextBox& shared_fonts(bool monochrome = false) {
    static pdf::AssembledTextBox colour = pdf::assemble_text_box(false, std::nullopt);
    static pdf::AssembledTextBox mono = pdf::assemble_text_box(true, std::nullopt);
    return *(monochrome ? mono : colour).box;
}

inline pdf::TextBoxSpec spec_for(pdf::TextBox& box, float x, float y, float width) {
    pdf::TextBoxSpec s;
    s.x = x;
    s.y = y;
    s.width = width;
    s.font_size = 10;
    s.line_height = 1.4f;
    s.text_box = &box;
    return s;
}

// A document of one page of the given size holding the box laid out from `md`.
inline PdfFile one_box_pdf(const pdf::TextBoxSpec& spec, const std::string& md, float page_width,
                           float page_height) {
    auto doc = pdf::PdfDocument::in_memory();
    pdf::layout_text_box(spec, doc->begin_page(page_width, page_height), md, pdf::MarkdownContent{});
    const pdf::FinishedPdf pdf = doc->finish();
    EXPECT_TRUE(pdf) << pdf.error;
    return PdfFile(pdf.bytes);
}

}  // namespace pdftest
