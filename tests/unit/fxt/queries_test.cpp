// Template queries, patterns and the positioned tree.

#include "fxt/loading.hpp"
#include "fxt/parse.hpp"
#include "fxt/pattern.hpp"
#include "fxt/queries.hpp"
#include "fxt/xml_tree.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace trellisan::fxt {
namespace {

// Records the parse error text as a test failure but still returns an empty Fxt, so a bad case
// doesn't stop the remaining cases in a loop.
Fxt parse_ok(std::string_view text) {
    auto r = parse_fxt_str(text);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    return r.ok() ? std::move(r).value() : Fxt{};
}

// Presence matters, not only truth. False-valued session-start or session-stop, session-result and
// bookmark do not count. An empty session-type attribute does count, and so does a session-type on
// a template-group or a session attribute on a template nested in one.
TEST(FxtQueries, UsesSessions) {
    struct Case {
        const char* body;
        bool expected;
    } cases[] = {
        {"<session-type name=\"s\"><key/></session-type>", true},
        {"<ip-message session-start=\"false\" session-stop=\"0\" session-result=\"success\" bookmark=\"1\">"
         "<opcode/></ip-message>",
         false},
        {"<ip-message session-start=\"true\"><opcode/></ip-message>", true},
        {"<ip-message session-stop=\"true\"><opcode/></ip-message>", true},
        {"<ip-message session-type=\"\"><opcode/></ip-message>", true},
        {"<template-group session-type=\"s\"><ip-message><opcode/></ip-message></template-group>", true},
        {"<template-group><ip-message session-start=\"1\"><opcode/></ip-message></template-group>", true},
        {"", false},
    };
    // Each case is checked again after flatten_template_groups, so the answer must be the same
    // whether or not groups are still nested.
    for (const auto& c : cases) {
        std::string text = std::string("<FXT>") + c.body + "</FXT>";
        Fxt f = parse_ok(text);
        EXPECT_EQ(fxt_uses_sessions(f), c.expected) << c.body;
        flatten_template_groups(f);
        EXPECT_EQ(fxt_uses_sessions(f), c.expected) << "flattened: " << c.body;
    }
}

// Names ending in .time count only for the listed protocols, so tcp.time is rejected. The match is
// case-sensitive, and a leading space is not trimmed. The bare tcp.analysis prefix and a longer
// name such as dns.time_delta are both rejected.
TEST(FxtQueries, TwoPassRule) {
    for (const char* yes : {"tcp.analysis.ack_rtt", "ip.analysis.x", "dns.time", "kerberos.time", "http2.time"}) {
        EXPECT_TRUE(is_two_pass_field(yes)) << yes;
    }
    for (const char* no : {"tcp.analysis", "DNS.TIME", "dns.time_delta", " dns.time", "tcp.time"}) {
        EXPECT_FALSE(is_two_pass_field(no)) << no;
    }
}

// Two-pass names are taken from opcode, remark and both forms of param, including inside a
// template-group. The session key's tcp.analysis.flags and the message address rpc.time are not
// reported.
TEST(FxtQueries, TwoPassFieldsWithTheFirstSpan) {
    const std::string text =
        "<FXT>\n"
        "<session-type name=\"s\"><key><source><field>tcp.analysis.flags</field></source></key></session-type>\n"
        "<message><opcode>a</opcode><source><address>rpc.time</address></source>"
        "<destination><address>b</address></destination></message>\n"
        "<ip-message><opcode>dns.time</opcode></ip-message>\n"
        "<ip-message><opcode>x</opcode><param>tcp.analysis.ack_rtt</param></ip-message>\n"
        "<template-group><ip-message><opcode>y</opcode><param><name>n</name><value>http2.time</value></param>"
        "</ip-message></template-group>\n"
        "<ip-message><opcode>dns.time</opcode><remark>smb.time</remark></ip-message>\n"
        "</FXT>";
    Fxt f = parse_ok(text);
    record_template_spans(f, text);
    auto found = find_two_pass_fields(f);
    ASSERT_TRUE(found);
    // The names come back sorted with duplicates removed, so dns.time, which appears twice, is
    // listed once.
    EXPECT_EQ(found->names,
              (std::vector<std::string>{"dns.time", "http2.time", "smb.time", "tcp.analysis.ack_rtt"}));
    EXPECT_EQ(found->span.line, 4u);  // the first referencing template, not the session key

    // Without recorded template spans, the result falls back to the whole-file span. A file with
    // no two-pass name gives an empty result.
    f.template_spans.clear();
    EXPECT_EQ(find_two_pass_fields(f)->span, SourceSpan::whole_file());
    EXPECT_FALSE(find_two_pass_fields(parse_ok("<FXT><ip-message><opcode>ip.src</opcode></ip-message></FXT>")));

    std::vector<std::string> fields;
    // Index 3 is the template-group, because session-type is not part of templates: message is 0,
    // the two ip-messages are 1 and 2, and the group is 3. Fields are appended in order: opcode,
    // then the param's name, then its value.
    const auto& m = *f.templates[3].group()->templates[0].fields();
    collect_template_fields(m.opcode, m.param, m.remark, fields);
    EXPECT_EQ(fields, (std::vector<std::string>{"y", "n", "http2.time"}));
}

// Each (?<name> becomes RE2's (?P<name>. An escaped paren is left as it is, and so is anything
// inside a character class. In "[]?<a>]" the ] right after [ is literal, so the class runs to the
// second ], and only (?<b> is rewritten.
TEST(FxtPattern, NamedGroupsAndReplacement) {
    EXPECT_EQ(rewrite_named_groups("(?<user>[^@]+)@(?<host>.*)"), "(?P<user>[^@]+)@(?P<host>.*)");
    EXPECT_EQ(rewrite_named_groups("\\(?<x>[(?<]"), "\\(?<x>[(?<]");
    EXPECT_EQ(rewrite_named_groups("[]?<a>](?<b>)"), "[]?<a>](?P<b>)");

    auto re = compile_pattern("(?<user>\\w+)@(?<host>[a-z]+)(x)?");
    ASSERT_TRUE(re.ok()) << re.error().message();
    struct Case {
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"$host/$user", "acom/bob corg/al"},
        {"${1}_ $2_ $$ $3|", "bob_  $ | al_  $ |"},
        {"$user1${user}1", "bob1 al1"},
        {"$ ${} ${x-y} $", "$ ${} ${x-y} $ $ ${} ${x-y} $"},
        {"$9", " "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replace_all(**re, "bob@acom al@corg", c.replacement), c.expected) << c.replacement;
    }
    // Empty matches: "baaac" gives "-b-c-". The empty match before b and the "aaa" run each become
    // "-". No extra empty match follows the run, and one more empty match comes after c.
    auto empty = compile_pattern("a*");
    EXPECT_EQ(replace_all(**empty, "baaac", "-"), "-b-c-");
    // The two UTF-8 bytes of é are not split by an empty match, so there are hyphens only on
    // either side of the character.
    EXPECT_EQ(replace_all(**empty, "é", "-"), "-é-");
    EXPECT_FALSE(compile_pattern("(unclosed").ok());
}

// The nested quantifier over 100000 a's followed by a b would take exponential time in a
// backtracking engine. RE2 must finish in linear time.
TEST(FxtPattern, LinearTimeOnHostilePatterns) {
    auto re = compile_pattern("(a+)+$");
    ASSERT_TRUE(re.ok());
    std::string input(100000, 'a');
    input += 'b';
    EXPECT_FALSE(RE2::PartialMatch(input, **re));
}

// A clone taken before compiled_match() has an empty cache, because compilation is lazy. A clone
// taken afterwards points at the same RE2 program and still compares equal to the original. A
// pattern that fails to compile returns nullptr and leaves the cache empty.
TEST(FxtPattern, CopiesShareTheCompiledProgram) {
    FieldExtractionTemplate t;
    t.match = "(?<m>INVITE|BYE)";
    FieldExtractionTemplate before = clone_field_extraction_template(t);
    const re2::RE2* program = t.compiled_match();
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(before.match_cache.empty());
    FieldExtractionTemplate after = clone_field_extraction_template(t);
    EXPECT_EQ(after.compiled_match(), program);
    EXPECT_EQ(after, t);

    FieldExtractionTemplate bad;
    bad.match = "(";
    EXPECT_EQ(bad.compiled_match(), nullptr);
    EXPECT_TRUE(bad.match_cache.empty());
}

// A DOCTYPE is refused outright and flagged as such. A raw control character (ESC) in an attribute
// is refused with a position.
TEST(FxtTree, RefusesDoctypeAndForbiddenCharacters) {
    auto t = xml::parse_tree("<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><FXT a=\"&e;\"/>");
    ASSERT_FALSE(t.ok());
    EXPECT_TRUE(t.error().doctype);
    auto esc = xml::parse_tree("<FXT a=\"\x1b\"/>");
    ASSERT_FALSE(esc.ok());
    EXPECT_TRUE(esc.error().has_position);

    auto ok = xml::parse_tree("<r a=\"1\"><c/>text<![CDATA[x]]><!--k--></r>");
    ASSERT_TRUE(ok.ok());
    const auto& tree = ok.value();
    EXPECT_EQ(tree.root().attributes.at(0).value, "1");
    // There are three children: <c/>, one text node, and the comment. The CDATA content is merged
    // into the preceding text, which gives "textx".
    ASSERT_EQ(tree.root().children.size(), 3u);
    EXPECT_EQ(tree.nodes[tree.root().children[1]].text, "textx");
    // Offsets are in bytes. <r a="1"> is 9 bytes long, so <c/> covers bytes 9 to 12, and end is
    // one past it, at 13.
    EXPECT_EQ(tree.nodes[tree.root().children[0]].start, 9u);
    EXPECT_EQ(tree.nodes[tree.root().children[0]].end, 13u);
}

}  // namespace
}  // namespace trellisan::fxt
