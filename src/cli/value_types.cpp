/*
 * Defines the enumerated command-line choices and the text parsers for option values. Each
 * enum_spec specialization returns a function-local static table, built on first use, that holds
 * the canonical names with their aliases and help text, followed by a flat list of every accepted
 * spelling. The parse_ functions turn user text into a value or nothing, writing a message through
 * an optional error pointer, and differ in how they fold case and trim.
 * validate_format_combination then checks a whole list of already parsed output formats, and
 * remark_width_points maps a width choice to a number.
 */
#include "cli/value_types.hpp"

#include "common/excerpt.hpp"
#include "common/utf8.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <pdf/paper_size.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace trellisan {

template <>
const EnumSpec& enum_spec<OutputFormat>() {
    // The flat spelling list is a separate literal from the choices, so an alias added to a choice
    // must also be added there: "markdown" and "md" both appear in it.
    static const EnumSpec spec{
        {{"auto", {}, "Smart detection: combined <15MB, pdf 15-50MB, lazy >50MB with sessions"},
         {"pdf", {}, ""},
         {"ndjson", {}, ""},
         {"markdown", {"md"}, ""},
         {"html", {}, ""},
         {"combined", {"combo"}, "Combined PDF+HTML viewer with split-pane layout"},
         {"lazy", {}, "NDJSON + session navigator. PDFs render on demand via `serve`"}},
        {"auto", "pdf", "ndjson", "markdown", "md", "html", "combined", "combo", "lazy"}};
    return spec;
}

template <>
const EnumSpec& enum_spec<OutputMode>() {
    static const EnumSpec spec{{{"text", {}, ""}, {"json", {}, ""}}, {"text", "json"}};
    return spec;
}

template <>
const EnumSpec& enum_spec<Axis>() {
    static const EnumSpec spec{{{"ip", {}, ""}, {"port", {}, ""}}, {"ip", "port"}};
    return spec;
}

template <>
const EnumSpec& enum_spec<EndpointAxis>() {
    static const EnumSpec spec{{{"ip", {}, ""}, {"port", {}, ""}, {"mac", {}, ""}}, {"ip", "port", "mac"}};
    return spec;
}

template <>
const EnumSpec& enum_spec<AxisOrder>() {
    static const EnumSpec spec{{{"first-appearance", {}, ""}, {"hosts", {}, ""}}, {"first-appearance", "hosts"}};
    return spec;
}

template <>
const EnumSpec& enum_spec<TimestampFormat>() {
    // These aliases match the spellings parse_timestamp_format accepts.
    static const EnumSpec spec{
        {{"absolute", {}, "Absolute timestamps (RFC3339 format) - the default"},
         {"relative-first", {"relative_first", "relativefirst"}, "Relative to the first message in the session/trace"},
         {"relative-previous", {"relative_previous", "relativeprevious", "delta"},
          "Relative to the previous message (delta)"}},
        {"absolute", "relative-first", "relative_first", "relativefirst", "delta", "relative-previous",
         "relative_previous", "relativeprevious"}};
    return spec;
}

template <>
const EnumSpec& enum_spec<RemarkWidth>() {
    static const EnumSpec spec{
        {{"none", {}, ""}, {"small", {}, ""}, {"medium", {}, ""}, {"large", {}, ""}, {"xlarge", {}, ""}},
        {"none", "small", "medium", "large", "xlarge"}};
    return spec;
}

template <>
const EnumSpec& enum_spec<ConvertFormat>() {
    static const EnumSpec spec{{{"pdf", {}, ""}, {"combined", {}, ""}, {"html", {}, ""}}, {"pdf", "combined", "html"}};
    return spec;
}

float remark_width_points(std::optional<RemarkWidth> w) {
    // An absent width counts as Small, 150; None gives 0. The final return is reached only for a
    // value outside the listed enumerators.
    switch (w.value_or(RemarkWidth::Small)) {
        case RemarkWidth::None: return 0;
        case RemarkWidth::Small: return 150;
        case RemarkWidth::Medium: return 250;
        case RemarkWidth::Large: return 375;
        case RemarkWidth::Xlarge: return 500;
    }
    return 150;
}

namespace {
// With a null pointer the message is simply dropped, so callers may pass nullptr.
void set_error(std::string* error, std::string msg) {
    if (error) *error = std::move(msg);
}

std::string unicode_lower(std::string_view s) {
    // The input is first made valid UTF-8 for ICU, and the root locale gives language-neutral
    // lowercasing: "DELTA" becomes "delta".
    std::string valid = utf8::to_valid(s);
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}
}  // namespace

std::optional<TimestampFormat> parse_timestamp_format(std::string_view text, std::string* error) {
    // Full Unicode lowercasing without trimming: "Absolute" matches, " absolute" does not. The
    // error quotes the lowercased text.
    std::string l = unicode_lower(text);
    if (l == "absolute") return TimestampFormat::Absolute;
    if (l == "relative-first" || l == "relative_first" || l == "relativefirst") return TimestampFormat::RelativeFirst;
    if (l == "relative-previous" || l == "relative_previous" || l == "relativeprevious" || l == "delta")
        return TimestampFormat::RelativePrevious;
    set_error(error, fmt::format("Unknown timestamp format: '{}'. Valid values: absolute, relative-first, relative-previous",
                                 excerpt(l)));
    return std::nullopt;
}

std::optional<RemarkWidth> parse_remark_width(std::string_view text, std::string* error) {
    // Unlike the timestamp parser, surrounding white space is trimmed and only ASCII is
    // lowercased: " Large " matches "large".
    std::string l = utf8::ascii_lower(utf8::trim(text));
    static const std::pair<const char*, RemarkWidth> names[] = {{"none", RemarkWidth::None},
                                                                 {"small", RemarkWidth::Small},
                                                                 {"medium", RemarkWidth::Medium},
                                                                 {"large", RemarkWidth::Large},
                                                                 {"xlarge", RemarkWidth::Xlarge}};
    for (const auto& [n, v] : names)
        if (l == n) return v;
    set_error(error, fmt::format("invalid remark-width `{}` (valid: none, small, medium, large, xlarge)", excerpt(l)));
    return std::nullopt;
}

std::optional<ConvertFormat> parse_convert_format(std::string_view text, std::string* error) {
    // ASCII lowercasing without trimming, so "PDF" is accepted but "pdf " is not.
    std::string l = utf8::ascii_lower(text);
    if (l == "pdf") return ConvertFormat::Pdf;
    if (l == "combined") return ConvertFormat::Combined;
    if (l == "html") return ConvertFormat::Html;
    set_error(error, fmt::format("unsupported format `{}` — convert supports `pdf`, `combined`, and `html`", excerpt(l)));
    return std::nullopt;
}

// Commas become spaces, runs of white space separate the pieces, and names are matched
// case-sensitively. "success,failure  late" becomes "success failure late", duplicates are kept,
// and empty or blank input yields "".
std::optional<std::string> parse_session_filter(std::string_view text, std::string* error) {
    std::string s(text);
    for (auto& c : s)
        if (c == ',') c = ' ';
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        // Skip a run of white space, then take the next piece.
        size_t p = i;
        // decode advances its own copy of the position, so `i` moves past a white-space code point
        // only when it is skipped.
        if (utf8::is_white_space(utf8::decode(s, p))) { i = p; continue; }
        size_t start = i;
        while (i < s.size()) {
            size_t q = i;
            if (utf8::is_white_space(utf8::decode(s, q))) break;
            i = q;
        }
        std::string_view piece = std::string_view(s).substr(start, i - start);
        if (piece != "success" && piece != "failure" && piece != "late" && piece != "timeout" && piece != "incomplete") {
            set_error(error, fmt::format("invalid session-filter outcome \"{}\". Valid values: {}", excerpt(piece),
                                         "success failure late timeout incomplete"));
            return std::nullopt;
        }
        if (!out.empty()) out.push_back(' ');
        out += piece;
    }
    return out;
}

std::optional<std::string> parse_paper_size_arg(std::string_view text, std::string* error) {
    auto r = pdf::parse_paper_size(text);
    if (auto* e = std::get_if<pdf::PaperSizeError>(&r)) {
        set_error(error, e->to_string());
        return std::nullopt;
    }
    // The input is only validated; the original text is returned, not the parsed size.
    return std::string(text);
}

std::optional<std::string> validate_format_combination(const std::vector<OutputFormat>& formats) {
    // {combined, pdf} is refused naming "pdf"; {auto, ndjson} passes; {combined, lazy} passes the
    // first two checks and is refused by the lazy rule. Repeated formats and an empty list pass.
    auto has = [&](OutputFormat f) { return std::find(formats.begin(), formats.end(), f) != formats.end(); };
    bool pdf = has(OutputFormat::Pdf), html = has(OutputFormat::Html), combined = has(OutputFormat::Combined);
    if (combined && (pdf || html)) {
        std::string which = pdf && html ? "pdf, html" : pdf ? "pdf" : "html";
        return fmt::format(
            "The \"combined\" format already includes both PDF and HTML output, so it cannot be used together "
            "with: {}. Use \"combined\" alone, or use \"pdf\" and/or \"html\" separately.",
            which);
    }
    if (has(OutputFormat::Auto) && (pdf || html || combined || has(OutputFormat::Lazy)))
        return std::string(
            "The \"auto\" format cannot be combined with visual formats (pdf, html, combined, lazy). Use \"auto\" "
            "alone or with data formats (ndjson, markdown).");
    if (has(OutputFormat::Lazy) && (pdf || html || combined))
        return std::string(
            "The \"lazy\" format renders PDFs on demand and cannot be combined with pdf, html, or combined formats.");
    return std::nullopt;
}

}  // namespace trellisan
