/*
 * Writes a byte string as a quoted JSON literal: invalid UTF-8 is first replaced through
 * utf8::to_valid, then each byte is copied or escaped. The two public forms differ only in how \b,
 * \f and other control bytes are written; quote builds a new string with append_string.
 */
#include "common/json_text.hpp"

#include "common/utf8.hpp"

namespace trellisan::json_text {

namespace {
void append_escaped(std::string& out, std::string_view raw, bool lower_form) {
    std::string valid;
    std::string_view s = raw;
    // The replacement copy is made only for invalid input; valid text is read in place.
    if (!utf8::is_valid(raw)) {
        valid = utf8::to_valid(raw);
        s = valid;
    }
    const char* hex = lower_form ? "0123456789abcdef" : "0123456789ABCDEF";
    out.push_back('"');
    for (char ch : s) {
        // Unsigned, so UTF-8 bytes of 0x80 and above compare above 0x20 and pass through
        // unchanged.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b':
            case '\f':
                if (lower_form) {
                    out += c == '\b' ? "\\b" : "\\f";
                    break;
                }
                [[fallthrough]];
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}
}  // namespace

void append_string(std::string& out, std::string_view raw) { append_escaped(out, raw, false); }
void append_string_lower(std::string& out, std::string_view raw) { append_escaped(out, raw, true); }

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_string(out, s);
    return out;
}

}  // namespace trellisan::json_text
