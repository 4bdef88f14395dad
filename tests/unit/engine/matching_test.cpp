/*
 * Tests of how a message template turns packets into FlowMessage entries: the opcode label, param
 * lines, PDU boundaries, endpoints and attributes copied from the template. Most tests load a
 * template, run one packet through occurrences or run, and compare each occurrence's label and
 * params. The last test drives the pipeline's tree calls by hand and reads the matcher's
 * conflict-check accessors directly. The anonymous-namespace helpers fix the UDP header and the
 * single-packet document that the tests share.
 */
#include "engine_support.hpp"

using namespace trellisan;
using namespace trellisan::engine;
using namespace trellisan::engine::testing;

namespace {

// A SIP-like template: requests by method, with Call-ID and CSeq as params.
const char* kSip = R"(<udp-message>
    <opcode display="brief" match="^(INVITE|BYE|ACK)$">sip.Method</opcode>
    <param display="brief">sip.Call-ID</param>
    <param display="brief">sip.CSeq</param>
  </udp-message>)";

std::string base() { return ip_udp("10.0.0.1", "5060", "10.0.0.2", "5062"); }

// Runs one packet (frame 1, time 1.0) and returns the first message's occurrences. The result is
// empty when nothing matched.
std::vector<MessageOccurrence> occurrences(const std::string& tmpl, const std::string& body) {
    auto f = load(fxt_doc(tmpl));
    auto t = run(f, pdml_doc({packet(1, "1.0", body)}));
    if (t.messages.empty()) return {};
    return t.messages[0].occurrences;
}

// Flattens occurrences to one list of param lines each, so a case can be compared to a Lines
// literal.
std::vector<std::vector<std::string>> params_of(const std::vector<MessageOccurrence>& occs) {
    std::vector<std::vector<std::string>> out;
    for (const auto& o : occs) out.push_back(o.params);
    return out;
}

using Lines = std::vector<std::vector<std::string>>;

}  // namespace

// Brief params without their own "name: " form are written as "field: show". That gives "sip.CSeq:
// 1 INVITE", listed in the order the fields appear.
TEST(Matching, OnePduWithParamsInFieldOrder) {
    auto f = load(fxt_doc(kSip));
    auto t = run(f, pdml_doc({packet(7, "1.5", base() + P("sip", F("sip.Method", "INVITE") + F("sip.Call-ID", "c1") +
                                                                F("sip.CSeq", "1 INVITE")))}));
    ASSERT_EQ(t.messages.size(), 1u);
    const auto& m = t.messages[0];
    EXPECT_EQ(m.src, (FlowEndpoint{"10.0.0.1", "5060", std::nullopt}));
    EXPECT_EQ(m.dst, (FlowEndpoint{"10.0.0.2", "5062", std::nullopt}));
    EXPECT_EQ(labels(m), (std::vector<std::string>{"INVITE"}));
    EXPECT_EQ(params_of(m.occurrences), (Lines{{"sip.Call-ID: c1", "sip.CSeq: 1 INVITE"}}));
    // The anchor is the sip proto's instance number: geninfo 1, frame 2, ip 3, udp 4, sip 5. "1.5"
    // parses to 1 s and 500000000 ns.
    EXPECT_EQ(m.occurrence_anchors, (std::vector<uint32_t>{5}));
    EXPECT_EQ(m.frame, 7u);
    EXPECT_EQ(m.timestamp, ts(1, 500000000));
    EXPECT_FALSE(m.remark.has_value());
    EXPECT_FALSE(m.bookmark.has_value());
}

TEST(Matching, PduBoundaries) {
    struct Case {
        const char* what;
        std::string body;
        Lines want;
    };
    // Each sip proto is one PDU. A param attaches to the PDU whose opcode matches. OPTIONS fails
    // the ^(INVITE|BYE|ACK)$ pattern, so its PDU makes no occurrence and its Call-ID is dropped. A
    // later PDU with no opcode adds only fields the first PDU lacks: the repeated Call-ID is left
    // out, while the new CSeq joins.
    const Case cases[] = {
        {"params before the opcode in the first PDU wait for it",
         P("sip", F("sip.Call-ID", "c1") + F("sip.Method", "INVITE")), {{"sip.Call-ID: c1"}}},
        {"two matching PDUs keep their own params",
         P("sip", F("sip.Method", "INVITE") + F("sip.Call-ID", "c1")) +
             P("sip", F("sip.Method", "BYE") + F("sip.Call-ID", "c2")),
         {{"sip.Call-ID: c1"}, {"sip.Call-ID: c2"}}},
        {"params before the opcode in a later PDU move to it",
         P("sip", F("sip.Method", "INVITE") + F("sip.Call-ID", "c1")) +
             P("sip", F("sip.Call-ID", "c2") + F("sip.CSeq", "2 BYE") + F("sip.Method", "BYE")),
         {{"sip.Call-ID: c1"}, {"sip.Call-ID: c2", "sip.CSeq: 2 BYE"}}},
        {"a response the template ignores loses its params",
         P("sip", F("sip.Method", "OPTIONS") + F("sip.Call-ID", "c1")) +
             P("sip", F("sip.Method", "BYE") + F("sip.Call-ID", "c2")),
         {{"sip.Call-ID: c2"}}},
        {"a later PDU without opcode but with known fields does not leak",
         P("sip", F("sip.Method", "INVITE") + F("sip.Call-ID", "c1")) + P("sip", F("sip.Call-ID", "c2")),
         {{"sip.Call-ID: c1"}}},
        {"a later PDU with only new fields stays with the first",
         P("sip", F("sip.Method", "INVITE") + F("sip.Call-ID", "c1")) + P("sip", F("sip.CSeq", "9 X")),
         {{"sip.Call-ID: c1", "sip.CSeq: 9 X"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(params_of(occurrences(kSip, base() + c.body)), c.want) << c.what;
}

// Three matching PDUs in one packet give one message with three occurrences in order. Their
// anchors are the sip instances 5, 6 and 7.
TEST(Matching, ThreePdusMakeOneMessage) {
    auto f = load(fxt_doc(kSip));
    std::string body = base();
    for (const char* m : {"INVITE", "ACK", "BYE"}) body += P("sip", F("sip.Method", m));
    auto t = run(f, pdml_doc({packet(1, "1.0", body)}));
    ASSERT_EQ(t.messages.size(), 1u);
    EXPECT_EQ(labels(t.messages[0]), (std::vector<std::string>{"INVITE", "ACK", "BYE"}));
    EXPECT_EQ(t.messages[0].occurrence_anchors, (std::vector<uint32_t>{5, 6, 7}));
}

// sip.r-uri is required and must match ^sip:. The BYE PDU's tel:1 fails the pattern, so only the
// INVITE occurrence remains. A PDU lacking the field entirely is dropped as well.
TEST(Matching, RequiredParamDropsOnlyItsPdu) {
    const char* tmpl = R"(<udp-message>
        <opcode display="brief">sip.Method</opcode>
        <param display="brief" required="true" match="^sip:">sip.r-uri</param></udp-message>)";
    auto occs = occurrences(tmpl, base() + P("sip", F("sip.Method", "INVITE") + F("sip.r-uri", "sip:a")) +
                                      P("sip", F("sip.Method", "BYE") + F("sip.r-uri", "tel:1")));
    EXPECT_EQ(params_of(occs), (Lines{{"sip.r-uri: sip:a"}}));
    EXPECT_TRUE(occurrences(tmpl, base() + P("sip", F("sip.Method", "BYE"))).empty());
    // required without a match pattern requires nothing
    const char* loose = R"(<udp-message><opcode display="brief">sip.Method</opcode>
        <param required="true">sip.r-uri</param></udp-message>)";
    EXPECT_EQ(occurrences(loose, base() + P("sip", F("sip.Method", "BYE"))).size(), 1u);
}

// With no udp header, the udp-message template finds no ports and makes no message. A plain
// message template with only address fields matches and leaves both ports unset.
TEST(Matching, EndpointsMustBePresent) {
    auto no_port = occurrences(kSip, P("ip", F("ip.src", "1.1.1.1") + F("ip.dst", "2.2.2.2")) +
                                         P("sip", F("sip.Method", "INVITE")));
    EXPECT_TRUE(no_port.empty());
    const char* portless = "<message><opcode display=\"brief\">sip.Method</opcode>"
                           "<source><address>ip.src</address></source>"
                           "<destination><address>ip.dst</address></destination></message>";
    auto f = load(fxt_doc(portless));
    auto t = run(f, pdml_doc({packet(1, "1.0", base() + P("sip", F("sip.Method", "INVITE")))}));
    ASSERT_EQ(t.messages.size(), 1u);
    EXPECT_FALSE(t.messages[0].src.port.has_value());
    EXPECT_FALSE(t.messages[0].dst.port.has_value());
    EXPECT_EQ(t.messages[0].src.addr, "10.0.0.1");  // detailed display of a field without showname
}

// A transport template's ends are the addresses of the IP header before its transport
// header at the same nesting level, whichever IP headers come elsewhere in the packet.
TEST(Matching, TransportEndsComeFromTheIpHeaderCarryingThePorts) {
    // The template is loaded with auto-v6="true", under which the IPv6-over-IPv4 case takes its
    // ends from the IPv6 header.
    auto f = load(fxt_doc(kSip, "auto-v6=\"true\""));
    auto ip6 = [](const std::string& src, const std::string& dst) {
        return P("ipv6", F("ipv6.src", src) + F("ipv6.dst", dst));
    };
    auto ports = P("udp", F("udp.srcport", "5060") + F("udp.dstport", "5062"));
    auto invite = P("sip", F("sip.Method", "INVITE"));
    auto v4 = [](const std::string& src, const std::string& dst) {
        return P("ip", F("ip.src", src) + F("ip.dst", dst));
    };
    struct Case {
        const char* what;
        std::string body;
        std::string want;  // "src:port>dst:port", empty for no message
    };
    const Case cases[] = {
        {"IPv4 carried in IPv4", v4("1.1.1.1", "2.2.2.2") + v4("3.3.3.3", "4.4.4.4") + ports + invite,
         "3.3.3.3:5060>4.4.4.4:5062"},
        {"IPv6 in an IPv4 tunnel: the IPv6 twin", v4("1.1.1.1", "2.2.2.2") + ip6("a::1", "b::2") + ports + invite,
         "a::1:5060>b::2:5062"},
        {"IPv4 in an IPv6 tunnel", ip6("a::1", "b::2") + v4("3.3.3.3", "4.4.4.4") + ports + invite,
         "3.3.3.3:5060>4.4.4.4:5062"},
        {"an IP header after the transport header carries nothing of it",
         v4("1.1.1.1", "2.2.2.2") + ports + P("x", "") + v4("3.3.3.3", "4.4.4.4") + invite,
         "1.1.1.1:5060>2.2.2.2:5062"},
        {"an IP header nested in another layer is not at the transport's level",
         P("x", v4("3.3.3.3", "4.4.4.4")) + ports + invite, ""},
        {"nested layers pair on their own level", v4("1.1.1.1", "2.2.2.2") + P("x", v4("3.3.3.3", "4.4.4.4") + ports) + invite,
         "3.3.3.3:5060>4.4.4.4:5062"},
    };
    for (const auto& c : cases) {
        auto t = run(f, pdml_doc({packet(1, "1.0", c.body)}));
        std::string got;
        if (!t.messages.empty()) {
            const auto& m = t.messages[0];
            // An absent port is written as empty, giving for example "a::1:5060>b::2:5062".
            got = m.src.addr + ":" + m.src.port.value_or("") + ">" + m.dst.addr + ":" + m.dst.port.value_or("");
        }
        EXPECT_EQ(got, c.want) << c.what;
    }
}

// A name/value param pairs each x.name with the x.value after it: a with 1 and b with 2. The
// unpaired 3 stands alone. A brief "k: v" is kept as is, "plain" gets the field name prefixed, and
// the detailed param uses the showname.
TEST(Matching, ParamLineForms) {
    const char* tmpl = R"(<udp-message><opcode display="brief">x.op</opcode>
        <param><name display="brief">x.name</name><value display="brief">x.value</value></param>
        <param display="brief">x.brief</param>
        <param>x.detailed</param></udp-message>)";
    auto occs = occurrences(tmpl, base() + P("x", F("x.op", "OP") + F("x.name", "a") + F("x.value", "1") +
                                                      F("x.name", "b") + F("x.value", "2") + F("x.value", "3") +
                                                      F("x.brief", "k: v") + F("x.brief", "plain") +
                                                      F("x.detailed", "d", "", "Detailed: d")));
    EXPECT_EQ(params_of(occs), (Lines{{"a: 1", "b: 2", "3", "k: v", "x.brief: plain", "Detailed: d"}}));
}

// style goes on each occurrence, while the remark is stored on the message, not the occurrence.
// bookmark="false" sets the field to false and bookmarked() also reports false. The session
// attributes are copied as written.
TEST(Matching, AttributesCopiedToTheMessage) {
    const char* tmpl = R"(<udp-message style="red" bookmark="false" filter="false" session-type="s"
        session-start="true" session-result="failure::x"><opcode display="brief">x.op</opcode>
        <remark display="brief">x.note</remark></udp-message>)";
    auto f = load(fxt_doc(tmpl));
    auto t = run(f, pdml_doc({packet(1, "1.0", base() + P("x", F("x.op", "OP") + F("x.note", "hello")))}));
    ASSERT_EQ(t.messages.size(), 1u);
    const auto& m = t.messages[0];
    EXPECT_EQ(m.bookmark, false);
    EXPECT_FALSE(m.bookmarked());
    EXPECT_EQ(m.occurrences[0].style, "red");
    EXPECT_FALSE(m.occurrences[0].remark.has_value());
    EXPECT_EQ(m.remark, "hello");
    EXPECT_EQ(m.session_type, "s");
    EXPECT_TRUE(m.session_start);
    EXPECT_EQ(m.session_result, "failure::x");
}

// The accessors return the opcode field and pattern text from the template.
TEST(Matching, ConflictCheckAccessors) {
    auto f = load(fxt_doc(kSip));
    auto p = build_filter_pipeline(f);
    const auto& m = p.matchers[0];
    EXPECT_EQ(m.opcode_field(), "sip.Method");
    EXPECT_EQ(m.opcode_match(), "^(INVITE|BYE|ACK)$");
    // Each node is opened and then indexed, the two steps a pass takes for every element.
    auto feed = [&](bool proto, const char* name, std::optional<std::string_view> show) {
        FieldNode n = open_tree_node(p, proto, name, show, std::nullopt);
        index_field_node(p, n);
    };
    feed(true, "ip", std::nullopt);
    feed(false, "ip.src", "1.1.1.1");
    close_pdml_element(p, false);
    close_pdml_element(p, true);
    // The address counts once the ports of the transport header it carries are read.
    feed(true, "udp", std::nullopt);
    feed(false, "udp.srcport", "5060");
    close_pdml_element(p, false);
    close_pdml_element(p, true);
    feed(true, "sip", std::nullopt);
    feed(false, "sip.Method", "INVITE");
    // After INVITE the occurrence is open but not finished. Only source values were fed (ip.src,
    // udp.srcport), so neither destination capture is set.
    EXPECT_TRUE(p.matchers[0].opcode_matched());
    EXPECT_TRUE(p.matchers[0].has_open_occurrence());
    EXPECT_FALSE(p.matchers[0].has_finished_occurrence());
    EXPECT_TRUE(p.matchers[0].source_address_captured());
    EXPECT_FALSE(p.matchers[0].destination_address_captured());
    EXPECT_TRUE(p.matchers[0].source_port_captured());
    EXPECT_FALSE(p.matchers[0].destination_port_captured());
    // reset_packet_state clears the opcode and capture flags before the next packet.
    reset_packet_state(p);
    EXPECT_FALSE(p.matchers[0].opcode_matched());
    EXPECT_FALSE(p.matchers[0].source_address_captured());
}
