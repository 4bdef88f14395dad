/*
 * Builds an index-linked node tree from XML text by driving expat's callbacks into a Builder that
 * records each node's byte range, and maps byte offsets to 1-based lines and character columns.
 * parse_tree registers the handlers on one parser, feeds the text in pieces, and turns a stopped
 * or failed parse into a TreeError. Handlers append nodes to Builder::tree and link each one to
 * the innermost open element; on_start pushes onto `open` and `start_tag_end` and on_end pops both
 * in step. A document type declaration, or running out of 32-bit node indices, halts the parse.
 * TextPositions stores line starts eagerly and per-block character counts lazily, so column
 * lookups on very long lines avoid rescanning from the line start.
 */
#include "fxt/xml_tree.hpp"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace trellisan::fxt::xml {

// Splits at the first colon only, so "a:b:c" yields "b:c"; an unprefixed name is returned whole.
std::string_view TreeNode::local_name() const {
    std::string_view n = name;
    size_t colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

namespace {

// Shared state for the expat callbacks, reached through the parser's user data; `open` and
// `start_tag_end` always hold one entry each per element whose end tag has not yet arrived.
struct Builder {
    XML_Parser parser = nullptr;
    Tree tree;
    bool elements_only = false;
    std::vector<uint32_t> open;         // open elements
    // Lets on_end give an element written `<x/>` an end equal to its start tag's end.
    std::vector<size_t> start_tag_end;  // per open element
    bool refused = false;
    bool doctype = false;
    bool too_many = false;

    // Appends the node and makes it the newest child of the innermost open element, so children
    // stay in document order, then returns its index. Indices are uint32_t, so at UINT32_MAX nodes
    // it sets too_many, halts expat and returns 0, which is not a new node; on_start checks
    // too_many before using the index.
    uint32_t add(TreeNode node) {
        if (tree.nodes.size() >= UINT32_MAX) {
            too_many = true;
            XML_StopParser(parser, XML_FALSE);
            return 0;
        }
        auto index = static_cast<uint32_t>(tree.nodes.size());
        tree.nodes.push_back(std::move(node));
        if (!open.empty()) tree.nodes[open.back()].children.push_back(index);
        return index;
    }

    // Both refer to the event expat is reporting now: its byte offset in the whole input and its
    // length in bytes.
    size_t here() const { return static_cast<size_t>(XML_GetCurrentByteIndex(parser)); }
    size_t count() const { return static_cast<size_t>(XML_GetCurrentByteCount(parser)); }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto* b = static_cast<Builder*>(data);
    TreeNode node;
    node.kind = TreeNode::Kind::Element;
    node.name = name;
    if (!b->elements_only) {
        // expat passes names and values alternately in one array ending with a null pointer.
        for (size_t i = 0; attrs[i]; i += 2) node.attributes.push_back({attrs[i], attrs[i + 1]});
    }
    node.start = b->here();
    // The start tag's byte count runs from `<` to `>`, so tag_end is just past it; `<a x='1'>` at
    // offset 10 gives 19.
    size_t tag_end = node.start + b->count();
    uint32_t index = b->add(std::move(node));
    // A refused node is never pushed, so `open` never holds the dummy index 0.
    if (b->too_many) return;
    b->open.push_back(index);
    b->start_tag_end.push_back(tag_end);
}

void XMLCALL on_end(void* data, const XML_Char*) {
    auto* b = static_cast<Builder*>(data);
    size_t n = b->count();
    // An empty element's end event has no bytes of its own.
    size_t end = n == 0 ? b->start_tag_end.back() : b->here() + n;
    // Closes the innermost open element; expat's own tag matching keeps it paired with this end
    // tag.
    b->tree.nodes[b->open.back()].end = end;
    b->open.pop_back();
    b->start_tag_end.pop_back();
}

// Text outside the root element is dropped. Consecutive character-data callbacks extend one Text
// node: its text grows and its end moves to the end of the latest piece.
void XMLCALL on_text(void* data, const XML_Char* s, int len) {
    auto* b = static_cast<Builder*>(data);
    if (b->open.empty()) return;
    auto& parent = b->tree.nodes[b->open.back()];
    size_t at = b->here();
    // Joining happens only when a Text node is the parent's last child, so a comment, PI or
    // element between two runs starts a new node.
    if (!parent.children.empty()) {
        auto& last = b->tree.nodes[parent.children.back()];
        // expat reports one text in several pieces, and CDATA apart; join them.
        if (last.kind == TreeNode::Kind::Text) {
            last.text.append(s, static_cast<size_t>(len));
            last.end = at + b->count();
            return;
        }
    }
    TreeNode node;
    node.kind = TreeNode::Kind::Text;
    node.text.assign(s, static_cast<size_t>(len));
    node.start = at;
    node.end = at + b->count();
    b->add(std::move(node));
}

// Comments and PIs are kept only inside the root element; with text handled the same way, nodes[0]
// is the root element.
void XMLCALL on_comment(void* data, const XML_Char* s) {
    auto* b = static_cast<Builder*>(data);
    if (b->open.empty()) return;
    TreeNode node;
    node.kind = TreeNode::Kind::Comment;
    node.text = s;
    node.start = b->here();
    node.end = node.start + b->count();
    b->add(std::move(node));
}

void XMLCALL on_pi(void* data, const XML_Char* target, const XML_Char* s) {
    auto* b = static_cast<Builder*>(data);
    if (b->open.empty()) return;
    TreeNode node;
    node.kind = TreeNode::Kind::ProcessingInstruction;
    node.name = target;
    node.text = s;
    node.start = b->here();
    node.end = node.start + b->count();
    b->add(std::move(node));
}

// Any document type declaration halts parsing non-resumably; parse_tree then reports the doctype
// flag rather than expat's error code.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* b = static_cast<Builder*>(data);
    b->doctype = true;
    XML_StopParser(b->parser, XML_FALSE);
}

// CDATA section markers: the content arrives through on_text.
void XMLCALL on_cdata_start(void*) {}
void XMLCALL on_cdata_end(void*) {}

}  // namespace

// Returns either the whole tree or an error; the parser is freed on both paths.
TreeResult parse_tree(std::string_view text, TreeOptions options) {
    Builder b;
    b.elements_only = options.elements_only;
    // Room for about one node per tag, so that building seldom reallocates.
    b.tree.nodes.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '<')) /
                         (options.elements_only ? 2 : 1) + 1);
    // The encoding argument makes expat read the bytes as UTF-8 whatever the XML declaration says.
    b.parser = XML_ParserCreate("UTF-8");
    if (!b.parser) return TreeError{"memory allocation failed"};
    XML_SetUserData(b.parser, &b);
    XML_SetElementHandler(b.parser, on_start, on_end);
    // With elements_only no character, comment or PI handlers are set, so the tree holds elements
    // alone, and on_start skips attributes as well.
    if (!options.elements_only) {
        XML_SetCharacterDataHandler(b.parser, on_text);
        XML_SetCommentHandler(b.parser, on_comment);
        XML_SetProcessingInstructionHandler(b.parser, on_pi);
    }
    // Registered in both modes, so a DTD is refused even when only elements are wanted.
    XML_SetStartDoctypeDeclHandler(b.parser, on_doctype);
    XML_SetCdataSectionHandler(b.parser, on_cdata_start, on_cdata_end);
    // Parameter entities are never parsed, so neither the external DTD subset nor parameter
    // entities are processed.
    XML_SetParamEntityParsing(b.parser, XML_PARAM_ENTITY_PARSING_NEVER);

    XML_Status status = XML_STATUS_OK;
    size_t done = 0;
    do {
        // XML_Parse takes an int length, so the text goes in pieces of at most INT_MAX/2 bytes and
        // only the piece reaching the end is flagged final. An empty text still makes one call of
        // length 0 with the final flag set, so expat reports the missing root.
        size_t chunk = std::min<size_t>(text.size() - done, INT_MAX / 2);
        bool last = done + chunk == text.size();
        status = XML_Parse(b.parser, text.data() + done, static_cast<int>(chunk), last ? 1 : 0);
        done += chunk;
    } while (status == XML_STATUS_OK && done < text.size());

    // The refusal flags are checked first because stopping the parser itself makes XML_Parse fail.
    if (status != XML_STATUS_OK || b.doctype || b.too_many) {
        TreeError err;
        if (b.doctype) {
            err.message = "XML with DTD detected";
            err.doctype = true;
        } else if (b.too_many) {
            err.message = "nodes limit reached";
        } else {
            XML_Error code = XML_GetErrorCode(b.parser);
            err.expat_code = static_cast<int>(code);
            err.message = XML_ErrorString(code);
            err.has_position = true;
            // A negative byte index is clamped to 0; expat's column is 0-based and counted in
            // bytes, hence the +1.
            err.offset = static_cast<size_t>(std::max<XML_Index>(0, XML_GetErrorByteIndex(b.parser)));
            err.line = static_cast<uint32_t>(XML_GetErrorLineNumber(b.parser));
            err.column = static_cast<uint32_t>(XML_GetErrorColumnNumber(b.parser)) + 1;
        }
        XML_ParserFree(b.parser);
        return err;
    }
    XML_ParserFree(b.parser);
    // Guards root(), which reads nodes[0].
    if (b.tree.nodes.empty()) return TreeError{"the document does not have a root node"};
    return std::move(b.tree);
}

// Line starts are byte offsets: 0 plus the offset after each '\n', so "ab\ncd" gives {0, 3}; a
// trailing newline adds a start equal to the text size.
TextPositions::TextPositions(std::string_view text) : text_(text) {
    line_starts_.push_back(0);
    const char* p = text.data();
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const void* lf = std::memchr(p + i, '\n', n - i);
        if (!lf) break;
        i = static_cast<size_t>(static_cast<const char*>(lf) - p) + 1;
        line_starts_.push_back(i);
    }
}

// Counts characters as bytes that are not UTF-8 continuation bytes (10xxxxxx). The first call
// fills block_chars_; a lookup then scans at most kBlock bytes. Offset 600 reads the stored count
// for block 2 (byte 512) and scans 88 bytes.
size_t TextPositions::chars_before(size_t offset) const {
    if (block_chars_.empty() && !text_.empty()) {
        size_t n = text_.size();
        block_chars_.reserve(n / kBlock + 1);
        size_t chars = 0;
        for (size_t b = 0; b < n; b += kBlock) {
            block_chars_.push_back(chars);
            size_t e = std::min(n, b + kBlock);
            for (size_t k = b; k < e; ++k) chars += (static_cast<unsigned char>(text_[k]) & 0xC0) != 0x80;
        }
    }
    size_t block = offset / kBlock;
    // Offsets at or past the last block start from the last block: with a 512-byte text, offset
    // 512 is block 2, which does not exist, so block 1 is used and 256 bytes are scanned.
    if (block >= block_chars_.size()) block = block_chars_.empty() ? 0 : block_chars_.size() - 1;
    size_t chars = block_chars_.empty() ? 0 : block_chars_[block];
    for (size_t k = block * kBlock; k < offset; ++k) {
        chars += (static_cast<unsigned char>(text_[k]) & 0xC0) != 0x80;
    }
    return chars;
}

void TextPositions::position(size_t offset, uint32_t& line, uint32_t& column) const {
    offset = std::min(offset, text_.size());
    // The line whose start is the last one at or before the offset.
    auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
    size_t index = static_cast<size_t>(it - line_starts_.begin()) - 1;
    line = static_cast<uint32_t>(index + 1);
    size_t start = line_starts_[index];
    size_t chars = 0;
    // Short distances from the line start are scanned directly; beyond 2*kBlock bytes the
    // difference of two cached prefix counts gives the column.
    if (offset - start <= 2 * kBlock) {
        for (size_t k = start; k < offset; ++k) chars += (static_cast<unsigned char>(text_[k]) & 0xC0) != 0x80;
    } else {
        chars = chars_before(offset) - chars_before(start);
    }
    column = static_cast<uint32_t>(chars + 1);
}

// Both ends go through position, so an end offset one past a node's last byte gives the column
// just after it.
SourceSpan TextPositions::span(size_t start, size_t end) const {
    SourceSpan s;
    position(start, s.line, s.column);
    position(end, s.end_line, s.end_column);
    return s;
}

}  // namespace trellisan::fxt::xml
