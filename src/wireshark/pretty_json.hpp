#pragma once
// A small streaming writer of pretty-printed JSON: two spaces per level, ": " after
// keys, "[]" and "{}" for empty containers, no newline at the end. Strings are escaped
// by json_text (invalid UTF-8 becomes U+FFFD).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

class PrettyJson {
public:
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view k);
    void string(std::string_view s);
    void number(uint64_t n);
    void boolean(bool b);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void newline_indent(size_t depth);

    std::string out_;
    std::vector<size_t> counts_;  // members written so far, per open container
    bool after_key_ = false;
};

}  // namespace trellisan
