#pragma once
// Collected field names arranged by their dotted prefixes (ip -> ip.flags ->
// ip.flags.df), each node carrying a few display texts of distinct value shapes.

#include "common/result.hpp"
#include "wireshark/pretty_json.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace trellisan {

// Field name -> example texts, in the order fields were first recorded.
class FieldMap {
public:
    using Entry = std::pair<std::string, std::vector<std::string>>;

    std::vector<std::string>* find(std::string_view name);
    bool contains(std::string_view name) const;
    // Appends a new field at the end; the name must not be present yet.
    std::vector<std::string>& insert(std::string name);
    void reserve(size_t n);

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t, Hash, std::equal_to<>> index_;
};

struct BlueprintNode {
    std::string name;  // full dotted path, "__root__" for the root
    std::vector<std::string> child_order;
    std::map<std::string, std::string> shownames;  // value shape -> showname
    std::unordered_map<std::string, std::unique_ptr<BlueprintNode>> children;
};

BlueprintNode new_blueprint_node(std::string name, std::optional<std::string> showname);

// Builds the tree of every field; an example without ":" or "=" is shown as
// "{field}: {example}", a field without examples by its own name.
Result<BlueprintNode> build_blueprint_tree(FieldMap fields);

// Adds one (field, showname) to the tree, creating the prefix nodes on the way.
Status combine_blueprint_trees(BlueprintNode& root, std::string_view name, std::string_view showname);

// The value with every free-standing number (decimal or 0x-hex) replaced by "#", so
// that "Src Port: 443" and "Src Port: 80" count as one shape.
std::string normalize_value_shape(std::string_view value);

// {"children": [...], "name": ..., "shownames": [...]} for the node and its subtree.
void write_field_tree_json(const BlueprintNode& node, PrettyJson& out);

}  // namespace trellisan
