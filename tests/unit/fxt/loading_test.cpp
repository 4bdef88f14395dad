// Loading passes: spans, group flattening, message-base inheritance, IPv6 twins.

#include "fxt/loading.hpp"
#include "fxt/parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace trellisan::fxt {
namespace {

// Parses through parse_fxt_str. On failure it records a non-fatal expectation with the error text
// and returns a default Fxt, so the test keeps running and fails on its later checks instead of
// calling value() on an error.
Fxt parse_ok(std::string_view text) {
    auto r = parse_fxt_str(text);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    return r.ok() ? std::move(r).value() : Fxt{};
}

// Spans exist only when record_template_spans runs over the same text the Fxt was parsed from.
// parse_ok alone leaves template_spans empty, and the no-span cases below depend on that.
Fxt parse_with_spans(std::string_view text) {
    Fxt f = parse_ok(text);
    record_template_spans(f, text);
    return f;
}

// Joins each template's name() with single spaces and no leading space, so template order can be
// compared as one string. For a udp-message followed by its twin the result is "udp-message
// udpv6-message".
std::string kinds(const Fxt& f) {
    std::string out;
    for (const auto& t : f.templates) out += std::string(out.empty() ? "" : " ") + std::string(t.name());
    return out;
}

// SourceSpan reads here as start line, start column, end line, end column. The end column is one
// past the last character of the closing tag, and columns count characters rather than bytes.
TEST(FxtSpans, ElementRangesInCharacters) {
    const std::string text =
        "<FXT>\n"
        "<session-type name=\"s\"><key/></session-type>\n"
        "    <udp-message>\n"
        "<opcode>abcdefghijklmnopqrstu</opcode></udp-message>\n"
        "<!-- é --><ip-message><opcode/></ip-message>\n"
        "<!--\xC3\xA9--><tcp-message><opcode/></tcp-message>\n"
        "</FXT>\n";
    Fxt f = parse_with_spans(text);
    ASSERT_EQ(f.template_spans.size(), 3u);
    // The element starts at column 5 after four spaces of indent. Its closing line is 8 + 21 + 9 +
    // 14 = 52 characters, so the end column is 53.
    EXPECT_EQ(f.template_spans[0], (SourceSpan{3, 5, 4, 53}));
    // The comment before the element is 10 characters with é counted once. The element therefore
    // starts at column 11, and its 34 characters end at 45.
    EXPECT_EQ(f.template_spans[1], (SourceSpan{5, 11, 5, 45}));
    // Written as raw UTF-8 bytes, the 8-character comment puts the start at column 9, and the
    // 36-character element ends at 45.
    EXPECT_EQ(f.template_spans[2], (SourceSpan{6, 9, 6, 45}));  // "é" is one column
    ASSERT_EQ(f.session_type_spans.size(), 1u);
    EXPECT_EQ(f.session_type_spans[0], (SourceSpan{2, 1, 2, 45}));

    // Long lines count characters too (minified templates).
    std::string pad;
    for (int i = 0; i < 700; ++i) pad += "\xC3\xA9";
    Fxt longline = parse_with_spans("<FXT><!--" + pad + "--><ip-message><opcode/></ip-message></FXT>");
    // The start is 5 for <FXT> plus 4 for <!-- plus 700 two-byte characters counted once each plus
    // 3 for -->, giving column 713. The 34-character element then ends at 747.
    EXPECT_EQ(longline.template_spans.at(0), (SourceSpan{1, 713, 1, 747}));

    // A root with no children yields no spans rather than failing.
    Fxt empty = parse_with_spans("<FXT/>");
    EXPECT_TRUE(empty.template_spans.empty());
    // A namespace-prefixed template element is still recorded, so there is one span per template.
    Fxt e2 = parse_with_spans("<FXT><ip-message><opcode/></ip-message><x:ip-message xmlns:x=\"u\"><opcode/>"
                              "</x:ip-message></FXT>");
    EXPECT_EQ(e2.template_spans.size(), 2u);
}

// When the positioned reading refuses the document, the parsed templates are kept but both span
// lists stay empty.
TEST(FxtSpans, MissingWhenTheTreeCannotBeRead) {
    // The reader skips a DOCTYPE; the positioned reading refuses it.
    Fxt f = parse_with_spans("<!DOCTYPE FXT><FXT><session-type name=\"a\"><key/></session-type>"
                             "<ip-message><opcode/></ip-message></FXT>");
    EXPECT_EQ(f.templates.size(), 1u);
    EXPECT_TRUE(f.template_spans.empty());
    EXPECT_TRUE(f.session_type_spans.empty());
    // With no recorded span, template_span falls back to the whole-file span for the index asked.
    EXPECT_EQ(f.template_span(0), SourceSpan::whole_file());
}

// Group children are spliced into the group's slot in document order, so the result reads ip, udp,
// tcp, sctp. The comment inside the group takes no slot.
TEST(FxtFlatten, GroupsSpliceInPlaceWithSpans) {
    const std::string text =
        "<FXT>\n"
        "<ip-message><opcode>a</opcode></ip-message>\n"
        "<template-group>\n"
        "  <udp-message><opcode>b</opcode></udp-message>\n"
        "  <!-- c -->\n"
        "  <tcp-message><opcode>c</opcode></tcp-message>\n"
        "</template-group>\n"
        "<template-group/>\n"
        "<sctp-message><opcode>d</opcode></sctp-message>\n"
        "</FXT>";
    Fxt f = parse_with_spans(text);
    // The non-empty group is template 1, so its children's spans sit under key 1. The empty group
    // at index 2 has no entry.
    ASSERT_EQ(f.group_child_spans.size(), 1u);
    EXPECT_EQ(f.group_child_spans.begin()->first, 1u);
    // Flattening consumes group_child_spans and moves each child's span into template_spans at the
    // child's new position. The empty group vanishes without leaving a template or a span.
    flatten_template_groups(f);
    EXPECT_EQ(kinds(f), "ip-message udp-message tcp-message sctp-message");
    ASSERT_EQ(f.template_spans.size(), 4u);
    EXPECT_EQ(f.template_spans[0].line, 2u);
    // Two spaces of indent give column 3, and the 45-character element ends at 48.
    EXPECT_EQ(f.template_spans[1], (SourceSpan{4, 3, 4, 48}));
    EXPECT_EQ(f.template_spans[2].line, 6u);
    EXPECT_EQ(f.template_spans[3].line, 9u);
    EXPECT_TRUE(f.group_child_spans.empty());

    // Without recorded spans nothing is produced.
    Fxt g = parse_ok(text);
    flatten_template_groups(g);
    EXPECT_EQ(g.templates.size(), 4u);
    EXPECT_TRUE(g.template_spans.empty());
}

// When the recorded child spans do not match the number of children, every child takes the span of
// the group it came from.
TEST(FxtFlatten, ChildrenTakeTheGroupSpanWhenCountsDisagree) {
    Fxt f = parse_with_spans("<FXT><template-group><ip-message><opcode/></ip-message>"
                             "<tcp-message><opcode/></tcp-message></template-group></FXT>");
    // Dropping one of the two child spans forces the count mismatch.
    f.group_child_spans[0].pop_back();
    // Before flattening, template 0 is the group itself, so this is the group's own span.
    SourceSpan group_span = f.template_spans[0];
    flatten_template_groups(f);
    ASSERT_EQ(f.template_spans.size(), 2u);
    EXPECT_EQ(f.template_spans[0], group_span);
    EXPECT_EQ(f.template_spans[1], group_span);
}

// A group attribute is copied to a child only when the child leaves that member unset. An empty
// string or an explicit false on the child counts as set.
TEST(FxtFlatten, GroupAttributesFillOnlyUnsetMembers) {
    Fxt f = parse_ok(
        "<FXT><template-group priority=\"5\" style=\"gs\" bookmark=\"false\" session-type=\"gt\" "
        "session-start=\"true\" session-result=\"success\">"
        "<udp-message priority=\"3\" style=\"\" bookmark=\"true\" session-type=\"own\" session-start=\"false\">"
        "<opcode/></udp-message>"
        "<udp-message priority=\"0\" session-stop=\"true\"><opcode/></udp-message>"
        "<udp-message filter=\"true\" extends=\"b\" single-stack=\"true\"><opcode/></udp-message>"
        "</template-group>"
        "<template-group><ip-message priority=\"7\"><opcode/></ip-message><ip-message><opcode/></ip-message>"
        "</template-group></FXT>");
    flatten_template_groups(f);
    ASSERT_EQ(f.templates.size(), 5u);
    const auto& a = *f.templates[0].protocol_message();
    // The child's own priority 3, empty style, true bookmark, own session type and false
    // session-start all survive. Only the unset session-result comes from the group.
    EXPECT_EQ(a.priority, 3);
    EXPECT_EQ(a.style, "");
    EXPECT_EQ(a.bookmark, true);
    EXPECT_EQ(a.session_type, "own");
    EXPECT_EQ(a.session_start, false);
    EXPECT_EQ(a.session_result, "success");
    const auto& b = *f.templates[1].protocol_message();
    // priority="0" on the child is replaced by the group's 5, so a zero priority is treated as
    // unset.
    EXPECT_EQ(b.priority, 5);
    EXPECT_EQ(b.style, "gs");
    EXPECT_EQ(b.bookmark, false);
    EXPECT_EQ(b.session_type, "gt");
    EXPECT_EQ(b.session_start, true);
    EXPECT_EQ(b.session_stop, true);
    const auto& c = *f.templates[2].protocol_message();
    // The child's filter, extends and single-stack stay. session-stop, which the group does not
    // carry, stays at its default.
    EXPECT_EQ(c.priority, 5);
    EXPECT_EQ(c.filter, true);
    EXPECT_EQ(c.extends, "b");
    EXPECT_TRUE(c.single_stack);
    EXPECT_FALSE(c.session_stop);
    // A group without priority leaves children as they are, and gives nothing absent.
    EXPECT_EQ(f.templates[3].fields()->priority, 7);
    EXPECT_EQ(f.templates[4].fields()->priority, 0);
    EXPECT_FALSE(f.templates[4].fields()->style || f.templates[4].fields()->bookmark);

    flatten_template_groups(f);  // nothing left to do
    EXPECT_EQ(f.templates.size(), 5u);
}

// A template with extends takes the named base's params ahead of its own, keeping duplicates. It
// takes style and remark from the base only where it has none.
TEST(FxtExtends, ParamsStyleAndRemarkFromTheBase) {
    // Two bases share the name b. The later one, with style bs and params A and B, is the one
    // applied, as the results below show.
    Fxt f = parse_ok(
        "<FXT><message-base name=\"b\" style=\"old\"><param>x</param><param>y</param></message-base>"
        "<message-base name=\"b\" style=\"bs\"><param>A</param><param>B</param><remark>br</remark></message-base>"
        "<udp-message extends=\"b\"><opcode/><param>B</param><param>C</param></udp-message>"
        "<udp-message extends=\"b\" style=\"\"><opcode/><remark>own</remark></udp-message>"
        "<udp-message><opcode/></udp-message></FXT>");
    ASSERT_TRUE(resolve_extends(f).ok());
    const auto& a = *f.templates[0].fields();
    std::string names;
    for (const auto& p : a.param) names += p.field()->field.text;
    // Base params A and B come first, then the template's own B and C. The repeated B is not
    // merged.
    EXPECT_EQ(names, "ABBC");
    EXPECT_EQ(a.style, "bs");
    EXPECT_EQ(a.remark->text, "br");
    // The extends name stays on the template after resolution.
    EXPECT_EQ(a.extends, "b");
    const auto& b = *f.templates[1].fields();
    // The explicit empty style counts as set and is not replaced by bs. The template declares no
    // params, so it ends with exactly the base's two.
    EXPECT_EQ(b.style, "");
    EXPECT_EQ(b.remark->text, "own");
    EXPECT_EQ(b.param.size(), 2u);
    const auto& c = *f.templates[2].fields();
    // A template without extends is left untouched.
    EXPECT_FALSE(c.style || c.remark);
    EXPECT_TRUE(c.param.empty());
}

// Base names are compared exactly, so "base" does not find "Base". An empty extends is still
// looked up and fails.
TEST(FxtExtends, UnknownBases) {
    Fxt f = parse_ok("<FXT><message-base name=\"Base\"/><ip-message extends=\"base\"><opcode/></ip-message></FXT>");
    auto st = resolve_extends(f);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "message-base 'base' not found");

    f = parse_ok("<FXT><ip-message extends=\"\"><opcode/></ip-message></FXT>");
    EXPECT_EQ(resolve_extends(f).error().message(), "message-base '' not found");

    // Inside a group the reference is only seen once the group is flattened.
    f = parse_ok("<FXT><template-group><ip-message extends=\"X\"><opcode/></ip-message></template-group></FXT>");
    EXPECT_TRUE(resolve_extends(f).ok());
    flatten_template_groups(f);
    EXPECT_EQ(resolve_extends(f).error().message(), "message-base 'X' not found");

    // load_fxt_for_use runs the extends pass itself and returns that pass's error unchanged.
    auto loaded = load_fxt_for_use("<FXT><ip-message extends=\"X\"><opcode/></ip-message></FXT>");
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message(), "message-base 'X' not found");
}

// With auto-v6 set, each udp, tcp and sctp template gets an IPv6 twin inserted right after it. The
// twin copies the template's span, attributes and opcode; the ip-message gets no twin.
TEST(FxtTwins, OrderSpansAndCopies) {
    const std::string text =
        "<FXT auto-v6=\"true\">\n"
        "<udp-message session-start=\"true\" session-type=\"t\" filter=\"true\" bookmark=\"true\" priority=\"4\">"
        "<opcode>u</opcode></udp-message>\n"
        "<tcp-message><opcode>t</opcode></tcp-message>\n"
        "<sctp-message><opcode>s</opcode></sctp-message>\n"
        "<ip-message><opcode>i</opcode></ip-message>\n"
        "</FXT>";
    auto loaded = load_fxt_for_use(text);
    ASSERT_TRUE(loaded.ok());
    const Fxt& f = *loaded;
    EXPECT_EQ(kinds(f), "udp-message udpv6-message tcp-message tcpv6-message sctp-message sctpv6-message ip-message");
    ASSERT_EQ(f.template_spans.size(), 7u);
    // Indexes 0, 2 and 4 are the originals, each followed by its twin at the next index with the
    // same span.
    for (size_t i : {0u, 2u, 4u}) EXPECT_EQ(f.template_spans[i + 1], f.template_spans[i]);
    EXPECT_EQ(f.template_spans[6].line, 5u);
    const auto& twin = *f.templates[1].protocol_message();
    EXPECT_EQ(twin.session_start, true);
    EXPECT_EQ(twin.session_type, "t");
    EXPECT_EQ(twin.filter, true);
    EXPECT_EQ(twin.bookmark, true);
    EXPECT_EQ(twin.priority, 4);
    EXPECT_EQ(twin.opcode.text, "u");

    // Running the pass again adds nothing.
    Fxt again = *loaded;
    // Each original in the copy already has its twin, so the pass finds nothing to add.
    expand_auto_v6(again);
    EXPECT_EQ(again.templates.size(), 7u);

    // Without auto-v6 nothing changes; with empty spans twins come without spans.
    EXPECT_EQ(load_fxt_for_use("<FXT auto-v6=\"false\"><udp-message><opcode/></udp-message></FXT>")->templates.size(),
              1u);
    // auto-v6="1" turns the pass on like "true". The twin is still appended; only its span is
    // missing.
    Fxt nospans = parse_ok("<FXT auto-v6=\"1\"><udp-message><opcode/></udp-message></FXT>");
    expand_auto_v6(nospans);
    EXPECT_EQ(kinds(nospans), "udp-message udpv6-message");
    EXPECT_TRUE(nospans.template_spans.empty());
}

// A v4 template gets no twin when it is single-stack or when an IPv6 template already matches it.
// Matching compares the opcode's text and match and the set of required matched params. Transport,
// priority, style and a plain param did not prevent a match.
TEST(FxtTwins, EquivalentIpv6TemplatesSuppressTwins) {
    struct Case {
        const char* name;
        std::string body;
        const char* expected;
    } cases[] = {
        {"single-stack", "<udp-message single-stack=\"true\"><opcode>a</opcode></udp-message>", "udp-message"},
        {"explicit v6 of another transport",
         "<udp-message><opcode match=\"x\">a</opcode></udp-message>"
         "<tcpv6-message priority=\"9\" style=\"s\"><opcode match=\"x\">a</opcode><param>p</param></tcpv6-message>",
         "udp-message tcpv6-message"},
        {"absent and empty match are equal",
         "<udp-message><opcode>a</opcode></udp-message><udpv6-message><opcode match=\"\">a</opcode></udpv6-message>",
         "udp-message udpv6-message"},
        {"required params sorted",
         "<udp-message><opcode>a</opcode><param required=\"1\" match=\"2\">f</param>"
         "<param><name required=\"true\" match=\"1\">f</name><value>v</value></param></udp-message>"
         "<udpv6-message><opcode>a</opcode><param required=\"1\" match=\"1\">f</param>"
         "<param required=\"1\" match=\"2\">f</param></udpv6-message>",
         "udp-message udpv6-message"},
        {"required param without match, or matched param not required, do not count",
         "<udp-message><opcode>a</opcode><param required=\"1\">f</param><param match=\"m\">g</param></udp-message>"
         "<udpv6-message><opcode>a</opcode></udpv6-message>",
         "udp-message udpv6-message"},
        {"different opcode match",
         "<udp-message><opcode match=\"x\">a</opcode></udp-message><udpv6-message><opcode>a</opcode></udpv6-message>",
         "udp-message udpv6-message udpv6-message"},
        {"different required param",
         "<udp-message><opcode>a</opcode><param required=\"1\" match=\"m\">f</param></udp-message>"
         "<udpv6-message><opcode>a</opcode></udpv6-message>",
         "udp-message udpv6-message udpv6-message"},
        {"equal v4 templates each get a twin",
         "<udp-message><opcode>a</opcode></udp-message><tcp-message><opcode>a</opcode></tcp-message>",
         "udp-message udpv6-message tcp-message tcpv6-message"},
    };
    // Only params that are both required and carry a match count, in any order and in either field
    // or named form. An absent match equals an empty one. Twins made in the same pass do not
    // suppress each other, so two equal v4 templates each get one.
    for (const auto& c : cases) {
        auto loaded = load_fxt_for_use("<FXT auto-v6=\"true\">" + c.body + "</FXT>");
        ASSERT_TRUE(loaded.ok()) << c.name;
        EXPECT_EQ(kinds(*loaded), c.expected) << c.name;
    }
}

// load_fxt_for_use applies group attributes, then extends, then makes twins. The twin therefore
// carries both the group's style and the base's param.
TEST(FxtLoad, TwinsCarryInheritedParams) {
    auto loaded = load_fxt_for_use(
        "<FXT auto-v6=\"true\"><message-base name=\"b\" style=\"bs\"><param>bp</param></message-base>"
        "<template-group style=\"gs\"><udp-message extends=\"b\"><opcode/></udp-message></template-group></FXT>");
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(loaded->templates.size(), 2u);
    const auto& twin = *loaded->templates[1].fields();
    EXPECT_EQ(twin.style, "gs");  // the group's style arrives before the base is applied
    ASSERT_EQ(twin.param.size(), 1u);
    EXPECT_EQ(twin.param[0].field()->field.text, "bp");

    // An unknown root child fails the whole load with the reader's message. Only the start is
    // compared because the rest lists every expected kind.
    auto bad = load_fxt_for_use("<FXT><foo/></FXT>");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message().substr(0, 22), "unknown variant `foo`,");
}

}  // namespace
}  // namespace trellisan::fxt
