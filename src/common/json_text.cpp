#include "common/json_text.hpp"

#include "common/utf8.hpp"

namespace trellisan::json_text {

void append_string(std::string& out, std::string_view raw) {
    std::string valid;
    std::string_view s = raw;
    if (!utf8::is_valid(raw)) {
        valid = utf8::to_valid(raw);
        s = valid;
    }
    static const char* hex = "0123456789ABCDEF";
    out.push_back('"');
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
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

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_string(out, s);
    return out;
}

}  // namespace trellisan::json_text
