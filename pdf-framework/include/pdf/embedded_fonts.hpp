#pragma once
// Font files built into the program, by the file names documents know them by.

#include <optional>
#include <span>
#include <string_view>

namespace pdf {

struct EmbeddedFont {
    std::string_view file_name;
    std::span<const unsigned char> bytes;
};

// Every embedded font, in a fixed order.
std::span<const EmbeddedFont> embedded_fonts();

// The bytes of one embedded font file, e.g. "Roboto-Regular.ttf".
inline std::optional<std::span<const unsigned char>> embedded_font(std::string_view file_name) {
    for (const auto& f : embedded_fonts())
        if (f.file_name == file_name) return f.bytes;
    return std::nullopt;
}

}  // namespace pdf
