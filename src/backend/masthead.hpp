#pragma once
// The header band at the top of every generated HTML page.

#include <string>
#include <string_view>

namespace trellisan {

// `kicker`, `callsign` and `callsign_tail` are escaped here; `subtitle` is ready HTML.
// `keep_subtitle` picks what survives on narrow screens.
std::string render_masthead(std::string_view kicker, std::string_view callsign, std::string_view callsign_tail,
                            std::string_view subtitle, bool keep_subtitle);

}  // namespace trellisan
