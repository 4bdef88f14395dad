/*
 * Turns a request target into lookup names: split_target cuts it at the first "?",
 * relative_file_path decodes the path and rebuilds it one "/" step at a time below the root, and
 * parse_form splits the query on "&" and "=" before decoding each side. Paths and form fields
 * share one decoder that differs only in whether "+" means a space.
 */
#include "serve/url_decoding.hpp"

#include "common/utf8.hpp"

namespace trellisan::serve {

namespace {

// The value 0..15 of one hexadecimal digit in either case, or -1 so that the caller keeps a
// malformed escape as plain text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both digits must lie inside the text: "%4" at the end stays as two literal characters,
        // while "%41" with i at 0 and size 3 passes.
        if (c == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
    return out;
}

}  // namespace

std::string percent_decode(std::string_view text) { return decode(text, false); }

std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
    size_t q = target.find('?');
    if (q == std::string_view::npos) return {target, {}};
    return {target.substr(0, q), target.substr(q + 1)};
}

std::optional<std::string> relative_file_path(std::string_view raw_path) {
    std::string decoded = percent_decode(raw_path);
    // Checked after decoding, so escaped bytes such as "%00" are refused just like literal ones.
    if (!utf8::is_valid(decoded) || decoded.find('\0') != std::string::npos) return std::nullopt;
    std::string rel;
    size_t pos = 0;
    while (pos <= decoded.size()) {
        size_t slash = decoded.find('/', pos);
        if (slash == std::string::npos) slash = decoded.size();
        std::string_view step(decoded.data() + pos, slash - pos);
        pos = slash + 1;
        // Example: "/a//./b/" yields "a/b", since leading, doubled and trailing slashes all give
        // empty steps.
        if (step.empty() || step == ".") continue;
        if (step == "..") return std::nullopt;
        if (!rel.empty()) rel.push_back('/');
        rel.append(step);
    }
    return rel;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        if (amp == std::string_view::npos) amp = query.size();
        std::string_view piece = query.substr(pos, amp - pos);
        pos = amp + 1;
        if (piece.empty()) continue;
        size_t eq = piece.find('=');
        std::string_view key = piece.substr(0, eq);
        // A piece without "=" is a key with an empty value: "a=1&&b" gives ("a","1") and ("b",""),
        // and "a=b=c" keeps "b=c" as the value.
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        pairs.emplace_back(utf8::to_valid(decode(key, true)), utf8::to_valid(decode(value, true)));
    }
    return pairs;
}

}  // namespace trellisan::serve
