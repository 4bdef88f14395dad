#pragma once
// Colours and line styles of diagram messages: the style texts of templates
// ("crimson dashed", "rgb(10, 20, 30) wave"), the named colours and the lane palette.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/pdf_document.hpp"

namespace pdf {

enum class LineStyle : std::uint8_t { Regular = 0, Dashed = 1, Dotted = 2, DotDash = 3, Wave = 4 };

struct ParsedStyle {
    std::optional<Rgb> colour;
    std::optional<LineStyle> line_style;
    bool operator==(const ParsedStyle&) const = default;
};

// Never fails: words it does not know are ignored; the first colour and the first
// line style win.
ParsedStyle parse_style(std::string_view text);

// The 30 lane colours; lane i takes entry i % 30.
const std::vector<Rgb>& default_palette();

// A named colour ("steel-blue", ...), looked up in lower case.
std::optional<Rgb> named_colour(std::string_view name);

// Puts a backslash before every "[", "\" and "]", so a label can sit inside link text.
std::string escape_markdown_brackets(std::string text);

}  // namespace pdf
