/*
 * Checks how example values are reduced to shapes, the prefix tree built from dotted field names,
 * and the tree's JSON rendering. Each tree test builds a FieldMap with make_fields, walks nodes by
 * their full dotted prefix through child, and compares node members or the rendered text.
 */
#include "wireshark/field_tree.hpp"

#include <gtest/gtest.h>

using namespace trellisan;

namespace {
FieldMap make_fields(std::vector<std::pair<std::string, std::vector<std::string>>> entries) {
    FieldMap m;
    for (auto& [name, examples] : entries) m.insert(name) = examples;
    return m;
}

std::string render(const BlueprintNode& node) {
    PrettyJson json;
    write_field_tree_json(node, json);
    return json.take();
}

const BlueprintNode& child(const BlueprintNode& node, const std::string& name) {
    // at throws when the child is absent, so a missing node fails the test instead of
    // dereferencing null.
    return *node.children.at(name);
}
}  // namespace

TEST(FieldTree, ValueShapes) {
    const std::pair<const char*, const char*> cases[] = {
        {"10.0.0.1", "#.#.#.#"}, {"Src Port: 443", "Src Port: #"}, {"0x0800", "#"},
        {"IPv4 (0x0800)", "IPv4 (#)"}, {"abc123", "abc123"}, {"123abc", "123abc"},
        {"0x1g", "0x1g"}, {"-5", "-#"}, {"1.5e3", "#.5e3"}, {"ver4.0", "ver4.#"},
        {"0x", "0x"}, {"", ""}, {"Frame 12: 60 bytes", "Frame #: # bytes"},
    };
    // Only a standalone number becomes #: abc123 and 123abc keep their digits, 0x0800 becomes one
    // #, 0x1g and a bare 0x stay as they are, and 1.5e3 changes only its leading 1. The input is
    // streamed into the message so a failing case is named.
    for (const auto& [in, shape] : cases) EXPECT_EQ(normalize_value_shape(in), shape) << in;
}

TEST(FieldTree, BuildsPrefixNodesAndShownames) {
    auto tree = build_blueprint_tree(make_fields({
        {"tcp.flags", {"Flags: 0x002 (SYN)"}},
        {"tcp.flags.syn", {"Syn: Set"}},
        {"ip.src", {"Source Address: 10.0.0.1", "Source Address: 10.0.0.2"}},
        {"ip.ttl", {"64"}},
        {"a..b", {}},
    }));
    ASSERT_TRUE(tree.ok());
    const BlueprintNode& root = *tree;
    EXPECT_EQ(root.name, "__root__");
    EXPECT_TRUE(root.shownames.empty());
    // The order follows first appearance among the inserted fields, not the alphabet.
    EXPECT_EQ(root.child_order, (std::vector<std::string>{"tcp", "ip", "a"}));

    const auto& tcp = child(root, "tcp");
    EXPECT_TRUE(tcp.shownames.empty());
    const auto& flags = child(tcp, "tcp.flags");
    // tcp.flags is both a field with its own showname and the parent of tcp.flags.syn.
    EXPECT_EQ(flags.shownames.size(), 1u);
    EXPECT_EQ(flags.child_order, std::vector<std::string>{"tcp.flags.syn"});

    // One shape: the later showname replaces the earlier.
    const auto& src = child(child(root, "ip"), "ip.src");
    ASSERT_EQ(src.shownames.size(), 1u);
    EXPECT_EQ(src.shownames.begin()->second, "Source Address: 10.0.0.2");
    // A value without a label of its own is prefixed with the field name.
    EXPECT_EQ(child(child(root, "ip"), "ip.ttl").shownames.begin()->second, "ip.ttl: 64");

    // Empty components make nodes of their own; a field without examples shows its name.
    const auto& ab = child(child(child(root, "a"), "a."), "a..b");
    EXPECT_EQ(ab.shownames.begin()->second, "a..b");
}

TEST(FieldTree, KeepsTheFirstTenShapes) {
    std::vector<std::string> examples;
    const char* words[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
    for (const char* w : words) examples.push_back(std::string("v: ") + w);
    auto tree = build_blueprint_tree(make_fields({{"x.y", examples}}));
    ASSERT_TRUE(tree.ok());
    const auto& node = child(child(*tree, "x"), "x.y");
    // Twelve letters give twelve shapes and only the first ten are kept; counting by shape, which
    // here equals the value, shows that k and l were dropped.
    ASSERT_EQ(node.shownames.size(), 10u);
    EXPECT_FALSE(node.shownames.count("v: k"));
    EXPECT_FALSE(node.shownames.count("v: l"));
}

TEST(FieldTree, RendersJson) {
    auto empty = build_blueprint_tree(FieldMap{});
    ASSERT_TRUE(empty.ok());
    // Keys come out in alphabetical order, and empty arrays stay on one line.
    EXPECT_EQ(render(*empty), "{\n  \"children\": [],\n  \"name\": \"__root__\",\n  \"shownames\": []\n}");

    auto tree = build_blueprint_tree(make_fields({{"ip.ttl", {"64"}}}));
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(render(*tree),
              "{\n"
              "  \"children\": [\n"
              "    {\n"
              "      \"children\": [\n"
              "        {\n"
              "          \"children\": [],\n"
              "          \"name\": \"ip.ttl\",\n"
              "          \"shownames\": [\n"
              "            \"ip.ttl: 64\"\n"
              "          ]\n"
              "        }\n"
              "      ],\n"
              "      \"name\": \"ip\",\n"
              "      \"shownames\": []\n"
              "    }\n"
              "  ],\n"
              "  \"name\": \"__root__\",\n"
              "  \"shownames\": []\n"
              "}");
}
