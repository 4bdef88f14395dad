/*
 * Tests for classify_display_value, which sorts a display text into a PatternType. Each result
 * carries one regex and cleaned text for the value alone and a second pair that keeps the label;
 * an empty regex means the text is used as it is. derive_regexes_for_tree walks a blueprint tree
 * built with combine_blueprint_trees and classifies each example, storing every text as an id into
 * a shared StringTable that interns each string once. extract applies a pattern the way its
 * consumer does, so the tests can check that each regex really yields its clean text.
 */
#include "wireshark/regex_derive.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace trellisan;

namespace {

// What the page does with a pattern: match the display text and take group 1.
std::string extract(const std::string& pattern, const std::string& value) {
    std::smatch m;
    std::regex re(pattern);
    // regex_match must cover the whole text; "<no match>" makes a failing pattern show up plainly
    // in the diff.
    if (!std::regex_match(value, m, re)) return "<no match>";
    std::string s = m[1].str();
    // Only spaces are trimmed from group 1, not tabs, so callers strip tabs from the input
    // themselves.
    auto b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Expected classification of one display value: type, value-only regex and text, then
// label-keeping regex and text.
struct Row {
    std::string value;
    PatternType type;
    std::string match, clean, param_match, param_clean;
};

const Row kRows[] = {
    {"..1. .... = Don't fragment: Set", PatternType::BitField, R"(^[.01 ]+ = [^:]+:\s*(.+)$)", "Set",
     R"(^[.01 ]+ = (.+)$)", "Don't fragment: Set"},
    {".... 0101 = Header Length: 20 bytes (5)", PatternType::BitField, R"(^[.01 ]+ = [^:]+:\s*(.+)$)",
     "20 bytes (5)", R"(^[.01 ]+ = (.+)$)", "Header Length: 20 bytes (5)"},
    {"Payload: 0x0102 [bit length 16]", PatternType::BinaryWithMetadata, R"(^[^:]+:\s*([^\[]+)\s*\[.*\]$)",
     "0x0102", R"(^([^:]+:\s*[^\[]+)\s*\[.*\]$)", "Payload: 0x0102"},
    {"Info [length 4]", PatternType::BinaryWithMetadata, R"(^([^\[]+)\s*\[.*\]$)", "Info", R"(^([^\[]+)\s*\[.*\]$)",
     "Info"},
    {"Type: IPv4 (0x0800)", PatternType::LabelValueHex, R"(^[^:]+:\s*([^(]+)\s*\(0x[0-9a-fA-F]+\)$)", "IPv4",
     R"(^([^:]+:\s*[^(]+)\s*\(0x[0-9a-fA-F]+\)$)", "Type: IPv4"},
    {"Protocol: TCP (6)", PatternType::LabelValueDecimal, R"(^[^:]+:\s*([^(]+)\s*\(\d+\)$)", "TCP",
     R"(^([^:]+:\s*[^(]+)\s*\(\d+\)$)", "Protocol: TCP"},
    {"Time to Live: 64", PatternType::LabelValueSimple, R"(^[^:]+:\s*(.+)$)", "64", "", "Time to Live: 64"},
    {"Flags: 0x02 (Don't Fragment)", PatternType::LabelValueSimple, R"(^[^:]+:\s*(.+)$)", "0x02 (Don't Fragment)", "",
     "Flags: 0x02 (Don't Fragment)"},
    {"Flag: 1", PatternType::PassThrough, "", "Flag: 1", "", "Flag: 1"},
    {"Echo (8)", PatternType::ValueParenCode, R"(^([^(]+)\s*\(\d+\)$)", "Echo", R"(^([^(]+)\s*\(\d+\)$)", "Echo"},
    {"hello", PatternType::PassThrough, "", "hello", "", "hello"},
    // No keyword inside the brackets: a labelled value, cut after the first colon.
    {"[Stream index: 0]", PatternType::LabelValueSimple, R"(^[^:]+:\s*(.+)$)", "0]", "", "[Stream index: 0]"},
    // Surrounding blanks are ignored by every rule.
    {"  Protocol: UDP (17)\t", PatternType::LabelValueDecimal, R"(^[^:]+:\s*([^(]+)\s*\(\d+\)$)", "UDP",
     R"(^([^:]+:\s*[^(]+)\s*\(\d+\)$)", "Protocol: UDP"},
    // A colon after the code's parenthesis does not make it a labelled code.
    {"Flow (0x0a): xy", PatternType::LabelValueSimple, R"(^[^:]+:\s*(.+)$)", "xy", "", "Flow (0x0a): xy"},
    // A bit-field prefix must hold only dots, digits 0/1 and blanks.
    {"..2. = Bad: xy", PatternType::LabelValueSimple, R"(^[^:]+:\s*(.+)$)", "xy", "", "..2. = Bad: xy"},
    // A one-character labelled value is left as it is.
    {"Bad: x", PatternType::PassThrough, "", "Bad: x", "", "Bad: x"},
};

}  // namespace

TEST(RegexDerive, ClassifiesDisplayValues) {
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.value);
        ValuePattern p = classify_display_value(row.value);
        // Names are compared so a failure prints readable type names.
        EXPECT_EQ(pattern_type_name(p.pattern_type), pattern_type_name(row.type));
        EXPECT_EQ(p.regex_match, row.match);
        EXPECT_EQ(p.clean, row.clean);
        EXPECT_EQ(p.param_regex_match, row.param_match);
        EXPECT_EQ(p.param_clean, row.param_clean);
        // The replacement is "$1" exactly when the matching regex is non-empty.
        EXPECT_EQ(p.regex_replace, row.match.empty() ? "" : "$1");
        EXPECT_EQ(p.param_regex_replace, row.param_match.empty() ? "" : "$1");
    }
}

// The snippets the page copies must extract what the page previews.
TEST(RegexDerive, PatternsExtractTheirCleanTexts) {
    std::vector<std::string> values;
    for (const auto& row : kRows) values.push_back(row.value);
    // Hexadecimal codes after a name: the name may hold parentheses, text may follow.
    const std::pair<std::string, std::string> hex_codes[] = {
        {"Mode (0x1f)", "Mode"}, {"Mode (auto) (0x1f)", "Mode (auto)"}, {"Mode (0x1f) set", "Mode"}};
    for (const auto& [value, clean] : hex_codes) {
        ValuePattern p = classify_display_value(value);
        EXPECT_EQ(p.pattern_type, PatternType::ValueParenCode) << value;
        EXPECT_EQ(p.clean, clean);
        EXPECT_EQ(p.param_clean, clean);
        values.push_back(value);
    }
    for (const auto& raw : values) {
        SCOPED_TRACE(raw);
        ValuePattern p = classify_display_value(raw);
        // Surrounding blanks are stripped first, since classification ignores them but extract
        // only trims spaces.
        std::string v = raw.substr(raw.find_first_not_of(" \t"));
        v = v.substr(0, v.find_last_not_of(" \t") + 1);
        if (!p.regex_match.empty()) {
            EXPECT_EQ(extract(p.regex_match, v), p.clean);
        }
        if (!p.param_regex_match.empty()) {
            EXPECT_EQ(extract(p.param_regex_match, v), p.param_clean);
        }
    }
    ValuePattern hex = classify_display_value("Mode (0x1f)");
    EXPECT_EQ(hex.regex_replace, "$1");
    EXPECT_EQ(hex.param_regex_replace, "$1");
}

TEST(RegexDerive, BlankValueGivesEmptyTexts) {
    ValuePattern p = classify_display_value(" \t ");
    // A blank value becomes PassThrough with every text empty.
    EXPECT_EQ(p.pattern_type, PatternType::PassThrough);
    EXPECT_EQ(p.regex_match + p.regex_replace + p.clean + p.param_regex_match + p.param_regex_replace + p.param_clean,
              "");

    // The raw id still refers to the untrimmed text.
    BlueprintNode root = new_blueprint_node("__root__", std::nullopt);
    ASSERT_TRUE(combine_blueprint_trees(root, "x", "x: 1").ok());
    FieldMap fields;
    // The collected example is blank, so its cleaned texts are empty while the raw text keeps its
    // blanks.
    fields.insert("x") = {" \t "};
    StringTable table;
    auto nodes = derive_regexes_for_tree(root, fields, table);
    ASSERT_EQ(nodes.size(), 1u);
    ASSERT_EQ(nodes[0].examples.size(), 1u);
    EXPECT_EQ(table.strings[nodes[0].examples[0].raw], " \t ");
}

TEST(RegexDerive, WalksTheTreeDepthFirstAndInternsOnce) {
    BlueprintNode root = new_blueprint_node("__root__", std::nullopt);
    ASSERT_TRUE(combine_blueprint_trees(root, "ip.proto", "Protocol: TCP (6)").ok());
    ASSERT_TRUE(combine_blueprint_trees(root, "ip.ttl", "Time to Live: 64").ok());
    ASSERT_TRUE(combine_blueprint_trees(root, "udp", "User Datagram Protocol").ok());
    FieldMap fields;
    fields.insert("ip.proto") = {"Protocol: TCP (6)", "Protocol: UDP (17)"};
    fields.insert("ip.ttl") = {"Time to Live: 64"};
    // "udp" is not a collected field, so its showname is its example; "ip" has neither.

    StringTable table;
    // The dotted names are nested under a parent "ip" node, so the result has two top-level nodes,
    // ip and udp.
    auto nodes = derive_regexes_for_tree(root, fields, table);
    ASSERT_EQ(nodes.size(), 2u);
    const DerivedNode& ip = nodes[0];
    // Ids are handed out in visit order: "ip" 0, "ip.proto" 1 and its first example 2.
    EXPECT_EQ(ip.name_id, 0u);
    EXPECT_EQ(table.strings[0], "ip");
    EXPECT_TRUE(ip.examples.empty());
    ASSERT_EQ(ip.children.size(), 2u);
    EXPECT_EQ(table.strings[ip.children[0].name_id], "ip.proto");
    EXPECT_EQ(table.strings[1], "ip.proto");
    EXPECT_EQ(table.strings[2], "Protocol: TCP (6)");

    const auto& proto = ip.children[0].examples;
    ASSERT_EQ(proto.size(), 2u);
    auto text = [&](StringId id) { return table.strings[id]; };
    EXPECT_EQ(text(proto[0].field), "ip.proto");
    EXPECT_EQ(text(proto[0].clean), "TCP");
    EXPECT_EQ(text(proto[1].clean), "UDP");
    EXPECT_EQ(text(proto[1].pattern_type), "LabelValueDecimal");
    // Shared texts (patterns, "$1", the field name) are stored once.
    EXPECT_EQ(proto[0].regex_match, proto[1].regex_match);
    // Both replacements are "$1", so they share one id.
    EXPECT_EQ(proto[0].regex_replace, proto[1].param_regex_replace);
    // An example's field id is the same id as its node's name.
    EXPECT_EQ(proto[0].field, ip.children[0].name_id);

    const auto& ttl = ip.children[1].examples;
    ASSERT_EQ(ttl.size(), 1u);
    // A missing label-keeping regex is stored as the interned empty string.
    EXPECT_EQ(text(ttl[0].param_regex_match), "");
    EXPECT_EQ(text(ttl[0].param_clean), "Time to Live: 64");

    ASSERT_EQ(nodes[1].examples.size(), 1u);
    EXPECT_EQ(text(nodes[1].examples[0].raw), "User Datagram Protocol");

    // index maps each string back to its id, and equal sizes show that no text was stored twice.
    for (size_t i = 0; i < table.strings.size(); ++i) EXPECT_EQ(table.index.at(table.strings[i]), i);
    EXPECT_EQ(table.index.size(), table.strings.size());
}
