#pragma once
// A streaming pull tokenizer for tshark's PDML output.
//
// Zero-copy: tag names and attribute values are views into the read buffer, valid
// until the next call of next(). Attribute values are kept byte for byte (entities
// undecoded, raw CR/LF untouched): tshark writes raw line breaks inside "show"
// values, which a conforming XML parser would normalise to blanks.
//
// Only elements are reported; text, comments, processing instructions, DOCTYPE and
// CDATA sections are skipped. End tags are checked against the open elements. The end
// of input between tokens ends the document even with elements still open (a tshark
// that fails mid-run is reported by its exit status, not as bad XML); the end of input
// inside a token is an error.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan::pdml {

struct Attribute {
    std::string_view name;
    std::string_view raw;  // between the quotes, entities not decoded
};

// Bounds on what a misbehaving producer can make the tokenizer hold: tshark writes tags
// of at most some megabytes and nests a few dozen levels, so both are far above need.
struct Limits {
    size_t max_tag_bytes = size_t{256} << 20;  // one tag, comment or declaration
    size_t max_depth = 10000;                  // open elements
};

enum class Token : uint8_t {
    StartTag,  // <name ...>
    EmptyTag,  // <name .../>
    EndTag,    // </name>
    End,       // end of input
    Error,     // see error(); every later call returns Error again
};

class Tokenizer {
public:
    // Reads from a descriptor (not owned) through a buffer of `buffer_size` bytes,
    // grown only when a single token does not fit.
    explicit Tokenizer(int fd, size_t buffer_size = size_t{1} << 20);
    // Tokenizes memory that outlives the tokenizer; nothing is copied.
    explicit Tokenizer(std::string_view document);

    void set_limits(const Limits& limits) { limits_ = limits; }

    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    Token next();

    // Of the last StartTag, EmptyTag or EndTag.
    std::string_view name() const { return name_; }
    // Of the last StartTag or EmptyTag, in document order, repeats kept.
    const std::vector<Attribute>& attributes() const { return attrs_; }
    // Number of elements open after the last token.
    size_t depth() const { return open_offsets_.size(); }

    const std::string& error() const { return error_; }
    // Bytes consumed from the stream so far.
    uint64_t offset() const { return consumed_ + pos_; }

private:
    enum class Scan : uint8_t { Done, NeedMore, Failed };

    // Makes room and reads more input; false at end of input or on a read error.
    bool fill();
    Scan scan_markup(size_t at, size_t& next_pos, Token& token);
    Scan scan_start_tag(size_t at, size_t& next_pos, Token& token);
    Scan scan_end_tag(size_t at, size_t& next_pos);
    Scan skip_until(size_t from, std::string_view terminator, size_t& next_pos);
    Token fail(std::string message);

    Limits limits_;
    int fd_ = -1;
    std::unique_ptr<char[]> owned_;
    size_t capacity_ = 0;
    const char* data_ = nullptr;
    size_t pos_ = 0;  // start of the unconsumed input
    size_t end_ = 0;  // end of valid input
    uint64_t consumed_ = 0;  // bytes dropped from the front of the buffer
    bool eof_ = false;
    bool failed_ = false;
    bool pace_ = false;        // reading a pipe made large enough to let data gather
    bool last_read_short_ = false;

    std::string_view name_;
    std::vector<Attribute> attrs_;
    std::string open_names_;  // names of open elements, concatenated
    std::vector<uint32_t> open_offsets_;
    std::string error_;
};

// Decodes the five predefined entities and decimal or hexadecimal character
// references into `out` (which is cleared first). False for an unknown or malformed
// reference, or one naming no Unicode scalar value.
bool decode_entities(std::string_view raw, std::string& out);

// The value with entities decoded: `raw` itself when it holds no "&", else the
// decoded text in `scratch`. False when a reference cannot be decoded.
bool decoded_value(std::string_view raw, std::string& scratch, std::string_view& value);

}  // namespace trellisan::pdml
