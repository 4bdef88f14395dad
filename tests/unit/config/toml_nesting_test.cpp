// The nesting measure runs before the TOML parser and must never find a document shallower
// than the tree the parser builds from it, whatever the parser passes over or reopens.

#include "config/toml_document.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace trellisan {
namespace {

// Keys and list entries from the root to the deepest value.
size_t tree_depth(const toml::node& n) {
    // Each table member and array element adds one level and scalars add none, so "x = 1" is 1
    // deep and "[a]\nb = 1" is 2 deep.
    size_t deepest = 0;
    if (const auto* t = n.as_table())
        for (const auto& [k, v] : *t) deepest = std::max(deepest, 1 + tree_depth(v));
    if (const auto* a = n.as_array())
        for (const auto& v : *a) deepest = std::max(deepest, 1 + tree_depth(v));
    return deepest;
}

// Takes the part text so that quoted or escaped spellings can be chained into one long key.
std::string dotted(size_t parts, std::string_view part = "a") {
    std::string key(part);
    for (size_t i = 1; i < parts; ++i) key += "." + std::string(part);
    return key;
}

const std::string kMark = "\xEF\xBB\xBF";

TEST(TomlNesting, TheMarkAndReopenedArraysOfTablesCount) {
    const size_t bound = kMaxTomlNesting;
    auto reopened = [](size_t headers, std::string_view part) {
        std::string text;
        for (size_t i = 1; i <= headers; ++i) text += "[[" + dotted(i, part) + "]]\n";
        return text;
    };
    struct Case {
        std::string what, text;
        size_t line;  // 0: read
    };
    const Case cases[] = {
        {"mark, header", kMark + "[" + dotted(1000) + "]\nb = 1\n", 1},
        {"mark, header at 30,000", kMark + "[" + dotted(30000) + "]\nb = 1\n", 1},
        {"mark, array of tables", kMark + "[[" + dotted(1000) + "]]\n", 1},
        {"mark, dotted key", kMark + dotted(1000) + " = 1\n", 1},
        {"mark, arrays", kMark + "x = " + std::string(1000, '[') + std::string(1000, ']') + "\n", 1},
        {"mark, inline tables", kMark + "x = {" + dotted(1000) + " = 1}\n", 1},
        {"mark, ordinary file", kMark + "[generate]\noutput = \"o\"\n", 0},
        {"mark, header at the bound", kMark + "[" + dotted(bound) + "]\n", 0},
        // Each entry of an array of tables is a table of its own: [[a]], [[a.a]], … lie
        // twice as deep as their headers have parts.
        {"reopened arrays of tables", reopened(bound / 2 + 1, "a"), bound / 2 + 1},
        {"reopened, spelled as quoted keys", reopened(bound / 2, "a") + "[[" + dotted(bound / 2 + 1, "\"\\u0061\"") + "]]\n",
         bound / 2 + 1},
        {"reopened, within the bound", reopened(bound / 2, "a"), 0},
        {"a table below an array of tables", "[[a]]\n[" + dotted(bound) + "]\n", 2},
    };
    for (const auto& c : cases) {
        // Calls the document parser directly, without the config reader around it.
        auto r = TomlDocument::parse(c.text);
        if (c.line == 0) {
            EXPECT_TRUE(r.ok()) << c.what << ": " << (r ? "" : r.error().message());
        } else {
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error().message(), "Nesting deeper than " + std::to_string(bound) + " levels at line " +
                                               std::to_string(c.line) +
                                               " (table headers, dotted keys, inline tables and arrays count alike)")
                << c.what;
        }
    }
}

// Random documents of every construct that nests or hides brackets: the measure must find each
// one that the parser reads at least as deep as its tree.
class Generator {
public:
    // Seeded, so a failing seed rebuilds the same document.
    explicit Generator(uint32_t seed) : rng_(seed) {}

    // Builds 1 to 8 lines, each a table header, an array-of-tables header, a comment or a
    // key/value pair. One document in four starts with the mark, and one in three uses CRLF for
    // every line end.
    std::string document() {
        std::string text = pick(4) == 0 ? kMark : "";
        nl_ = pick(3) == 0 ? "\r\n" : "\n";
        for (size_t lines = 1 + pick(8); lines > 0; --lines) {
            switch (pick(6)) {
                case 0: text += "[" + blank() + key(1 + pick(4)) + blank() + "]"; break;
                case 1: text += "[[" + key(1 + pick(4)) + "]]"; break;
                case 2: text += comment(); break;
                default: text += key(1 + pick(3)) + blank() + "=" + blank() + value(0); break;
            }
            if (pick(4) == 0) text += blank() + comment();
            text += nl_;
        }
        return text;
    }

private:
    // Uniform over 0 to n − 1; n must be at least 1.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    std::string blank() { return std::vector<std::string>{"", " ", "\t", " \t "}[pick(4)]; }
    // Comments carry brackets, braces, dots and quotes, which the measure has to pass over.
    std::string comment() { return "# [x.{y] '\"" + std::string(pick(3), '['); }
    std::string part() {
        static const std::vector<std::string> parts = {"a", "b", "\"a\"", "'b'", "\"\\u0061\"", "\"x.y\"",
                                                       "'[z]'", "\"{\\\"}\"", "c-d", "1"};
        return parts[pick(parts.size())];
    }
    std::string key(size_t parts) {
        std::string k = part();
        for (size_t i = 1; i < parts; ++i) k += blank() + "." + blank() + part();
        return k;
    }
    std::string text_value() {
        // Strings in every TOML form; the multi-line ones hold text that looks like headers and
        // braces.
        static const std::vector<std::string> strings = {
            "\"[{.\\\"]\"", "'[{.\\'", "\"\"\"\n[a.b]\n{\\\"\"\"\"\"", "'''\n[[x]]\n{'''", "\"#]\"", "''"};
        std::string s = strings[pick(strings.size())];
        if (nl_ == "\r\n")
            for (size_t at = s.find('\n'); at != std::string::npos; at = s.find('\n', at + 2)) s.replace(at, 1, "\r\n");
        return s;
    }
    std::string value(size_t depth) {
        // Past depth 5 only integers are chosen, which ends the recursion; below it the choice is
        // an integer, a string, an array, an inline table, or true.
        switch (depth > 5 ? 0 : pick(5)) {
            case 0: return std::to_string(pick(100));
            case 1: return text_value();
            case 2: {
                std::string a = "[" + blank();
                for (size_t n = pick(4), i = 0; i < n; ++i) a += (i ? "," + blank() : "") + value(depth + 1);
                // A comment holding a closing bracket ends the line inside the array, so the real
                // bracket falls on the next line.
                if (pick(3) == 0) a += " # ]" + nl_;
                return a + "]";
            }
            case 3: {
                std::string t = "{" + blank();
                for (size_t n = pick(3), i = 0; i < n; ++i)
                    t += (i ? ", " : "") + key(1 + pick(3)) + blank() + "=" + blank() + value(depth + 1);
                return t + blank() + "}";
            }
            default: return "true";
        }
    }

    std::mt19937 rng_;
    std::string nl_;
};

// Documents the parser rejects are skipped; for every other one, the measure must report a line
// when asked about a limit one below the tree's depth.
TEST(TomlNesting, NeverMeasuresShallowerThanTheParsedTree) {
    size_t parsed = 0;
    for (uint32_t seed = 0; seed < 30000; ++seed) {
        const std::string text = Generator(seed).document();
        toml::table root;
        try {
            root = toml::parse(text);
        } catch (const toml::parse_error&) {
            continue;
        }
        ++parsed;
        const size_t depth = tree_depth(root);
        // A depth of 0 has nothing to check, and subtracting 1 from it would wrap around.
        if (depth == 0) continue;
        // A line returned for the limit depth − 1 means the measure saw at least the depth the
        // parser built.
        EXPECT_TRUE(toml_nesting_line_past(text, depth - 1).has_value()) << "seed " << seed << ", depth " << depth
                                                                         << ":\n" << text;
    }
    // Most documents must be ones the parser reads, or the table proves little.
    EXPECT_GT(parsed, 10000u);
}

}  // namespace
}  // namespace trellisan
