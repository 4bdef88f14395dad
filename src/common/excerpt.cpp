/*
 * Builds bounded or escaped renderings of arbitrary text for messages: excerpt cuts by UTF-8
 * character count, and debug_quote escapes byte by byte.
 */
#include "common/excerpt.hpp"

#include "common/utf8.hpp"

#include <fmt/format.h>

namespace trellisan {

std::string excerpt(std::string_view text, size_t max_chars) {
    size_t pos = 0, chars = 0, cut = std::string_view::npos;
    while (pos < text.size()) {
        // Records the byte offset where character max_chars+1 begins; the loop still runs to the
        // end so the total count is known. With max_chars 2, "abc" gives cut 2 and "ab… (3
        // characters)".
        if (chars == max_chars) cut = pos;
        utf8::decode(text, pos);
        ++chars;
    }
    if (cut == std::string_view::npos) return utf8::to_valid(text);
    return fmt::format("{}… ({} characters)", utf8::to_valid(text.substr(0, cut)), chars);
}

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
                else out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace trellisan
