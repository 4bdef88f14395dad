// The Field Navigator's names, paths and data encoding.
#include "backend/field_navigator.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace trellisan;

// The page name is the last real path component. Trailing "/" and "." are skipped, while "..", the
// root, or a name that is not valid UTF-8 (the "\xff" case) give "unknown", and valid multibyte
// UTF-8 is kept.
TEST(FieldNavigator, PageNameIsThePlainLastComponent) {
    struct Case {
        std::string input, name;
    } cases[] = {
        {"cap/capture.pcapng", "capture.pcapng"}, {"capture.pcap", "capture.pcap"}, {"a/b.pcap/", "b.pcap"},
        {"a/b.pcap/.", "b.pcap"},                 {"/x/..", "unknown"},             {"..", "unknown"},
        {"/", "unknown"},                         {"a/tr\xff.pcap", "unknown"},      {"a/é.pcap", "é.pcap"},
    };
    for (const auto& c : cases) EXPECT_EQ(field_navigator_page_name(c.input), c.name) << c.input;
}

// The page goes in the capture's own folder as "<stem>_fields.html". Every extension is stripped,
// so "capture.pcap.gz" gives "capture". An invalid or ".." stem falls back to "output", and
// "dir/.." is kept whole as the folder.
TEST(FieldNavigator, DefaultPathLiesBesideTheCapture) {
    struct Case {
        std::string input, path;
    } cases[] = {
        {"cap/capture.pcapng", "cap/capture_fields.html"},
        {"capture.pcap.gz", "capture_fields.html"},
        {"/abs/dir/x.cap", "/abs/dir/x_fields.html"},
        {"dir/trace.pdml", "dir/trace_fields.html"},
        {"dir/tr\xff.pcap", "dir/output_fields.html"},
        {"dir/..", "dir/../output_fields.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(default_field_navigator_path(c.input), c.path) << c.input;
}

TEST(FieldNavigator, TableStringsAreJsonThatCannotEndAScript) {
    struct Case {
        std::string text, written;
    } cases[] = {
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\t\n\r\x01\x1f", "\"\\t\\n\\r\\u0001\\u001f\""},
        {"</script><script>alert(1)</script>", "\"\\u003c/script>\\u003cscript>alert(1)\\u003c/script>\""},
        {"\x7f é\xc2\x85", "\"\x7f é\xc2\x85\""},
    };
    for (const auto& c : cases) {
        std::string out;
        write_table_string(out, c.text);
        EXPECT_EQ(out, c.written);
        EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), c.text);
    }
}

// Interning assigns ids in order: "sip" 0, "sip.Method" 1, "Method: INVITE" 2, "" 3. A node is
// written as [name id, example rows of nine ids, child nodes], so the root is [0,[],[child]] and
// the child is [1,[[2,1,3,...]],[]].
TEST(FieldNavigator, PageCarriesTableAndNodesInScript) {
    StringTable table;
    DerivedNode root;
    root.name_id = intern_string(table, "sip");
    DerivedNode child;
    child.name_id = intern_string(table, "sip.Method");
    StringId v = intern_string(table, "Method: INVITE");
    StringId e = intern_string(table, "");
    child.examples.push_back({v, child.name_id, e, e, v, e, e, e, v});
    root.children.push_back(child);
    // The second top-level node has name id 0 and no examples or children, which gives the
    // "[0,[],[]]" after the root in T.
    std::vector<DerivedNode> nodes{root, DerivedNode{.name_id = 0}};

    std::string node;
    write_field_tree_node(node, root);
    EXPECT_EQ(node, "[0,[],[[1,[[2,1,3,3,2,3,3,3,2]],[]]]]");

    std::string page = build_field_navigator_page(
        {.page_name = "a<b>.pcap", .field_count = 2, .packet_count = 9, .strings = &table, .nodes = &nodes});
    EXPECT_NE(page.find("\n<script>\nvar D=[\"sip\",\"sip.Method\",\"Method: INVITE\",\"\"];\n"
                        "var T=[[0,[],[[1,[[2,1,3,3,2,3,3,3,2]],[]]]],[0,[],[]]];\n"),
              std::string::npos);
    // The page name is HTML-escaped in the title, the header shows the field and packet counts,
    // and the check at the end shows this page has no live-reload script.
    EXPECT_NE(page.find("<title>Field Navigator — a&lt;b&gt;.pcap</title>"), std::string::npos);
    EXPECT_NE(page.find("&middot; 2 fields from 9 packets"), std::string::npos);
    EXPECT_NE(page.find("trellisan · analyze"), std::string::npos);
    EXPECT_NE(page.find("mob-title"), std::string::npos);
    EXPECT_TRUE(page.ends_with("</script>\n</body>\n</html>\n"));
    EXPECT_EQ(page.find("__qzreload"), std::string::npos);
}
