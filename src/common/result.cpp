/*
 * Turns an Error's headline and causes into text in three forms: laid out over lines by report(),
 * made terminal-safe by console_report() and console_message(), and joined on one line by
 * joined(). report() and console_report() share lay_out(). console_report() first passes each part
 * through shown_part(), which escapes control bytes everywhere except from that part's lines_from_
 * offset on.
 */
#include "common/result.hpp"

#include "common/utf8.hpp"

namespace trellisan {

namespace {
// Appends `text`, indenting every line after the first by `indent` blanks.
void append_indented(std::string& out, const std::string& text, size_t indent) {
    // The indent follows each line feed, so with indent 4, "a\nb" becomes "a\n    b".
    for (char c : text) {
        out.push_back(c);
        if (c == '\n') out.append(indent, ' ');
    }
}

std::string lay_out(const std::string& message, const std::vector<std::string>& causes) {
    std::string out = message;
    if (causes.empty()) return out;
    out += "\n\nCaused by:";
    if (causes.size() == 1) {
        out += "\n    ";
        append_indented(out, causes[0], 4);
        return out;
    }
    for (size_t i = 0; i < causes.size(); ++i) {
        // The index is right-aligned in five columns and followed by ": ", seven columns in all,
        // which matches the indent of 7; cause 0 starts "\n    0: ".
        out += fmt::format("\n{:>5}: ", i);
        append_indented(out, causes[i], 7);
    }
    return out;
}

}  // namespace

std::string Error::report() const { return lay_out(message_, causes_); }

std::string Error::shown_part(size_t part) const {
    // Part 0 is the headline and part i is cause i-1, so `part` may be at most causes_.size().
    const std::string_view text = part == 0 ? std::string_view(message_) : std::string_view(causes_[part - 1]);
    // With no entry, npos, or an offset at or past the end, the whole part is escaped.
    const size_t from = part < lines_from_.size() ? lines_from_[part] : std::string::npos;
    if (from >= text.size()) return utf8::visible(text);
    return utf8::visible(text.substr(0, from)) + utf8::visible_keeping_lines(text.substr(from));
}

std::string Error::console_report() const {
    std::vector<std::string> causes;
    causes.reserve(causes_.size());
    for (size_t i = 0; i < causes_.size(); ++i) causes.push_back(shown_part(i + 1));
    return lay_out(shown_part(0), causes);
}

std::string Error::console_message() const { return shown_part(0); }

std::string Error::joined() const {
    std::string out = message_;
    for (const auto& c : causes_) {
        out += ": ";
        out += c;
    }
    return out;
}

}  // namespace trellisan
