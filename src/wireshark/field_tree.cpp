/*
 * Keeps collected fields in the order they were first recorded and arranges them into a tree keyed
 * by dotted prefixes for JSON output. FieldMap pairs a vector of entries with a hash index of
 * positions. This lets lookups take a string_view while iteration keeps insertion order.
 * build_blueprint_tree feeds each (field, display text) pair to combine_blueprint_trees. That
 * function walks or creates one node per dotted prefix and files the text under its
 * normalize_value_shape key. write_field_tree_json then writes the tree recursively, following
 * each node's child_order.
 */
#include "wireshark/field_tree.hpp"

#include "cli/console.hpp"

#include <chrono>
#include <fmt/format.h>

namespace trellisan {

// The returned pointer points into entries_ and becomes invalid once a later insert makes the
// vector reallocate.
std::vector<std::string>* FieldMap::find(std::string_view name) {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

bool FieldMap::contains(std::string_view name) const { return index_.find(name) != index_.end(); }

std::vector<std::string>& FieldMap::insert(std::string name) {
    // The index records entries_.size() before the append, which is the position the new entry is
    // about to take.
    index_.emplace(name, entries_.size());
    entries_.emplace_back(std::move(name), std::vector<std::string>{});
    return entries_.back().second;
}

void FieldMap::reserve(size_t n) {
    entries_.reserve(n);
    index_.reserve(n);
}

BlueprintNode new_blueprint_node(std::string name, std::optional<std::string> showname) {
    BlueprintNode node;
    node.name = std::move(name);
    // The showname is keyed by its value shape, which is computed before the text is moved into
    // the map.
    if (showname) node.shownames.emplace(normalize_value_shape(*showname), std::move(*showname));
    return node;
}

namespace {
// Once a node holds this many shapes, no further text is stored in it, not even a new text for a
// shape it already has.
constexpr size_t kMaxShownames = 10;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

Status combine_blueprint_trees(BlueprintNode& root, std::string_view name, std::string_view showname) {
    BlueprintNode leaf = new_blueprint_node(std::string(name), std::string(showname));
    BlueprintNode* current = &root;
    size_t start = 0;
    while (true) {
        size_t dot = name.find('.', start);
        size_t stop = dot == std::string_view::npos ? name.size() : dot;
        // Each step's node is named by the whole prefix up to that dot, so "ip.flags.df" passes
        // through "ip" and "ip.flags" and ends at "ip.flags.df". New children are appended to
        // child_order, so the output keeps the order in which prefixes were first seen.
        std::string path(name.substr(0, stop));
        auto it = current->children.find(path);
        if (it == current->children.end()) {
            current->child_order.push_back(path);
            auto node = std::make_unique<BlueprintNode>(new_blueprint_node(path, std::nullopt));
            it = current->children.emplace(path, std::move(node)).first;
        }
        if (stop == name.size()) {
            BlueprintNode& target = *it->second;
            if (target.name != leaf.name) return Error("Combine failed as node names did not match");
            for (auto& [shape, text] : leaf.shownames) {
                // Below the cap, a later text with a shape already present replaces the earlier
                // one.
                if (target.shownames.size() < kMaxShownames) target.shownames[shape] = std::move(text);
            }
            return {};
        }
        current = it->second.get();
        start = stop + 1;
    }
}

Result<BlueprintNode> build_blueprint_tree(FieldMap fields) {
    auto start = std::chrono::steady_clock::now();
    BlueprintNode root = new_blueprint_node("__root__", std::nullopt);
    for (const auto& [name, examples] : fields) {
        // A field with no examples still gets a node, showing its own name as the text.
        if (examples.empty()) {
            TRY(combine_blueprint_trees(root, name, name));
            continue;
        }
        for (const auto& example : examples) {
            // "Flags: 0x02" contains ":" and is used as it is, while an example "443" for tcp.port
            // becomes "tcp.port: 443".
            bool self_describing = example.find(':') != std::string::npos || example.find('=') != std::string::npos;
            std::string showname = self_describing ? example : fmt::format("{}: {}", name, example);
            TRY(combine_blueprint_trees(root, name, showname));
        }
    }
    log_timing("build blueprint tree", start);
    return root;
}

std::string normalize_value_shape(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    size_t i = 0, n = v.size();
    while (i < n) {
        char c = v[i];
        // A digit starts a number only when the character before it is not a letter or digit, so
        // the digits in "ipv6" and "a1" are copied unchanged.
        bool starts_token = i == 0 || !(is_alpha(v[i - 1]) || is_digit(v[i - 1]));
        if (!is_digit(c) || !starts_token) {
            out.push_back(c);
            ++i;
            continue;
        }
        // A 0x run counts as hex only if at least one hex digit follows the "x". If a letter comes
        // right after the run, as in "0x1g", the decimal path below keeps the text literally.
        if (c == '0' && i + 2 < n && (v[i + 1] == 'x' || v[i + 1] == 'X') && is_hex(v[i + 2])) {
            size_t e = i + 2;
            while (e < n && is_hex(v[e])) ++e;
            if (e == n || !is_alpha(v[e])) {
                out.push_back('#');
                i = e;
                continue;
            }
        }
        size_t e = i;
        while (e < n && is_digit(v[e])) ++e;
        // A number followed directly by a letter is kept, so "Port: 443" gives "Port: #", "0x1f"
        // gives "#" and "10ms" stays "10ms".
        if (e == n || !is_alpha(v[e])) out.push_back('#');
        else out.append(v.substr(i, e - i));
        i = e;
    }
    return out;
}

// Keys are written in the order children, name, shownames. Shownames come out in ascending shape
// order, because std::map iterates its keys sorted.
void write_field_tree_json(const BlueprintNode& node, PrettyJson& out) {
    out.begin_object();
    out.key("children");
    out.begin_array();
    for (const auto& child_name : node.child_order) {
        auto it = node.children.find(child_name);
        if (it != node.children.end()) write_field_tree_json(*it->second, out);
    }
    out.end_array();
    out.key("name");
    out.string(node.name);
    out.key("shownames");
    out.begin_array();
    for (const auto& [shape, text] : node.shownames) out.string(text);
    out.end_array();
    out.end_object();
}

}  // namespace trellisan
