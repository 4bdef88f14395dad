#include "common/excerpt.hpp"

#include "common/utf8.hpp"

#include <fmt/format.h>

namespace trellisan {

std::string excerpt(std::string_view text, size_t max_chars) {
    size_t pos = 0, chars = 0, cut = std::string_view::npos;
    while (pos < text.size()) {
        if (chars == max_chars) cut = pos;
        utf8::decode(text, pos);
        ++chars;
    }
    if (cut == std::string_view::npos) return utf8::to_valid(text);
    return fmt::format("{}… ({} characters)", utf8::to_valid(text.substr(0, cut)), chars);
}

}  // namespace trellisan
