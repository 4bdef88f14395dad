#pragma once
// Styles and scripts embedded in the program. Each one is a real file under assets/
// (linted there); assets_embedded.cpp holds the same bytes.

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

struct EmbeddedAsset {
    std::string_view file;  // name under assets/
    std::string_view bytes;
};
// Every embedded asset with its file name, for the drift check.
extern const EmbeddedAsset all_assets[9];

}  // namespace trellisan::assets
