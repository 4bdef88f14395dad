/*
 * Builds the masthead HTML with an escaped kicker, a callsign with an optional separated tail, an
 * optional subtitle inserted as given and a theme toggle button. `keep_subtitle` only switches the
 * header's class between "mob-sub" and "mob-title".
 */
#include "backend/masthead.hpp"

#include "backend/page_kit.hpp"

#include <fmt/format.h>

namespace trellisan {

std::string render_masthead(std::string_view kicker, std::string_view callsign, std::string_view callsign_tail,
                            std::string_view subtitle, bool keep_subtitle) {
    // With an empty tail the separator dot is left out as well.
    std::string title =
        callsign_tail.empty()
            ? fmt::format("<div class=\"callsign typewriter\">{}</div>", escape_html(callsign))
            : fmt::format("<div class=\"callsign typewriter\">{}<span class=\"sep\">·</span>{}</div>",
                          escape_html(callsign), escape_html(callsign_tail));
    // The subtitle is inserted unescaped. When it is empty no div is written, and only a blank
    // line stays in the template.
    std::string sub = subtitle.empty() ? std::string() : fmt::format("<div class=\"brand-subtitle\">{}</div>", subtitle);
    return fmt::format(
        "<header class=\"masthead compact {}\">\n"
        "  <div class=\"brand\">\n"
        "    <div class=\"kicker\"><span class=\"dot\"></span>{}</div>\n"
        "    {}\n"
        "    {}\n"
        "  </div>\n"
        "  <div class=\"meta\">\n"
        "    <button class=\"theme-toggle\" id=\"qz-theme-toggle\" type=\"button\" aria-label=\"Toggle theme\" "
        "title=\"Toggle theme\">◐</button>\n"
        "  </div>\n"
        "</header>",
        keep_subtitle ? "mob-sub" : "mob-title", escape_html(kicker), title, sub);
}

}  // namespace trellisan
