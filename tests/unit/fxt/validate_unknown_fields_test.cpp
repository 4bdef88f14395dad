// Field names checked against the tshark registry: grouping, order, counts,
// suggestions and shortened locations.

#include "fxt/unknown_fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trellisan::fxt {
namespace {

// Keeps every name used in the tests below registered, so only the deliberately unknown names
// produce issues. It also holds several gtpv2.cause* variants that differ in case and suffix, and
// the suggestion test ranks these against each other.
FieldRegistry registry() {
    FieldRegistry r;
    r.tshark = "tshark";
    r.names = {"sip", "sip.Method", "sip.To", "ip.src", "ip.dst", "addr.src", "addr.dst", "gtpv2",
               "gtpv2.cause", "gtpv2.cause_type", "gtpv2.cause_typex", "gtpv2.Cause_Typ", "gtpv2.typ.other"};
    return r;
}

// Wraps the body in an FXT root, which can be replaced to carry attributes such as auto-v6. It
// then validates against a fresh registry and keeps only UnknownField issues, so other diagnostics
// cannot change the counts and indexes asserted below.
std::vector<FxtIssue> unknown(const std::string& body, const std::string& root = "<FXT>") {
    std::vector<FxtIssue> out;
    FieldRegistry r = registry();
    for (auto& i : validate_fxt(root + body + "</FXT>", "sessions.fxt.xml", &r))
        if (i.code == IssueCode::UnknownField) out.push_back(std::move(i));
    return out;
}

// Builds an ip-message template whose opcode is the given field name; the optional body supplies
// extra children such as params after the opcode.
std::string ip(const std::string& opcode, const std::string& body = "") {
    return "<ip-message><opcode>" + opcode + "</opcode>" + body + "</ip-message>";
}

TEST(UnknownFields, GroupingOrderAndSeverity) {
    // Both the opcode and the param are registered, so no unknown-field issue is reported.
    EXPECT_TRUE(unknown(ip("sip.Method", "<param>addr.src</param>")).empty());

    // There are three unknown names: zzz.b is used as opcode in two templates, yyy.a is both
    // opcode and param of one template, and xxx.p is a param twice in one template. The result is
    // four issues. The two xxx.p params share one location description, so they yield a single
    // message without a count.
    auto issues = unknown("\n" + ip("zzz.b") + "\n" + ip("zzz.b") + ip("yyy.a", "<param>yyy.a</param>") +
                          ip("sip.Method", "<param>xxx.p</param><param>xxx.p</param>"));
    ASSERT_EQ(issues.size(), 4u);
    // Byte order of names, then kind (opcode before param).
    EXPECT_EQ(issues[0].message, "unknown tshark field 'xxx.p' in param 'opcode=sip.Method, priority=0' — the value is "
                                 "missing from the message.");
    // An unknown param leaves the template firing with a missing value (Warning). An unknown
    // opcode stops the template from ever firing (Error).
    EXPECT_EQ(issues[0].severity, IssueSeverity::Warning);
    EXPECT_EQ(issues[1].message, "unknown tshark field 'yyy.a' in opcode 'opcode=yyy.a, priority=0' — this template "
                                 "never fires, so the message is missing from the diagram.");
    EXPECT_EQ(issues[1].severity, IssueSeverity::Error);
    EXPECT_EQ(issues[2].severity, IssueSeverity::Warning);
    // Two templates with one description at two places: counted, first span kept.
    EXPECT_EQ(issues[3].message, "unknown tshark field 'zzz.b' in opcode 'opcode=zzz.b, priority=0' (×2) — this "
                                 "template never fires, so the message is missing from the diagram.");
    EXPECT_EQ(issues[3].line, 2u);

    // A twin shares its template's span and does not add to the count.
    auto twinned = unknown("<udp-message><opcode>zzz.b</opcode></udp-message>", "<FXT auto-v6=\"true\">");
    ASSERT_EQ(twinned.size(), 1u);
    EXPECT_EQ(twinned[0].message.find("(×"), std::string::npos);
}

TEST(UnknownFields, SessionTypeUsagesComeWithTheirLabels) {
    std::string long_name(70, 'n');
    // The 70-character session-type name lets the key location show truncation. The three unknown
    // names k.k, n.n and q.q come out in byte order, which also orders the key, not-exists and
    // qualify usages.
    auto issues = unknown("<session-type name=\"" + long_name + "\" default=\"true\"><qualify><field value=\"1\">q.q"
                          "</field><not-exists>n.n</not-exists></qualify><key><protocol><field>k.k</field></protocol>"
                          "</key></session-type>" +
                          ip("sip.Method"));
    ASSERT_EQ(issues.size(), 3u);
    EXPECT_EQ(issues[0].message, "unknown tshark field 'k.k' in session key '" + std::string(60, 'n') +
                                     "…' — this session type will never form.");
    EXPECT_NE(issues[1].message.find("in qualify not-exists condition '"), std::string::npos);
    EXPECT_NE(issues[2].message.find("in qualify condition '"), std::string::npos);
}

TEST(UnknownFields, LocationShortening) {
    // A location of 22 characters is short enough to appear whole.
    EXPECT_EQ(describe_usage_location(FieldUsageKind::Opcode, "opcode=a.b, priority=0"), "opcode 'opcode=a.b, priority=0'");
    std::string match(80, 'm');
    EXPECT_EQ(describe_usage_location(FieldUsageKind::Opcode, "opcode=a.b, match=\"" + match + "\", priority=0"),
              "opcode 'opcode=a.b, match=\"" + std::string(60 - 10 - 9, 'm') + "…'");
    EXPECT_EQ(describe_usage_location(FieldUsageKind::Param, "opcode=" + std::string(50, 'p') + ", priority=1234567890"),
              "param 'opcode=" + std::string(50, 'p') + "…'");
}

TEST(UnknownFields, Suggestions) {
    FieldRegistry r = registry();
    // Equal tokens score 10 (compared lower-cased), a token inside the rest 1: Cause_Typ
    // 20, cause_type and cause_typex 11 (shorter first), cause and typ.other 10.
    EXPECT_EQ(suggest_similar_names("gtpv2.cause_typ", r),
              (std::vector<std::string>{"gtpv2.Cause_Typ", "gtpv2.cause_type", "gtpv2.cause_typex"}));
    EXPECT_EQ(suggest_similar_names("gtpv2", r), (std::vector<std::string>{}));  // no registered name holds "gtpv2"
    EXPECT_EQ(suggest_similar_names("sip", r), (std::vector<std::string>{}));
    EXPECT_TRUE(suggest_similar_names(".cause", r).empty());
    // Tokens split on underscore, hyphen and dot and are lower-cased, including non-ASCII letters
    // such as Ä.
    EXPECT_EQ(similar_name_tokens("Cause_Type-x.ÄB"), (std::vector<std::string>{"cause", "type", "x", "äb"}));
    // Whole-text lower-casing: a dotted capital I gains its combining dot, a final sigma
    // takes its final form.
    EXPECT_EQ(similar_name_tokens("İD_ΟΔΟΣ"), (std::vector<std::string>{"i\u0307d", "\u03bf\u03b4\u03bf\u03c2"}));

    // End to end, the Error message for an unknown opcode ends with the same three suggestions in
    // the order suggest_similar_names returned.
    auto issues = unknown(ip("gtpv2.cause_typ"));
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_TRUE(issues[0].message.ends_with(
        "; similar registered names exist: gtpv2.Cause_Typ, gtpv2.cause_type, gtpv2.cause_typex."));
}

TEST(UnknownFields, NoRegistryNoCheck) {
    // With a null registry no issues are reported at all, not just no unknown-field issues, even
    // for a name that is plainly unregistered.
    auto issues = validate_fxt("<FXT>" + ip("nope.nope") + "</FXT>", "x", nullptr);
    EXPECT_TRUE(issues.empty());
}

}  // namespace
}  // namespace trellisan::fxt
