/*
 * Turns user text into a paper size and turns a paper size into PDF points. parse_paper_size trims
 * Unicode white space and lowercases ASCII letters, then tries the named sizes. If none matches,
 * it looks for a unit at the end, splits what comes before it on 'x', and reads each side with a
 * strict decimal grammar. It accepts a size only if each side is finite, positive and between 3
 * and 14400 points. Each failure returns a PaperSizeError that holds the trimmed input and a
 * message. paper_size_points gives fixed point pairs for named sizes and scales custom sizes by 72
 * per inch or 72/25.4 per millimetre.
 */
#include "pdf/paper_size.hpp"

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <vector>

namespace pdf {

namespace {

// U+0085 and U+00A0 take two bytes in UTF-8 and every other code point above 0x7F listed here
// takes three, which is why leading_space decodes no longer sequence.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length in bytes of the Unicode white-space character at the start (or end) of `s`; 0 when there is none.
// Every white-space character is at most three bytes long in UTF-8.
size_t leading_space(std::string_view s) {
    if (s.empty()) return 0;
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    // A single ASCII byte counts as one byte of space or none.
    if (b(0) < 0x80) return is_white_space(b(0)) ? 1 : 0;
    // Two-byte form: a 110xxxxx lead and one 10xxxxxx continuation byte. A no-break space C2 A0
    // decodes to (0x02 << 6) | 0x20 = 0xA0, so the result is 2.
    if ((b(0) & 0xE0) == 0xC0 && s.size() >= 2 && (b(1) & 0xC0) == 0x80)
        return is_white_space(((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu)) ? 2 : 0;
    // Three-byte form: an ideographic space E3 80 80 decodes to (0x3 << 12) | 0 | 0 = 0x3000, so
    // the result is 3.
    if ((b(0) & 0xF0) == 0xE0 && s.size() >= 3 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80)
        return is_white_space(((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu)) ? 3 : 0;
    // Four-byte leads, stray continuation bytes and truncated sequences all count as no space, so
    // trimming stops there.
    return 0;
}

// Treats the last 1, 2 or 3 bytes as the start of a character and accepts n only if that character
// spans exactly n bytes and so ends at the end of the text. For "5\xC2\xA0", n = 1 gives a lone A0
// and 0, and n = 2 decodes C2 A0 and returns 2.
size_t trailing_space(std::string_view s) {
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        size_t len = leading_space(s.substr(s.size() - n));
        if (len == n) return n;
    }
    return 0;
}

// Trims Unicode white space, as users may paste a size with a no-break space around it.
std::string_view trim(std::string_view s) {
    while (size_t n = leading_space(s)) s.remove_prefix(n);
    while (size_t n = trailing_space(s)) s.remove_suffix(n);
    // The result views the caller's storage, so that storage must outlive it.
    return s;
}

// Changes ASCII letters only. Bytes of multi-byte UTF-8 are 0x80 or above and pass through
// unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Decimal float syntax: sign, digits with an optional point, optional exponent; or
// inf / infinity / nan in any case. Hex and other forms strtof knows are refused.
std::optional<float> parse_f32(std::string_view s) {
    // The sign is stripped before the keyword test, so "-Inf" gives negative infinity and "+nan"
    // or "-nan" both give NaN.
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    std::string l = lower(body);
    bool negative = !s.empty() && s[0] == '-';
    if (l == "inf" || l == "infinity") return negative ? -INFINITY : INFINITY;
    if (l == "nan") return NAN;
    // Digits on either side of the point count together, so "5.", ".5" and "5" pass while "."
    // alone fails.
    size_t i = 0, digits = 0;
    while (i < l.size() && l[i] >= '0' && l[i] <= '9') { ++i; ++digits; }
    if (i < l.size() && l[i] == '.') {
        ++i;
        while (i < l.size() && l[i] >= '0' && l[i] <= '9') { ++i; ++digits; }
    }
    if (digits == 0) return std::nullopt;
    // An exponent needs at least one digit, so "1e" and "1e+" are refused.
    if (i < l.size() && l[i] == 'e') {
        ++i;
        if (i < l.size() && (l[i] == '+' || l[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < l.size() && l[i] >= '0' && l[i] <= '9') { ++i; ++exp_digits; }
        if (exp_digits == 0) return std::nullopt;
    }
    // Any leftover character refuses the text. "0x10" stops at 'x' after one digit and fails here
    // before strtof could read it as hex.
    if (i != l.size()) return std::nullopt;
    // The grammar is checked, so strtof reads the whole original text with its sign. Too large a
    // value such as "1e50" comes back as infinity, which the caller's positive-size check then
    // rejects.
    std::string text(s);
    return std::strtof(text.c_str(), nullptr);
}

// Fixed spellings for NaN and the infinities keep the error messages the same on every platform.
std::string show_f32(float v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    return fmt::format("{}", v);
}

}  // namespace

std::string PaperSizeError::to_string() const { return fmt::format("Invalid paper size '{}': {}", input, message); }

// Named sizes are matched on the whole lowercased text, so " A4 " and "LETTER" both match.
std::variant<PaperSize, PaperSizeError> parse_paper_size(std::string_view text) {
    std::string_view trimmed = trim(text);
    std::string l = lower(trimmed);
    // Errors quote the trimmed text in its original case.
    auto fail = [&](std::string msg) { return PaperSizeError{std::string(trimmed), std::move(msg)}; };
    static const std::pair<const char*, NamedPaper> named[] = {
        {"a0", NamedPaper::A0},         {"a1", NamedPaper::A1},       {"a2", NamedPaper::A2},
        {"a3", NamedPaper::A3},         {"a4", NamedPaper::A4},       {"letter", NamedPaper::Letter},
        {"legal", NamedPaper::Legal},   {"tabloid", NamedPaper::Tabloid}, {"ledger", NamedPaper::Ledger}};
    for (const auto& [name, size] : named)
        if (l == name) return PaperSize(size);

    // The unit ends the text: "inf" holds an "in" of its own, and text after the unit
    // is a typing error, not a size.
    auto ends = [&](std::string_view suffix) { return l.size() >= suffix.size() && l.ends_with(suffix); };
    // Both "in" and "inches" mean inches. The unit must end the text, so "8.5x11inches" puts `at`
    // six bytes from the end.
    size_t at = std::string::npos;
    LengthUnit unit = LengthUnit::Inches;
    if (ends("inches")) at = l.size() - 6;
    else if (ends("in")) at = l.size() - 2;
    else if (ends("mm")) {
        at = l.size() - 2;
        unit = LengthUnit::Millimetres;
    }
    // With no unit at the end, the message depends on whether "in" or "mm" appears anywhere.
    // "210x297mm." gets the format message and "b5" gets the list of named sizes.
    if (at == std::string::npos) {
        if (l.find("in") == std::string::npos && l.find("mm") == std::string::npos)
            return fail("Expected a named size (a0-a4, letter, legal, tabloid, ledger) or custom size (e.g., 8.5x11in, 210x297mm)");
        return fail("Custom size must be in format WxHunit (e.g., 8.5x11in, 210x297mm)");
    }
    // Splits on every 'x'. "8.5x11" gives two pieces, while "1x2x3" gives three and "11" gives
    // one, and both of those are refused below.
    std::string before = l.substr(0, at);
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t x = before.find('x', start);
        pieces.push_back(before.substr(start, x == std::string::npos ? std::string::npos : x - start));
        if (x == std::string::npos) break;
        start = x + 1;
    }
    if (pieces.size() != 2) return fail("Custom size must be in format WxHunit (e.g., 8.5x11in, 210x297mm)");
    // Each side is trimmed again, so "8.5 x 11 in" works: `before` is "8.5 x 11 " and the pieces
    // are "8.5 " and " 11 ".
    std::string_view wt = trim(pieces[0]), ht = trim(pieces[1]);
    auto w = parse_f32(wt);
    if (!w) return fail(fmt::format("Invalid width '{}'", wt));
    auto h = parse_f32(ht);
    if (!h) return fail(fmt::format("Invalid height '{}'", ht));
    // A size that is not a finite positive number could never be laid out.
    if (!(*w > 0) || std::isinf(*w)) return fail(fmt::format("Width must be positive, got {}", show_f32(*w)));
    if (!(*h > 0) || std::isinf(*h)) return fail(fmt::format("Height must be positive, got {}", show_f32(*h)));
    // PDF pages measure 3 to 14400 points; a size outside gives a page no viewer shows.
    float factor = unit == LengthUnit::Inches ? 72.0f : 2.8346457f;
    for (auto [what, v] : {std::pair{"Width", *w}, std::pair{"Height", *h}}) {
        // The product is formed in double. The limits 3 and 14400 points come to about 0.042in or
        // 1.06mm, and to 200in or 5080mm.
        double points = double(v) * factor;
        if (points < 3.0)
            return fail(fmt::format("{} must be at least 3 points (0.042in, 1.06mm), got {}", what, show_f32(v)));
        if (points > 14400.0)
            return fail(fmt::format("{} must be at most 14400 points (200in, 5080mm), got {}", what, show_f32(v)));
    }
    return PaperSize(CustomPaper{*w, *h, unit});
}

// Named sizes are fixed pairs. A4 is 210x297mm at the millimetre factor, Letter is 8.5x11in as
// 612x792, and Ledger is Tabloid turned to landscape.
std::pair<float, float> paper_size_points(const PaperSize& size) {
    if (auto* n = std::get_if<NamedPaper>(&size)) {
        switch (*n) {
            case NamedPaper::A0: return {2383.937f, 3370.3938f};
            case NamedPaper::A1: return {1683.7795f, 2383.937f};
            case NamedPaper::A2: return {1190.5513f, 1683.7795f};
            case NamedPaper::A3: return {841.8898f, 1190.5513f};
            case NamedPaper::A4: return {595.27563f, 841.8898f};
            case NamedPaper::Letter: return {612.f, 792.f};
            case NamedPaper::Legal: return {612.f, 1008.f};
            case NamedPaper::Tabloid: return {792.f, 1224.f};
            case NamedPaper::Ledger: return {1224.f, 792.f};
        }
    }
    // Reached for the CustomPaper alternative. For example, 8.5 inches wide gives 8.5 × 72 = 612
    // points.
    const auto& c = std::get<CustomPaper>(size);
    float factor = c.unit == LengthUnit::Inches ? 72.0f : 2.8346457f;
    return {c.width * factor, c.height * factor};
}

}  // namespace pdf
