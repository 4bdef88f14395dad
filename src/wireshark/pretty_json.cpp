/*
 * Appends JSON text to out_ as calls arrive: counts_ holds one member count per open container and
 * after_key_ marks that the next value stays on its key's line.
 */
#include "wireshark/pretty_json.hpp"

#include "common/json_text.hpp"

#include <fmt/format.h>

namespace trellisan {

void PrettyJson::newline_indent(size_t depth) {
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
}

void PrettyJson::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (counts_.empty()) return;
    // No comma before the first member; e.g. begin_array, number(1), number(2), end_array gives
    // "[\n  1,\n  2\n]".
    if (counts_.back()++ > 0) out_.push_back(',');
    newline_indent(counts_.size());
}

void PrettyJson::open(char bracket) {
    before_value();
    out_.push_back(bracket);
    counts_.push_back(0);
}

// An empty container gets its closing bracket right after the opening one; needs a matching open.
void PrettyJson::close(char bracket) {
    size_t n = counts_.back();
    counts_.pop_back();
    if (n > 0) newline_indent(counts_.size());
    out_.push_back(bracket);
}

void PrettyJson::key(std::string_view k) {
    before_value();
    json_text::append_string(out_, k);
    out_ += ": ";
    after_key_ = true;
}

void PrettyJson::string(std::string_view s) {
    before_value();
    json_text::append_string(out_, s);
}

void PrettyJson::number(uint64_t n) {
    before_value();
    out_ += fmt::format("{}", n);
}

void PrettyJson::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

}  // namespace trellisan
