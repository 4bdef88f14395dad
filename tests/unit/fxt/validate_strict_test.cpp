// Strict schema check: the first problem of a document, its message and its span.

#include "fxt/strict_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trellisan::fxt {
namespace {

// Wraps body elements in a root.
std::string doc(const std::string& body) { return "<FXT>" + body + "</FXT>"; }

// The smallest <message> that passes: an opcode plus a source and a destination, each with its
// required <address>. Rows build variants as "<message attrs" + kMsg.substr(8). "<message" is 8
// characters long, so substr(8) starts at the ">" of the opening tag, and the inserted attributes
// land inside that tag.
const std::string kMsg =
    "<message><opcode>sip.Method</opcode><source><address>ip.src</address></source>"
    "<destination><address>ip.dst</address></destination></message>";

std::string problem(const std::string& text) {
    // check_fxt_xml reports at most one problem, the first it finds, and returns something that
    // tests false when the document passes.
    auto p = check_fxt_xml(text);
    return p ? p->message : std::string("<none>");
}

// One table row. name is streamed after a failed EXPECT_EQ so the report says which row broke;
// text is the whole document handed to the checker.
struct Case {
    const char* name;
    std::string text;
    std::string message;  // "<none>" when the document passes
};

// Checks on the root element and its attributes, on which children the root allows, and on rules
// that need every element seen: duplicate names, the single default session type and references to
// session types.
TEST(StrictCheck, FirstProblemMessages) {
    // A session-type body with one protocol key field, the least a session type needs to pass, so
    // rows using it fail only on the rule they target.
    const std::string qualify_field = "<key><protocol><field>sip.Call-ID</field></protocol></key>";
    // Some rows hold two faults at once to fix which one is reported. The @multi-match value is
    // reported over the other root attribute, and an undefined session-type is reported before an
    // undefined extends base. A reference to a session type defined later still passes, so
    // references are resolved after the whole document is read. In "two defaults", default="1" and
    // default="true" count while default="0" does not, giving found 2. "+010000" passes as exactly
    // 10000, while "99999999999" is refused as not an integer rather than out of range.
    const std::vector<Case> cases = {
        {"empty root", "<FXT/>", "<none>"},
        {"lower-case root", "<fxt/>", "<none>"},
        {"wrong root", "<Fxt/>", "root element must be <FXT> or <fxt>"},
        {"root attribute named as FXT", "<fxt version=\"1\"/>", "unexpected attribute \"version\" on <FXT>"},
        {"schema location refused, namespace declaration not",
         "<FXT xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"x\"/>",
         "unexpected attribute \"schemaLocation\" on <FXT>"},
        {"multi-match reported first", "<FXT auto-v6=\"True\" multi-match=\" 1\"/>",
         "@multi-match must be xsd:boolean (\"true\" | \"false\" | \"1\" | \"0\"), got \" 1\""},
        {"unknown root child", doc("<foo/>"), "invalid child under <FXT>: <foo>"},
        {"stray text passes", doc("hello" + kMsg + "world"), "<none>"},
        {"duplicate session type",
         doc("<session-type name=\"a\">" + qualify_field + "</session-type><session-type name=\"a\">" + qualify_field +
             "</session-type>"),
         "duplicate <session-type name=\"a\">"},
        {"two defaults",
         doc("<session-type name=\"a\" default=\"1\">" + qualify_field + "</session-type><session-type name=\"b\" "
             "default=\"true\">" + qualify_field + "</session-type><session-type name=\"c\" default=\"0\">" +
             qualify_field + "</session-type>"),
         "at most one <session-type default=\"true\"> is allowed (found 2)"},
        {"forward session-type reference",
         doc("<message session-type=\"s\"" + kMsg.substr(8) + "<session-type name=\"s\">" + qualify_field +
             "</session-type>"),
         "<none>"},
        {"empty session-type reference", doc("<message session-type=\"\"" + kMsg.substr(8)),
         "session-type '' is not defined; add <session-type name=\"\">"},
        {"session types reported before bases",
         doc("<message extends=\"b\"" + kMsg.substr(8) + "<message session-type=\"x\"" + kMsg.substr(8)),
         "session-type 'x' is not defined; add <session-type name=\"x\">"},
        {"priority bounds pass", doc("<message priority=\"-10000\"" + kMsg.substr(8) + "<message priority=\"+010000\"" +
                                     kMsg.substr(8)),
         "<none>"},
        {"priority out of range", doc("<message priority=\"10001\"" + kMsg.substr(8)),
         "@priority=10001 is out of range [-10000, 10000]"},
        {"priority not an integer", doc("<message priority=\"0x10\"" + kMsg.substr(8)),
         "@priority must be an integer in [-10000, 10000], got \"0x10\""},
        {"priority beyond 32 bits", doc("<message priority=\"99999999999\"" + kMsg.substr(8)),
         "@priority must be an integer in [-10000, 10000], got \"99999999999\""},
        {"session-result category", doc("<message session-stop=\"true\" session-result=\"ok\" session-type=\"s\"" +
                                         kMsg.substr(8) + "<session-type name=\"s\">" + qualify_field + "</session-type>"),
         "invalid session-result category \"ok\" (must be one of: success, failure, incomplete, late, timeout)"},
        {"session-result empty reason", doc("<message session-result=\"late::\"" + kMsg.substr(8)),
         "session-result \"late::\" has an empty reason after \"::\"; use \"late::<reason>\" or drop the \"::\""},
        {"session-result reason characters", doc("<message session-result=\"failure::a::b\"" + kMsg.substr(8)),
         "session-result reason \"a::b\" contains disallowed characters; allowed: lowercase ASCII letters, digits, "
         "'-', '_' (the reason becomes a subdirectory name)"},
    };
    // EXPECT_EQ does not stop the test, so every row runs and each failure is reported with its
    // row name.
    for (const auto& c : cases) EXPECT_EQ(problem(c.text), c.message) << c.name;
}

// Checks inside template elements: required and duplicate children of <message> and of protocol
// messages such as <udp-message> and <tcp-message>, attribute values on children, the shapes of
// <param>, session attributes and <template-group>.
TEST(StrictCheck, TemplateElementMessages) {
    // Fragments reused to assemble messages. Each is valid alone, so a row's fault comes from how
    // they are combined or from what is added.
    const std::string src = "<source><address>ip.src</address></source>";
    const std::string dst = "<destination><address>ip.dst</address></destination>";
    const std::string op = "<opcode>x.y</opcode>";
    // The "duplicate opcode" row also lacks <source>, yet the duplicate is named, so duplicate
    // children are caught before missing required ones. Protocol messages refuse <source> and
    // <qualify> and need only <opcode>. A <param> holding only a comment passes, while one holding
    // only white space is blank. session-stop, session-result and session-type may come from a
    // parent <template-group>, and the type may also come from an earlier default <session-type>.
    // @required is not validated, and extends inside a group is not resolved.
    const std::vector<Case> cases = {
        {"missing destination", doc("<message>" + op + src + "</message>"),
         "<message> is missing required <destination>"},
        {"duplicate opcode before missing source", doc("<message>" + op + op + dst + "</message>"), "duplicate <opcode>"},
        {"remarks and params", doc("<message>" + op + src + dst + "<remark>a</remark><remark>b</remark><param>c</param>"
                                   "<param><value>v</value><name>n</name></param></message>"),
         "<none>"},
        {"source on a protocol message", doc("<udp-message>" + op + src + "</udp-message>"),
         "unexpected <source> in protocol message"},
        {"qualify on a protocol message gets the hint",
         doc("<udp-message>" + op + "<qualify/></udp-message>"),
         "unexpected <qualify> in protocol message\n\nHint: <qualify> filters belong inside <session-type>, not inside "
         "protocol messages.\nExample:\n  <session-type name=\"myproto\">\n    <qualify logic=\"or\">\n      <field "
         "value=\"5060\">tcp.srcport</field>\n      <field value=\"5060\">tcp.dstport</field>\n    </qualify>\n    "
         "<key>...</key>\n  </session-type>"},
        {"single-stack before children", doc("<tcp-message single-stack=\"yes\"/>"),
         "@single-stack must be xsd:boolean (\"true\" | \"false\" | \"1\" | \"0\"), got \"yes\""},
        {"protocol message without opcode", doc("<tcp-message/>"), "protocol message missing <opcode>"},
        {"source without address", doc("<message>" + op + "<source><port>p</port></source>" + dst + "</message>"),
         "<source> missing required <address>"},
        {"attribute on address", doc("<message>" + op + "<source><address foo=\"1\">a</address></source>" + dst +
                                     "</message>"),
         "unexpected attribute \"foo\" on <address>"},
        {"replace without match", doc("<udp-message><opcode replace=\"$1\">x</opcode></udp-message>"),
         "@replace requires @match (a replacement pattern has nothing to operate on without a regex)"},
        {"display value", doc("<udp-message><opcode display=\"full\">x</opcode></udp-message>"),
         "@display must be \"brief\" or \"detailed\" (got \"full\")"},
        {"required is not checked", doc("<udp-message><opcode required=\"maybe\">x</opcode></udp-message>"), "<none>"},
        {"param with two names", doc("<udp-message>" + op + "<param><name>a</name><name>b</name></param></udp-message>"),
         "duplicate <name> in <param>"},
        {"param with three children",
         doc("<udp-message>" + op + "<param><name>a</name><value>b</value><value>c</value></param></udp-message>"),
         "<param> with child elements must have exactly <name> and <value> children (got 3 children)"},
        {"param with children takes no attributes",
         doc("<udp-message>" + op + "<param display=\"brief\"><name>a</name><value>b</value></param></udp-message>"),
         "unexpected attribute \"display\" on <param>"},
        {"blank param", doc("<udp-message>" + op + "<param> \n </param></udp-message>"),
         "<param> is empty (no field name and no <name>/<value> children); either delete it or fill in a Wireshark "
         "field path"},
        {"param holding a comment", doc("<udp-message>" + op + "<param><!-- sip.To --></param></udp-message>"), "<none>"},
        {"start and stop", doc("<udp-message session-start=\"1\" session-stop=\"true\">" + op + "</udp-message>"),
         "session-start and session-stop cannot both be true"},
        {"result without stop", doc("<udp-message session-result=\"success\">" + op + "</udp-message>"),
         "session-result is set but session-stop=\"true\" is not (neither on this element nor on a parent "
         "template-group); session-result is only applied when the template closes a session, so this attribute would "
         "be silently ignored at runtime"},
        {"stop without session type", doc("<udp-message session-stop=\"true\">" + op + "</udp-message>"),
         "session metadata present but @session-type is missing or empty (not on element or parent template-group)"},
        {"an earlier default session type names it",
         doc("<session-type name=\"s\" default=\"true\"><key><protocol><field>f</field></protocol></key></session-type>"
             "<udp-message session-stop=\"true\">" + op + "</udp-message>"),
         "<none>"},
        {"group result without stop reaches the child",
         doc("<template-group session-type=\"s\" session-result=\"success\"><udp-message>" + op +
             "</udp-message></template-group>"),
         "session-result is set but session-stop=\"true\" is not (neither on this element nor on a parent "
         "template-group); session-result is only applied when the template closes a session, so this attribute would "
         "be silently ignored at runtime"},
        {"blank group session type", doc("<template-group session-type=\" \"><udp-message session-start=\"true\">" + op +
                                         "</udp-message></template-group>"),
         "session metadata present but @session-type is missing or empty (not on element or parent template-group)"},
        {"empty group", doc("<template-group/>"), "<template-group> must contain at least one message element"},
        {"nested group", doc("<template-group><template-group/></template-group>"),
         "invalid child under <template-group>: <template-group>"},
        {"group child extends is not a reference",
         doc("<template-group><udp-message extends=\"nope\">" + op + "</udp-message></template-group>"), "<none>"},
    };
    // Every row runs and each failure carries its row name, as in the tests above.
    for (const auto& c : cases) EXPECT_EQ(problem(c.text), c.message) << c.name;
}

// Checks on <session-type> (name, durations, <key>, <fallback-key>, <qualify>), on <message-base>
// and on <session-filter>.
TEST(StrictCheck, SessionAndBaseMessages) {
    // Wraps body in the document's only session type, named "s" and marked default. attrs is
    // pasted straight after default="true", so it must start with a space.
    auto st = [](const std::string& attrs, const std::string& body) {
        return doc("<session-type name=\"s\" default=\"true\"" + attrs + ">" + body + "</session-type>");
    };
    // A minimal valid key with one protocol field; rows append to it or replace it to reach one
    // rule.
    const std::string key = "<key><protocol><field>f</field></protocol></key>";
    // Name emptiness is judged after trimming: " " is refused while " s " passes. Durations accept
    // "0.5" and "1e3" but must be above zero, and auto-start is not validated. Key source and
    // destination groups must pair up: two source fields against one destination field gives
    // source=2, destination=1. A <qualify> field needs exactly one constraint kind. value-max
    // alone reads as no constraint, while value-min alone reads as half a pair. @skip accepts "+3"
    // but not "-1". A key <field> whose text "f" follows a comment is still refused as empty.
    const std::vector<Case> cases = {
        {"no name", doc("<session-type>" + key + "</session-type>"), "<session-type> missing required @name"},
        {"blank name", doc("<session-type name=\" \">" + key + "</session-type>"), "<session-type> @name must not be empty"},
        {"padded name passes", doc("<session-type name=\" s \" default=\"1\">" + key + "</session-type>"), "<none>"},
        {"durations pass", st(" max-duration=\"0.5\" idle-timeout=\"1e3\" auto-start=\"maybe\"", key), "<none>"},
        {"zero max-duration", st(" max-duration=\"0\"", key), "@max-duration must be a positive number (seconds)"},
        {"negative idle-timeout", st(" idle-timeout=\"-3\"", key), "@idle-timeout must be a positive number (seconds)"},
        {"only qualify", st("", "<qualify><field value=\"1\">f</field></qualify>"), "<session-type> missing required <key>"},
        {"two keys", st("", key + key), "duplicate <key>"},
        {"source without destination", st("", "<key><source><field>a</field></source></key>"),
         "<key>: <source> and <destination> must both be present or both be absent"},
        {"only destination", st("", "<key><destination><field>a</field></destination></key>"),
         "<key>: <source> and <destination> must both be present or both be absent"},
        {"unequal field counts",
         st("", "<key><source><field>a</field><field>b</field></source><destination><field>c</field></destination></key>"),
         "<key>: <source> and <destination> must have the same number of <field> elements (source=2, destination=1)"},
        {"empty key", st("", "<key/>"), "<key> must contain at least one of <protocol> or <source>/<destination>"},
        {"port in fallback key", st("", key + "<fallback-key><port/></fallback-key>"), "unexpected <port> in <fallback-key>"},
        {"eleven fields", st("", "<key><protocol>" + [] {
             // Immediately invoked lambda that repeats one field eleven times, one past the 1 to
             // 10 range allowed in a protocol key group.
             std::string s;
             for (int i = 0; i < 11; ++i) s += "<field>f</field>";
             return s;
         }() + "</protocol></key>"),
         "<protocol> must have 1\u201310 <field> elements (found 11)"},
        {"name in key group", st("", "<key><protocol><name/></protocol></key>"), "only <field> allowed in key group"},
        {"skip forms", st("", "<key><protocol><field skip=\"+3\" skip-inner=\"3\">f</field></protocol></key>"), "<none>"},
        {"negative skip", st("", "<key><protocol><field skip=\"-1\">f</field></protocol></key>"),
         "@skip must be non-negative integer, got \"-1\""},
        {"key field led by a comment", st("", "<key><protocol><field><!--c-->f</field></protocol></key>"),
         "<field> must not be empty"},
        {"value and regex", st("", "<qualify><field value=\"1\" value-regex=\"x\">f</field></qualify>" + key),
         "<qualify> <field> must have exactly one constraint type (value, value-min/value-max, or value-regex)\nChoose "
         "one:\n  <field value=\"5060\">tcp.dstport</field>\n  <field value-min=\"1024\" "
         "value-max=\"65535\">tcp.srcport</field>\n  <field value-regex=\"^INVITE\">sip.Method</field>"},
        {"only value-min", st("", "<qualify><field value-min=\"1\">f</field></qualify>" + key),
         "<qualify> <field> @value-min and @value-max must both be present or both be absent\nExample: <field "
         "value-min=\"1024\" value-max=\"65535\">tcp.srcport</field>"},
        {"only value-max", st("", "<qualify><field value-max=\"1\">f</field></qualify>" + key),
         "<qualify> <field> must have a value constraint (value, value-min/value-max, or value-regex)\nExamples:\n  "
         "<field value=\"5060\">tcp.dstport</field>\n  <field value-min=\"1024\" "
         "value-max=\"65535\">tcp.srcport</field>\n  <field value-regex=\"^INVITE\">sip.Method</field>"},
        {"bad value-regex", st("", "<qualify><field value-regex=\"(a\">f</field></qualify>" + key),
         "<qualify> <field> @value-regex is not a valid regex: (a"},
        {"logic AND", st("", "<qualify logic=\"AND\"><field value=\"1\">f</field></qualify>" + key),
         "<qualify> @logic must be \"and\" or \"or\", got \"AND\"\nExamples:\n  <qualify logic=\"or\">  <!-- match ANY "
         "condition -->\n  <qualify logic=\"and\"> <!-- match ALL conditions (default) -->"},
        {"empty qualify", st("", "<qualify/>" + key),
         "<qualify> must contain at least one <field> or <not-exists>\nExample:\n  <qualify logic=\"or\">\n    <field "
         "value=\"5060\">tcp.srcport</field>\n    <field value=\"5060\">tcp.dstport</field>\n  </qualify>"},
        {"not-exists only", st("", "<qualify><not-exists>sip.To</not-exists></qualify>" + key), "<none>"},
        {"not-exists attribute", st("", "<qualify><not-exists a=\"1\">sip.To</not-exists></qualify>" + key),
         "unexpected attribute \"a\" on <not-exists>"},
        {"empty base", doc("<message-base name=\"b\"/>"),
         "<message-base name=\"b\"> has no <param> or <remark> children; an empty base contributes nothing to templates "
         "that extend it"},
        {"opcode in base", doc("<message-base name=\"b\"><opcode/></message-base>"),
         "<message-base> may only contain <param> and <remark> elements, found <opcode>"},
        {"duplicate base", doc("<message-base name=\"b\"><param>x</param></message-base><message-base name=\"b\"><remark>"
                               "y</remark></message-base>"),
         "duplicate <message-base name=\"b\">"},
        // White space and commas both separate outcome names.
        {"outcomes", doc("<session-filter outcome-in=\" success\n late,timeout \"/>"), "<none>"},
        {"capitalised outcome", doc("<session-filter outcome-in=\"Success\"/>"), "invalid session outcome \"Success\""},
        {"filter child", doc("<session-filter><x/></session-filter>"), "<session-filter> must not have child elements"},
    };
    // Every row runs and each failure carries its row name.
    for (const auto& c : cases) EXPECT_EQ(problem(c.text), c.message) << c.name;
}

// Refusals from the XML reader rather than from the schema rules: malformed markup, DTDs,
// undefined entities, unbound prefixes, and anything after the root except comments, processing
// instructions and white space. Positions in messages read line:column, both counted from 1.
TEST(StrictCheck, ReaderRefusals) {
    // Worked position: in "<FXT a=\"1\" a=\"2\"/>" the second a is the 12th character, giving
    // 1:12. The first row passes an empty string, and "root not closed" carries no position at
    // all. A DOCTYPE is refused whether it comes before or after the root.
    const std::vector<Case> cases = {
        {"no root", "", "the document does not have a root node"},
        {"root not closed", "<FXT>", "the root node was opened but never closed"},
        {"end inside markup", "<FXT><message", "unexpected end of stream"},
        {"doctype", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><FXT>&e;</FXT>", "XML with DTD detected"},
        {"end tag mismatch", "<FXT>\n  <a></b></FXT>", "expected 'a' tag, not 'b' at 2:6"},
        {"undefined entity", "<FXT>&nope;</FXT>", "unknown entity reference 'nope' at 1:6"},
        {"duplicate attribute", "<FXT a=\"1\" a=\"2\"/>", "attribute 'a' at 1:12 is already defined"},
        {"unknown prefix", "<FXT><p:message/></FXT>", "an unknown namespace prefix 'p' at 1:6"},
        {"escape in an attribute", "<FXT multi-match=\"\x1b\"/>", "a non-XML character '\\u{1b}' found at 1:19"},
        {"less-than in an attribute", "<FXT a=\"<\"/>", "unescaped '<' found at 1:9"},
        {"close tag without element", "</FXT>", "unexpected close tag at 1:1"},
        // expat stops after the "--", on the ">" of "]]>", and inside or after a reference.
        {"double hyphen in a comment", "<FXT><!-- a -- b --></FXT>", "comment at 1:6 contains '--'"},
        {"CDATA end in text", "<FXT>]]></FXT>", "']]>' at 1:6 is not allowed inside a character data"},
        {"bad character reference", "<FXT>&#xZZ;</FXT>", "malformed entity reference at 1:6"},
        {"unterminated reference", "<FXT>&amp</FXT>", "malformed entity reference at 1:6"},
        {"less-than after a quoted greater-than", "<FXT><a x=\"1></FXT>", "unescaped '<' found at 1:14"},
        {"attributes without white space", "<FXT a=\"1\"b=\"2\"/>", "expected a whitespace not 'b' at 1:11"},
        {"unquoted value", "<FXT><a b=c/></FXT>", "expected a quote not 'c' at 1:11"},
        {"attribute without a value", "<FXT><a b></a></FXT>", "expected '=' not '>' at 1:10"},
        {"attribute without a name", "<FXT><a =\"\"/></FXT>", "invalid name token at 1:9"},
        {"slash before the end of a tag", "<FXT><a/ ></FXT>", "expected '>' not ' ' at 1:9"},
        // Inside attribute values expat points at the start tag; the reference itself is named.
        {"undefined entity in an attribute", "<FXT multi-match=\"&bar;\"/>", "unknown entity reference 'bar' at 1:19"},
        {"undefined entity after defined ones, on a later line", "<FXT>\n<a b=\"&lt;&#65;\"\n   c=\"x&bar;\"/></FXT>",
         "unknown entity reference 'bar' at 3:8"},
        {"bad character reference in an attribute", "<FXT a=\"&#xZZ;\"/>", "malformed entity reference at 1:9"},
        {"reference to a non-XML character in an attribute", "<FXT a=\"&#1;\"/>", "malformed entity reference at 1:9"},
        {"bare ampersand in an attribute", "<FXT a=\"a&b\"/>", "malformed entity reference at 1:10"},
        // After the root element expat only says "junk"; name what the junk is.
        {"declaration after the root", "<FXT/>\n<?xml version=\"1.0\"?>", "unexpected XML declaration at 2:1"},
        {"declaration inside the root", "<FXT><?xml version=\"1.0\"?></FXT>", "unexpected XML declaration at 1:6"},
        {"second declaration", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><FXT/>",
         "unexpected XML declaration at 1:22"},
        {"close tag after the root", "<FXT/>\n</FXT>", "unexpected close tag at 2:1"},
        {"doctype after the root", "<FXT/><!DOCTYPE x>", "XML with DTD detected"},
        {"non-XML character after the root", "<FXT/>\x01", "a non-XML character '\\u{1}' found at 1:7"},
        {"text after the root", "<FXT/>x", "unknown token at 1:7"},
        {"processing instructions and comments after the root pass", "<FXT/><?pi x?><!-- c -->\n", "<none>"},
    };
    // Every row runs and each failure carries its row name.
    for (const auto& c : cases) EXPECT_EQ(problem(c.text), c.message) << c.name;
}

// A problem also carries a span. line and column mark its first character; end_line and end_column
// mark one past its last. All are counted from 1 and in characters, so a two-byte UTF-8 letter
// moves the column by one.
TEST(StrictCheck, SpansCoverTheElementInCharacters) {
    // "é " before the element: it starts in column 3 though it is byte 4 of its line.
    auto p = check_fxt_xml("<FXT>\n\xC3\xA9 <foo>\n</foo></FXT>");
    // ASSERT_TRUE ends the test here if no problem came back, so the lines below never read
    // through an empty result.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->line, 2u);
    EXPECT_EQ(p->column, 3u);
    EXPECT_EQ(p->end_line, 3u);
    EXPECT_EQ(p->end_column, 7u);

    // An empty element ends just past its "/>".
    auto empty = check_fxt_xml("<FXT><foo a=\"1\"/></FXT>");
    // Stops the test before empty is read if the document unexpectedly passed.
    ASSERT_TRUE(empty);
    // "<FXT>" fills columns 1 to 5, so "<foo" starts at 6. The element is 12 characters up to its
    // "/>", covering 6 to 17, so the end is 18.
    EXPECT_EQ((std::vector<uint64_t>{empty->line, empty->column, empty->end_line, empty->end_column}),
              (std::vector<uint64_t>{1, 6, 1, 18}));

    // Refusals without a position take the first character; the mismatch starts at "</".
    auto unclosed = check_fxt_xml("<FXT>\n<a>");
    ASSERT_TRUE(unclosed);
    EXPECT_EQ((std::vector<uint64_t>{unclosed->line, unclosed->column, unclosed->end_line, unclosed->end_column}),
              (std::vector<uint64_t>{1, 1, 1, 2}));
    // Same document as the "end tag mismatch" row, now checking where the span lies.
    auto mismatch = check_fxt_xml("<FXT>\n  <a></b></FXT>");
    ASSERT_TRUE(mismatch);
    EXPECT_EQ((std::vector<uint64_t>{mismatch->line, mismatch->column, mismatch->end_line, mismatch->end_column}),
              (std::vector<uint64_t>{2, 6, 2, 7}));

    // A dangling reference spans the referencing element.
    auto dangling = check_fxt_xml("<FXT><udp-message session-type=\"x\"><opcode>a</opcode></udp-message></FXT>");
    ASSERT_TRUE(dangling);
    // The problem is the undefined session type "x", but the span is the whole <udp-message>. It
    // starts after the 5 characters of "<FXT>", and its 62 characters end at column 67, so
    // end_column is 68.
    EXPECT_EQ(dangling->column, 6u);
    EXPECT_EQ(dangling->end_column, 68u);
}

// Only the exact strings "1" and "true" are true. Other capitalisation, surrounding blanks, the
// empty string and "yes" all give false. This matches the default="1" row counting as a default.
TEST(StrictCheck, TrueAttributes) {
    EXPECT_TRUE(is_true_attr("1"));
    EXPECT_TRUE(is_true_attr("true"));
    // Streaming v names the value that broke the expectation.
    for (const char* v : {"True", " true", "", "0", "false", "yes"}) EXPECT_FALSE(is_true_attr(v)) << v;
}

}  // namespace
}  // namespace trellisan::fxt
