/*
 * Checks how build_filter_pipeline turns message templates into ordered matchers, and the lookup
 * tables it derives from them. The tables covered are a field-to-matcher index, per-matcher field
 * positions, remark capacity and the session field sets. Each test loads a template document
 * through the shared support helpers, builds the pipeline and inspects it. Some tests also run a
 * small PDML capture through it. The endpoint cases pin down which address and port fields each
 * protocol element implies, and how a wifi source falls back to the receiver.
 */
#include "engine_support.hpp"

using namespace trellisan;
using namespace trellisan::engine;
using namespace trellisan::engine::testing;

namespace {

// attrs goes inside the opening tag and extra after the opcode, so callers can add a priority, a
// session-type or extra params.
std::string udp(const std::string& opcode, const std::string& attrs = "", const std::string& extra = "") {
    return "<udp-message " + attrs + "><opcode>" + opcode + "</opcode>" + extra + "</udp-message>";
}

// Reads the pipeline order as template indexes, so a sort shows up as a permuted list.
std::vector<size_t> order(const FilterPipeline& p) {
    std::vector<size_t> out;
    for (const auto& m : p.matchers) out.push_back(m.template_index);
    return out;
}

}  // namespace

// Higher priority sorts first and equal priorities keep document order. d (5) comes first, then a
// and c, which set no priority, in their original order, then b (-1): 3, 0, 2, 1.
TEST(BuildFilterPipeline, PriorityOrderIsStable) {
    auto f = load(fxt_doc(udp("a.x") + udp("b.x", "priority=\"-1\"") + udp("c.x") + udp("d.x", "priority=\"5\"")));
    auto p = build_filter_pipeline(f);
    EXPECT_EQ(order(p), (std::vector<size_t>{3, 0, 2, 1}));
    // Both udp templates share the address fields; the index lists them in matching order.
    EXPECT_EQ(p.field_index.at("ip.src"), (std::vector<uint32_t>{0, 1, 2, 3}));
    // The index holds matcher positions, not template indexes: d.x belongs to template 3, which
    // sorted to position 0.
    EXPECT_EQ(p.field_index.at("d.x"), (std::vector<uint32_t>{0}));
}

// With no templates nothing matches, so a packet yields no messages, not even in the implicit
// session.
TEST(BuildFilterPipeline, EmptyTemplateYieldsNothing) {
    auto f = load(fxt_doc(""));
    auto p = build_filter_pipeline(f);
    EXPECT_TRUE(p.matchers.empty());
    EXPECT_TRUE(p.field_index.empty());
    auto t = run(f, pdml_doc({packet(1, "1.0", ip_udp("1.1.1.1", "1", "2.2.2.2", "2"))}));
    EXPECT_TRUE(t.messages.empty());
    EXPECT_EQ(t.implicit->messages.size(), 0u);
}

// Template 0 is a generic message whose opcode field is also a param; template 1 is a plain udp
// message.
TEST(BuildFilterPipeline, DerivedTablesOfAMessage) {
    auto f = load(fxt_doc(
        "<message><opcode>sip.Method</opcode><param>sip.Method</param>"
        "<source><address>ip.src</address></source><destination><address>ip.dst</address></destination>"
        "<remark skip-inner=\"2\">sip.User-Agent</remark></message>" +
        udp("x.op")));
    auto p = build_filter_pipeline(f);
    const auto& m = p.matchers[0];
    EXPECT_TRUE(m.opcode_is_param);
    // The source names only an address, so no port is derived.
    EXPECT_FALSE(m.source.port.has_value());
    ASSERT_TRUE(m.remark.has_value());
    // The test expects a skip-inner of 2 to give a remark with capacity 3.
    EXPECT_EQ(m.remark->capacity(), 3u);
    // sip.Method is counted once although it is both opcode and param; the others are ip.src,
    // ip.dst and sip.User-Agent.
    EXPECT_EQ(m.field_names.size(), 4u);
    EXPECT_EQ(p.field_index.at("sip.Method"), (std::vector<uint32_t>{0}));
    EXPECT_FALSE(p.matchers[1].opcode_is_param);
    // Positions follow sorted name order (ip.dst, ip.src, sip.Method, sip.User-Agent), so ip.dst
    // is 0 and sip.User-Agent is 3.
    EXPECT_EQ(m.field_positions.at("ip.dst"), 0);
    EXPECT_EQ(m.field_positions.at("sip.User-Agent"), 3);
}

TEST(BuildFilterPipeline, PositionsCapAt127) {
    std::string params;
    // Zero-padded names keep text order equal to numeric order.
    for (int i = 0; i < 140; ++i) params += fmt::format("<param>f.{:03}</param>", i);
    auto f = load(fxt_doc(udp("a.op", "", params)));
    auto p = build_filter_pipeline(f);
    const auto& pos = p.matchers[0].field_positions;
    // Sorted: a.op, f.000 .. f.139, ip.dst, ip.src, udp.dstport, udp.srcport.
    EXPECT_EQ(pos.at("a.op"), 0);
    // a.op takes 0, so f.N sits at N+1 until the cap. From f.126 on, every later name, udp.srcport
    // included, stays at 127.
    EXPECT_EQ(pos.at("f.125"), 126);
    EXPECT_EQ(pos.at("f.126"), 127);
    EXPECT_EQ(pos.at("udp.srcport"), 127);
}

// Fields from qualify, key and fallback-key all land in session_field_names. Only key and
// fallback-key fields land in key_field_names, so the qualify-only q.f is absent there.
TEST(BuildFilterPipeline, SessionFieldNames) {
    auto f = load(fxt_doc(R"(
      <session-type name="s">
        <qualify><field value="1">q.f</field><not-exists>q.absent</not-exists></qualify>
        <key><protocol><field>k.id</field></protocol></key>
        <fallback-key><source fallback="true"><field>ip.src</field></source></fallback-key>
      </session-type>)" + udp("a.op", "session-type=\"s\"")));
    auto p = build_filter_pipeline(f);
    for (const char* n : {"q.f", "q.absent", "k.id", "ip.src"}) EXPECT_TRUE(p.session_field_names.count(n)) << n;
    EXPECT_TRUE(p.key_field_names.count("k.id"));
    EXPECT_TRUE(p.key_field_names.count("ip.src"));
    EXPECT_FALSE(p.key_field_names.count("q.f"));
}

// An empty string in the table means the optional field is absent. Only wifi has a source
// fallback, and every address uses Brief display.
TEST(ProtocolMessageMatcher, EndpointTable) {
    struct Case {
        const char* element;
        const char* src;
        const char* src_port;
        const char* src_fallback;
        const char* dst;
    };
    const Case cases[] = {
        {"wifi-message", "wlan.ta", "", "wlan.ra", "wlan.ra"},
        {"mac-message", "eth.src", "", "", "eth.dst"},
        {"ip-message", "ip.src", "", "", "ip.dst"},
        {"tcp-message", "ip.src", "tcp.srcport", "", "ip.dst"},
        {"sctp-message", "ip.src", "sctp.srcport", "", "ip.dst"},
        {"ipv6-message", "ipv6.src", "", "", "ipv6.dst"},
        {"udpv6-message", "ipv6.src", "udp.srcport", "", "ipv6.dst"},
        {"sctpv6-message", "ipv6.src", "sctp.srcport", "", "ipv6.dst"},
    };
    for (const auto& c : cases) {
        // Each element carries only an opcode, so all endpoint fields come from the element's
        // defaults.
        auto f = load(fxt_doc(fmt::format("<{0}><opcode>x.op</opcode></{0}>", c.element)));
        auto p = build_filter_pipeline(f);
        ASSERT_EQ(p.matchers.size(), 1u) << c.element;
        const auto& m = p.matchers[0];
        EXPECT_EQ(m.source.address.tmpl.text, c.src) << c.element;
        EXPECT_EQ(m.source.address.tmpl.display, fxt::DisplayMode::Brief);
        EXPECT_EQ(m.source.port ? m.source.port->tmpl.text : "", c.src_port) << c.element;
        EXPECT_EQ(m.source.fallback ? m.source.fallback->tmpl.text : "", c.src_fallback) << c.element;
        EXPECT_EQ(m.destination.address.tmpl.text, c.dst) << c.element;
        EXPECT_FALSE(m.destination.fallback.has_value());
    }
}

// The packet has wlan.ra but no wlan.ta, so the source address comes from the fallback and equals
// the destination; wifi gives no port.
TEST(ProtocolMessageMatcher, WifiSourceFallsBackToReceiver) {
    auto f = load(fxt_doc("<wifi-message><opcode display=\"brief\">wlan.fc.type_subtype</opcode></wifi-message>"));
    auto t = run(f, pdml_doc({packet(1, "1.0", P("wlan", F("wlan.fc.type_subtype", "29") + F("wlan.ra", "aa:bb")))}));
    ASSERT_EQ(t.messages.size(), 1u);
    EXPECT_EQ(t.messages[0].src.addr, "aa:bb");
    EXPECT_EQ(t.messages[0].dst.addr, "aa:bb");
    EXPECT_FALSE(t.messages[0].src.port.has_value());
}
