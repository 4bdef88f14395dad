/*
 * Pull tokenizer for PDML: next yields start, empty and end tags, with the tag name and attributes
 * as views into the buffer, and skips text, comments, processing instructions, CDATA and
 * declarations. next finds the next "<" and asks scan_markup to classify it; when the markup runs
 * past the buffered bytes, fill moves the unread bytes to the front, grows the buffer up to
 * limits_.max_tag_bytes when one token fills it, reads more, and the markup is scanned again from
 * its start. The names of open elements sit in one string with start offsets, so end tags are
 * matched and depth and total length are bounded. fail keeps the first message, and every later
 * next returns Token::Error. As fill moves the bytes, views from one token last only until the
 * next call.
 */
#include "common/pdml_tokenizer.hpp"

#include "common/excerpt.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trellisan::pdml {

namespace {
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// "/" and "=" end a name, so "<a/>" and "x=\"1\"" split where they should.
inline bool ends_name(char c) { return is_space(c) || c == '>' || c == '/' || c == '='; }

std::string size_text(size_t bytes) {
    // 4194304 gives "4 MiB"; 1000000, not a whole number of MiB, gives "1000000 bytes".
    if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}
}  // namespace

Tokenizer::Tokenizer(int fd, size_t buffer_size)
    : fd_(fd), owned_(new char[buffer_size ? buffer_size : 4096]), capacity_(buffer_size ? buffer_size : 4096) {
    data_ = owned_.get();
    attrs_.reserve(16);
    // Reading a pipe as soon as a few kilobytes arrive wakes this thread at every write
    // of the writer, and the kernel then tends to run both on one core: tshark took
    // nearly twice as long as into /dev/null. With a pipe that holds 1 MiB, a pause of a
    // millisecond after a short read lets the data gather and both sides run freely.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode)) {
        constexpr int kPipeBytes = 1 << 20;
        int size = ::fcntl(fd_, F_GETPIPE_SZ);
        // Raising the pipe size can fail; pacing starts only when the pipe did reach 1 MiB.
        if (size >= 0 && size < kPipeBytes) size = ::fcntl(fd_, F_SETPIPE_SZ, kPipeBytes);
        pace_ = size >= kPipeBytes;
    }
}

// eof_ is set, so fill never reads and markup cut off at the document's end fails.
Tokenizer::Tokenizer(std::string_view document) : data_(document.data()), end_(document.size()), eof_(true) {
    attrs_.reserve(16);
}

Token Tokenizer::fail(std::string message) {
    failed_ = true;
    // Later failures keep the first message.
    if (error_.empty()) error_ = std::move(message);
    return Token::Error;
}

bool Tokenizer::fill() {
    if (eof_ || failed_ || fd_ < 0) {
        eof_ = true;
        return false;
    }
    if (pos_ > 0) {
        // Unread bytes move to the front and consumed_ counts those dropped, so byte numbers in
        // messages stay counted from the input's start. With pos_ 3000 and end_ 4096, 1096 bytes
        // move and consumed_ grows by 3000.
        std::memmove(owned_.get(), owned_.get() + pos_, end_ - pos_);
        consumed_ += pos_;
        end_ -= pos_;
        pos_ = 0;
    }
    // After compaction the buffer can still be full only when the current token began at its
    // front.
    if (end_ == capacity_) {
        // One token larger than the buffer: grow rather than fail, up to the limit.
        if (capacity_ >= limits_.max_tag_bytes) {
            fail("a tag at byte " + std::to_string(consumed_) + " is larger than " + size_text(limits_.max_tag_bytes));
            return false;
        }
        // 4096 bytes become 8192, never more than the limit.
        size_t bigger = std::min(capacity_ * 2, limits_.max_tag_bytes);
        std::unique_ptr<char[]> grown(new char[bigger]);
        std::memcpy(grown.get(), owned_.get(), end_);
        owned_ = std::move(grown);
        capacity_ = bigger;
    }
    data_ = owned_.get();
    if (pace_ && last_read_short_) {
        struct timespec pause = {0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    while (true) {
        ssize_t r = ::read(fd_, owned_.get() + end_, capacity_ - end_);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            int err = errno;
            fail("read error: " + file_io::os_error_text(err));
            return false;
        }
        if (r == 0) {
            eof_ = true;
            return false;
        }
        end_ += static_cast<size_t>(r);
        // A read is short when it returned less than the free space or 256 KiB, whichever is
        // smaller: with 1 MiB free, 64 KiB is short and 256 KiB is not.
        last_read_short_ = static_cast<size_t>(r) < std::min<size_t>(capacity_ - (end_ - r), size_t{256} << 10);
        return true;
    }
}

Token Tokenizer::next() {
    if (failed_) return Token::Error;
    while (true) {
        const void* lt = pos_ < end_ ? std::memchr(data_ + pos_, '<', end_ - pos_) : nullptr;
        if (!lt) {
            // Bytes with no "<" are text and are dropped before reading more.
            pos_ = end_;
            if (fill()) continue;
            if (failed_) return Token::Error;
            return Token::End;
        }
        pos_ = static_cast<size_t>(static_cast<const char*>(lt) - data_);
        size_t next_pos = 0;
        Token token = Token::End;  // End here means: markup that is skipped
        Scan s = scan_markup(pos_, next_pos, token);
        if (s == Scan::Done) {
            pos_ = next_pos;
            if (token != Token::End) return token;
            continue;
        }
        if (s == Scan::Failed) return Token::Error;
        // The token runs past the buffer: read more and scan it again from its start.
        if (!fill()) {
            if (failed_) return Token::Error;
            return fail("unexpected end of input inside a tag at byte " + std::to_string(offset()));
        }
    }
}

Tokenizer::Scan Tokenizer::scan_markup(size_t at, size_t& next_pos, Token& token) {
    // Two bytes are needed to tell "</", "<?" and "<!" from a start tag.
    if (end_ - at < 2) return Scan::NeedMore;
    char c = data_[at + 1];
    if (c == '/') {
        Scan s = scan_end_tag(at, next_pos);
        if (s == Scan::Done) token = Token::EndTag;
        return s;
    }
    if (c == '?') return skip_until(at + 2, "?>", next_pos);
    if (c == '!') {
        // Four bytes to recognise "<!--", nine at the next step for "<![CDATA[".
        if (end_ - at < 4) return Scan::NeedMore;
        if (std::memcmp(data_ + at, "<!--", 4) == 0) return skip_until(at + 4, "-->", next_pos);
        if (data_[at + 2] == '[') {
            if (end_ - at < 9) return Scan::NeedMore;
            if (std::memcmp(data_ + at, "<![CDATA[", 9) != 0) {
                fail("malformed markup at byte " + std::to_string(consumed_ + at));
                return Scan::Failed;
            }
            return skip_until(at + 9, "]]>", next_pos);
        }
        return skip_until(at + 2, ">", next_pos);  // DOCTYPE and other declarations
    }
    return scan_start_tag(at, next_pos, token);
}

Tokenizer::Scan Tokenizer::skip_until(size_t from, std::string_view terminator, size_t& next_pos) {
    if (from > end_) return Scan::NeedMore;
    // The search starts after the opener, so "<!-->" is not closed by its own dashes.
    const void* hit = memmem(data_ + from, end_ - from, terminator.data(), terminator.size());
    if (!hit) return Scan::NeedMore;
    next_pos = static_cast<size_t>(static_cast<const char*>(hit) - data_) + terminator.size();
    return Scan::Done;
}

// Reads a name, then name="value" or name='value' pairs until ">" or "/>"; any other byte breaks
// out to the malformed-tag failure. name_ and attrs_ point into the buffer.
Tokenizer::Scan Tokenizer::scan_start_tag(size_t at, size_t& next_pos, Token& token) {
    const char* d = data_;
    size_t p = at + 1;
    const size_t end = end_;
    size_t name_start = p;
    while (p < end && !ends_name(d[p])) ++p;
    // A name that reaches the buffer's end may be cut off.
    if (p >= end) return Scan::NeedMore;
    if (p == name_start) {
        fail("expected a tag name at byte " + std::to_string(consumed_ + at));
        return Scan::Failed;
    }
    name_ = std::string_view(d + name_start, p - name_start);
    attrs_.clear();
    while (true) {
        while (p < end && is_space(d[p])) ++p;
        if (p >= end) return Scan::NeedMore;
        char c = d[p];
        if (c == '>') {
            // Only a start tag that opens an element counts against depth; an empty tag opens
            // none.
            if (open_offsets_.size() >= limits_.max_depth) {
                fail("elements nested deeper than " + std::to_string(limits_.max_depth) + " levels at byte " +
                     std::to_string(consumed_ + at));
                return Scan::Failed;
            }
            if (open_names_.size() + name_.size() > limits_.max_tag_bytes) {
                fail("names of the open elements longer than " + size_text(limits_.max_tag_bytes) +
                     " in all at byte " + std::to_string(consumed_ + at));
                return Scan::Failed;
            }
            token = Token::StartTag;
            next_pos = p + 1;
            // Where this name begins in open_names_; end tags pop back to it.
            open_offsets_.push_back(static_cast<uint32_t>(open_names_.size()));
            open_names_.append(name_);
            return Scan::Done;
        }
        if (c == '/') {
            if (p + 1 >= end) return Scan::NeedMore;
            // A "/" not followed by ">" is malformed.
            if (d[p + 1] != '>') break;
            token = Token::EmptyTag;
            next_pos = p + 2;
            return Scan::Done;
        }
        size_t an = p;
        while (p < end && !ends_name(d[p])) ++p;
        if (p >= end) return Scan::NeedMore;
        if (p == an) break;
        std::string_view attr_name(d + an, p - an);
        while (p < end && is_space(d[p])) ++p;
        if (p >= end) return Scan::NeedMore;
        // An attribute without "=" and a quoted value is malformed.
        if (d[p] != '=') break;
        ++p;
        while (p < end && is_space(d[p])) ++p;
        if (p >= end) return Scan::NeedMore;
        char q = d[p];
        if (q != '"' && q != '\'') break;
        // The value is everything up to the matching quote, entities still encoded, so ">" inside
        // it does not end the tag.
        const void* close = std::memchr(d + p + 1, q, end - p - 1);
        if (!close) return Scan::NeedMore;
        size_t close_pos = static_cast<size_t>(static_cast<const char*>(close) - d);
        attrs_.push_back({attr_name, std::string_view(d + p + 1, close_pos - p - 1)});
        p = close_pos + 1;
    }
    // p is at the byte that broke the tag.
    fail("malformed tag <" + excerpt(name_) + "> at byte " + std::to_string(consumed_ + p));
    return Scan::Failed;
}

// Whitespace may come before ">", and the name must equal the innermost open name.
Tokenizer::Scan Tokenizer::scan_end_tag(size_t at, size_t& next_pos) {
    const char* d = data_;
    size_t p = at + 2;
    size_t name_start = p;
    while (p < end_ && !ends_name(d[p])) ++p;
    size_t name_end = p;
    while (p < end_ && is_space(d[p])) ++p;
    if (p >= end_) return Scan::NeedMore;
    std::string_view name(d + name_start, name_end - name_start);
    if (d[p] != '>' || name.empty()) {
        fail("malformed end tag at byte " + std::to_string(consumed_ + at));
        return Scan::Failed;
    }
    if (open_offsets_.empty()) {
        fail("unexpected end tag </" + excerpt(name) + "> with no element open");
        return Scan::Failed;
    }
    // With open_names_ "pdmlpacketproto" and offsets 0, 4, 10, the innermost open name is "proto".
    std::string_view open = std::string_view(open_names_).substr(open_offsets_.back());
    if (open != name) {
        fail("end tag </" + excerpt(name) + "> does not match the open element <" + excerpt(open) + ">");
        return Scan::Failed;
    }
    open_names_.resize(open_offsets_.back());
    open_offsets_.pop_back();
    // name_ points into the buffer, not into open_names_, which was just cut.
    name_ = name;
    next_pos = p + 1;
    return Scan::Done;
}

// Decodes the five named entities and numeric references; returns false on an unknown name, a
// missing ";" or a bad number, leaving out partly written.
bool decode_entities(std::string_view raw, std::string& out) {
    out.clear();
    out.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
        size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(i));
            break;
        }
        out.append(raw.substr(i, amp - i));
        size_t semi = raw.find(';', amp + 1);
        if (semi == std::string_view::npos) return false;
        std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
        if (ref == "lt") out.push_back('<');
        else if (ref == "gt") out.push_back('>');
        else if (ref == "amp") out.push_back('&');
        else if (ref == "quot") out.push_back('"');
        else if (ref == "apos") out.push_back('\'');
        else if (ref.size() >= 2 && ref[0] == '#') {
            bool hex = ref[1] == 'x';
            std::string_view digits = ref.substr(hex ? 2 : 1);
            // At most eight digits, so cp cannot overflow uint32_t.
            if (digits.empty() || digits.size() > 8) return false;
            uint32_t cp = 0;
            for (char c : digits) {
                uint32_t v;
                if (c >= '0' && c <= '9') v = static_cast<uint32_t>(c - '0');
                else if (hex && c >= 'a' && c <= 'f') v = static_cast<uint32_t>(c - 'a' + 10);
                else if (hex && c >= 'A' && c <= 'F') v = static_cast<uint32_t>(c - 'A' + 10);
                else return false;
                cp = cp * (hex ? 16 : 10) + v;
            }
            // NUL, values above U+10FFFF and surrogates fail: "&#x41;" gives "A", "&#xD800;"
            // fails.
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
            utf8::append(out, static_cast<char32_t>(cp));
        } else {
            return false;
        }
        i = semi + 1;
    }
    return true;
}

bool decoded_value(std::string_view raw, std::string& scratch, std::string_view& value) {
    // Without "&", value views raw and nothing is copied; otherwise it views scratch and lasts
    // until scratch changes.
    if (raw.find('&') == std::string_view::npos) {
        value = raw;
        return true;
    }
    if (!decode_entities(raw, scratch)) return false;
    value = scratch;
    return true;
}

}  // namespace trellisan::pdml
