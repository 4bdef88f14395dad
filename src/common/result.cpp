#include "common/result.hpp"

namespace trellisan {

namespace {
// Appends `text`, indenting every line after the first by `indent` blanks.
void append_indented(std::string& out, const std::string& text, size_t indent) {
    for (char c : text) {
        out.push_back(c);
        if (c == '\n') out.append(indent, ' ');
    }
}
}  // namespace

std::string Error::report() const {
    std::string out = message_;
    if (causes_.empty()) return out;
    out += "\n\nCaused by:";
    if (causes_.size() == 1) {
        out += "\n    ";
        append_indented(out, causes_[0], 4);
        return out;
    }
    for (size_t i = 0; i < causes_.size(); ++i) {
        out += fmt::format("\n{:>5}: ", i);
        append_indented(out, causes_[i], 7);
    }
    return out;
}

std::string Error::joined() const {
    std::string out = message_;
    for (const auto& c : causes_) {
        out += ": ";
        out += c;
    }
    return out;
}

}  // namespace trellisan
