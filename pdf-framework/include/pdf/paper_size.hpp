#pragma once
// Paper sizes: the named ISO and US sizes, or a custom width by height in in or mm.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace pdf {

enum class NamedPaper { A0, A1, A2, A3, A4, Letter, Legal, Tabloid, Ledger };
enum class LengthUnit { Inches, Millimetres };

struct CustomPaper {
    float width;
    float height;
    LengthUnit unit;
};

using PaperSize = std::variant<NamedPaper, CustomPaper>;

struct PaperSizeError {
    std::string input;    // the trimmed text as the user wrote it
    std::string message;
    // "Invalid paper size '{input}': {message}"
    std::string to_string() const;
};

// Gives the size, or the first check that failed.
std::variant<PaperSize, PaperSizeError> parse_paper_size(std::string_view text);

// Width and height in points, before any landscape turn.
std::pair<float, float> paper_size_points(const PaperSize& size);

}  // namespace pdf
