// The document reader: reading rules, member records and error messages.

#include "fxt/parse.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace trellisan::fxt {
namespace {

// On failure this prints both the input and the error, so a failing case inside a loop can be
// identified. It returns an empty Fxt so the test continues.
Fxt parse_ok(std::string_view text) {
    auto r = parse_fxt_str(text);
    EXPECT_TRUE(r.ok()) << text << "\n -> " << (r.ok() ? "" : r.error().to_string());
    return r.ok() ? std::move(r).value() : Fxt{};
}

// Returns only the error's message text so tests compare exact wording. If parsing unexpectedly
// succeeds, it records a failure and returns an empty string, which then fails the caller's
// comparison.
std::string parse_err(std::string_view text) {
    auto r = parse_fxt_str(text);
    EXPECT_FALSE(r.ok()) << text;
    return r.ok() ? std::string() : r.error().message;
}

// A document with one udp-message whose opcode carries `attrs`.
std::string with_opcode(std::string_view attrs) {
    return "<FXT><udp-message><opcode " + std::string(attrs) + ">sip.Method</opcode></udp-message></FXT>";
}

// at(0) throws on an empty template list, which the test framework reports as a failure instead of
// reading out of range.
const ProtocolMessage& first_protocol(const Fxt& f) { return *f.templates.at(0).protocol_message(); }

// The eleven message kinds are listed in the order the reader names them. The top level appends
// `template-group` after these; inside a group it is left out because groups cannot nest.
constexpr const char* kAllKinds =
    "one of `message`, `wifi-message`, `mac-message`, `ip-message`, `udp-message`, `tcp-message`, "
    "`sctp-message`, `ipv6-message`, `udpv6-message`, `tcpv6-message`, `sctpv6-message`";

// The root element's name is not checked. An XML declaration, a leading comment and an unknown
// version attribute are all passed over, every flag starts false and every list starts empty.
TEST(FxtParse, EmptyRootOfAnyName) {
    for (const char* text : {"<FXT/>", "<root></root>", "<?xml version=\"1.0\"?>\n<!-- c --><FXT version=\"2\"/>"}) {
        Fxt f = parse_ok(text);
        EXPECT_FALSE(f.multi_match);
        EXPECT_FALSE(f.auto_v6);
        EXPECT_FALSE(f.session_filter);
        EXPECT_TRUE(f.session_types.empty() && f.message_bases.empty() && f.templates.empty());
    }
}

// Boolean attributes are trimmed and accept true, 1 and 0. Words such as yes, other
// capitalisations and the empty string are refused with the value quoted.
TEST(FxtParse, RootBooleans) {
    EXPECT_TRUE(parse_ok("<FXT multi-match=\" 1 \" auto-v6=\"true\"/>").multi_match);
    EXPECT_FALSE(parse_ok("<FXT multi-match=\"0\"/>").multi_match);
    EXPECT_EQ(parse_err("<FXT multi-match=\"yes\"/>"), "invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(parse_err("<FXT multi-match=\"True\"/>"), "invalid type: string \"True\", expected a boolean");
    EXPECT_EQ(parse_err("<FXT auto-v6=\"\"/>"), "invalid type: string \"\", expected a boolean");
    // The quoted value is the resolved, untrimmed one with escapes.
    EXPECT_EQ(parse_err("<FXT auto-v6=\" a&quot;\\&#9;\"/>"),
              "invalid type: string \" a\\\"\\\\\\t\", expected a boolean");
    // Characters that print nothing or reorder the line are written as code points;
    // printable non-ASCII text stays.
    EXPECT_EQ(parse_err("<FXT auto-v6=\"&#x85;&#x9b;&#xa0;&#x200b;&#x202e;&#x2028;&#xe000;\xC3\xA9 \"/>"),
              "invalid type: string \"\\u{85}\\u{9b}\\u{a0}\\u{200b}\\u{202e}\\u{2028}\\u{e000}\xC3\xA9 \", "
              "expected a boolean");
}

// Non-blank text between templates is an error. Inside a group the expected list omits
// template-group, and text before the root fails as a string where the Fxt struct was expected.
TEST(FxtParse, UnknownKindsAndStrayText) {
    EXPECT_EQ(parse_err("<FXT><foo/></FXT>"), std::string("unknown variant `foo`, expected ") + kAllKinds +
                                                  ", `template-group`");
    EXPECT_EQ(parse_err("<FXT><udp-message><opcode/></udp-message> oops <udp-message><opcode/></udp-message></FXT>"),
              std::string("unexpected text where a template element belongs, expected ") + kAllKinds +
                  ", `template-group`");
    EXPECT_EQ(parse_err("<FXT><template-group><template-group/></template-group></FXT>"),
              std::string("unknown variant `template-group`, expected ") + kAllKinds);
    EXPECT_EQ(parse_err("<FXT><template-group>x</template-group></FXT>"),
              std::string("unexpected text where a template element belongs, expected ") + kAllKinds);
    EXPECT_EQ(parse_err("oops<FXT/>"), "invalid type: string \"oops\", expected struct Fxt");
}

// Each repeated root child must form one contiguous run, but runs of different kinds may come in
// any order.
TEST(FxtParse, RunsOfRootChildren) {
    const std::string st = "<session-type name=\"s\"><key/></session-type>";
    const std::string tpl = "<ip-message><opcode>ip.proto</opcode></ip-message>";
    const std::string mb = "<message-base name=\"b\"/>";
    Fxt f = parse_ok("<FXT>" + st + st + tpl + tpl + mb + "<session-filter/></FXT>");
    EXPECT_EQ(f.session_types.size(), 2u);
    EXPECT_EQ(f.templates.size(), 2u);
    EXPECT_EQ(f.message_bases.size(), 1u);
    EXPECT_TRUE(f.session_filter);

    struct Case {
        std::string body;
        const char* message;
    } cases[] = {
        {tpl + st + tpl, "the templates of <FXT> must stand together, without other elements between them"},
        {st + mb + st, "the <session-type> elements of <FXT> must stand together, without other elements between them"},
        {"<session-filter/><session-filter/>", "duplicate element <session-filter> in <FXT>"},
        {mb + "<!-- c -->" + tpl + mb,
         "the <message-base> elements of <FXT> must stand together, without other elements between them"},
    };
    // A run is broken by an element of another kind, such as the templates between two
    // message-bases, and the comment before them does not excuse that. A second session-filter is
    // reported as a duplicate rather than a split run.
    for (const auto& c : cases) EXPECT_EQ(parse_err("<FXT>" + c.body + "</FXT>"), c.message) << c.body;
    // A comment does not interrupt a run.
    EXPECT_EQ(parse_ok("<FXT>" + tpl + "<!-- c --><?pi x?>" + tpl + "</FXT>").templates.size(), 2u);
    // Nor does a stray document type declaration, which is skipped like a comment.
    Fxt d = parse_ok("<FXT>" + tpl + "<!DOCTYPE x>" + tpl + "<udp-message><opcode>o</opcode><!DOCTYPE y>"
                     "</udp-message></FXT>");
    ASSERT_EQ(d.templates.size(), 3u);
    // The document type declaration inside the template is skipped too, so its opcode text is
    // still o.
    EXPECT_EQ(d.templates[2].fields()->opcode.text, "o");
}

// An empty input has no position: its form is Unlocated and its span is the whole file.
TEST(FxtParse, ErrorPositions) {
    auto r = parse_fxt_str("");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().form, FxtParseError::Form::Unlocated);
    EXPECT_EQ(r.error().span(), SourceSpan::whole_file());

    r = parse_fxt_str("<!-- only -->\n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "unexpected end of input");
    EXPECT_EQ(r.error().form, FxtParseError::Form::Located);
    EXPECT_EQ(r.error().line, 2u);
    EXPECT_EQ(r.error().column, 1u);

    r = parse_fxt_str("<FXT>\n<message>\n<opcode/>\n<source><address/></source>\n\n\n</message>\n</FXT>");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "missing field `destination`");
    EXPECT_GE(r.error().line, 7u);

    // Columns of the reader count bytes: "é" is two.
    r = parse_fxt_str("<FXT>\n\xC3\xA9<");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().line, 2u);
    EXPECT_EQ(r.error().column, 3u);
    // span() of this located error covers the single column from 3 to 4.
    EXPECT_EQ(r.error().span(), (SourceSpan{2, 3, 2, 4}));
}

// Reading stops at the end of the first root element, so a second root or ill-formed text after it
// is never examined.
TEST(FxtParse, NothingAfterTheRootIsRead) {
    parse_ok("<FXT/><FXT><foo/></FXT>");
    parse_ok("<FXT/>trailing & < junk");
}

// Attribute positions and at-offsets count bytes from 0. In the duplicate case the first a is byte
// 5 and the second byte 11, and the ampersand after multi-match=" sits at byte 18.
TEST(FxtParse, XmlErrors) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"<FXT><message></FXT>", "ill-formed document: expected `</message>`, but `</FXT>` was found"},
        {"</FXT>", "ill-formed document: close tag `</FXT>` does not match any open tag"},
        {"<FXT>", "ill-formed document: start tag not closed: `</FXT>` not found before end of input"},
        {"<FXT", "syntax error: tag not closed: `>` not found before end of input"},
        {"<FXT><!-- x", "syntax error: comment not closed: `-->` not found before end of input"},
        {"<FXT a=\"1\" a=\"2\"/>",
         "error while parsing attribute: position 11: duplicated attribute, previous declaration at position 5"},
        {"<FXT multi-match=\"&bogus;\"/>", "at 18: unrecognized entity `bogus`"},
        {"<FXT multi-match=\"&#0;\"/>", "at 18: invalid character reference `#0`"},
        {"<FXT multi-match=\"\x1b\"/>", "ill-formed document: character U+001B is not allowed in XML"},
        {"<FXT>\xff</FXT>", "cannot decode input using UTF-8: invalid UTF-8 sequence at byte 5"},
        // No declared entity is ever expanded.
        {"<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><FXT multi-match=\"&e;\"/>",
         "at 72: unrecognized entity `e`"},
    };
    // An entity declared in an internal subset is never expanded, so its reference fails like any
    // unknown entity.
    for (const auto& c : cases) EXPECT_EQ(parse_err(c.text), c.message) << c.text;

    // Tags with many attributes: duplicates are still found, early and late ones alike.
    std::string many = "<FXT";
    for (int i = 0; i < 40; ++i) many += fmt::format(" a{:02}=\"1\"", i);  // attribute i at 5 + 8 * i
    // The 41st attribute starts at 5 + 8 * 40 = 325, and a03 was declared at 5 + 8 * 3 = 29.
    EXPECT_EQ(parse_err(many + " a03=\"2\"/>"),
              "error while parsing attribute: position 325: duplicated attribute, previous declaration at position 29");
    // a39, declared at 5 + 8 * 39 = 317, is found just as well as an early attribute.
    EXPECT_EQ(parse_err(many + " a39=\"2\"/>"),
              "error while parsing attribute: position 325: duplicated attribute, previous declaration at position 317");
    // Forty distinct attributes alone are not an error.
    parse_ok(many + "/>");
}

// Predefined and numeric character references are resolved in attributes and text alike. Element
// text is trimmed, so the spaces around x&y are dropped, while the attribute value is kept whole.
TEST(FxtParse, ReferencesResolved) {
    Fxt f = parse_ok(
        "<FXT><udp-message style=\"a&amp;b&#x41;&#66;&lt;&gt;&apos;&quot;\"><opcode>  x&amp;y  </opcode>"
        "</udp-message></FXT>");
    EXPECT_EQ(first_protocol(f).style, "a&bAB<>'\"");
    EXPECT_EQ(first_protocol(f).opcode.text, "x&y");
}

// A plain message needs opcode, source and destination, and each of source and destination needs
// an address. Whichever is missing is named, and a tcp-message without opcode fails the same way.
TEST(FxtParse, MessageMembers) {
    EXPECT_EQ(parse_err("<FXT><message><opcode/><source><address/></source></message></FXT>"),
              "missing field `destination`");
    EXPECT_EQ(parse_err("<FXT><message><destination><address/></destination></message></FXT>"),
              "missing field `opcode`");
    EXPECT_EQ(parse_err("<FXT><message><opcode/><source/><destination><address/></destination></message></FXT>"),
              "missing field `address`");
    EXPECT_EQ(parse_err("<FXT><tcp-message/></FXT>"), "missing field `opcode`");

    // Unknown attributes and child elements, here unknown and junk, are ignored. priority may be
    // negative, and an unset session-stop stays absent.
    Fxt f = parse_ok(
        "<FXT><message priority=\"-5\" style=\"\" bookmark=\"false\" extends=\"b\" session-type=\"t\" "
        "session-start=\"1\" session-result=\"failure::x\" filter=\"true\" unknown=\"z\">"
        "<opcode>a</opcode><param>p1</param><param>p2</param>"
        "<source><address>ip.src</address><port>udp.srcport</port></source>"
        "<destination><address>ip.dst</address></destination><remark>r</remark><junk><opcode/></junk>"
        "</message></FXT>");
    const Message& m = *f.templates.at(0).message();
    EXPECT_EQ(m.priority, -5);
    EXPECT_EQ(m.style, "");
    EXPECT_EQ(m.bookmark, false);
    EXPECT_EQ(m.filter, true);
    EXPECT_EQ(m.extends, "b");
    EXPECT_EQ(m.session_type, "t");
    EXPECT_EQ(m.session_start, true);
    EXPECT_FALSE(m.session_stop);
    EXPECT_EQ(m.session_result, "failure::x");
    ASSERT_EQ(m.param.size(), 2u);
    EXPECT_EQ(m.param[1].field()->field.text, "p2");
    EXPECT_EQ(m.source.port->text, "udp.srcport");
    EXPECT_FALSE(m.destination.port);
    EXPECT_EQ(m.remark->text, "r");

    // The unknown child inside source is ignored. Every optional member is absent, priority
    // defaults to 0 and single_stack to false.
    f = parse_ok("<FXT><udp-message><opcode>x</opcode><source><bad/></source></udp-message></FXT>");
    const ProtocolMessage& p = first_protocol(f);
    EXPECT_EQ(f.templates[0].kind, TemplateKind::UdpMessage);
    EXPECT_TRUE(p.param.empty());
    EXPECT_FALSE(p.style || p.filter || p.bookmark || p.extends || p.session_type || p.session_start ||
                 p.session_stop || p.session_result || p.remark);
    EXPECT_EQ(p.priority, 0);
    EXPECT_FALSE(p.single_stack);

    const std::string split_params =
        "the <param> elements of <udp-message> must stand together, without other elements between them";
    // A run of params may be split neither by another element nor by text between them.
    EXPECT_EQ(parse_err("<FXT><udp-message><opcode/><param/><remark/><param/></udp-message></FXT>"), split_params);
    EXPECT_EQ(parse_err("<FXT><udp-message><opcode/><param/>text<param/></udp-message></FXT>"), split_params);
    EXPECT_EQ(parse_err("<FXT><udp-message><opcode/><opcode/></udp-message></FXT>"),
              "duplicate element <opcode> in <udp-message>");
    // `xml:` attributes and namespace declarations keep their whole name.
    EXPECT_EQ(first_protocol(parse_ok("<FXT><ip-message xml:priority=\"x\" xmlns:priority=\"u\"><opcode/>"
                                      "</ip-message></FXT>"))
                  .priority,
              0);
    // Two attributes that differ only by prefix are one member.
    EXPECT_EQ(parse_err("<FXT xmlns:a=\"u\" xmlns:b=\"v\"><udp-message a:priority=\"1\" b:priority=\"2\">"
                        "<opcode/></udp-message></FXT>"),
              "duplicate attribute `priority`");
}

// Priorities are trimmed, accept a leading plus and cover the full i32 range. Exponents, hex,
// decimals, a lone sign, 2147483648 and the empty string are refused with the raw value quoted.
TEST(FxtParse, Priorities) {
    for (auto [value, expected] : {std::pair{"-5", -5}, {" 12 ", 12}, {"+7", 7}, {"2147483647", 2147483647},
                                   {"-2147483648", INT32_MIN}}) {
        Fxt f = parse_ok(std::string("<FXT><ip-message priority=\"") + value + "\"><opcode/></ip-message></FXT>");
        EXPECT_EQ(first_protocol(f).priority, expected) << value;
    }
    for (const char* value : {"1e3", "0x10", "5.0", "+", "2147483648", ""}) {
        EXPECT_EQ(parse_err(std::string("<FXT><ip-message priority=\"") + value + "\"><opcode/></ip-message></FXT>"),
                  std::string("invalid type: string \"") + value + "\", expected i32");
    }
}

TEST(FxtParse, FieldPathElements) {
    // An opcode without attributes displays detailed, has no match or replace, is not required and
    // skips nothing.
    FieldExtractionTemplate t = first_protocol(parse_ok(with_opcode(""))).opcode;
    EXPECT_EQ(t.text, "sip.Method");
    EXPECT_EQ(t.display, DisplayMode::Detailed);
    EXPECT_FALSE(t.match || t.replace);
    EXPECT_FALSE(t.required);
    EXPECT_EQ(t.skip_inner, 0u);

    // An empty match still counts as present, and replace keeps its spaces. required is trimmed,
    // and skip-inner accepts a leading plus.
    t = first_protocol(parse_ok(with_opcode("display=\"brief\" match=\"\" replace=\" $1 \" required=\" true \" "
                                            "skip-inner=\"+3\"")))
            .opcode;
    EXPECT_EQ(t.display, DisplayMode::Brief);
    EXPECT_EQ(t.match, "");
    EXPECT_EQ(t.replace, " $1 ");
    EXPECT_TRUE(t.required);
    EXPECT_EQ(t.skip_inner, 3u);
    // skip-inner reaches the largest 64-bit value; one more is refused below.
    EXPECT_EQ(first_protocol(parse_ok(with_opcode("skip-inner=\"18446744073709551615\""))).opcode.skip_inner,
              UINT64_MAX);

    struct Case {
        const char* attrs;
        const char* message;
    } cases[] = {
        {"display=\" brief\"", "unknown variant ` brief`, expected `brief` or `detailed`"},
        {"display=\"Brief\"", "unknown variant `Brief`, expected `brief` or `detailed`"},
        {"required=\"TRUE\"", "invalid type: string \"TRUE\", expected a boolean"},
        {"required=\"yes\"", "invalid type: string \"yes\", expected a boolean"},
        {"skip-inner=\"-1\"", "invalid type: string \"-1\", expected usize"},
        {"skip-inner=\"\"", "invalid type: string \"\", expected usize"},
        {"skip-inner=\"18446744073709551616\"", "invalid type: string \"18446744073709551616\", expected usize"},
        {"x:match=\"a\" y:match=\"b\"", "duplicate attribute `match`"},
    };
    // display values are case-sensitive and untrimmed, required accepts no other words, and
    // skip-inner refuses negatives, empty text and overflow. Prefixes are dropped from attribute
    // names, so x:match and y:match clash.
    for (const auto& c : cases) EXPECT_EQ(parse_err(with_opcode(c.attrs)), c.message) << c.attrs;

    // Text: trimmed at tags, CDATA kept whole, comments join, a child element splits.
    t = first_protocol(parse_ok("<FXT><udp-message><opcode>\n   a <!-- c --> b <![CDATA[ c ]]>\n</opcode>"
                                "</udp-message></FXT>"))
            .opcode;
    // The pieces a and b are each trimmed where they meet a tag and joined with no space between.
    // The CDATA section adds " c " untouched, giving "ab c ".
    EXPECT_EQ(t.text, "ab c ");
    // An empty opcode element gives empty text, not an error.
    EXPECT_EQ(first_protocol(parse_ok("<FXT><udp-message><opcode/></udp-message></FXT>")).opcode.text, "");
    EXPECT_EQ(parse_err("<FXT><udp-message><opcode>a<x/>b</opcode></udp-message></FXT>"), 
              "the text of <opcode> is split by an element; write it in one piece");
}

// A param with both name and value children becomes a named param, and its own text is dropped.
// The param's match attribute is not carried over to the name.
TEST(FxtParse, Params) {
    Fxt f = parse_ok(
        "<FXT><udp-message><opcode/>"
        "<param match=\"m\">own<name>n.f</name><value display=\"brief\">v.f</value></param>"
        "<param name=\"ignored\">own2<name>n.f</name></param>"
        "<param/>"
        "<param>p<value xsi:nil=\"true\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"/>"
        "<name>n</name></param>"
        "</udp-message></FXT>");
    const auto& params = first_protocol(f).param;
    ASSERT_EQ(params.size(), 4u);
    ASSERT_TRUE(params[0].is_named());
    EXPECT_EQ(params[0].named()->name.text, "n.f");
    EXPECT_EQ(params[0].named()->value.display, DisplayMode::Brief);
    EXPECT_FALSE(params[0].named()->name.match);
    // With only a name child the param stays in field form and uses its own text; the name
    // attribute is ignored.
    ASSERT_FALSE(params[1].is_named());
    EXPECT_EQ(params[1].field()->field.text, "own2");
    // An empty param is a field param with empty text.
    EXPECT_EQ(params[2].field()->field.text, "");
    // A nil value counts as absent, so the param keeps its text form.
    ASSERT_FALSE(params[3].is_named());
    EXPECT_EQ(params[3].field()->field.text, "p");
    // Repeating name within one param is an error.
    EXPECT_EQ(parse_err("<FXT><udp-message><opcode/><param><name/><name/></param></udp-message></FXT>"),
              "duplicate element <name> in <param>");
}

// xsi:nil with value 1 or true, on a prefix bound to the XML Schema instance namespace, makes an
// optional element absent even when it has text.
TEST(FxtParse, NilOptionalChildren) {
    const std::string ns = " xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"";
    Fxt f = parse_ok("<FXT" + ns + "><udp-message><opcode/><remark i:nil=\"1\">r</remark></udp-message>" +
                     "<udp-message i:nil=\"true\"><opcode>o</opcode><remark>r</remark></udp-message>" +
                     "<udp-message><opcode/><remark/></udp-message>" +
                     "<udp-message><opcode/><remark other:nil=\"true\">r</remark></udp-message></FXT>");
    EXPECT_FALSE(f.templates[0].fields()->remark);
    // nil on the template itself drops its optional remark, while its required members are still
    // read.
    EXPECT_FALSE(f.templates[1].fields()->remark);
    EXPECT_EQ(f.templates[1].fields()->opcode.text, "o");  // required members still read
    ASSERT_TRUE(f.templates[2].fields()->remark);
    // An empty remark without nil is present with empty text.
    EXPECT_EQ(f.templates[2].fields()->remark->text, "");
    ASSERT_TRUE(f.templates[3].fields()->remark);  // prefix not bound to the schema instance namespace

    // A nil session-filter is absent even though it carries an attribute.
    EXPECT_FALSE(parse_ok("<FXT" + ns + "><session-filter i:nil=\"true\" outcome-in=\"x\"/></FXT>").session_filter);
}

// Qualify defaults to and-logic. Field attributes resolve references, and value-min is kept as the
// written text rather than read as a number.
TEST(FxtParse, QualifyAndSessionFilter) {
    auto qualify = [](std::string_view body) {
        return "<FXT><session-type name=\"s\"><key/>" + std::string(body) + "</session-type></FXT>";
    };
    Fxt f = parse_ok(qualify("<qualify/><qualify logic=\"or\"><not-exists>a</not-exists>"
                             "<field value=\"a&amp;b\" value-min=\"0x10\"> f1 </field><field>f2</field></qualify>"));
    const auto& q = f.session_types[0].qualify;
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].logic, QualifyLogic::And);
    EXPECT_TRUE(q[0].field.empty() && q[0].not_exists.empty());
    EXPECT_EQ(q[1].logic, QualifyLogic::Or);
    ASSERT_EQ(q[1].field.size(), 2u);
    EXPECT_EQ(q[1].field[0].text, "f1");
    EXPECT_EQ(q[1].field[0].value, "a&b");
    EXPECT_EQ(q[1].field[0].value_min, "0x10");
    EXPECT_FALSE(q[1].field[0].value_max);
    EXPECT_EQ(q[1].not_exists[0].text, "a");

    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {"<qualify logic=\"OR\"/>", "unknown variant `OR`, expected `and` or `or`"},
        {"<qualify logic=\" or\"/>", "unknown variant ` or`, expected `and` or `or`"},
        {"<qualify><field value=\"1\"/></qualify>", "missing text in <field>"},
        {"<qualify><not-exists> </not-exists></qualify>", "missing text in <not-exists>"},
        {"<qualify><field>a</field><not-exists>b</not-exists><field>c</field></qualify>",
         "the <field> elements of <qualify> must stand together, without other elements between them"},
        {"<qualify><field>a<x/>b</field></qualify>", "the text of <field> is split by an element; write it in one piece"},
        {"<qualify/><key/>", "duplicate element <key> in <session-type>"},
        {"<qualify/><fallback-key/><qualify/>",
         "the <qualify> elements of <session-type> must stand together, without other elements between them"},
    };
    // logic is case-sensitive and untrimmed, and field and not-exists need non-blank text. Fields
    // must stand together, and a qualify run may not be split by fallback-key.
    for (const auto& c : cases) EXPECT_EQ(parse_err(qualify(c.body)), c.message) << c.body;

    // Unknown children and text inside session-filter are ignored. outcome-in is absent without
    // the attribute, empty when written empty, and keeps inner spaces unsplit.
    EXPECT_FALSE(parse_ok("<FXT><session-filter><x/>text</session-filter></FXT>").session_filter->outcome_in);
    EXPECT_EQ(parse_ok("<FXT><session-filter outcome-in=\"\"/></FXT>").session_filter->outcome_in, "");
    EXPECT_EQ(parse_ok("<FXT><session-filter outcome-in=\"failure  late\"/></FXT>").session_filter->outcome_in,
              "failure  late");
}

// Commas and white space both separate names, and empty pieces are dropped. The no-break space
// counts as white space.
TEST(FxtParse, OutcomeNamesSplitAtWhiteSpaceAndCommas) {
    EXPECT_EQ(split_outcome_names("failure,late"), (std::vector<std::string_view>{"failure", "late"}));
    EXPECT_EQ(split_outcome_names(" success ,, \tlate "), (std::vector<std::string_view>{"success", "late"}));
    EXPECT_TRUE(split_outcome_names(" , ").empty());
    EXPECT_EQ(split_outcome_names("failure\xC2\xA0late"), (std::vector<std::string_view>{"failure", "late"}));
}

// When both name and key are missing, key is reported first. name is checked as a required
// attribute.
TEST(FxtParse, SessionTypes) {
    auto st = [](std::string_view attrs, std::string_view body = "<key/>") {
        return "<FXT><session-type name=\"s\" " + std::string(attrs) + ">" + std::string(body) +
               "</session-type></FXT>";
    };
    EXPECT_EQ(parse_err("<FXT><session-type name=\"s\"/></FXT>"), "missing field `key`");
    EXPECT_EQ(parse_err("<FXT><session-type/></FXT>"), "missing field `key`");
    EXPECT_EQ(parse_err("<FXT><session-type><key/></session-type></FXT>"), "missing attribute `name` in <session-type>");

    // Without the attribute, direction-agnostic is true. The other options and fallback-key are
    // absent, and the key's source is empty with fallback off.
    SessionType t = parse_ok(st("timeout=\"5\"")).session_types[0];
    EXPECT_TRUE(t.direction_agnostic);
    EXPECT_FALSE(t.default_ || t.auto_start || t.max_duration || t.idle_timeout || t.fallback_key);
    EXPECT_TRUE(t.key.source.field.empty() && !t.key.source.fallback);

    // direction-agnostic is trimmed before being read as 0, idle-timeout takes a fraction and
    // field text is trimmed. The field placed directly under key is ignored, so source keeps two.
    t = parse_ok(st("direction-agnostic=\" 0 \" default=\"true\" auto-start=\"1\" idle-timeout=\"2.5\"",
                    "<key><source fallback=\"true\"><field skip=\"+2\" skip-inner=\"0\"> ip.src </field>"
                    "<field>ipv6.src</field></source><field>stray</field></key><fallback-key/>"))
            .session_types[0];
    EXPECT_FALSE(t.direction_agnostic);
    EXPECT_TRUE(t.default_ && t.auto_start);
    EXPECT_EQ(t.idle_timeout, 2.5);
    ASSERT_EQ(t.key.source.field.size(), 2u);
    EXPECT_TRUE(t.key.source.fallback);
    EXPECT_EQ(t.key.source.field[0].text, "ip.src");
    EXPECT_EQ(t.key.source.field[0].skip, 2u);
    EXPECT_EQ(t.key.source.field[0].skip_inner, 0u);
    // skip-inner written as 0 is present, while an unwritten one is absent.
    EXPECT_FALSE(t.key.source.field[1].skip_inner);
    ASSERT_TRUE(t.fallback_key);
    EXPECT_TRUE(t.fallback_key->destination.field.empty());

    const std::string ns = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
    // nil on fallback-key drops it. nil on the session-type drops its optional fallback-key, but
    // the required key is still read.
    EXPECT_FALSE(parse_ok(st(ns, "<key/><fallback-key xsi:nil=\"true\"/>")).session_types[0].fallback_key);
    t = parse_ok(st(ns + " xsi:nil=\"1\"", "<key><protocol><field>p</field></protocol></key><fallback-key/>"))
            .session_types[0];
    EXPECT_FALSE(t.fallback_key);
    EXPECT_EQ(t.key.protocol.field.size(), 1u);

    // Two session types with the same name are both kept, and the later one's default is read.
    Fxt two = parse_ok("<FXT><session-type name=\"a\"><key/></session-type><session-type name=\"a\" default=\"1\">"
                       "<key/></session-type></FXT>");
    ASSERT_EQ(two.session_types.size(), 2u);
    EXPECT_TRUE(two.session_types[1].default_);

    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {st("direction-agnostic=\"no\""), "invalid type: string \"no\", expected a boolean"},
        {st("auto-start=\"yes\""), "invalid type: string \"yes\", expected a boolean"},
        {st("", "<key><source><field skip=\"-0\">a</field></source></key>"),
         "invalid type: string \"-0\", expected u64"},
        {st("", "<key><source><field skip=\"18446744073709551616\">a</field></source></key>"),
         "invalid type: string \"18446744073709551616\", expected u64"},
        {st("", "<key><source><field skip=\"\">a</field></source></key>"), "invalid type: string \"\", expected u64"},
        {st("", "<key><source><field skip=\"&#50;\">a</field></source></key>"),
         "invalid type: string \"&#50;\", expected u64"},
        {st("", "<key><source><field skip-inner=\"1.0\">a</field></source></key>"),
         "invalid type: string \"1.0\", expected usize"},
        {st("", "<key><source><field/></source></key>"), "missing text in <field>"},
        {st("", "<key><source><field>\n\n</field></source></key>"), "missing text in <field>"},
        {st("", "<key><source><field>a</field><x/><field>b</field></source></key>"),
         "the <field> elements of <source> must stand together, without other elements between them"},
        {st("", "<key><source/><source/></key>"), "duplicate element <source> in <key>"},
    };
    // u64 values refuse a minus sign even on zero, overflow, empty text and a character reference,
    // which is quoted unresolved. skip-inner refuses decimals, and a field needs non-blank text.
    for (const auto& c : cases) EXPECT_EQ(parse_err(c.text), c.message) << c.text;

    EXPECT_EQ(parse_ok(st("", "<key><source><field skip=\"18446744073709551615\">a</field></source></key>"))
                  .session_types[0]
                  .key.source.field[0]
                  .skip,
              UINT64_MAX);
    // A character reference in a boolean attribute is resolved, so &#49; reads as 1 and thus true.
    EXPECT_TRUE(parse_ok(st("auto-start=\"&#49;\"")).session_types[0].auto_start);
}

// max-duration is read as f64. It is trimmed, takes a sign, an exponent and a missing integer or
// fraction part, accepts infinity words, and rounds out-of-range values to infinity or zero.
TEST(FxtParse, Durations) {
    auto dur = [](std::string_view v) {
        return "<FXT><session-type name=\"s\" max-duration=\"" + std::string(v) + "\"><key/></session-type></FXT>";
    };
    struct Case {
        const char* value;
        double expected;
    } good[] = {{"30", 30},      {" 1.5 ", 1.5}, {"1e3", 1000}, {"0", 0},         {"-5", -5},    {"5.", 5},
                {".5", 0.5},     {"+2E-1", 0.2}, {"inf", INFINITY}, {"-Infinity", -INFINITY}, {"1e999", INFINITY},
                {"1e-999", 0.0}};
    for (const auto& c : good) {
        auto d = parse_ok(dur(c.value)).session_types[0].max_duration;
        ASSERT_TRUE(d) << c.value;
        EXPECT_EQ(*d, c.expected) << c.value;
    }
    // NaN is accepted and stored as NaN.
    EXPECT_TRUE(std::isnan(*parse_ok(dur("NaN")).session_types[0].max_duration));
    // A unit suffix, a comma decimal, hex, a lone point, an incomplete exponent, a character
    // reference and the empty string are all refused.
    for (const char* value : {"", "30s", "1,5", "0x10", ".", "1e", "e5", "&#51;"}) {
        EXPECT_EQ(parse_err(dur(value)), std::string("invalid type: string \"") + value + "\", expected f64") << value;
    }
}

// An empty group has every attribute absent. priority="0" on a group is kept as set, and a group's
// children keep document order and kind.
TEST(FxtParse, TemplateGroups) {
    Fxt f = parse_ok("<FXT><template-group/><template-group priority=\"0\" filter=\"true\" style=\"s\" "
                     "bookmark=\"false\"><udp-message><opcode>u</opcode></udp-message>"
                     "<message><opcode>m</opcode><source><address/></source><destination><address/></destination>"
                     "</message></template-group></FXT>");
    ASSERT_EQ(f.templates.size(), 2u);
    const TemplateGroup& empty = *f.templates[0].group();
    EXPECT_FALSE(empty.style || empty.session_type || empty.bookmark || empty.priority || empty.session_start ||
                 empty.session_stop || empty.session_result);
    EXPECT_TRUE(empty.templates.empty());
    const TemplateGroup& g = *f.templates[1].group();
    EXPECT_EQ(g.priority, 0);
    EXPECT_EQ(g.bookmark, false);
    ASSERT_EQ(g.templates.size(), 2u);
    EXPECT_EQ(g.templates[0].kind, TemplateKind::UdpMessage);
    EXPECT_EQ(g.templates[1].kind, TemplateKind::Message);
    EXPECT_EQ(f.templates[1].name(), "template-group");
    // An unreadable group priority fails with the same message as a template's.
    EXPECT_EQ(parse_err("<FXT><template-group priority=\"x\"/></FXT>"), "invalid type: string \"x\", expected i32");
}

// A message base keeps an empty style as set and accepts extends. name is required, and remark may
// appear only once.
TEST(FxtParse, MessageBases) {
    Fxt f = parse_ok("<FXT><message-base name=\"b\" style=\"\" extends=\"x\"><param>a</param><param>b</param>"
                     "<remark>r</remark></message-base></FXT>");
    const MessageBase& b = f.message_bases.at(0);
    EXPECT_EQ(b.name, "b");
    EXPECT_EQ(b.style, "");
    EXPECT_EQ(b.param.size(), 2u);
    EXPECT_EQ(b.remark->text, "r");
    EXPECT_EQ(parse_err("<FXT><message-base/></FXT>"), "missing attribute `name` in <message-base>");
    EXPECT_EQ(parse_err("<FXT><message-base name=\"b\"><remark/><remark/></message-base></FXT>"),
              "duplicate element <remark> in <message-base>");
}

}  // namespace
}  // namespace trellisan::fxt
