#pragma once
// Styles and scripts embedded in the program. Each one is a real file under assets/
// (linted there), built into the binary as it is; a variable is named after its file
// ("theme_tokens.css" -> theme_tokens_css).

#include <span>
#include <string_view>

namespace trellisan::assets {

extern const std::string_view theme_tokens_css;
extern const std::string_view theme_aliases_css;
extern const std::string_view base_css;
extern const std::string_view masthead_css;
extern const std::string_view statusbar_css;
extern const std::string_view theme_toggle_js;
extern const std::string_view session_navigator_css;
extern const std::string_view session_navigator_js;
extern const std::string_view annotated_chips_js;
// The message trace page (its base and theme sheets, scripts in page order, footer).
extern const std::string_view message_trace_css;
extern const std::string_view message_trace_skin_css;
extern const std::string_view tree_view_js;
extern const std::string_view anchor_nav_js;
extern const std::string_view pin_rows_js;
extern const std::string_view message_cards_js;
extern const std::string_view pin_height_js;
extern const std::string_view split_divider_js;
extern const std::string_view statusbar_html;
// The live-reload script that the web server serves at /__qzreload.js.
extern const std::string_view live_reload_js;
// The split-pane viewer's sheet and scripts.
extern const std::string_view combined_viewer_css;
extern const std::string_view combined_viewer_js;
extern const std::string_view annotated_twin_js;
// The Field Navigator: the index-page sheet (frame, toolbar, tree wrap) it shares with the
// server's capture index, its own tree sheet and its script.
extern const std::string_view index_page_css;
extern const std::string_view field_navigator_tree_css;
extern const std::string_view field_navigator_js;
// The server's atlas page at "/": its template, tree sheet and script.
extern const std::string_view atlas_page_html;
extern const std::string_view atlas_tree_css;
extern const std::string_view atlas_page_js;
// Which sample templates cover which protocols (data/sample_coverage.toml).
extern const std::string_view sample_coverage_toml;
// Per-protocol authoring advice for templates (data/protocol_knowledge.toml).
extern const std::string_view protocol_knowledge_toml;
// The pages the server shows in place of a PDF it is drawing or could not draw: one
// frame, the two bodies, their sheets and scripts.
extern const std::string_view pdf_wait_page_html;
extern const std::string_view generating_pdf_body_html;
extern const std::string_view no_messages_body_html;
extern const std::string_view pdf_wait_css;
extern const std::string_view generating_pdf_css;
extern const std::string_view no_messages_css;
extern const std::string_view pdf_wait_back_js;
extern const std::string_view generating_pdf_js;

struct EmbeddedAsset {
    std::string_view file;  // name under assets/
    std::string_view bytes;
};
// Every embedded asset with its file name.
extern const std::span<const EmbeddedAsset> all_assets;

}  // namespace trellisan::assets
