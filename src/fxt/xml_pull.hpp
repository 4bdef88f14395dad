#pragma once
// A lenient pull tokenizer for FXT text. It hands out views into the caller's text
// (no copies), skips the XML declaration, processing instructions, comments and
// document type declarations, checks end tags against the open elements, and keeps
// attribute values byte for byte until a caller asks for their resolved form.
// Nothing is ever expanded beyond the five predefined entities and character
// references, and characters XML forbids stop the reading.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace trellisan::fxt::xml {

enum class EventKind : unsigned char { StartTag, EndTag, Text, CData, Eof };

struct Event {
    EventKind kind = EventKind::Eof;
    std::string_view name;   // qualified name of a start or end tag
    std::string_view body;   // start tag: the attribute region; text: raw character data; CDATA content
    bool empty = false;      // start tag written `<x/>`; an end event follows it
    size_t start = 0;        // byte range of the token in the text
    size_t end = 0;
};

struct Attribute {
    std::string_view qname;
    std::string_view raw;  // value as written, without quotes
    size_t offset = 0;     // byte offset of the name
};

struct ReadError {
    std::string message;
    size_t offset = 0;
};

// The part after the first colon, or the whole name.
std::string_view local_name(std::string_view qname);

bool is_xml_space(char c);
std::string_view trim_xml_space(std::string_view s);

// Resolves the predefined entities and character references of `raw` into `out`
// (cleared first). `base` is the byte offset of `raw` in the text, for messages.
bool resolve_references(std::string_view raw, size_t base, std::string& out, ReadError& err);

// Offset of the first byte that is not valid UTF-8 or starts a character XML does not
// allow; `s.size()` when there is none. Sets `message` for a bad offset.
size_t first_bad_character(std::string_view s, std::string* message);

class PullReader {
public:
    explicit PullReader(std::string_view text);

    // The next event; false on error (see error()).
    bool next(Event& ev);
    // Parses the attributes of a start tag in document order.
    bool attributes(const Event& tag, std::vector<Attribute>& out);

    const ReadError& error() const { return error_; }
    // How far the text has been consumed.
    size_t position() const { return pos_; }
    size_t depth() const { return open_.size(); }
    std::string_view text() const { return text_; }

    bool fail(std::string message, size_t offset);

private:
    bool fail_end_of_input(std::string message, size_t offset);
    bool read_markup(Event& ev);
    bool skip_doctype(size_t lt);

    std::string_view text_;
    size_t limit_;          // reading stops before this offset (first bad character)
    std::string bad_message_;
    size_t pos_ = 0;
    std::vector<std::string_view> open_;
    bool pending_end_ = false;  // an empty element's end event is due
    ReadError error_;
    static constexpr size_t kLinearAttributes = 16;
    std::unordered_map<std::string_view, size_t> seen_;  // attribute names of a large tag
};

}  // namespace trellisan::fxt::xml
