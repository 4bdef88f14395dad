/*
 * Builds a node tree of elements, text, comments and processing instructions from UTF-8 text using
 * expat in namespace mode, or returns a refusal naming the first reason the text cannot be read.
 * read_strict_tree registers the callbacks below, and they all fill one shared Builder. Each node
 * records its byte span in the text and is linked as a child of the innermost element still open.
 * The first callback to call stop fixes the refusal, and later events are ignored. When expat
 * fails on its own, map_error looks at the raw text around the error offset to build a message
 * with a line:column position and, where possible, the offset it is reported at.
 */
#include "fxt/strict_tree.hpp"

#include "common/utf8.hpp"
#include "fxt/issue_text.hpp"
#include "fxt/xml_tree.hpp"

#include <expat.h>
#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <unordered_set>

namespace trellisan::fxt::strict {

namespace {

// expat joins the namespace URI and the local name with this byte in every element and attribute
// name it reports.
constexpr char kNsSep = '\x01';
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
// Limit on the number of distinct namespace URIs collected in Builder::uris; going past it stops
// parsing.
constexpr size_t kMaxNamespaces = 65535;

// Example: "urn:a\x01item" gives "item"; a name without the separator is returned whole.
std::string_view local_part(std::string_view expanded) {
    size_t sep = expanded.rfind(kNsSep);
    return sep == std::string_view::npos ? expanded : expanded.substr(sep + 1);
}

// Marks the end of a name when scanning raw text. Because ';' is included, a scan of "amp;" stops
// before the semicolon, so the same scanner also serves entity names.
bool ends_name(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>' || c == '=' || c == ';' ||
           c == '"' || c == '\'' || c == '<' || c == '&';
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads a name from `off` up to the first terminator. An `off` past the end gives an empty view.
// Example: in "<a b='1'>", offset 1 gives "a".
std::string_view name_at(std::string_view text, size_t off) {
    size_t e = off;
    while (e < text.size() && !ends_name(text[e])) ++e;
    return text.substr(std::min(off, text.size()), e - std::min(off, e));
}

// Example: "x:item" gives "x"; a name without a colon gives an empty prefix.
std::string_view prefix_of(std::string_view qname) {
    size_t colon = qname.find(':');
    return colon == std::string_view::npos ? std::string_view{} : qname.substr(0, colon);
}

// Both views point into the scanned text, so offsets can be recovered by pointer difference.
struct RawAttribute {
    std::string_view name;
    std::string_view value;
};

// The qualified name and attributes of the start tag at `off` ("<"), read loosely: only
// used to name what a refusal is about.
std::string_view raw_tag(std::string_view text, size_t off, std::vector<RawAttribute>& attrs) {
    // Starts just after the "<"; the element name is whatever name_at finds there.
    size_t i = off + 1;
    std::string_view name = name_at(text, i);
    i += name.size();
    // Stops silently at the first piece not shaped like name = quoted value, so any attributes
    // after it are not returned.
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        if (i >= text.size() || text[i] == '>' || text[i] == '/') break;
        std::string_view an = name_at(text, i);
        if (an.empty()) break;
        i += an.size();
        while (i < text.size() && is_blank(text[i])) ++i;
        if (i >= text.size() || text[i] != '=') break;
        ++i;
        while (i < text.size() && is_blank(text[i])) ++i;
        if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) break;
        char q = text[i++];
        // The value runs to the next matching quote, with no regard to escapes; an unclosed quote
        // ends the scan.
        size_t close = text.find(q, i);
        if (close == std::string_view::npos) break;
        attrs.push_back({an, text.substr(i, close - i)});
        i = close + 1;
    }
    return name;
}

// State shared by every expat callback through the parser's user data. It lives only for one
// read_strict_tree call.
struct Builder {
    XML_Parser parser = nullptr;
    std::string_view text;
    Tree tree;
    // One entry per element whose end tag has not arrived yet. The innermost open element is at
    // the back.
    struct Open {
        uint32_t index;
        std::string_view qname;
        // One past the start tag's bytes, used as the end of an element written as "<a/>".
        size_t tag_end;
    };
    std::vector<Open> open;
    // A count per prefix, since nested elements may declare the same prefix again. The entry is
    // erased when its count falls to zero. The empty key stands for the default namespace.
    std::unordered_map<std::string, int> prefixes;  // declared prefixes in scope
    // Only grows: it is never reduced when a namespace scope ends.
    std::unordered_set<std::string> uris;
    bool root_seen = false;
    // The refusal from the first stop call; later calls keep it unchanged.
    std::optional<Refusal> stopped;

    // Negative values from expat are clamped to 0 so they cannot wrap around when cast to size_t.
    size_t here() const { return static_cast<size_t>(std::max<XML_Index>(0, XML_GetCurrentByteIndex(parser))); }
    size_t count() const { return static_cast<size_t>(std::max(0, XML_GetCurrentByteCount(parser))); }

    // XML_FALSE makes the stop final, and XML_Parse then returns a failure. read_strict_tree lets
    // this stored message take precedence over that failure.
    void stop(std::string message) {
        if (!stopped) stopped = Refusal{std::move(message), std::nullopt};
        XML_StopParser(parser, XML_FALSE);
    }

    // Node indices are uint32_t, so a new node is refused once the tree holds UINT32_MAX nodes.
    bool add(Node node, uint32_t& index) {
        if (tree.nodes.size() >= UINT32_MAX) {
            stop("nodes limit reached");
            return false;
        }
        index = static_cast<uint32_t>(tree.nodes.size());
        tree.nodes.push_back(std::move(node));
        // A node added while no element is open gets no parent; only an element can be added that
        // way, because the other callbacks return early when nothing is open.
        if (!open.empty()) tree.nodes[open.back().index].children.push_back(index);
        return true;
    }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto* b = static_cast<Builder*>(data);
    if (b->stopped) return;
    // Set by any start tag, so map_error can tell "opened but never closed" apart from "no root".
    b->root_seen = true;
    Node node;
    node.local = local_part(name);
    size_t n = 0;
    // expat passes attributes as a null-terminated array of name, value pairs, so counting steps
    // by two.
    for (size_t i = 0; attrs[i]; i += 2) ++n;
    if (n > UINT32_MAX) return b->stop("more than 2^32 attributes were parsed");
    node.attributes.reserve(n);
    // Only local names are kept, so an attribute's namespace is dropped.
    for (size_t i = 0; attrs[i]; i += 2) node.attributes.push_back({std::string(local_part(attrs[i])), attrs[i + 1]});
    // start is the offset of "<"; tag_end is the offset just past the start tag's ">".
    node.start = b->here();
    size_t tag_end = node.start + b->count();
    uint32_t index = 0;
    if (!b->add(std::move(node), index)) return;
    // The qualified name is re-read from the raw text because expat's name is the expanded URI
    // form. It is used only to name the expected tag on a mismatch.
    b->open.push_back({index, name_at(b->text, b->tree.nodes[index].start + 1), tag_end});
}

// Example: for "<a></a>" the end event starts at 3 with 4 bytes, so end is 7. For "<a/>" the count
// is 0, so end is tag_end, which is 4.
void XMLCALL on_end(void* data, const XML_Char*) {
    auto* b = static_cast<Builder*>(data);
    if (b->stopped || b->open.empty()) return;
    size_t n = b->count();
    // An empty element's end event has no bytes of its own.
    b->tree.nodes[b->open.back().index].end = n == 0 ? b->open.back().tag_end : b->here() + n;
    b->open.pop_back();
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
    auto* b = static_cast<Builder*>(data);
    if (b->stopped || b->open.empty()) return;
    auto& parent = b->tree.nodes[b->open.back().index];
    size_t at = b->here();
    // expat hands one text over in pieces, CDATA sections apart: join them.
    if (!parent.children.empty()) {
        auto& last = b->tree.nodes[parent.children.back()];
        if (last.kind == Node::Kind::Text) {
            last.text.append(s, static_cast<size_t>(len));
            last.end = at + b->count();
            return;
        }
    }
    Node node;
    node.kind = Node::Kind::Text;
    node.text.assign(s, static_cast<size_t>(len));
    node.start = at;
    node.end = at + b->count();
    uint32_t index = 0;
    b->add(std::move(node), index);
}

// A comment outside the root element is dropped because no element is open.
void XMLCALL on_comment(void* data, const XML_Char* s) {
    auto* b = static_cast<Builder*>(data);
    if (b->stopped || b->open.empty()) return;
    Node node;
    node.kind = Node::Kind::Comment;
    node.text = s;
    node.start = b->here();
    node.end = node.start + b->count();
    uint32_t index = 0;
    b->add(std::move(node), index);
}

// Only the span of the instruction is kept; its target and data are discarded.
void XMLCALL on_pi(void* data, const XML_Char*, const XML_Char*) {
    auto* b = static_cast<Builder*>(data);
    if (b->stopped || b->open.empty()) return;
    Node node;
    node.kind = Node::Kind::ProcessingInstruction;
    node.start = b->here();
    node.end = node.start + b->count();
    uint32_t index = 0;
    b->add(std::move(node), index);
}

// Any DOCTYPE stops parsing, so no DTD content is ever processed.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Builder*>(data)->stop("XML with DTD detected");
}

void XMLCALL on_ns_start(void* data, const XML_Char* prefix, const XML_Char* uri) {
    auto* b = static_cast<Builder*>(data);
    if (b->stopped) return;
    // The default namespace arrives with a null prefix and is counted under the empty key.
    ++b->prefixes[prefix ? prefix : ""];
    b->uris.insert(uri ? uri : "");
    if (b->uris.size() > kMaxNamespaces) b->stop("more than 2^16 unique namespaces were parsed");
}

// Runs even after a stop, so the prefix counts stay balanced with on_ns_start.
void XMLCALL on_ns_end(void* data, const XML_Char* prefix) {
    auto* b = static_cast<Builder*>(data);
    auto it = b->prefixes.find(prefix ? prefix : "");
    if (it != b->prefixes.end() && --it->second == 0) b->prefixes.erase(it);
}

// A no-op for the CDATA start and end markers. The content of a CDATA section still arrives
// through on_text and is joined there.
void XMLCALL on_cdata_marker(void*) {}

// Turns a byte offset into "line:column" text for messages, using xml::TextPositions.
class Positions {
public:
    explicit Positions(std::string_view text) : pos_(text) {}
    std::string at(size_t offset) const {
        uint32_t line = 0, column = 0;
        pos_.position(offset, line, column);
        return fmt::format("{}:{}", line, column);
    }

private:
    xml::TextPositions pos_;
};

// Characters XML 1.0 forbids: C0 controls other than tab, LF and CR, U+FFFE, U+FFFF and the
// surrogate range.
bool is_non_xml_char(char32_t cp) {
    return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF ||
           (cp >= 0xD800 && cp <= 0xDFFF);
}

std::string quoted_char(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp >= 0xFFFE || (cp >= 0xD800 && cp <= 0xDFFF))
        return fmt::format("'\\u{{{:x}}}'", static_cast<uint32_t>(cp));
    std::string s = "'";
    utf8::append(s, cp);
    return s + "'";
}

// Where in the text `off` stands: inside a start tag (in a quoted attribute value or
// between attributes), inside a comment, or elsewhere. Found by scanning from the last
// "<" before it, minding quotes, since a quoted value may hold ">".
enum class Context { AttributeValue, StartTag, Comment, Other };

Context context_at(std::string_view text, size_t off) {
    // Offset 0 has nothing before it to scan, so it counts as Other.
    if (off == 0 || off > text.size()) return Context::Other;
    size_t lt = text.rfind('<', off - 1);
    if (lt == std::string_view::npos) return Context::Other;
    std::string_view between = text.substr(lt, off - lt);
    // Inside a comment only if no "-->" occurs between its "<!--" and `off`.
    if (between.starts_with("<!--")) return between.find("-->") == std::string_view::npos ? Context::Comment : Context::Other;
    if (between.starts_with("<!") || between.starts_with("<?") || between.starts_with("</")) return Context::Other;
    char quote = 0;
    // A ">" outside quotes means the tag closed before `off`. Example: for `<a b="x>y` with `off`
    // at the end, the quote is still open, so the result is AttributeValue.
    for (char c : between.substr(1)) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return Context::Other;
        }
    }
    return quote ? Context::AttributeValue : Context::StartTag;
}

// Characters that may appear after "&" in a reference, including "#" for character references and
// any byte of a multibyte UTF-8 sequence.
bool is_reference_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '_' ||
           c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// The "&" of an unfinished reference that `off` stands in or just after, if any.
std::optional<size_t> open_reference(std::string_view text, size_t off) {
    // Walks back over reference characters, then accepts an "&" just before them or right at
    // `off`. Example: in "a &amp b" with `off` 6, k falls to 3 and text[2] is "&", so 2 is
    // returned.
    size_t k = std::min(off, text.size());
    while (k > 0 && is_reference_char(text[k - 1])) --k;
    if (k > 0 && text[k - 1] == '&') return k - 1;
    if (k < text.size() && text[k] == '&') return k;
    return std::nullopt;
}

// The refusal text for an invalid token at `off`, and the offset it is reported at.
Refusal invalid_token(std::string_view text, size_t off, const Positions& pos) {
    auto located = [&](std::string message, size_t at) { return Refusal{std::move(message), at}; };
    std::string at = pos.at(off);
    if (off >= text.size()) return {"unexpected end of stream", std::nullopt};
    size_t p = off;
    // utf8::decode reads the code point at `p`, so `cp` is the character expat stopped on.
    char32_t cp = utf8::decode(text, p);
    if (is_non_xml_char(cp)) return located(fmt::format("a non-XML character {} found at {}", quoted_char(cp), at), off);
    // A U+FFFD result that is not spelled in the text as the bytes EF BF BD is reported as an
    // unknown token.
    if (cp == 0xFFFD && !text.substr(off).starts_with("\xEF\xBF\xBD"))
        return located(fmt::format("unknown token at {}", at), off);
    Context ctx = context_at(text, off);
    // expat stops on or just after the "--".
    if (ctx == Context::Comment &&
        (text.substr(off).starts_with("--") || (off >= 2 && text.substr(off - 2, 2) == "--"))) {
        // The report points at the start of the comment, not at the "--".
        size_t start = text.rfind("<!--", off);
        if (start == std::string_view::npos) start = off;
        return located(fmt::format("comment at {} contains '--'", pos.at(start)), start);
    }
    if (ctx == Context::AttributeValue && cp == '<') return located(fmt::format("unescaped '<' found at {}", at), off);
    // Inside a comment "&" starts no reference, so this check is skipped there.
    if (ctx != Context::Comment) {
        if (auto amp = open_reference(text, off))
            return located(fmt::format("malformed entity reference at {}", pos.at(*amp)), *amp);
    }
    // expat stops on the ">" of "]]>".
    for (size_t back : {size_t{0}, size_t{2}}) {
        // The `off >= back` guard keeps `off - back` from wrapping below zero.
        if (off >= back && ctx == Context::Other && text.substr(off - back).starts_with("]]>"))
            return located(fmt::format("']]>' at {} is not allowed inside a character data", pos.at(off - back)),
                           off - back);
    }
    // A "/" right after "<" at this point is an end tag where none may stand.
    if (off > 0 && text[off - 1] == '<' && cp == '/') return located(fmt::format("unexpected close tag at {}", pos.at(off - 1)), off - 1);
    // Detects a DOCTYPE whose "<!" lies two bytes before the error offset.
    if (off >= 2 && text.substr(off - 2).starts_with("<!DOCTYPE")) return {"XML with DTD detected", std::nullopt};
    if (off > 0 && text[off - 1] == '<') return located(fmt::format("invalid name token at {}", at), off);
    std::string found;
    utf8::append(found, cp);
    // An attribute value must start with a quote.
    size_t k = off;
    while (k > 0 && is_blank(text[k - 1])) --k;
    if (k > 0 && text[k - 1] == '=' && ctx == Context::StartTag)
        return located(fmt::format("expected a quote not '{}' at {}", found, at), off);
    if (ctx == Context::StartTag) {
        // StartTag is returned only when `off` > 0, so text[off - 1] stays inside the text.
        if (text[off - 1] == '/') return located(fmt::format("expected '>' not '{}' at {}", found, at), off);
        // Attributes must be separated by white space.
        if (text[off - 1] == '"' || text[off - 1] == '\'')
            return located(fmt::format("expected a whitespace not '{}' at {}", found, at), off);
        // An attribute name (one that follows white space, unlike the element's name)
        // must be followed by "=".
        size_t name_end = k;
        size_t name_start = name_end;
        while (name_start > 0 && !ends_name(text[name_start - 1])) --name_start;
        // Example: for `<a b c>` with `off` at "c", k is 4, the name found is "b" and a blank
        // precedes it, so the message is "expected '=' not 'c'". The element's own name follows
        // "<" rather than a blank, so it never matches here.
        if (name_start < name_end && name_start > 0 && is_blank(text[name_start - 1]))
            return located(fmt::format("expected '=' not '{}' at {}", found, at), off);
        // Anything else where an attribute name must start.
        if (cp != '/' && cp != '>') return located(fmt::format("invalid name token at {}", at), off);
    }
    return located(fmt::format("unknown token at {}", at), off);
}

// "<?xml" followed by white space or "?>": a declaration, not a processing instruction.
bool is_xml_declaration(std::string_view rest) {
    // "<?xml" with nothing after it is not a declaration. Neither is "<?xml-stylesheet", because
    // "-" is neither blank nor "?".
    if (!rest.starts_with("<?xml") || rest.size() == 5) return false;
    char c = rest[5];
    return is_blank(c) || c == '?';
}

bool is_predefined_entity(std::string_view name) {
    return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

// The "&" of the first reference to an undeclared entity among the attribute values of
// the start tag at `tag`; `tag` itself when none is found.
size_t undefined_reference_in_tag(std::string_view text, size_t tag) {
    std::vector<RawAttribute> attrs;
    raw_tag(text, tag, attrs);
    for (const auto& a : attrs) {
        // name_at stops at ";", so "&foo;" yields "foo".
        for (size_t amp = a.value.find('&'); amp != std::string_view::npos; amp = a.value.find('&', amp + 1)) {
            std::string_view name = name_at(a.value, amp + 1);
            // Character references, the five predefined entities and a bare "&" are skipped.
            if (name.empty() || name.starts_with('#') || is_predefined_entity(name)) continue;
            // Values are views into `text`, so pointer difference turns the value offset back into
            // a text offset.
            return static_cast<size_t>(a.value.data() - text.data()) + amp;
        }
    }
    return tag;
}

Refusal map_error(const Builder& b, XML_Error code, size_t off) {
    std::string_view text = b.text;
    Positions pos(text);
    // Reports at the offset expat gave unless a case computes a better one.
    auto located = [&](std::string message) { return Refusal{std::move(message), off}; };
    switch (code) {
    case XML_ERROR_NO_ELEMENTS:
        // The root_seen flag separates an unclosed root from a missing one.
        return {b.root_seen ? "the root node was opened but never closed" : "the document does not have a root node",
                std::nullopt};
    // Each of these means the input ended in the middle of a construct, so no position is given.
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
        return {"unexpected end of stream", std::nullopt};
    case XML_ERROR_TAG_MISMATCH: {
        // expat points at the name; the end tag starts two bytes earlier.
        size_t tag = off >= 2 && text.substr(off - 2, 2) == "</" ? off - 2 : off;
        // The expected name is the raw prefixed form of the innermost open element; it is empty if
        // nothing is open.
        std::string_view expected = b.open.empty() ? std::string_view{} : b.open.back().qname;
        return Refusal{fmt::format("expected '{}' tag, not '{}' at {}", visible_excerpt(expected),
                                   visible_excerpt(name_at(text, off)), pos.at(tag)),
                       tag};
    }
    case XML_ERROR_DUPLICATE_ATTRIBUTE: {
        std::string_view name = name_at(text, off);
        // A repeated "xmlns:p" is reported as a namespace p defined twice, not as an attribute.
        if (name.starts_with("xmlns:"))
            return located(fmt::format("namespace '{}' at {} is already defined", visible_excerpt(name.substr(6)),
                                       pos.at(off)));
        return located(fmt::format("attribute '{}' at {} is already defined", visible_excerpt(name), pos.at(off)));
    }
    case XML_ERROR_UNDEFINED_ENTITY: {
        // In text expat points at the "&"; in an attribute value at the start tag's "<".
        size_t at = off < text.size() && text[off] == '<' ? undefined_reference_in_tag(text, off) : off;
        std::string_view name = name_at(text, at + 1);
        return Refusal{fmt::format("unknown entity reference '{}' at {}", visible_excerpt(name), pos.at(at)), at};
    }
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT: {
        // `off` is clamped so the substring cannot start past the end.
        std::string_view rest = text.substr(std::min(off, text.size()));
        if (is_xml_declaration(rest)) return located(fmt::format("unexpected XML declaration at {}", pos.at(off)));
        if (rest.starts_with("</")) return located(fmt::format("unexpected close tag at {}", pos.at(off)));
        if (rest.starts_with("<!DOCTYPE")) return {"XML with DTD detected", std::nullopt};
        // Anything else after the root goes through the same token diagnosis as an invalid token.
        return invalid_token(text, off, pos);
    }
    case XML_ERROR_BAD_CHAR_REF:
    case XML_ERROR_BINARY_ENTITY_REF:
        return located(fmt::format("malformed entity reference at {}", pos.at(off)));
    case XML_ERROR_RECURSIVE_ENTITY_REF:
    case XML_ERROR_AMPLIFICATION_LIMIT_BREACH:
        return located(fmt::format("a possible entity reference loop is detected at {}", pos.at(off)));
    case XML_ERROR_MISPLACED_XML_PI:
        return located(fmt::format("unexpected XML declaration at {}", pos.at(off)));
    case XML_ERROR_PUBLICID:
        return located(fmt::format("invalid ExternalID at {}", pos.at(off)));
    case XML_ERROR_RESERVED_PREFIX_XML:
        return located(fmt::format("'xml' namespace prefix mapped to wrong URI at {}", pos.at(off)));
    case XML_ERROR_RESERVED_PREFIX_XMLNS:
        return located(fmt::format("the 'xmlns' prefix is used at {}, but it must not be", pos.at(off)));
    case XML_ERROR_RESERVED_NAMESPACE_URI: {
        std::vector<RawAttribute> attrs;
        // If any raw attribute value is the xmlns namespace URI, that is reported; otherwise the
        // xml URI is assumed to be the one misused.
        raw_tag(text, off, attrs);
        for (const auto& a : attrs)
            if (a.value == kXmlnsNamespace)
                return located(fmt::format("the 'xmlns' URI is used at {}, but it must not be declared", pos.at(off)));
        return located(fmt::format("the 'xml' namespace URI is used for not 'xml' prefix at {}", pos.at(off)));
    }
    case XML_ERROR_UNBOUND_PREFIX: {
        std::vector<RawAttribute> attrs;
        std::string_view qname = raw_tag(text, off, attrs);
        // Prefixes declared on this same start tag count as bound, alongside those already in
        // scope in b.prefixes.
        std::unordered_set<std::string_view> own;
        for (const auto& a : attrs)
            if (a.name.starts_with("xmlns:")) own.insert(a.name.substr(6));
        auto unknown = [&](std::string_view prefix) {
            // The empty prefix and "xml" are never reported as unknown.
            return !prefix.empty() && prefix != "xml" && !own.contains(prefix) &&
                   !b.prefixes.contains(std::string(prefix));
        };
        if (prefix_of(qname) == "xmlns")
            return located(fmt::format("the 'xmlns' prefix is used at {}, but it must not be", pos.at(off)));
        if (unknown(prefix_of(qname)))
            return located(fmt::format("an unknown namespace prefix '{}' at {}", visible_excerpt(prefix_of(qname)),
                                       pos.at(off)));
        // Declarations are skipped, since "xmlns" is not an ordinary prefix.
        for (const auto& a : attrs) {
            if (a.name == "xmlns" || a.name.starts_with("xmlns:")) continue;
            if (unknown(prefix_of(a.name)))
                return located(fmt::format("an unknown namespace prefix '{}' at {}", visible_excerpt(prefix_of(a.name)),
                                               pos.at(off)));
        }
        // Reached when no prefix on the tag could be found unbound.
        return located(fmt::format("unknown token at {}", pos.at(off)));
    }
    case XML_ERROR_INVALID_TOKEN:
        return invalid_token(text, off, pos);
    default:
        return located(fmt::format("unknown token at {}", pos.at(off)));
    }
}

}  // namespace

std::variant<Tree, Refusal> read_strict_tree(std::string_view text) {
    Builder b;
    b.text = text;
    // Namespace processing is on and the input encoding is fixed to UTF-8, whatever a declaration
    // says.
    b.parser = XML_ParserCreateNS("UTF-8", kNsSep);
    if (!b.parser) return Refusal{"memory allocation failed", std::nullopt};
    XML_SetUserData(b.parser, &b);
    XML_SetElementHandler(b.parser, on_start, on_end);
    XML_SetCharacterDataHandler(b.parser, on_text);
    XML_SetCommentHandler(b.parser, on_comment);
    XML_SetProcessingInstructionHandler(b.parser, on_pi);
    XML_SetStartDoctypeDeclHandler(b.parser, on_doctype);
    XML_SetNamespaceDeclHandler(b.parser, on_ns_start, on_ns_end);
    XML_SetCdataSectionHandler(b.parser, on_cdata_marker, on_cdata_marker);
    // Parameter entities are never parsed.
    XML_SetParamEntityParsing(b.parser, XML_PARAM_ENTITY_PARSING_NEVER);

    XML_Status status = XML_STATUS_OK;
    size_t done = 0;
    do {
        // XML_Parse takes an int length, so large texts are fed in pieces of at most INT_MAX / 2
        // bytes. The piece that reaches the end is marked final. Empty text still makes one call,
        // with a length of 0 and the final flag set.
        size_t chunk = std::min<size_t>(text.size() - done, INT_MAX / 2);
        bool last = done + chunk == text.size();
        status = XML_Parse(b.parser, text.data() + done, static_cast<int>(chunk), last ? 1 : 0);
        done += chunk;
    } while (status == XML_STATUS_OK && done < text.size());

    // A refusal from stop takes precedence, because stopping is itself what made XML_Parse fail.
    std::optional<Refusal> refusal = b.stopped;
    if (!refusal && status != XML_STATUS_OK) {
        XML_Error code = XML_GetErrorCode(b.parser);
        size_t off = static_cast<size_t>(std::max<XML_Index>(0, XML_GetErrorByteIndex(b.parser)));
        refusal = map_error(b, code, off);
    }
    // The parser is freed before returning on every path after it was created.
    XML_ParserFree(b.parser);
    if (refusal) return *refusal;
    // Even a parse that reports success must have produced at least one node.
    if (b.tree.nodes.empty()) return Refusal{"the document does not have a root node", std::nullopt};
    return std::move(b.tree);
}

}  // namespace trellisan::fxt::strict
