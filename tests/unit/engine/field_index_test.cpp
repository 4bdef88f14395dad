/*
 * Unit tests of the field index that the filter pipeline builds while it reads a packet tree, and
 * of the value extraction that feeds it. Some tests call open_tree_node, index_field_node and
 * close_pdml_element by hand, in the same open/close nesting a pass would use, and check how proto
 * instances and field groups are numbered. Others run a whole pass with run or run_text and check
 * the values gathered into a FlowMessage. The last two tests call extract_field_value and the
 * FieldSlot ring directly. Each test loads its own template and builds its own pipeline, so no
 * state carries over between tests.
 */
#include "engine_support.hpp"

using namespace trellisan;
using namespace trellisan::engine;
using namespace trellisan::engine::testing;

// Elements are closed in matching pairs: false closes a field and true closes a proto. ip is
// opened first, so it is proto instance 1.
TEST(FieldIndex, InstancesAndGroups) {
    auto f = load(fxt_doc(""));
    auto p = build_filter_pipeline(f);
    auto ip = open_tree_node(p, true, "ip", std::nullopt, std::nullopt);
    EXPECT_EQ(ip.proto_instance, 1u);
    auto version = open_tree_node(p, false, "ip.version", "4", std::nullopt);
    close_pdml_element(p, false);
    auto src = open_tree_node(p, false, "ip.src", "10.0.0.1", "Source: 10.0.0.1");
    auto nested = open_tree_node(p, false, "ip.src_host", "h", std::nullopt);
    close_pdml_element(p, false);
    close_pdml_element(p, false);
    close_pdml_element(p, true);
    auto udp = open_tree_node(p, true, "udp", std::nullopt, std::nullopt);
    auto port = open_tree_node(p, false, "udp.srcport", "5060", std::nullopt);

    // ip.version starts field group 1. ip.src starts group 2, and its nested child ip.src_host
    // stays in group 2. udp, instance 2, has group_base 2, so its first field udp.srcport
    // continues the count at group 3 rather than restarting.
    EXPECT_EQ(version.field_group, 1u);
    EXPECT_EQ(src.field_group, 2u);
    EXPECT_EQ(nested.field_group, 2u);
    // Display is the showname when one is given, else the show.
    EXPECT_EQ(src.display, "Source: 10.0.0.1");
    EXPECT_EQ(nested.display, "h");
    EXPECT_EQ(udp.proto_instance, 2u);
    // instances is indexed by instance number, and a parent of 0 marks a top-level proto.
    EXPECT_EQ(p.instances[2].parent, 0u);
    EXPECT_EQ(p.instances[2].group_base, 2u);
    EXPECT_EQ(port.field_group, 3u);
    EXPECT_EQ(port.proto_name_id, udp.proto_name_id);
    EXPECT_NE(ip.proto_name_id, udp.proto_name_id);
    // A field with neither show nor showname takes its name as display and keeps an empty show.
    auto bare = open_tree_node(p, false, "x", std::nullopt, std::nullopt);
    EXPECT_EQ(bare.display, "x");
    EXPECT_EQ(bare.show, "");
}

// Session type s qualifies on q.f and is keyed on k.f. The template binds its one message to that
// type.
TEST(FieldIndex, SessionValuesJoinedOrLast) {
    auto f = load(fxt_doc(R"(<session-type name="s">
        <qualify><field>q.f</field></qualify><key><protocol><field>k.f</field></protocol></key></session-type>
        <udp-message session-type="s"><opcode>op</opcode></udp-message>)"));
    auto p = build_filter_pipeline(f);
    std::string text = pdml_doc({packet(1, "1.0",
                                    ip_udp("1.1.1.1", "1", "2.2.2.2", "2") +
                                        P("x", F("op", "A") + F("k.f", "a") + F("q.f", "1")) +
                                        P("x", F("k.f", "b") + F("q.f", "2") + F("k.f", "c") + F("q.f", "3")))});
    // The proto instances are numbered geninfo 1, frame 2, ip 3, udp 4, first x 5 and second x 6.
    auto r = run_text(p, f, text);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->messages.size(), 1u);
    const auto& m = r->messages[0];
    // Key values from the whole packet are joined with commas in arrival order, while the qualify
    // field keeps only its last value (3). Per instance, instance 6 keeps c, its last k.f. It has
    // no q.f entry, so qualify fields are not recorded per instance.
    EXPECT_EQ(m.field_values.at("k.f"), "a,b,c");
    EXPECT_EQ(m.field_values.at("q.f"), "3");
    EXPECT_EQ(m.instance_values.at(5).at("k.f"), "a");
    EXPECT_EQ(m.instance_values.at(6).at("k.f"), "c");
    EXPECT_FALSE(m.instance_values.at(6).count("q.f"));
}

// The first packet carries only ipv6 fields and the second only ip fields, yet addr.src and
// addr.dst resolve in both.
TEST(FieldIndex, AddressAliasesForBothIpVersions) {
    auto f = load(fxt_doc("<message><opcode>op</opcode>"
                          "<source><address display=\"brief\">addr.src</address></source>"
                          "<destination><address display=\"brief\">addr.dst</address></destination></message>"));
    auto t = run(f, pdml_doc({packet(1, "1.0", P("ipv6", F("ipv6.src", "fe80::1") + F("ipv6.dst", "fe80::2")) + P("x", F("op", "A"))),
                          packet(2, "2.0", P("ip", F("ip.src", "1.1.1.1") + F("ip.dst", "2.2.2.2")) + P("x", F("op", "B")))}));
    ASSERT_EQ(t.messages.size(), 2u);
    EXPECT_EQ(t.messages[0].src.addr, "fe80::1");
    EXPECT_EQ(t.messages[0].dst.addr, "fe80::2");
    EXPECT_EQ(t.messages[1].src.addr, "1.1.1.1");
}

TEST(ExtractFieldValue, DisplayModesAndPatterns) {
    FieldNode n;
    n.name = "sip.Method";
    n.show = "INVITE";
    n.display = "Method: INVITE";
    struct Case {
        const char* match;
        const char* replace;
        fxt::DisplayMode display;
        std::optional<std::string> want;
    };
    using D = fxt::DisplayMode;
    // Detailed mode yields the showname and Brief yields the show. A pattern is tried on the
    // detailed text, then on the show. Without a replace, the whole text that matched is returned.
    // With a replace, only the matched part is rewritten: $1 and ${m} insert groups and $$ inserts
    // a dollar sign, so "INV" becomes "I-$" in "Method: I-$ITE". In Brief mode a miss on the show
    // gives nothing.
    const Case cases[] = {
        {nullptr, nullptr, D::Detailed, "Method: INVITE"},
        {nullptr, nullptr, D::Brief, "INVITE"},
        {"^INVITE", nullptr, D::Detailed, "INVITE"},           // falls back to the show
        {"INVITE", nullptr, D::Detailed, "Method: INVITE"},    // found in the showname
        {"Method: (\\w+)", "$1", D::Detailed, "INVITE"},
        {"(?<m>I)NV", "${m}-$$", D::Detailed, "Method: I-$ITE"},
        {"^Method", nullptr, D::Brief, std::nullopt},
        {"([", nullptr, D::Detailed, std::nullopt},            // does not compile
        {"BYE", nullptr, D::Detailed, std::nullopt},
    };
    for (const auto& c : cases) {
        fxt::FieldExtractionTemplate t;
        t.text = "sip.Method";
        t.display = c.display;
        if (c.match) t.match = c.match;
        if (c.replace) t.replace = c.replace;
        EXPECT_EQ(extract_field_value(t, n), c.want) << (c.match ? c.match : "(none)");
    }
    fxt::FieldExtractionTemplate other;
    other.text = "sip.method";
    // Field names are compared case-sensitively.
    EXPECT_EQ(extract_field_value(other, n), std::nullopt);
}

// The nested quantifier against 100000 'a's and a trailing 'b' would backtrack exponentially in a
// backtracking engine. The test expects no match within two seconds.
TEST(ExtractFieldValue, PatternsRunInLinearTime) {
    FieldNode n;
    n.name = "x";
    std::string text(100000, 'a');
    text += 'b';
    n.show = text;
    n.display = text;
    fxt::FieldExtractionTemplate t;
    t.text = "x";
    t.match = "(a+)+$";
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(extract_field_value(t, n).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(ValueRings, SkipInnerPicksOuterValues) {
    fxt::FieldExtractionTemplate t;
    t.text = "ip.src";
    t.display = fxt::DisplayMode::Brief;
    // Each value is pushed as a new node in outer-to-inner order, and current then reports the
    // slot's chosen value.
    auto push_all = [&](uint64_t skip, std::vector<std::string> values) {
        t.skip_inner = skip;
        FieldSlot slot(t);
        for (auto& v : values) {
            FieldNode n;
            n.name = "ip.src";
            n.show = v;
            push_key_ring(slot, n);
        }
        auto cur = slot.current();
        return cur ? std::string(*cur) : std::string("<none>");
    };
    // skip 0 keeps the last (innermost) value. skip 2 over a..e steps back from e past d to c. Any
    // skip past the outermost value stops at the first one, including UINT64_MAX.
    EXPECT_EQ(push_all(0, {"outer", "inner"}), "inner");
    EXPECT_EQ(push_all(1, {"outer", "inner"}), "outer");
    EXPECT_EQ(push_all(1, {"only"}), "only");
    EXPECT_EQ(push_all(2, {"a", "b", "c", "d", "e"}), "c");
    EXPECT_EQ(push_all(1000000000000, {"a", "b"}), "a");
    EXPECT_EQ(push_all(UINT64_MAX, {"a", "b", "c"}), "a") << "the largest skip-inner must not wrap the ring";
    EXPECT_EQ(push_all(0, {}), "<none>");
}
