// Builds the user manual PDF from its Markdown source with the program's own text boxes,
// so the manual is set in the same fonts and text layout as the diagrams it describes.
//
// usage: build_manual SOURCE.md OUTPUT.pdf
//
// Every top-level "# " heading starts a new page; long chapters flow on to further pages.
// The PDF is written beside the target under a temporary name and renamed when whole.

#include "pdf/pdf_document.hpp"
#include "pdf/textbox.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr float kPageWidth = 595.28f;  // A4, in points
constexpr float kPageHeight = 841.89f;
constexpr float kMargin = 56.0f;
constexpr float kFooterGap = 28.0f;
constexpr float kBodySize = 10.0f;

// Text boxes collapse leading white space; inside code blocks the indentation is meaning,
// so it is kept as no-break spaces.
std::string keep_indentation(const std::string& line) {
    std::size_t n = line.find_first_not_of(' ');
    if (n == 0 || n == std::string::npos) return line;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "\u00a0";
    return out + line.substr(n);
}

std::vector<std::string> split_chapters(const std::string& text) {
    std::vector<std::string> chapters;
    std::istringstream in(text);
    std::string line, current;
    bool in_fence = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            in_fence = !in_fence;
        } else if (in_fence) {
            line = keep_indentation(line);
        }
        if (!in_fence && line.rfind("# ", 0) == 0 && !current.empty()) {
            chapters.push_back(std::move(current));
            current.clear();
        }
        current += line;
        current += '\n';
    }
    if (!current.empty()) chapters.push_back(std::move(current));
    return chapters;
}

void draw_footer(pdf::PageSurface& page, pdf::TextBox& box, std::size_t number) {
    pdf::TextBoxSpec spec;
    spec.x = kMargin;
    spec.y = kPageHeight - kMargin + kFooterGap / 2;
    spec.width = kPageWidth - 2 * kMargin;
    spec.font_size = 8;
    spec.align = 1;
    spec.text_colour = {110, 110, 110};
    spec.unclipped = true;  // as tall as its one line: a clip would cut the descenders
    spec.text_box = &box;
    std::string text = "Trellisan User Manual — page " + std::to_string(number);
    pdf::layout_text_box(spec, page, text, pdf::MarkdownContent{});
}

int fail(const std::string& message) {
    std::fprintf(stderr, "build_manual: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: build_manual SOURCE.md OUTPUT.pdf");
    const std::filesystem::path source = argv[1], target = argv[2];
    std::ifstream in(source, std::ios::binary);
    if (!in) return fail("cannot read " + source.string());
    std::stringstream buffer;
    buffer << in.rdbuf();

    pdf::AssembledTextBox assembled = pdf::assemble_text_box(false, std::nullopt);
    if (!assembled.box) return fail("fonts: " + assembled.error);
    pdf::TextBox& box = *assembled.box;

    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    const std::filesystem::path temp = target.parent_path() / ("." + target.filename().string() + ".partial");
    auto doc = pdf::PdfDocument::to_file(temp);
    if (!doc) return fail("cannot create " + temp.string());

    const float body_height = kPageHeight - 2 * kMargin;
    std::size_t page_number = 0;
    for (const std::string& chapter : split_chapters(buffer.str())) {
        std::optional<pdf::TextContent> rest;
        bool first = true;
        while (first || rest) {
            pdf::PageSurface& page = doc->begin_page(kPageWidth, kPageHeight);
            ++page_number;
            pdf::TextBoxSpec spec;
            spec.x = kMargin;
            spec.y = kMargin;
            spec.width = kPageWidth - 2 * kMargin;
            spec.max_height = body_height;
            spec.font_size = kBodySize;
            spec.line_height = 1.45f;
            spec.link_colour = {20, 80, 170};
            // Every word of the manual is kept and a command copied from it runs: cells
            // grow, code lines break only at spaces, no table leaves a lone row, and no
            // glyph loses its top or its descender to a clip.
            spec.whole_cells = true;
            spec.code_breaks_at_spaces = true;
            spec.keep_tables_together = true;
            spec.unclipped = true;
            spec.text_box = &box;
            pdf::LayoutResult r = first ? pdf::layout_text_box(spec, page, chapter, pdf::MarkdownContent{})
                                        : pdf::layout_text_box(spec, page, {}, *rest);
            for (const auto& link : r.links) page.add_link(link);
            draw_footer(page, box, page_number);
            if (!first && r.remainder && r.height <= 0) return fail("a block does not fit on a page");
            rest = std::move(r.remainder);
            first = false;
        }
    }
    pdf::FinishedPdf finished = doc->finish();
    doc.reset();
    if (!finished) {
        std::filesystem::remove(temp, ec);
        return fail("writing " + target.string() + ": " + finished.error);
    }
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return fail("cannot rename to " + target.string());
    }
    return 0;
}
