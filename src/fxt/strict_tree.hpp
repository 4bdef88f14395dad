#pragma once
// The positioned XML tree of the strict template check, read with expat in namespace
// mode. Document type declarations are refused, so no entity is declared, loaded or
// expanded beyond the predefined ones and character references. Refusals carry the
// reader texts users see ("expected 'a' tag, not 'b' at 3:5").

#include "fxt/model.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trellisan::fxt::strict {

struct Attribute {
    std::string local;  // the local part; namespace declarations never appear
    std::string value;  // normalised by the XML rules
};

struct Node {
    enum class Kind : uint8_t { Element, Text, Comment, ProcessingInstruction };
    Kind kind = Kind::Element;
    std::string local;  // element local name
    std::vector<Attribute> attributes;
    std::string text;   // character data (CDATA included) or comment text
    size_t start = 0;   // offset of "<" (element) or of the first byte
    size_t end = 0;     // offset just past the last byte
    std::vector<uint32_t> children;

    bool is_element() const { return kind == Kind::Element; }
    const Attribute* attribute(std::string_view name) const {
        for (const auto& a : attributes)
            if (a.local == name) return &a;
        return nullptr;
    }
};

struct Tree {
    std::vector<Node> nodes;  // nodes[0] is the root element
    const Node& root() const { return nodes[0]; }
    const Node& at(uint32_t i) const { return nodes[i]; }
};

struct Refusal {
    std::string message;
    std::optional<size_t> offset;  // where the reader stopped; none for whole-document refusals
};

// Reads `text` into a tree, or gives the reader's refusal.
std::variant<Tree, Refusal> read_strict_tree(std::string_view text);

}  // namespace trellisan::fxt::strict
