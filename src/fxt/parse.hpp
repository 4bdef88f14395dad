#pragma once
// The FXT document reader: one streaming pass from text to an `Fxt` record.

#include "fxt/model.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace trellisan::fxt {

struct FxtParseError {
    enum class Form : uint8_t { Located, Unlocated, Buffer };
    Form form = Form::Unlocated;
    std::string message;  // the reading error, or the I/O error of the buffer form
    uint32_t line = 0;    // 1-based; located form only
    uint32_t column = 0;  // 1-based, in bytes

    // One character at the error position, or the whole file.
    SourceSpan span() const;
    // The message with its position when it has one.
    std::string to_string() const;
};

class FxtParseResult {
public:
    FxtParseResult(Fxt fxt) : v_(std::move(fxt)) {}
    FxtParseResult(FxtParseError err) : v_(std::move(err)) {}
    bool ok() const { return v_.index() == 0; }
    Fxt& value() & { return std::get<0>(v_); }
    Fxt&& value() && { return std::get<0>(std::move(v_)); }
    const FxtParseError& error() const { return std::get<1>(v_); }

private:
    std::variant<Fxt, FxtParseError> v_;
};

// Reads an FXT document. Unknown attributes and elements without a place are passed
// over; reading stops at the first error and returns no partial record.
FxtParseResult parse_fxt_str(std::string_view text);

// The expected-type names used in "invalid type" messages.
inline constexpr std::string_view kExpectedBool = "a boolean";
inline constexpr std::string_view kExpectedI32 = "i32";
inline constexpr std::string_view kExpectedU64 = "u64";
inline constexpr std::string_view kExpectedUsize = "usize";
inline constexpr std::string_view kExpectedF64 = "f64";

// `string "..."` with quotes, backslashes and control characters escaped.
std::string describe_string_value(std::string_view value);

}  // namespace trellisan::fxt
