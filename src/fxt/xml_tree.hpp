#pragma once
// An XML document tree with the byte range of every node, read with expat.
// Document type declarations are refused, so no entity is ever declared, loaded or
// expanded beyond the predefined ones and character references.

#include "fxt/model.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan::fxt::xml {

struct TreeAttribute {
    std::string name;   // qualified name
    std::string value;  // normalised by the XML rules
};

struct TreeNode {
    enum class Kind : uint8_t { Element, Text, Comment, ProcessingInstruction };
    Kind kind = Kind::Element;
    std::string name;  // qualified element name, or the PI target
    std::vector<TreeAttribute> attributes;
    std::string text;  // character data (CDATA included), comment or PI data
    size_t start = 0;  // offset of the first byte ("<" for an element)
    size_t end = 0;    // offset just past the last byte
    std::vector<uint32_t> children;

    std::string_view local_name() const;
    bool is_element() const { return kind == Kind::Element; }
};

struct Tree {
    std::vector<TreeNode> nodes;  // nodes[0] is the root element
    const TreeNode& root() const { return nodes[0]; }
};

struct TreeError {
    std::string message;  // expat's error text, or why the document was refused
    bool doctype = false;  // refused for its document type declaration
    bool has_position = false;
    size_t offset = 0;
    uint32_t line = 0;    // expat's 1-based line
    uint32_t column = 0;  // expat's 1-based column, in bytes
    int expat_code = 0;
};

class TreeResult {
public:
    TreeResult(Tree t) : tree_(std::move(t)), ok_(true) {}
    TreeResult(TreeError e) : error_(std::move(e)) {}
    bool ok() const { return ok_; }
    Tree& value() { return tree_; }
    const TreeError& error() const { return error_; }

private:
    Tree tree_;
    TreeError error_;
    bool ok_ = false;
};

struct TreeOptions {
    // Elements and their ranges only: no attributes, text, comments or PIs.
    bool elements_only = false;
};

TreeResult parse_tree(std::string_view text, TreeOptions options = {});

// Line and character-column lookups over one text.
class TextPositions {
public:
    explicit TextPositions(std::string_view text);
    // 1-based line and column (columns count characters); offsets past the end
    // count as the end.
    void position(size_t offset, uint32_t& line, uint32_t& column) const;
    SourceSpan span(size_t start, size_t end) const;

private:
    // Characters in the text before `offset`.
    size_t chars_before(size_t offset) const;

    std::string_view text_;
    std::vector<size_t> line_starts_;
    // Characters before each block of kBlock bytes, so that a lookup on a very long
    // line (a template written on one line) stays cheap.
    // Built on first use.
    static constexpr size_t kBlock = 256;
    mutable std::vector<size_t> block_chars_;
};

}  // namespace trellisan::fxt::xml
