#pragma once
// The diagram of one flow before it is drawn: lanes and items pushed, decoration set.
// Split from the writing so that the model can be inspected without a PDF.

#include "backend/pdf_backend.hpp"

#include <memory>

namespace trellisan {

struct FlowDiagram {
    std::unique_ptr<pdf::TextBox> text_box;  // the diagram points at it
    pdf::SequenceDiagram diagram;
    pdf::PageDecorations decorations;
};

// Every check of the render (fonts, lane cap) happens here; nothing is written.
Result<FlowDiagram> build_flow_diagram(const PdfFontSettings& fonts, std::span<const engine::FlowMessage* const> messages,
                                       const PdfRenderOptions& options);

// Draws the diagram and replaces `output_path` with the finished document.
Status write_flow_diagram(const FlowDiagram& flow, const std::string& output_path);

}  // namespace trellisan
