#pragma once
// Small enumerated option values shared by the command line, trellisan.toml and the
// MCP tools: their spellings, help texts and text parsers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

enum class OutputFormat : uint8_t { Auto, Pdf, Ndjson, Markdown, Html, Combined, Lazy };
enum class OutputMode : uint8_t { Text, Json };
enum class Axis : uint8_t { Ip, Port };
enum class EndpointAxis : uint8_t { Ip, Port, Mac };
enum class AxisOrder : uint8_t { FirstAppearance, Hosts };
enum class TimestampFormat : uint8_t { Absolute, RelativeFirst, RelativePrevious };
enum class RemarkWidth : uint8_t { None, Small, Medium, Large, Xlarge };
enum class ConvertFormat : uint8_t { Pdf, Combined, Html };

struct EnumValue {
    std::string_view name;
    std::vector<std::string_view> aliases;
    std::string_view help;  // empty when the value has none
};

struct EnumSpec {
    std::vector<EnumValue> values;              // index == enumerator value
    std::vector<std::string_view> file_spellings;  // every accepted spelling, in the order
                                                   // trellisan.toml errors list them
};

template <typename E>
const EnumSpec& enum_spec();

template <typename E>
std::string_view enum_name(E v) {
    return enum_spec<E>().values[static_cast<size_t>(v)].name;
}

// Exact, case-sensitive match of names then aliases, value by value in declared order.
template <typename E>
std::optional<E> enum_from_text(std::string_view text) {
    const auto& spec = enum_spec<E>();
    for (size_t i = 0; i < spec.values.size(); ++i) {
        if (spec.values[i].name == text) return static_cast<E>(i);
        for (auto a : spec.values[i].aliases)
            if (a == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

// Width of the PDF remark column in points; an absent width is small's 150.
float remark_width_points(std::optional<RemarkWidth> w);

// Case-insensitive (full Unicode lower-casing) parse for stored render settings.
std::optional<TimestampFormat> parse_timestamp_format(std::string_view text, std::string* error = nullptr);
std::optional<RemarkWidth> parse_remark_width(std::string_view text, std::string* error = nullptr);
std::optional<ConvertFormat> parse_convert_format(std::string_view text, std::string* error = nullptr);
// Normalises an outcome list ("late,failure  timeout" -> "late failure timeout").
std::optional<std::string> parse_session_filter(std::string_view text, std::string* error = nullptr);
// Checks a paper-size text; gives the same text back when it is accepted.
std::optional<std::string> parse_paper_size_arg(std::string_view text, std::string* error = nullptr);

// Refuses format lists that ask for the same output twice or mix auto/lazy with
// visual formats. Returns the message, or nothing when the list is fine.
std::optional<std::string> validate_format_combination(const std::vector<OutputFormat>& formats);

}  // namespace trellisan
