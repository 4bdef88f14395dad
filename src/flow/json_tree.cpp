/*
 * Parses JSON text into a Node tree that records the line and column of each value and member
 * name, and provides the typed readers and error builders that record readers use. parse drives
 * the nlohmann SAX parser over a CountingIter, which advances a shared Tracker as each character
 * is consumed. The Builder's callbacks stamp that position on each node, place the node in the
 * innermost open array or object, and turn library faults into located messages. The tree is then
 * read through the as_ and opt_ views, copied out as compact text, or checked for NUL bytes, and
 * at() formats each fault with its line and column.
 */
#include "flow/json_tree.hpp"

#include "common/json_text.hpp"
#include "common/path_guard.hpp"
#include "common/utf8.hpp"

#include <iterator>
#include <unordered_map>
#include <nlohmann/json.hpp>

namespace trellisan::json_tree {

namespace {

// Counts lines and columns as the parser consumes characters, so that faults found
// after parsing (types, repeats, missing members) can name where they are.
struct Tracker {
    Pos pos;
};

class CountingIter {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIter(const char* p, Tracker* t) : p_(p), t_(t) {}
    const char& operator*() const { return *p_; }
    CountingIter& operator++() {
        if (*p_ == '\n') {
            ++t_->pos.line;
            t_->pos.column = 0;
        } else {
            ++t_->pos.column;
        }
        ++p_;
        return *this;
    }
    // Post-increment advances the tracker once, the same as pre-increment.
    CountingIter operator++(int) {
        CountingIter old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIter& o) const { return p_ == o.p_; }
    bool operator!=(const CountingIter& o) const { return p_ != o.p_; }

private:
    const char* p_;
    Tracker* t_;
};

// Deep enough for any packet tree, shallow enough that recursion over the result is safe.
constexpr size_t kMaxDepth = 1024;

// SAX handler that builds the tree. stack_ holds pointers to the open containers, innermost last.
// Values are appended only to the innermost container, so an ancestor's vector never grows while
// the stack holds a pointer into it, and those pointers stay valid. A false return from any
// callback stops the parse, with error_ giving the reason.
class Builder {
public:
    explicit Builder(Tracker* t) : t_(t) {}

    bool null() { return add(Node{}); }
    bool boolean(bool v) {
        Node n;
        n.kind = Node::Kind::Bool;
        n.boolean = v;
        return add(std::move(n));
    }
    bool number_integer(int64_t v) {
        Node n;
        n.kind = Node::Kind::Integer;
        n.integer = v;
        return add(std::move(n));
    }
    bool number_unsigned(uint64_t v) {
        Node n;
        n.kind = Node::Kind::Unsigned;
        n.unsigned_ = v;
        return add(std::move(n));
    }
    // Keeps the number's source text instead of the double, so append_compact writes 1.50 or 1e3
    // back exactly as written.
    bool number_float(double, const std::string& s) {
        Node n;
        n.kind = Node::Kind::Float;
        n.text = s;
        return add(std::move(n));
    }
    bool string(std::string& s) {
        Node n;
        n.kind = Node::Kind::String;
        n.text = std::move(s);
        return add(std::move(n));
    }
    // Returning false stops the parse; because error_ stays empty, parse reports "invalid JSON".
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Node::Kind::Object); }
    // Adds the member with a null placeholder and the key's position; place later fills
    // members.back().value, so this must run before each object value.
    bool key(std::string& k) {
        stack_.back()->members.push_back(Member{std::move(k), t_->pos, Node{}});
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Kind::Array); }
    bool end_array() { return close(); }
    // Once the root value is complete, any later fault is reported as trailing characters at the
    // current position, so `{} x` fails that way instead of with the library's own message.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        if (root_done_) {
            error_ = fmt::format("trailing characters at line {} column {}", t_->pos.line, t_->pos.column);
            return false;
        }
        std::string what = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (!what.empty() && what[0] == '[') {
            auto close = what.find("] ");
            if (close != std::string::npos) what.erase(0, close + 2);
        }
        error_ = std::move(what);
        return false;
    }

    Node root;
    std::string error_;

private:
    bool add(Node n) {
        place(std::move(n));
        return true;
    }
    // Stamps the current position on the node and stores it as the root, as the next array item,
    // or as the value of the member key() just added. It returns the node's new address so open
    // can push it.
    Node* place(Node n) {
        n.pos = t_->pos;
        Node* placed;
        if (stack_.empty()) {
            root = std::move(n);
            placed = &root;
            // A scalar root is complete at once, but a container root is complete only when close
            // empties the stack.
            root_done_ = root.kind != Node::Kind::Object && root.kind != Node::Kind::Array;
        } else if (stack_.back()->kind == Node::Kind::Array) {
            stack_.back()->items.push_back(std::move(n));
            placed = &stack_.back()->items.back();
        } else {
            stack_.back()->members.back().value = std::move(n);
            placed = &stack_.back()->members.back().value;
        }
        return placed;
    }

    bool open(Node::Kind kind) {
        // With 1024 containers already open, opening another one fails before it is placed.
        if (stack_.size() >= kMaxDepth) {
            error_ = fmt::format("recursion limit exceeded at line {} column {}", t_->pos.line, t_->pos.column);
            return false;
        }
        Node n;
        n.kind = kind;
        stack_.push_back(place(std::move(n)));
        return true;
    }
    bool close() {
        // Restamps the position on close, so a container's position marks where its closing
        // bracket was read.
        stack_.back()->pos = t_->pos;
        stack_.pop_back();
        if (stack_.empty()) root_done_ = true;
        return true;
    }

    Tracker* t_;
    std::vector<Node*> stack_;
    bool root_done_ = false;
};

const char* kind_text(Node::Kind k) {
    switch (k) {
        case Node::Kind::Null: return "null";
        case Node::Kind::Bool: return "boolean";
        case Node::Kind::Integer: return "integer";
        case Node::Kind::Unsigned: return "integer";
        case Node::Kind::Float: return "floating point";
        case Node::Kind::String: return "string";
        case Node::Kind::Array: return "sequence";
        case Node::Kind::Object: return "map";
    }
    return "value";
}

// Text for type errors: scalars show their value in backticks, strings appear as quoted JSON
// (string "ab"), and null, arrays and objects show their kind only.
std::string describe(const Node& n) {
    switch (n.kind) {
        case Node::Kind::Bool: return fmt::format("boolean `{}`", n.boolean);
        case Node::Kind::Integer: return fmt::format("integer `{}`", n.integer);
        case Node::Kind::Unsigned: return fmt::format("integer `{}`", n.unsigned_);
        case Node::Kind::Float: return fmt::format("floating point `{}`", n.text);
        case Node::Kind::String: {
            std::string q;
            append_string(q, n.text);
            return "string " + q;
        }
        default: return kind_text(n.kind);
    }
}

Error at(std::string message, Pos p) {
    return Error(fmt::format("{} at line {} column {}", message, p.line, p.column));
}

}  // namespace

// Any std::exception thrown during the parse becomes the error message. A false result uses the
// Builder's message when it has set one.
Result<Node> parse(std::string_view text) {
    // The JSON library skips a leading byte-order mark; a JSON text may not start with one.
    if (text.starts_with("\xEF\xBB\xBF")) return Error("expected value at line 1 column 1");
    Tracker t;
    Builder b(&t);
    CountingIter first(text.data(), &t), last(text.data() + text.size(), &t);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(first, last, &b);
    } catch (const std::exception& e) {
        return Error(e.what());
    }
    if (!ok) return Error(b.error_.empty() ? std::string("invalid JSON") : b.error_);
    return std::move(b.root);
}

void append_string(std::string& out, std::string_view raw) { json_text::append_string_lower(out, raw); }

// Repeated object keys are all written, in source order. For trees built by parse, the recursion
// depth is bounded by kMaxDepth.
void append_compact(std::string& out, const Node& n) {
    switch (n.kind) {
        case Node::Kind::Null: out += "null"; break;
        case Node::Kind::Bool: out += n.boolean ? "true" : "false"; break;
        case Node::Kind::Integer: out += std::to_string(n.integer); break;
        case Node::Kind::Unsigned: out += std::to_string(n.unsigned_); break;
        case Node::Kind::Float: out += n.text; break;
        case Node::Kind::String: append_string(out, n.text); break;
        case Node::Kind::Array: {
            out.push_back('[');
            for (size_t i = 0; i < n.items.size(); ++i) {
                if (i) out.push_back(',');
                append_compact(out, n.items[i]);
            }
            out.push_back(']');
            break;
        }
        case Node::Kind::Object: {
            out.push_back('{');
            for (size_t i = 0; i < n.members.size(); ++i) {
                if (i) out.push_back(',');
                append_string(out, n.members[i].key);
                out.push_back(':');
                append_compact(out, n.members[i].value);
            }
            out.push_back('}');
            break;
        }
    }
}

Error duplicate_field(std::string_view name, const Member& member) {
    return at(fmt::format("duplicate field `{}`", name), member.key_pos);
}

// Points at the object's own position, which for a parsed object is where its closing brace was
// read.
Error missing_field(std::string_view name, const Node& object) {
    return at(fmt::format("missing field `{}`", name), object.pos);
}

Error invalid_type(const Node& node, std::string_view expected) {
    return at(fmt::format("invalid type: {}, expected {}", describe(node), expected), node.pos);
}

Status refuse_nul_texts(const Node& node, const std::string& name) {
    switch (node.kind) {
        case Node::Kind::String:
            if (!path_guard::holds_nul(node.text)) return {};
            return at(path_guard::nul_message(fmt::format("`{}`", name)), node.pos);
        case Node::Kind::Array:
            for (size_t i = 0; i < node.items.size(); ++i)
                TRY(refuse_nul_texts(node.items[i], fmt::format("{}[{}]", name, i)));
            return {};
        case Node::Kind::Object:
            for (const auto& m : node.members) {
                // At the root the name is empty, so a member is named by its key alone, for
                // example hosts_file and not .hosts_file.
                const std::string inner = name.empty() ? m.key : fmt::format("{}.{}", name, m.key);
                if (path_guard::holds_nul(m.key))
                    return at(path_guard::nul_message(fmt::format("The member name `{}`", path_guard::shown(inner))),
                              m.key_pos);
                TRY(refuse_nul_texts(m.value, inner));
            }
            return {};
        default: return {};
    }
}

// Only Unsigned values up to 4294967295 pass. Both 4294967296 and any negative Integer fail as
// invalid value, and other kinds fail as invalid type.
Result<uint32_t> as_u32(const Node& n) {
    if (n.kind == Node::Kind::Unsigned) {
        if (n.unsigned_ <= UINT32_MAX) return static_cast<uint32_t>(n.unsigned_);
        return at(fmt::format("invalid value: integer `{}`, expected u32", n.unsigned_), n.pos);
    }
    if (n.kind == Node::Kind::Integer)
        return at(fmt::format("invalid value: integer `{}`, expected u32", n.integer), n.pos);
    return invalid_type(n, "u32");
}

Result<std::string> as_string(const Node& n) {
    if (n.kind != Node::Kind::String) return invalid_type(n, "a string");
    return n.text;
}

Result<std::optional<std::string>> opt_string(const Node* n) {
    if (!n || n->kind == Node::Kind::Null) return std::optional<std::string>{};
    return std::optional<std::string>(TRY(as_string(*n)));
}

Result<std::optional<bool>> opt_bool(const Node* n) {
    if (!n || n->kind == Node::Kind::Null) return std::optional<bool>{};
    if (n->kind != Node::Kind::Bool) return invalid_type(*n, "a boolean");
    return std::optional<bool>(n->boolean);
}

Result<std::optional<uint32_t>> opt_u32(const Node* n) {
    if (!n || n->kind == Node::Kind::Null) return std::optional<uint32_t>{};
    return std::optional<uint32_t>(TRY(as_u32(*n)));
}

// index maps each key to its slot in map, and its string_views point into the node's own member
// keys. For {"a":1,"b":2,"a":3} the result is a:"3", b:"2".
Result<std::optional<RawMap>> opt_raw_map(const Node* n) {
    if (!n || n->kind == Node::Kind::Null) return std::optional<RawMap>{};
    if (n->kind != Node::Kind::Object) return invalid_type(*n, "a map");
    RawMap map;
    std::unordered_map<std::string_view, size_t> index;
    for (const auto& m : n->members) {
        std::string value;
        append_compact(value, m.value);
        auto [it, fresh] = index.emplace(m.key, map.size());
        if (fresh) map.emplace_back(m.key, std::move(value));
        else map[it->second].second = std::move(value);
    }
    return std::optional<RawMap>(std::move(map));
}

}  // namespace trellisan::json_tree
