#include "config/toml_document.hpp"

#include "common/excerpt.hpp"
#include "common/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <limits>
#include <map>
#include <sstream>

namespace trellisan {

namespace {

std::string at_text(const toml::source_position& p) { return fmt::format(" at line {}, column {}", p.line, p.column); }

// Byte offset of the 1-based (line, column) position, columns counted in code points.
std::optional<size_t> byte_offset(std::string_view text, uint32_t line, uint32_t column) {
    size_t pos = 0;
    for (uint32_t l = 1; l < line; ++l) {
        pos = text.find('\n', pos);
        if (pos == std::string_view::npos) return std::nullopt;
        ++pos;
    }
    for (uint32_t c = 1; c < column; ++c) {
        if (pos >= text.size() || text[pos] == '\n') return std::nullopt;
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    return pos;
}

// The decimal literal that ends just before `end`, when it fits an unsigned 64-bit value.
std::optional<std::pair<size_t, uint64_t>> unsigned_literal_before(std::string_view text, size_t end) {
    size_t start = end;
    while (start > 0 && (std::isdigit(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_' ||
                         text[start - 1] == '+'))
        --start;
    // A sign or a radix prefix before the digits makes it some other literal.
    if (start == end) return std::nullopt;
    if (start > 0 && (text[start - 1] == '-' || std::isalnum(static_cast<unsigned char>(text[start - 1]))))
        return std::nullopt;
    uint64_t value = 0;
    bool any = false;
    for (size_t i = start; i < end; ++i) {
        char c = text[i];
        if (c == '_' || (c == '+' && i == start)) continue;
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
        value = value * 10 + d;
        any = true;
    }
    if (!any) return std::nullopt;
    return std::make_pair(start, value);
}

// The text of a quoted key part, its quotes taken off and a basic string's escapes read,
// so that two spellings of one key compare equal.
std::string quoted_key_text(std::string_view quoted) {
    const bool basic = quoted.front() == '"';
    const bool closed = quoted.size() >= 2 && quoted.back() == quoted.front();
    std::string_view body = quoted.substr(1, quoted.size() - (closed ? 2 : 1));
    if (!basic) return std::string(body);
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 >= body.size()) {
            out += body[i];
            continue;
        }
        const char e = body[++i];
        switch (e) {
            case 'b': out += '\b'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'f': out += '\f'; break;
            case 'r': out += '\r'; break;
            case 'u':
            case 'U': {
                const std::string_view hex = body.substr(i + 1, e == 'u' ? 4 : 8);
                uint32_t cp = 0;
                const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), cp, 16);
                if (hex.size() != (e == 'u' ? 4u : 8u) || ec != std::errc() || end != hex.data() + hex.size() ||
                    cp > 0x10FFFF) {
                    out += '\\';
                    out += e;
                    break;
                }
                utf8::append(out, cp);
                i += hex.size();
                break;
            }
            default: out += e;  // `\"` and `\\`; the parser refuses any other escape
        }
    }
    return out;
}

// The tables opened with `[[…]]` so far, as a tree of key parts: a later header whose path
// runs through one lies a level deeper for it, inside the entry the array holds last.
class ArrayTables {
public:
    // The arrays of tables on `path` before its last part.
    size_t on_path(const std::vector<std::string>& path) const {
        size_t node = 0, count = 0;
        for (size_t p = 0; p + 1 < path.size(); ++p) {
            auto it = children_.find({node, path[p]});
            if (it == children_.end()) break;
            node = it->second;
            count += is_array_[node];
        }
        return count;
    }
    void add(const std::vector<std::string>& path) {
        size_t node = 0;
        for (const auto& part : path) {
            auto [it, fresh] = children_.try_emplace({node, part}, is_array_.size());
            if (fresh) is_array_.push_back(0);
            node = it->second;
        }
        is_array_[node] = 1;
    }

private:
    std::map<std::pair<size_t, std::string>, size_t> children_;
    std::vector<char> is_array_{0};  // node 0: the document
};

// Walks the text once, as the TOML parser will read it, and finds the first line where a
// value lies deeper than `limit` tables and arrays: table header parts, dotted key parts,
// inline tables and arrays, and the entries of arrays of tables all count. What the parser
// passes over (a leading byte-order mark) is passed over here too. Strings and comments are
// passed over whole, so their brackets and dots count for nothing. Malformed text is
// measured as far as it goes; the parser that follows says what is wrong with it.
std::optional<size_t> line_nesting_past(std::string_view text, size_t limit) {
    const size_t n = text.size();
    size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    size_t line = 1;
    // A string from its opening quote; stops before a newline a one-line string may not hold.
    auto skip_string = [&] {
        const char q = text[i];
        const bool basic = q == '"';
        if (text.substr(i, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
            i += 3;
            while (i < n) {
                if (basic && text[i] == '\\') {
                    if (i + 1 < n && text[i + 1] == '\n') ++line;
                    i += 2;
                } else if (text[i] == q && i + 2 < n && text[i + 1] == q && text[i + 2] == q) {
                    i += 3;
                    // Up to two quotes more belong to the text before the closing three.
                    for (int extra = 0; extra < 2 && i < n && text[i] == q; ++extra) ++i;
                    return;
                } else {
                    if (text[i] == '\n') ++line;
                    ++i;
                }
            }
            return;
        }
        ++i;
        while (i < n && text[i] != '\n') {
            if (basic && text[i] == '\\') {
                i += i + 1 < n && text[i + 1] != '\n' ? 2 : 1;
            } else if (text[i++] == q) {
                return;
            }
        }
    };
    auto skip_blanks = [&] {
        while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    // The parts of a key, dotted or not; stops at whatever follows it. With `names`, the
    // parts' texts are kept there too, as far as the bound reaches.
    auto key_parts = [&](std::vector<std::string>* names = nullptr) {
        size_t parts = 0;
        for (;;) {
            skip_blanks();
            if (i >= n) break;
            const size_t start = i;
            if (text[i] == '"' || text[i] == '\'') {
                skip_string();
                if (names && parts <= limit) names->push_back(quoted_key_text(text.substr(start, i - start)));
                ++parts;
            } else {
                while (i < n && std::string_view(" \t\r\n.=[]{},#\"'").find(text[i]) == std::string_view::npos) ++i;
                if (i == start) break;
                if (names && parts <= limit) names->emplace_back(text.substr(start, i - start));
                ++parts;
            }
            skip_blanks();
            if (i < n && text[i] == '.') ++i;
            else break;
        }
        return parts;
    };

    struct Open {
        char bracket;
        size_t key_parts;  // of the entry an inline table is at
    };
    std::vector<Open> open;
    ArrayTables array_tables;
    std::vector<std::string> header_path;
    size_t header = 0;   // levels of the table header in force
    size_t top_key = 0;  // parts of the key of the line's own entry
    size_t inner = 0;    // the open brackets with their entries' key parts
    bool at_key = true;
    auto too_deep = [&] { return header + top_key + inner > limit; };
    while (i < n) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
            if (open.empty()) {
                at_key = true;
                top_key = 0;
            }
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            while (i < n && text[i] != '\n') ++i;
        } else if (at_key && open.empty() && c == '[') {
            ++i;
            const bool array = i < n && text[i] == '[';
            if (array) ++i;
            header_path.clear();
            header = key_parts(&header_path) + (array ? 1 : 0);
            if (too_deep()) return line;
            header += array_tables.on_path(header_path);
            if (too_deep()) return line;
            if (array) array_tables.add(header_path);
            at_key = false;
            while (i < n && text[i] == ']') ++i;
        } else if (at_key && !open.empty() && c == '}') {
            inner -= 1 + open.back().key_parts;
            open.pop_back();
            at_key = false;
            ++i;
        } else if (at_key) {
            const size_t before = i;
            const size_t parts = key_parts();
            if (open.empty()) {
                top_key = parts;
            } else {
                inner = inner - open.back().key_parts + parts;
                open.back().key_parts = parts;
            }
            if (too_deep()) return line;
            if (i < n && text[i] == '=') ++i;
            at_key = false;
            if (i == before) continue;  // no key here: what stands is read as a value
        } else if (c == '"' || c == '\'') {
            skip_string();
        } else if (c == '[' || c == '{') {
            open.push_back({c, 0});
            ++inner;
            if (too_deep()) return line;
            at_key = c == '{';
            ++i;
        } else if (c == ']' || c == '}') {
            if (!open.empty()) {
                inner -= 1 + open.back().key_parts;
                open.pop_back();
            }
            ++i;
        } else if (c == ',') {
            if (!open.empty() && open.back().bracket == '{') {
                inner -= open.back().key_parts;
                open.back().key_parts = 0;
                at_key = true;
            }
            ++i;
        } else {
            ++i;
        }
    }
    return std::nullopt;
}


// The first line of a value of the parsed tree that lies deeper than `limit` keys and list
// entries. The walk keeps its own stack, so it is safe on a tree of any depth.
std::optional<uint32_t> tree_nesting_past(const toml::table& root, size_t limit) {
    std::optional<uint32_t> first;
    std::vector<std::pair<const toml::node*, size_t>> stack;
    auto visit = [&](const toml::node& child, size_t depth) {
        if (depth <= limit) {
            if (child.is_table() || child.is_array()) stack.emplace_back(&child, depth);
            return;
        }
        const uint32_t line = child.source().begin.line;
        if (!first || line < *first) first = line;
    };
    stack.emplace_back(&root, 0);
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (const auto* table = node->as_table())
            for (const auto& [k, v] : *table) visit(v, depth + 1);
        else if (const auto* array = node->as_array())
            for (const auto& v : *array) visit(v, depth + 1);
    }
    return first;
}

Error nesting_error(size_t line) {
    return Error(fmt::format("Nesting deeper than {} levels at line {} (table headers, dotted keys, inline "
                             "tables and arrays count alike)",
                             kMaxTomlNesting, line));
}

}  // namespace

std::optional<size_t> toml_nesting_line_past(std::string_view text, size_t limit) {
    return line_nesting_past(text, limit);
}

Result<TomlDocument> TomlDocument::parse(std::string_view input) {
    // A document nested without end would take the parser, and every walk after it, as deep
    // into the stack: it is refused before it is parsed.
    if (auto line = line_nesting_past(input, kMaxTomlNesting)) return nesting_error(*line);
    TomlDocument doc;
    std::string text(input);
    // toml++ stops at an integer beyond the signed 64-bit range. When it fits 64 bits
    // unsigned, the literal is swapped for a string of the same length and remembered by
    // position, and the text is parsed again.
    for (;;) {
        try {
            doc.root_ = toml::parse(text);
            // Should the text ever nest in a way the measure above misses, the tree is
            // refused here, before any walk over it meets the depth.
            if (auto line = tree_nesting_past(doc.root_, kMaxTomlNesting)) return nesting_error(*line);
            return doc;
        } catch (const toml::parse_error& e) {
            const auto& where = e.source().begin;
            std::string_view description = e.description();
            // Only decimal literals: "hexadecimal integer" holds the same words.
            if (description.find("parsing decimal integer") != std::string_view::npos &&
                description.find("not representable in 64 bits") != std::string_view::npos) {
                if (auto end = byte_offset(text, where.line, where.column)) {
                    if (auto lit = unsigned_literal_before(text, *end); lit && *end - lit->first >= 2) {
                        size_t length = *end - lit->first;
                        uint32_t column = where.column - static_cast<uint32_t>(length);
                        doc.big_integers_[{where.line, column}] = lit->second;
                        text.replace(lit->first, length, "\"" + std::string(length - 2, '0') + "\"");
                        continue;
                    }
                }
            }
            return Error(excerpt(description) + at_text(where));
        }
    }
}

std::vector<std::pair<const toml::key*, const toml::node*>> TomlDocument::entries_in_order(
    const toml::table& table) const {
    std::vector<std::pair<const toml::key*, const toml::node*>> out;
    for (const auto& [k, v] : table) out.emplace_back(&k, &v);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.first->source().begin;
        const auto& pb = b.first->source().begin;
        return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
    });
    return out;
}

std::optional<uint64_t> TomlDocument::big_integer(const toml::node& n) const {
    if (!n.is_string() || big_integers_.empty()) return std::nullopt;
    const auto& p = n.source().begin;
    auto it = big_integers_.find({p.line, p.column});
    if (it == big_integers_.end()) return std::nullopt;
    return it->second;
}

std::string TomlDocument::position_text(const toml::node& n) const { return at_text(n.source().begin); }

std::string TomlDocument::describe(const toml::node& n) const {
    if (auto big = big_integer(n)) return fmt::format("integer {}", *big);
    std::ostringstream os;
    switch (n.type()) {
        case toml::node_type::string: return fmt::format("string \"{}\"", excerpt(n.as_string()->get()));
        case toml::node_type::integer: return fmt::format("integer {}", n.as_integer()->get());
        case toml::node_type::floating_point: {
            std::string v = fmt::format("{}", n.as_floating_point()->get());
            if (v.find_first_of(".eni") == std::string::npos) v += ".0";  // 1.0, not 1
            return "floating point " + v;
        }
        case toml::node_type::boolean: return n.as_boolean()->get() ? "boolean true" : "boolean false";
        case toml::node_type::date: os << "date " << n.as_date()->get(); return os.str();
        case toml::node_type::time: os << "time " << n.as_time()->get(); return os.str();
        case toml::node_type::date_time: os << "date-time " << n.as_date_time()->get(); return os.str();
        case toml::node_type::array: return "array";
        case toml::node_type::table: return "table";
        default: return "nothing";
    }
}

std::string escape_toml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", c);
                else out += ch;
        }
    }
    return out;
}

}  // namespace trellisan
