/*
 * Builds the field navigator page as one HTML string: a head with inlined stylesheets, then the
 * masthead, toolbar, tree placeholder, copy menu and status bar, and then a script that declares a
 * string table D and a field tree T ahead of the page's own script. write_field_tree_node writes
 * the tree as nested positional arrays, recursing through children and writing each example with
 * write_example. write_table_string turns each text into a valid quoted literal. A missing string
 * table or node list gives an empty array, not an error.
 */
#include "backend/field_navigator.hpp"

#include "backend/masthead.hpp"
#include "backend/page_assets.hpp"
#include "backend/page_kit.hpp"

#include <fmt/format.h>

namespace trellisan {

namespace {

constexpr size_t kPageReserve = size_t{256} << 10;

// Writes nine values in a fixed order with no keys, so whatever reads T must index them by
// position; fmt's default formatting decides how each value appears.
void write_example(std::string& out, const DerivedExample& e) {
    fmt::format_to(std::back_inserter(out), "[{},{},{},{},{},{},{},{},{}]", e.raw, e.field, e.regex_match,
                   e.regex_replace, e.clean, e.pattern_type, e.param_regex_match, e.param_regex_replace,
                   e.param_clean);
}

constexpr std::string_view kToolbar =
    "<div class=\"atlas-toolbar\">\n"
    "  <div class=\"search-wrap\"><span class=\"search-prompt\" aria-hidden=\"true\">▸</span>"
    "<input id=\"search\" type=\"text\" placeholder=\"search fields or values…\" autocomplete=\"off\" "
    "spellcheck=\"false\"><span class=\"search-shortcut\"><kbd class=\"qz-kbd\">/</kbd></span></div>\n"
    "  <div class=\"actions\" role=\"group\" aria-label=\"Tree controls\">"
    "<button type=\"button\" id=\"expand-all\">expand all <kbd class=\"qz-kbd\">e</kbd></button>"
    "<button type=\"button\" id=\"collapse-all\">collapse all <kbd class=\"qz-kbd\">c</kbd></button></div>\n"
    "</div>\n";

constexpr std::string_view kTreeAndMenu =
    "<main class=\"tree-wrap\"><div id=\"tree\"></div></main>\n"
    "</div>\n"
    "<div id=\"copy-menu\" class=\"copy-menu\">"
    "<div class=\"copy-item\" data-action=\"opcode-snippet\">Copy opcode snippet</div>"
    "<div class=\"copy-item\" data-action=\"param-snippet\">Copy param snippet</div>"
    "<div class=\"copy-item\" data-action=\"field\">Copy field name</div>"
    "</div>\n"
    "<div id=\"toast\" class=\"toast\"></div>\n";

constexpr std::string_view kFooter =
    "<footer class=\"statusbar\" role=\"contentinfo\">"
    "<span><span class=\"key\">/</span> search</span><span class=\"sep\">│</span>"
    "<span><span class=\"key\">e</span>/<span class=\"key\">c</span> expand/collapse all</span>"
    "<span class=\"sep\">│</span>"
    "<span><span class=\"key\">click</span> field to copy</span><span class=\"sep\">│</span>"
    "<span><span class=\"key\">click</span> value for FXT snippets</span><span class=\"sep\">│</span>"
    "<span><span class=\"key\">esc</span> clear</span>"
    "<span class=\"live\">ready</span></footer>\n";

}  // namespace

// Emits a double-quoted JSON string literal that is also valid JavaScript. Bytes from 0x80 up are
// copied unchanged, so valid UTF-8 stays intact.
void write_table_string(std::string& out, std::string_view text) {
    out += '"';
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '<': out += "\\u003c"; break;
        default:
            if (c < 0x20) fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
            else out += ch;
        }
    }
    out += '"';
}

// Each node becomes [name_id,[examples...],[children...]]; a leaf with id 7 and nothing below it
// is "[7,[],[]]". Recursion goes as deep as the tree.
void write_field_tree_node(std::string& out, const DerivedNode& node) {
    fmt::format_to(std::back_inserter(out), "[{},[", node.name_id);
    for (size_t i = 0; i < node.examples.size(); ++i) {
        if (i) out += ',';
        write_example(out, node.examples[i]);
    }
    out += "],[";
    for (size_t i = 0; i < node.children.size(); ++i) {
        if (i) out += ',';
        write_field_tree_node(out, node.children[i]);
    }
    out += "]]";
}

std::string build_field_navigator_page(const FieldNavigatorPage& page) {
    std::string out;
    // Reserves 256 KiB ahead; a larger page simply lets the string grow.
    out.reserve(kPageReserve);
    out += "<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"auto\">\n<head>\n<meta charset=\"UTF-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
    fmt::format_to(std::back_inserter(out), "<title>Field Navigator — {}</title>\n",
                   escape_html_text(page.page_name));
    out += "<style>\n";
    for (std::string_view sheet : {assets::theme_tokens_css, assets::base_css, assets::masthead_css,
                                   assets::index_page_css, assets::statusbar_css, assets::field_navigator_tree_css})
        out += sheet;
    out += "\n</style>\n</head>\n<body>\n<div class=\"frame\">\n";

    // The counts are printed as given; only the page name is escaped.
    std::string subtitle = fmt::format("<span class=\"root-path\">{}</span> &middot; {} fields from {} packets",
                                       escape_html(page.page_name), page.field_count, page.packet_count);
    out += render_masthead("trellisan · analyze", "Field", "Navigator", subtitle, false);
    out += '\n';
    out += kToolbar;
    out += kTreeAndMenu;
    out += kFooter;

    // D and T are globals defined before field_navigator_js is appended into the same script
    // element, so that script can read them as soon as it runs.
    out += "<script>\nvar D=[";
    if (page.strings) {
        bool first = true;
        // Commas go only between items, so an empty table writes "[]".
        for (const auto& s : page.strings->strings) {
            if (!first) out += ',';
            first = false;
            write_table_string(out, s);
        }
    }
    out += "];\nvar T=[";
    if (page.nodes) {
        for (size_t i = 0; i < page.nodes->size(); ++i) {
            if (i) out += ',';
            write_field_tree_node(out, (*page.nodes)[i]);
        }
    }
    out += "];\n";
    out += assets::field_navigator_js;
    out += "\n</script>\n<script>\n";
    out += assets::theme_toggle_js;
    out += "\n</script>\n</body>\n</html>\n";
    return out;
}

}  // namespace trellisan
