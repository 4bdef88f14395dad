/*
 * Provides a small pull parser for XML: PullReader returns one event per call to next (start tag,
 * end tag, text, CDATA or end of input) and skips comments, processing instructions and DOCTYPE.
 * On construction it skips a UTF-8 byte order mark and scans the whole text once with
 * first_bad_character, and parsing stops at the first forbidden or undecodable character, whose
 * message becomes the error once reached. A stack of open element names enforces matching close
 * tags, and a self-closing tag yields its end event on the next call. Text, CDATA and attribute
 * values are raw views into the input; resolve_references decodes entity and character references
 * separately. Errors go into error_ with a byte offset and are signalled by a false return.
 */
#include "fxt/xml_pull.hpp"

#include "fxt/issue_text.hpp"

#include <fmt/format.h>

#include <cstring>

namespace trellisan::fxt::xml {

// Example: "xs:element" gives "element"; only the first colon counts, and a name without one is
// returned whole.
std::string_view local_name(std::string_view qname) {
    size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// Only XML's four whitespace characters; no other Unicode space counts.
bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_xml_space(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && is_xml_space(s[b])) ++b;
    while (e > b && is_xml_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

namespace {

// XML 1.0's allowed characters: most C0 controls, surrogates and U+FFFE/U+FFFF are excluded.
bool is_xml_char(uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Example: U+00E9 takes the two-byte branch, giving 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one strict UTF-8 sequence at s[i]; returns its length, 0 when invalid.
size_t decode_utf8(std::string_view s, size_t i, uint32_t& cp) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t n;
    uint32_t min;
    // Lead bytes 0xC0, 0xC1 and 0xF5 and above are rejected outright, as are stray continuation
    // bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800; surrogates and
    // values past U+10FFFF are rejected too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

// Returns the offset of the first bad character, or s.size() when there is none; the message is
// written only when a pointer is given.
size_t first_bad_character(std::string_view s, std::string* message) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        // Plain printable ASCII runs are the common case.
        while (i < n && p[i] >= 0x20 && p[i] < 0x80) ++i;
        if (i >= n) break;
        unsigned char c = p[i];
        // ASCII controls other than tab, line feed and carriage return are not XML characters;
        // e.g. byte 0x01 reports U+0001.
        if (c < 0x80) {
            if (c == '\t' || c == '\n' || c == '\r') {
                ++i;
                continue;
            }
            if (message) *message = fmt::format("ill-formed document: character U+{:04X} is not allowed in XML", c);
            return i;
        }
        uint32_t cp = 0;
        size_t len = decode_utf8(s, i, cp);
        if (len == 0) {
            if (message) *message = fmt::format("cannot decode input using UTF-8: invalid UTF-8 sequence at byte {}", i);
            return i;
        }
        if (!is_xml_char(cp)) {
            if (message) *message = fmt::format("ill-formed document: character U+{:04X} is not allowed in XML", cp);
            return i;
        }
        i += len;
    }
    return n;
}

// Example: "a&lt;b&#x41;" becomes "a<bA". base is added to every offset so errors point into the
// whole document.
bool resolve_references(std::string_view raw, size_t base, std::string& out, ReadError& err) {
    out.clear();
    size_t i = 0;
    while (true) {
        size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(i));
            return true;
        }
        out.append(raw.substr(i, amp - i));
        size_t semi = raw.find(';', amp + 1);
        if (semi == std::string_view::npos) {
            err = {fmt::format("at {}: unterminated entity reference", base + amp), base + amp};
            return false;
        }
        std::string_view name = raw.substr(amp + 1, semi - amp - 1);
        if (name == "lt") {
            out += '<';
        } else if (name == "gt") {
            out += '>';
        } else if (name == "amp") {
            out += '&';
        } else if (name == "apos") {
            out += '\'';
        } else if (name == "quot") {
            out += '"';
        } else if (!name.empty() && name[0] == '#') {
            // Only a lowercase x marks hexadecimal; "&#X41;" is read as decimal and fails on the
            // X.
            bool hex = name.size() > 1 && name[1] == 'x';
            std::string_view digits = name.substr(hex ? 2 : 1);
            uint32_t cp = 0;
            bool ok = !digits.empty();
            for (char c : digits) {
                uint32_t d;
                if (c >= '0' && c <= '9') {
                    d = static_cast<uint32_t>(c - '0');
                } else if (hex && c >= 'a' && c <= 'f') {
                    d = static_cast<uint32_t>(c - 'a' + 10);
                } else if (hex && c >= 'A' && c <= 'F') {
                    d = static_cast<uint32_t>(c - 'A' + 10);
                } else {
                    ok = false;
                    break;
                }
                cp = cp * (hex ? 16 : 10) + d;
                // Accumulation stops once past U+10FFFF, so long digit strings cannot overflow the
                // 32-bit value.
                if (cp > 0x10FFFF) {
                    ok = false;
                    break;
                }
            }
            // A reference may not smuggle in a character the text itself could not hold.
            if (!ok || !is_xml_char(cp)) {
                err = {fmt::format("at {}: invalid character reference `{}`", base + amp, visible_excerpt(name)),
                       base + amp};
                return false;
            }
            append_utf8(out, cp);
        } else {
            err = {fmt::format("at {}: unrecognized entity `{}`", base + amp, visible_excerpt(name)), base + amp};
            return false;
        }
        // Scanning resumes after the semicolon.
        i = semi + 1;
    }
}

PullReader::PullReader(std::string_view text) : text_(text) {
    // A byte order mark only moves the start position; the scan below still covers the whole text.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    // limit_ equals the text's size when every character is allowed.
    limit_ = first_bad_character(text_, &bad_message_);
}

bool PullReader::fail(std::string message, size_t offset) {
    error_.message = std::move(message);
    error_.offset = offset;
    return false;
}

// Used where markup runs off the end of the readable region.
bool PullReader::fail_end_of_input(std::string message, size_t offset) {
    // Running into a forbidden character is the real cause, not the cut-off markup.
    if (limit_ < text_.size()) return fail(bad_message_, limit_);
    return fail(std::move(message), offset);
}

bool PullReader::next(Event& ev) {
    // The self-closing tag's name is still on open_; it is popped here and reported as a
    // zero-width end tag at pos_.
    if (pending_end_) {
        pending_end_ = false;
        ev = Event{EventKind::EndTag, open_.back(), {}, false, pos_, pos_};
        open_.pop_back();
        return true;
    }
    while (true) {
        // At the limit, a bad character is reported first, then an unclosed element; otherwise
        // Eof, which later calls keep returning.
        if (pos_ >= limit_) {
            if (limit_ < text_.size()) return fail(bad_message_, limit_);
            if (!open_.empty()) {
                return fail(fmt::format("ill-formed document: start tag not closed: `</{}>` not found "
                                        "before end of input",
                                        visible_excerpt(open_.back())),
                            text_.size());
            }
            ev = Event{EventKind::Eof, {}, {}, false, pos_, pos_};
            return true;
        }
        if (text_[pos_] != '<') {
            const char* base = text_.data();
            // A text run ends at the next '<' or at the limit and is not entity-decoded.
            const void* lt = std::memchr(base + pos_, '<', limit_ - pos_);
            size_t end = lt ? static_cast<size_t>(static_cast<const char*>(lt) - base) : limit_;
            ev = Event{EventKind::Text, {}, text_.substr(pos_, end - pos_), false, pos_, end};
            pos_ = end;
            return true;
        }
        size_t before = pos_;
        // Skipped markup leaves the kind at Eof; a stale event must never be handed out again.
        ev.kind = EventKind::Eof;
        if (!read_markup(ev)) return false;
        // Skipped markup sets the kind to Eof, so the loop goes on to the next construct.
        if (pos_ != before && ev.kind != EventKind::Eof) return true;
        // Skipped markup (comment, PI, DOCTYPE): read on.
    }
}

// Reads the markup at pos_. A skipped construct advances pos_ and sets ev to Eof.
bool PullReader::read_markup(Event& ev) {
    // Searches are confined to the readable region, so none runs past a bad character.
    std::string_view win = text_.substr(0, limit_);
    size_t lt = pos_;
    // A '<' as the last readable byte cannot start markup.
    if (lt + 1 >= win.size()) {
        return fail_end_of_input("syntax error: tag not closed: `>` not found before end of input", lt);
    }
    char c = win[lt + 1];
    if (c == '/') {
        size_t gt = win.find('>', lt + 2);
        if (gt == std::string_view::npos) {
            return fail_end_of_input("syntax error: tag not closed: `>` not found before end of input", lt);
        }
        // Surrounding whitespace is trimmed, so "</a >" closes "a".
        std::string_view name = trim_xml_space(win.substr(lt + 2, gt - lt - 2));
        if (open_.empty()) {
            return fail(fmt::format("ill-formed document: close tag `</{}>` does not match any open tag",
                                    visible_excerpt(name)),
                        lt);
        }
        // Only the innermost open element may be closed.
        if (open_.back() != name) {
            return fail(fmt::format("ill-formed document: expected `</{}>`, but `</{}>` was found",
                                    visible_excerpt(open_.back()), visible_excerpt(name)),
                        lt);
        }
        open_.pop_back();
        pos_ = gt + 1;
        ev = Event{EventKind::EndTag, name, {}, false, lt, pos_};
        return true;
    }
    if (c == '!') {
        // Nothing inside a comment is checked.
        if (win.compare(lt, 4, "<!--") == 0) {
            size_t close = win.find("-->", lt + 4);
            if (close == std::string_view::npos) {
                return fail_end_of_input("syntax error: comment not closed: `-->` not found before end of input",
                                         lt);
            }
            pos_ = close + 3;
            ev.kind = EventKind::Eof;
            return true;
        }
        if (win.compare(lt, 9, "<![CDATA[") == 0) {
            size_t close = win.find("]]>", lt + 9);
            if (close == std::string_view::npos) {
                return fail_end_of_input("syntax error: CDATA not closed: `]]>` not found before end of input",
                                         lt);
            }
            pos_ = close + 3;
            // The content between the markers is returned unchanged.
            ev = Event{EventKind::CData, {}, win.substr(lt + 9, close - lt - 9), false, lt, pos_};
            return true;
        }
        // Needs room for "<!DOCTYPE"; each letter may be upper or lower case.
        if (win.size() - lt >= 9) {
            bool doctype = true;
            static constexpr std::string_view kDoctype = "DOCTYPE";
            for (size_t k = 0; k < kDoctype.size(); ++k) {
                char d = win[lt + 2 + k];
                if (d != kDoctype[k] && d != kDoctype[k] + ('a' - 'A')) doctype = false;
            }
            if (doctype) return skip_doctype(lt);
        }
        // Any other "<!" construct is rejected.
        return fail("syntax error: unknown or missed symbol in markup", lt);
    }
    if (c == '?') {
        // Processing instructions, including the XML declaration, are skipped without checks.
        size_t close = win.find("?>", lt + 2);
        if (close == std::string_view::npos) {
            return fail_end_of_input(
                "syntax error: processing instruction not closed: `?>` not found before end of input", lt);
        }
        pos_ = close + 2;
        ev.kind = EventKind::Eof;
        return true;
    }
    // Start tag: `>` inside a quoted attribute value does not end it.
    size_t i = lt + 1;
    char quote = 0;
    // Example: in `<a t="x>y">` the first '>' lies inside quotes, so the tag ends at the second.
    for (; i < win.size(); ++i) {
        char d = win[i];
        if (quote) {
            if (d == quote) quote = 0;
        } else if (d == '"' || d == '\'') {
            quote = d;
        } else if (d == '>') {
            break;
        }
    }
    if (i >= win.size()) {
        return fail_end_of_input("syntax error: tag not closed: `>` not found before end of input", lt);
    }
    std::string_view inner = win.substr(lt + 1, i - lt - 1);
    // A trailing '/' marks a self-closing tag and is removed from the body.
    bool empty = !inner.empty() && inner.back() == '/';
    if (empty) inner.remove_suffix(1);
    size_t name_len = 0;
    while (name_len < inner.size() && !is_xml_space(inner[name_len])) ++name_len;
    std::string_view name = inner.substr(0, name_len);
    if (name.empty()) return fail("syntax error: element name expected after `<`", lt);
    // open_ holds views into text_, so the text must outlive the reader.
    open_.push_back(name);
    pending_end_ = empty;
    pos_ = i + 1;
    ev = Event{EventKind::StartTag, name, inner.substr(name_len), empty, lt, pos_};
    return true;
}

// Quotes and brackets of an internal subset are tracked so that '>' inside them does not end the
// DOCTYPE; an unclosed comment in the subset stops the scan with an error.
bool PullReader::skip_doctype(size_t lt) {
    std::string_view win = text_.substr(0, limit_);
    int depth = 0;
    char quote = 0;
    for (size_t i = lt + 9; i < win.size(); ++i) {
        char d = win[i];
        if (quote) {
            if (d == quote) quote = 0;
        } else if (d == '"' || d == '\'') {
            quote = d;
        } else if (depth > 0 && win.compare(i, 4, "<!--") == 0) {
            size_t close = win.find("-->", i + 4);
            if (close == std::string_view::npos) break;
            // With the loop's increment, scanning resumes just past "-->".
            i = close + 2;
        } else if (d == '[') {
            ++depth;
        } else if (d == ']') {
            if (depth > 0) --depth;
        } else if (d == '>' && depth == 0) {
            pos_ = i + 1;
            return true;
        }
    }
    return fail_end_of_input("syntax error: DOCTYPE not closed: `>` not found before end of input", lt);
}

// The body must be a view into this reader's text, since the base offset is a pointer difference;
// values are returned raw and positions are absolute.
bool PullReader::attributes(const Event& tag, std::vector<Attribute>& out) {
    out.clear();
    seen_.clear();
    std::string_view b = tag.body;
    size_t base = static_cast<size_t>(b.data() - text_.data());
    size_t i = 0;
    while (true) {
        while (i < b.size() && is_xml_space(b[i])) ++i;
        if (i >= b.size()) return true;
        size_t name_start = i;
        while (i < b.size() && !is_xml_space(b[i]) && b[i] != '=') ++i;
        std::string_view name = b.substr(name_start, i - name_start);
        // A name starting with a quote means a value without a name, as in `<a "x">`.
        if (name.empty() || name[0] == '"' || name[0] == '\'') {
            return fail(fmt::format("error while parsing attribute: position {}: attribute name expected",
                                    base + name_start),
                        base + name_start);
        }
        while (i < b.size() && is_xml_space(b[i])) ++i;
        // Catches a name not followed by '=', as in `<a b c="1">`.
        if (i >= b.size() || b[i] != '=') {
            return fail(fmt::format("error while parsing attribute: position {}: attribute key must be "
                                    "directly followed by `=` or space",
                                    base + i),
                        base + i);
        }
        ++i;
        while (i < b.size() && is_xml_space(b[i])) ++i;
        if (i >= b.size() || (b[i] != '"' && b[i] != '\'')) {
            return fail(fmt::format("error while parsing attribute: position {}: attribute value must be "
                                    "enclosed in `\"` or `'`",
                                    base + i),
                        base + i);
        }
        char q = b[i];
        // The value runs to the next matching quote, so the other quote kind may appear inside it.
        size_t close = b.find(q, i + 1);
        if (close == std::string_view::npos) {
            return fail(fmt::format("error while parsing attribute: position {}: missing closing quote `{}` "
                                    "in attribute value",
                                    base + i, q),
                        base + i);
        }
        // A linear scan suits the usual handful of attributes; past that a hash keeps a
        // tag with many thousands of attributes from taking quadratic time.
        const Attribute* prev = nullptr;
        // Below the threshold a linear search is used; once reached, seen_ is filled from all
        // earlier attributes and kept up to date by each emplace. seen_ is cleared at the start of
        // every call.
        if (out.size() < kLinearAttributes) {
            for (const auto& a : out) {
                if (a.qname == name) {
                    prev = &a;
                    break;
                }
            }
        } else {
            if (seen_.empty()) {
                for (size_t k = 0; k < out.size(); ++k) seen_.emplace(out[k].qname, k);
            }
            // A new name is stored with the index it will get once pushed below; a failed emplace
            // finds the earlier one.
            auto [it, fresh] = seen_.emplace(name, out.size());
            if (!fresh) prev = &out[it->second];
        }
        if (prev) {
            return fail(fmt::format("error while parsing attribute: position {}: duplicated attribute, "
                                    "previous declaration at position {}",
                                    base + name_start, prev->offset),
                        base + name_start);
        }
        // The name's absolute offset is kept for the duplicate message.
        out.push_back({name, b.substr(i + 1, close - i - 1), base + name_start});
        i = close + 1;
    }
}

}  // namespace trellisan::fxt::xml
