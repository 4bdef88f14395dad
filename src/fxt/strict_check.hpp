#pragma once
// The strict schema check of an FXT file: element and attribute whitelists, value
// syntax and ranges, duplicate names and references between elements. It reports the
// first rule the document breaks, with the span of the element concerned.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trellisan::fxt {

struct StrictProblem {
    std::string message;
    uint64_t line = 1;
    uint64_t column = 1;
    uint64_t end_line = 1;
    uint64_t end_column = 2;
};

// Nothing when the document passes every check, else the first problem.
std::optional<StrictProblem> check_fxt_xml(std::string_view text);

// True for exactly "1" and "true".
bool is_true_attr(std::string_view value);

// A problem carrying `message`, spanning the byte range [start, end) of `text`.
StrictProblem span_from_offsets(std::string_view text, size_t start, size_t end, std::string message);

}  // namespace trellisan::fxt
