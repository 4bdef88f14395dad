/*
 * Builds the split-pane viewer page as one HTML string and writes it out, gzipped when asked.
 * write_combined_viewer first checks for the PDF beside the output path, then appends the head,
 * left panel, divider, right panel and scripts in that order. Whether the PDF exists picks between
 * an iframe and a "No Messages to Display" block. A write failure returns a Status whose context
 * names the target file.
 */
#include "backend/combined_viewer.hpp"

#include "backend/page_assets.hpp"
#include "backend/page_kit.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"

#include <fmt/format.h>
#include <string_view>
#include <sys/stat.h>

namespace trellisan {

namespace {

constexpr std::string_view kAnnotatedViewer = ".annotated_viewer.html";
constexpr std::string_view kViewer = "_viewer.html";

// Gives the folder holding `path`, so the PDF is looked up beside the page: "out/a.html" gives
// "out", "a.html" gives ".", and "/a.html" gives "/" rather than an empty string.
std::string folder_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string_view last_part(std::string_view path) {
    auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// True only when stat succeeds and the entry is a regular file, so a directory or a missing or
// unreadable name counts as no PDF.
bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Percent-encodes first and then HTML-escapes the result, so the name works both as a URL path and
// as a double-quoted attribute value.
std::string href(std::string_view name) { return escape_html(percent_encode_path(name)); }

// The link between a viewer and its annotated twin, both ways; none for other names.
std::string twin_link(std::string_view file_name) {
    // Names that are not valid UTF-8 get no link at all.
    if (!utf8::is_valid(file_name)) return {};
    // The annotated suffix must be tested first: ".annotated_viewer.html" also ends in
    // "_viewer.html", so the reverse order would link an annotated page to another annotated page.
    // The strict > keeps the stem non-empty. For example, "call.annotated_viewer.html" gives stem
    // "call" and links to "call_viewer.html".
    if (file_name.size() > kAnnotatedViewer.size() && file_name.ends_with(kAnnotatedViewer)) {
        auto stem = file_name.substr(0, file_name.size() - kAnnotatedViewer.size());
        return fmt::format("<a href=\"{}\" class=\"back-link\" title=\"Open the un-annotated diagram\">&#9998; "
                           "annotated &mdash; view original</a>",
                           href(fmt::format("{}{}", stem, kViewer)));
    }
    // In the other direction, "call_viewer.html" links to "call.annotated_viewer.html"; this link
    // starts hidden by its inline style.
    if (file_name.size() > kViewer.size() && file_name.ends_with(kViewer)) {
        auto stem = file_name.substr(0, file_name.size() - kViewer.size());
        return fmt::format("<a href=\"{}\" class=\"back-link\" id=\"annotated-twin\" style=\"display:none\" "
                           "title=\"Open the AI-annotated diagram\">&#9998; view annotated</a>",
                           href(fmt::format("{}{}", stem, kAnnotatedViewer)));
    }
    return {};
}

}  // namespace

Status write_combined_viewer(const std::string& pdf_name, const std::string& pane_name, const std::string& path,
                             const std::string& title, const std::optional<std::string>& back_href,
                             const std::optional<std::string>& session_label, bool gzip) {
    // Checked once up front; has_pdf drives both the header's file-name span and the choice
    // between iframe and placeholder below.
    bool has_pdf = is_regular_file(file_io::join_path(folder_of(path), pdf_name));

    std::string page;
    page.reserve(64 * 1024);
    // `out` appends to the same string through fmt::format_to, so plain += and formatted writes
    // land in program order.
    auto out = std::back_inserter(page);
    page += "<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"auto\">\n<head>\n";
    page += "    <meta charset=\"UTF-8\">\n";
    page += "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
    fmt::format_to(out, "    <title>{}</title>\n", escape_html(title));
    fmt::format_to(out, "    <style>{}{}{}{}{}</style>\n", assets::theme_tokens_css, assets::theme_aliases_css,
                   assets::base_css, assets::masthead_css, assets::statusbar_css);
    fmt::format_to(out, "    <style>{}</style>\n", assets::combined_viewer_css);
    page += "</head>\n<body>\n<div class=\"container\">\n";

    page += "    <div class=\"pdf-panel\" id=\"pdf-panel\">\n        <div class=\"panel-header\">";
    if (back_href)
        fmt::format_to(out,
                       "<a href=\"{}\" class=\"back-link\" title=\"Back to Session Navigator\">&larr; Session "
                       "Navigator</a>",
                       escape_html(*back_href));
    page += twin_link(last_part(path));
    page += "<span class=\"label\">Sequence Diagram</span>";
    if (has_pdf) fmt::format_to(out, "<span>&mdash; {}</span>", escape_html(pdf_name));
    if (session_label) {
        std::string label = escape_html(*session_label);
        // Escaped once and used both as the tooltip and as the visible text.
        fmt::format_to(out, "<span class=\"session-label\" title=\"{}\">{}</span>", label, label);
    }
    page += "</div>\n";
    if (has_pdf) {
        fmt::format_to(out, "        <iframe src=\"{}\" id=\"pdf-frame\" name=\"pdf-frame\"></iframe>\n",
                       href(pdf_name));
    } else {
        page += "        <div class=\"no-diagram\">\n";
        page += "            <div class=\"no-diagram-title\">No Messages to Display</div>\n";
        page += "            <div class=\"no-diagram-note\">No messages matched this capture, so no sequence diagram "
                "was generated.</div>\n";
        page += "        </div>\n";
    }
    page += "    </div>\n    <div class=\"divider\" id=\"divider\"></div>\n";
    page += "    <div class=\"html-panel\" id=\"html-panel\">\n        <div class=\"panel-header\">";
    fmt::format_to(out, "<span class=\"label\">Message Details</span><span>&mdash; {}</span>", escape_html(pane_name));
    page += "<div class=\"panel-tools\"><button class=\"theme-toggle\" id=\"qz-theme-toggle\" type=\"button\" "
            "aria-label=\"Toggle theme\" title=\"Toggle theme\">&#9680;</button></div></div>\n";
    fmt::format_to(out, "        <iframe src=\"{}#m00001\" id=\"html-frame\" name=\"html-frame\"></iframe>\n",
                   href(pane_name));
    page += "    </div>\n</div>\n";
    fmt::format_to(out, "<script>{}</script>\n", assets::combined_viewer_js);
    fmt::format_to(out, "<script>{}</script>\n", assets::annotated_twin_js);
    fmt::format_to(out, "<script>{}</script>\n", assets::theme_toggle_js);
    page += kLiveReloadTag;
    page += "</body>\n</html>\n";

    // `target` only names the file in the error context; write_page_file receives the plain path
    // together with the gzip flag.
    std::string target = gzip ? path + ".gz" : path;
    auto written = write_page_file(path, page, gzip);
    if (!written) return std::move(written).error().context(fmt::format("Failed to create {}", target));
    return {};
}

}  // namespace trellisan
