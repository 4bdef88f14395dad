// Style texts of messages, the named colours and the lane palette.
#include <array>
#include <string>
#include <unordered_map>

#include "pdf/sequence_style.hpp"

namespace pdf {

namespace {

struct NamedColour {
    const char* name;
    Rgb rgb;
};

constexpr std::array<NamedColour, 30> kNamedColours{{
    {"steel-blue", {70, 130, 180}}, {"royal-blue", {30, 80, 160}},  {"cerulean", {0, 105, 148}},
    {"sea-green", {60, 179, 113}},  {"forest-green", {34, 139, 34}}, {"emerald", {0, 128, 0}},
    {"tangerine", {255, 140, 0}},   {"goldenrod", {184, 134, 11}},  {"sand", {205, 133, 63}},
    {"amethyst", {147, 112, 219}},  {"slate-blue", {72, 61, 139}},  {"plum", {128, 0, 128}},
    {"crimson", {220, 20, 60}},     {"brick", {178, 34, 34}},       {"magenta", {199, 21, 133}},
    {"cyan", {0, 139, 139}},        {"turquoise", {32, 178, 170}},  {"teal", {0, 128, 128}},
    {"saddle", {139, 69, 19}},      {"sienna", {160, 82, 45}},      {"rust", {128, 70, 27}},
    {"charcoal", {47, 79, 79}},     {"slate", {112, 128, 144}},     {"graphite", {85, 85, 85}},
    {"chocolate", {210, 105, 30}},  {"orchid", {153, 50, 204}},     {"pine", {0, 100, 0}},
    {"midnight", {25, 25, 112}},    {"maroon", {139, 0, 0}},        {"indigo", {75, 0, 130}},
}};

// Built on first use from kNamedColours; the keys are lowercase, so lookups must lowercase the
// name first.
const std::unordered_map<std::string, Rgb>& colour_table() {
    static const std::unordered_map<std::string, Rgb> table = [] {
        std::unordered_map<std::string, Rgb> t;
        for (const auto& c : kNamedColours) t.emplace(c.name, c.rgb);
        return t;
    }();
    return table;
}

const std::unordered_map<std::string, LineStyle>& line_style_table() {
    static const std::unordered_map<std::string, LineStyle> table{
        {"regular", LineStyle::Regular}, {"dashed", LineStyle::Dashed},   {"dotted", LineStyle::Dotted},
        {"dot-dash", LineStyle::DotDash}, {"dotdash", LineStyle::DotDash}, {"wave", LineStyle::Wave}};
    return table;
}

// Only A–Z are changed, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Takes a decoded code point and accepts the Unicode white-space characters, not only ASCII ones.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character at `i` (invalid bytes count as one non-space character).
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    len = 1;
    // ASCII bytes decode as themselves. A lead byte with too few continuation bytes after it, or
    // with none, yields U+FFFD and a length of 1.
    if (c < 0x80) return c;
    auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    if ((c & 0xE0) == 0xC0 && cont(i + 1)) {
        len = 2;
        return ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
    }
    if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
        len = 3;
        return ((c & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
    }
    if ((c & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        len = 4;
        return ((c & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) | (b(i + 3) & 0x3Fu);
    }
    return 0xFFFD;
}

// Drops white space inside "rgb(...)" so the notation stays one token.
std::string join_rgb_groups(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    int depth = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Only an ASCII match counts, so "RGB(" also opens a group. Nested parentheses are tracked
        // so that the group ends at its matching ")".
        if (depth == 0 && i + 4 <= text.size() && lower_ascii(text.substr(i, 4)) == "rgb(") {
            out.append(text.substr(i, 4));
            depth = 1;
            i += 4;
            continue;
        }
        std::size_t len;
        const char32_t c = decode(text, i, len);
        if (depth > 0) {
            if (c == '(') ++depth;
            else if (c == ')') --depth;
            else if (is_space(c)) {
                i += len;
                continue;
            }
        }
        out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

// Returns views into text, so the caller must keep that text alive while it uses the tokens.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len;
        const bool space = is_space(decode(text, i, len));
        if (space && start != std::string_view::npos) {
            tokens.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos) tokens.push_back(text.substr(start));
    return tokens;
}

// Tests single bytes, so only white space that fits in one byte is trimmed.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::optional<std::uint8_t> component(std::string_view s) {
    s = trim_ascii(s);
    // Accepts an optional "+" and then decimal digits only; "007" gives 7, while "-1", "1.5" and
    // an empty part give nothing.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Rejecting as soon as the value passes 255 also keeps v from overflowing on long digit
        // runs.
        if (v > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(v);
}

std::optional<Rgb> rgb_notation(std::string_view token) {
    if (token.size() <= 3) return std::nullopt;
    std::string l = lower_ascii(token);
    std::string_view t = trim_ascii(l);
    if (t.substr(0, 4) != "rgb(" || t.size() < 5 || t.back() != ')') return std::nullopt;
    // The inner text is what lies between "rgb(" and the final ")". "rgb()" leaves an empty inner
    // text, which makes one part and is rejected.
    std::string_view inner = t.substr(4, t.size() - 5);
    std::array<std::string_view, 3> parts;
    std::size_t n = 0, start = 0;
    while (true) {
        std::size_t comma = inner.find(',', start);
        // A fourth comma-separated part makes the token invalid; this is checked before writing,
        // so parts never goes past three entries.
        if (n == 3) return std::nullopt;
        parts[n++] = inner.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (n != 3) return std::nullopt;
    auto r = component(parts[0]), g = component(parts[1]), b = component(parts[2]);
    if (!r || !g || !b) return std::nullopt;
    return Rgb{*r, *g, *b};
}

}  // namespace

// Matching ignores ASCII case: "Steel-Blue" finds steel-blue.
std::optional<Rgb> named_colour(std::string_view name) {
    const auto& t = colour_table();
    auto it = t.find(lower_ascii(name));
    if (it == t.end()) return std::nullopt;
    return it->second;
}

ParsedStyle parse_style(std::string_view text) {
    std::string cleaned;
    // The grouping pass runs only when an rgb group may be present. The joined text is kept in
    // cleaned, which outlives the token views taken from it.
    if (lower_ascii(text).find("rgb(") != std::string::npos) {
        cleaned = join_rgb_groups(text);
        text = cleaned;
    }
    ParsedStyle out;
    // The first token that is a colour wins, and so does the first token that is a line style; any
    // later ones and any unknown tokens are ignored. For example, "Dashed rgb(255, 0, 0) wave"
    // gives red and Dashed.
    for (std::string_view token : split_white_space(text)) {
        if (!out.colour) {
            out.colour = named_colour(token);
            if (!out.colour) out.colour = rgb_notation(token);
            // A token taken as the colour is not also tested as a line style.
            if (out.colour) continue;
        }
        if (!out.line_style) {
            const auto& t = line_style_table();
            auto it = t.find(lower_ascii(token));
            if (it != t.end()) out.line_style = it->second;
        }
    }
    return out;
}

const std::vector<Rgb>& default_palette() {
    static const std::vector<Rgb> palette = [] {
        static const char* order[] = {"steel-blue", "sea-green",  "tangerine",    "amethyst",  "cyan",
                                      "brick",      "goldenrod",  "plum",         "turquoise", "saddle",
                                      "royal-blue", "forest-green", "sand",       "slate-blue", "teal",
                                      "crimson",    "chocolate",  "magenta",      "cerulean",  "sienna",
                                      "emerald",    "orchid",     "rust",         "pine",      "charcoal",
                                      "midnight",   "maroon",     "indigo",       "slate",     "graphite"};
        std::vector<Rgb> p;
        // Each of the 30 named colours appears exactly once, in an order chosen so that
        // neighbouring lanes differ. at() throws if a name is missing from the table.
        for (const char* name : order) p.push_back(colour_table().at(name));
        return p;
    }();
    return palette;
}

std::string escape_markdown_brackets(std::string text) {
    // Text with nothing to escape is returned as it was passed in. Otherwise "a[b]" becomes
    // "a\[b\]".
    if (text.find_first_of("[\\]") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '[' || c == '\\' || c == ']') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace pdf
