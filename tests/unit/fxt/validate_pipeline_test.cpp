// The validation pipeline: what each step adds, in which order, and the lints behind it.

#include "common/utf8.hpp"
#include "fxt/lints.hpp"
#include "fxt/validate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trellisan::fxt {
namespace {

// With a null registry, field names are never checked against tshark, so only schema and lint
// findings appear.
std::vector<FxtIssue> run(const std::string& text, const std::string& path = "sessions.fxt.xml") {
    return validate_fxt(text, path, nullptr);
}

// A trailing "!" marks error severity, so each expected list checks codes, severity and order
// together.
std::vector<std::string> codes(const std::vector<FxtIssue>& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues)
        out.push_back(std::string(issue_code_text(i.code)) + (i.severity == IssueSeverity::Error ? "!" : ""));
    return out;
}

using Codes = std::vector<std::string>;

// attrs must begin with a space, because it is pasted straight after the tag name.
std::string udp(const std::string& opcode, const std::string& attrs = "", const std::string& body = "") {
    return "<udp-message" + attrs + ">" + opcode + body + "</udp-message>";
}

// Empty input gives a single whole-file schema error. Malformed XML also gives a single error,
// positioned at 2:4, where the mismatched closing tag starts on "<a></b>".
TEST(ValidatePipeline, UnreadableDocumentsGiveOneIssue) {
    auto empty = run("");
    ASSERT_EQ(codes(empty), Codes{"FXT-SCHEMA!"});
    EXPECT_TRUE(empty[0].is_whole_file());

    auto malformed = run("<FXT>\n<a></b></FXT>");
    ASSERT_EQ(codes(malformed), Codes{"FXT-SCHEMA!"});
    EXPECT_EQ(malformed[0].message, "expected 'a' tag, not 'b' at 2:4");
}

// A wrong root element is reported but does not stop the lints. The bare numeric match "17" still
// draws the anchor warning. That message names the template number, opcode, match and priority.
TEST(ValidatePipeline, SchemaProblemThenEveryLint) {
    auto issues = run("<templates>" + udp("<opcode match=\"17\">x.y</opcode>") + "</templates>");
    EXPECT_EQ(codes(issues), (Codes{"FXT-SCHEMA!", "FXT-OPCODE-ANCHOR"}));
    EXPECT_EQ(issues[0].message, "root element must be <FXT> or <fxt>");
    EXPECT_TRUE(issues[1].message.starts_with("template #0 (opcode=x.y, match=\"17\", priority=0): <o")) << issues[1].message;
}

// Once inheritance fails, no later step runs. The invalid "(" regex is therefore never reported as
// FXT-REGEX, and the extends error is the last issue, with a whole-file span.
TEST(ValidatePipeline, FailedInheritanceEndsTheList) {
    auto issues = run("<FXT>" + udp("<opcode match=\"(\">x</opcode>", " extends=\"nope\"") + "</FXT>");
    ASSERT_EQ(codes(issues), (Codes{"FXT-SCHEMA!", "FXT-EXTENDS!"}));
    EXPECT_EQ(issues[1].message, "template inheritance error: message-base 'nope' not found");
    EXPECT_TRUE(issues[1].is_whole_file());
}

TEST(ValidatePipeline, TwinsRepeatFindingsWithTheNextNumber) {
    auto issues = run("<FXT auto-v6=\"true\">\n" + udp("<opcode match=\"(\">sip.Method</opcode>") + "</FXT>");
    ASSERT_EQ(codes(issues), (Codes{"FXT-REGEX!", "FXT-REGEX!"}));
    EXPECT_TRUE(issues[0].message.starts_with("template #0 ")) << issues[0].message;
    EXPECT_TRUE(issues[1].message.starts_with("template #1 ")) << issues[1].message;
    EXPECT_EQ(issues[0].line, 2u);
    EXPECT_EQ(issues[1].line, 2u);
    EXPECT_EQ(issues[0].end_column, issues[1].end_column);
}

TEST(ValidatePipeline, StepOrder) {
    // One finding from most steps: overlap, regex, lifecycle, anchor, twin coverage,
    // filter lifecycle and transport, in the fixed order whatever the file order.
    std::string text = "<FXT>"
                       "<session-type name=\"s\"><key><protocol><field>f</field></protocol></key></session-type>"
                       "<tcp-message><opcode>udp.port</opcode></tcp-message>"
                       "<tcp-message filter=\"true\" session-start=\"true\" session-type=\"s\">"
                       "<opcode match=\"5\">tcp.flags</opcode></tcp-message>"
                       "<tcpv6-message><opcode match=\"^6$\">tcp.flags</opcode></tcpv6-message>"
                       "<udp-message><opcode match=\"a\" replace=\"$2\">x</opcode><remark>sip.To</remark>"
                       "<param>sip.To</param></udp-message>"
                       "</FXT>";
    // The field overlap comes from the last template in the file but is listed first, so the list
    // follows the steps and not the templates.
    EXPECT_EQ(codes(run(text)), (Codes{"FXT-FIELD!", "FXT-REGEX!", "FXT-LIFECYCLE", "FXT-OPCODE-ANCHOR", "FXT-TWIN",
                                       "FXT-FILTER", "FXT-TRANSPORT!"}));
}

// The remark field repeated as a param gives one error per template, even though sip.Call-ID
// appears as a param twice.
TEST(ValidatePipeline, RemarkParamOverlap) {
    auto one = run("<FXT>" + udp("<opcode>x</opcode>", "", "<remark>sip.Call-ID</remark><param>sip.Call-ID</param>"
                                 "<param>sip.Call-ID</param>") + "</FXT>");
    ASSERT_EQ(codes(one), Codes{"FXT-FIELD!"});
    EXPECT_TRUE(one[0].message.starts_with("template #0 (opcode=x, priority=0): field 'sip.Call-ID' is the <remark> ")) << one[0].message;
    // frame.number and _ws.expert may appear as both remark and param without any finding.
    for (const char* exempt : {"frame.number", "_ws.expert"}) {
        std::string f = exempt;
        EXPECT_TRUE(run("<FXT>" + udp("<opcode>x</opcode>", "", "<remark>" + f + "</remark><param>" + f + "</param>") +
                        "</FXT>")
                        .empty())
            << f;
    }
    // Case matters: Frame.number is not exempt.
    EXPECT_EQ(codes(run("<FXT>" + udp("<opcode>x</opcode>", "", "<remark>Frame.number</remark><param>Frame.number"
                                      "</param>") + "</FXT>")),
              Codes{"FXT-FIELD!"});
}

// Each case lists the references expected in the records, in order. Valid groups, ${+2}, $0, the
// escaped $$3, the bare $name and unterminated ${ forms give no record. An out-of-range number is
// quoted in the form it was written. A missing braced name is quoted as '{name}'. Names are
// case-sensitive, and both (?P<...> and (?<...> define names. Without a match, the replace is not
// checked.
TEST(ValidatePipeline, ReplaceReferences) {
    struct Case {
        std::string match, replace;
        std::vector<std::string> refs;  // the references reported, in order
    };
    const std::vector<Case> cases = {
        {"(a)(b)", "$2 ${2} ${+2} $0 $$3 $name ${} ${2 $", {}},
        {"(a)(b)", "$3", {"$3"}},
        {"(a)(b)", "x${3}y$4", {"${3}", "$4"}},
        {"(a)(b)", "${name}", {"'{name}'"}},
        {"(?P<id>a)", "${id}${ID}", {"'{ID}'"}},
        {"(?<id>a)", "${id}", {}},
        {"", "$1", {}},
    };
    for (const auto& c : cases) {
        FieldExtractionTemplate f;
        f.text = "sip.To";
        if (!c.match.empty()) f.match = c.match;
        f.replace = c.replace;
        std::vector<LintRecord> records;
        // Records are appended to the caller's vector, so each case starts from an empty one.
        check_match_replace(f, "<opcode>", "loc", SourceSpan::whole_file(), records);
        ASSERT_EQ(records.size(), c.refs.size()) << c.match << " / " << c.replace;
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_NE(records[i].message.find(c.refs[i]), std::string::npos) << records[i].message;
    }
    FieldExtractionTemplate g;
    g.text = "f";
    g.match = "(a)(b)";
    g.replace = "$3";
    std::vector<LintRecord> records;
    check_match_replace(g, "<param>[0]", "loc", SourceSpan::whole_file(), records);
    ASSERT_EQ(records.size(), 1u);
    // The message gives the group count and the valid range (1..2 for two groups), then repeats
    // the replace and match strings on indented lines.
    EXPECT_EQ(records[0].message,
              "@replace on <param>[0] for field 'f' references capture group $3 but the paired @match only defines 2 "
              "capture group(s) (numbered 1..2)\n  replace: $3\n  match:   (a)(b)");

    // A match that does not compile is reported once and its replace is not looked at.
    g.match = "(";
    records.clear();
    check_match_replace(g, "<opcode>", "loc", SourceSpan::whole_file(), records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].message.starts_with("invalid regex in @match on <opcode> for field '")) << records[0].message;
}

// The anchor lint flags a bare decimal or hex number, with either 0x or 0X, even with surrounding
// spaces. It does not flag "0x" alone, an alternation, an anchored number, an empty match or one
// made only of spaces.
TEST(ValidatePipeline, OpcodeAnchorAndDisplay) {
    auto anchor = [](const char* match) {
        FieldExtractionTemplate f;
        f.text = "x";
        f.match = match;
        std::vector<LintRecord> r;
        check_opcode_anchor(f, "loc", SourceSpan::whole_file(), r);
        return r.size();
    };
    for (const char* m : {" 17 ", "0x1F", "0X1f"}) EXPECT_EQ(anchor(m), 1u) << m;
    for (const char* m : {"0x", "17|18", "^17$", "", " "}) EXPECT_EQ(anchor(m), 0u) << m;

    // In Brief mode, the flagged patterns have whitespace between "Method:" and the capture group.
    // Those without the whitespace, or without a group, pass. Detailed mode is never flagged here.
    auto display = [](const char* match, DisplayMode mode) {
        FieldExtractionTemplate f;
        f.text = "sip.Method";
        f.match = match;
        f.display = mode;
        std::vector<LintRecord> r;
        check_opcode_display(f, "loc", SourceSpan::whole_file(), r);
        return r.size();
    };
    for (const char* m : {"Request Method: (.*)", "^Method:\\s(.*)"}) EXPECT_EQ(display(m, DisplayMode::Brief), 1u) << m;
    for (const char* m : {"Method:(.*)", "5", "Method:"}) EXPECT_EQ(display(m, DisplayMode::Brief), 0u) << m;
    EXPECT_EQ(display("Method: (.*)", DisplayMode::Detailed), 0u);
}

TEST(ValidatePipeline, ExplicitV6Lints) {
    auto v4 = [](const std::string& attrs, const std::string& match) {
        return "<udp-message" + attrs + "><opcode" + match + ">diameter.cmd.code</opcode></udp-message>";
    };
    auto v6 = [](const std::string& attrs, const std::string& match) {
        return "<udpv6-message" + attrs + "><opcode" + match + ">diameter.cmd.code</opcode></udpv6-message>";
    };
    auto root = [](const std::string& body) { return "<FXT auto-v6=\"true\">" + body + "</FXT>"; };
    std::string st = "<session-type name=\"s\"><key><protocol><field>f</field></protocol></key></session-type>";

    // Under auto-v6, an explicit v6 template with the same opcode and match as a v4 one is
    // redundant. A different priority, or single-stack on the v4 template, clears the finding.
    EXPECT_EQ(codes(run(root(v4("", " match=\"^1$\"") + v6("", " match=\"^1$\"")))), Codes{"FXT-AUTOV6-REDUNDANT"});
    EXPECT_EQ(codes(run(root(v4(" priority=\"2\"", " match=\"^1$\"") + v6("", " match=\"^1$\"")))), Codes{});
    EXPECT_EQ(codes(run(root(v4(" single-stack=\"true\"", " match=\"^1$\"") + v6("", " match=\"^1$\"")))), Codes{});

    // A v4 catch-all before an explicit v6 lifecycle template on the same field; numbers
    // count the list before twins.
    auto shadow = run(root(st + "\n" + v4("", "") + v6(" session-start=\"true\" session-type=\"s\" idle-timeout=\"1\"",
                                                         " match=\"^272$\"")));
    ASSERT_EQ(codes(shadow).back(), "FXT-AUTOV6-SHADOW");
    EXPECT_EQ(shadow.back().line, 2u);
    EXPECT_NE(shadow.back().message.find("at file index 0 (match=(no match)) sits BEFORE an explicit "
                                         "<udpv6-message> at file index 1 (match=\"^272$\")"),
              std::string::npos);
    // After the v6 template, or when the v6 template shares the catch-all's opcode: nothing.
    for (const std::string& body : {v6(" session-start=\"true\" session-type=\"s\"", " match=\"^272$\"") + v4("", ""),
                                    v4("", "") + v6(" session-start=\"true\" session-type=\"s\"", ""),
                                    v4("", " match=\"INVITE(.*)$\"") +
                                        "<tcpv6-message><opcode match=\"INVITE(.*)$\">diameter.cmd.code</opcode>"
                                        "</tcpv6-message>" +
                                        v6(" session-stop=\"true\" session-type=\"s\"", " match=\"^1$\"")}) {
        for (const auto& c : codes(run(root(st + body)))) EXPECT_NE(c, "FXT-AUTOV6-SHADOW") << body;
    }
    // INVITE(.*)$ is a catch-all; ^.+$ is not.
    EXPECT_EQ(codes(run(root(st + v4("", " match=\"INVITE(.*)$\"") +
                             v6(" session-start=\"true\" session-type=\"s\"", " match=\"^1$\""))))
                  .back(),
              "FXT-AUTOV6-SHADOW");
    EXPECT_NE(codes(run(root(st + v4("", " match=\"^.+$\"") +
                             v6(" session-start=\"true\" session-type=\"s\"", " match=\"^1$\""))))
                  .back(),
              "FXT-AUTOV6-SHADOW");
}

TEST(ValidatePipeline, CrossTemplateLints) {
    auto tpl = [](const std::string& kind, const std::string& field, const std::string& match = "") {
        return "<" + kind + "><opcode" + (match.empty() ? "" : " match=\"" + match + "\"") + ">" + field + "</opcode></" +
               kind + ">";
    };
    // Overlap in single-match mode, spanning the earlier template.
    auto overlap = run("<FXT>" + tpl("udp-message", "quic.long.packet_type") + "\n" +
                       tpl("udpv6-message", "http3.frame_type") + "</FXT>");
    ASSERT_EQ(codes(overlap), Codes{"FXT-MULTIMATCH"});
    EXPECT_NE(overlap[0].message.find("overlapping protocols on <udp-message>: 'quic' templates (e.g. opcode "
                                      "'quic.long.packet_type') and 'http3' templates (e.g. opcode 'http3.frame_type')"),
              std::string::npos);
    EXPECT_EQ(overlap[0].line, 1u);
    // Placing the two protocols on different transports, or using a file whose path is an explore
    // path, gives no finding.
    EXPECT_TRUE(run("<FXT>" + tpl("udp-message", "quic.x") + tpl("tcp-message", "http3.y") + "</FXT>").empty());
    EXPECT_TRUE(run("<FXT>" + tpl("udp-message", "quic.x") + tpl("udp-message", "http3.y") + "</FXT>",
                    "dir/Explore.FXT.xml")
                    .empty());

    // Catch-all beside specific opcodes in multi-match mode.
    auto catch_all = run("<FXT multi-match=\"true\">\n" + tpl("tcp-message", "tcp.flags") + "\n" +
                         "<tcp-message><opcode match=\"\">tcp.flags</opcode></tcp-message>" +
                         tpl("tcp-message", "tcp.flags", "^2$") + "</FXT>");
    ASSERT_EQ(codes(catch_all), Codes{"FXT-MULTIMATCH"});
    EXPECT_NE(catch_all[0].message.find("<opcode>tcp.flags</opcode> (no @match) plus more-specific templates on the "
                                        "same field (e.g. @match=\"^2$\")"),
              std::string::npos);
    EXPECT_EQ(catch_all[0].line, 2u);

    // Multi-match on an explore file: justified by a layer pair or three specific opcodes.
    std::string one = tpl("udp-message", "dns.flags", "^1$");
    EXPECT_EQ(codes(run("<FXT multi-match=\"true\">" + one + "</FXT>", "EXPLORE.FXT.XML")), Codes{"FXT-MULTIMATCH"});
    EXPECT_TRUE(run("<FXT multi-match=\"true\">" + one + tpl("ip-message", "nas-eps.nas_msg_emm_type", "^1$") +
                        tpl("ip-message", "s1ap.procedureCode", "^1$") + "</FXT>",
                    "explore.fxt.xml")
                    .empty());
    EXPECT_TRUE(run("<FXT multi-match=\"true\" auto-v6=\"true\">" + one + tpl("udp-message", "dns.flags", "^2$") + "</FXT>",
                    "explore.fxt.xml")
                    .empty());

    // Inner protocol after its carrier.
    auto encap = run("<FXT>" + tpl("ip-message", "s1ap.procedureCode") + tpl("ip-message", "x.y") +
                     tpl("ip-message", "x.z") + "\n" + tpl("ip-message", "nas-eps.nas_msg_emm_type") + "</FXT>");
    ASSERT_EQ(codes(encap), Codes{"FXT-ENCAP-ORDER"});
    EXPECT_TRUE(encap[0].message.starts_with("Inner protocol `nas-eps` templates first appear at file index 3, but the outer carrier `s1ap` templates")) << encap[0].message;
    EXPECT_EQ(encap[0].line, 2u);

    // Opcode of another transport; a twin repeats it with its own kind name.
    auto transport = run("<FXT auto-v6=\"true\">" + tpl("udp-message", "tcp.flags") + tpl("udpv6-message", "udp.port") +
                         tpl("udp-message", "udpv6.x") + tpl("ip-message", "tcp.flags") + "</FXT>");
    ASSERT_EQ(codes(transport), (Codes{"FXT-TRANSPORT!", "FXT-TRANSPORT!"}));
    EXPECT_EQ(transport[0].message,
              "<udp-message> opcode field `tcp.flags` belongs to the `tcp` transport, which never appears in `udp` "
              "packets. The template will silently never match. Use <tcp-message> (or its v6 variant) for this opcode, "
              "or pick an opcode from the `udp` field set.");
    EXPECT_TRUE(transport[1].message.starts_with("<udpv6-message> ")) << transport[1].message;
}

TEST(ValidatePipeline, SessionLints) {
    auto st = [](const std::string& name, const std::string& attrs = "", const std::string& key = "f") {
        return "<session-type name=\"" + name + "\"" + attrs + "><key><protocol><field>" + key +
               "</field></protocol></key></session-type>";
    };
    auto msg = [](const std::string& attrs) { return "<ip-message" + attrs + "><opcode>x</opcode></ip-message>"; };

    // Warnings in declaration order, then errors, then unreferenced types.
    auto issues = run("<FXT>" + st("a") + st("b", " auto-start=\"true\"") + st("c") + st("d") + st("e", " idle-timeout=\"5\"") +
                      msg(" session-type=\"a\" session-start=\"true\"") + msg(" session-type=\"b\"") +
                      msg(" session-type=\"c\" session-stop=\"true\"") + msg(" session-type=\"e\" session-start=\"1\"") +
                      "</FXT>");
    ASSERT_EQ(codes(issues), (Codes{"FXT-LIFECYCLE", "FXT-LIFECYCLE", "FXT-LIFECYCLE!", "FXT-LIFECYCLE"}));
    EXPECT_NE(issues[0].message.find("\"a\"> has session-start but no"), std::string::npos);
    EXPECT_NE(issues[1].message.find("\"b\"> has session-start (via auto-start=\"true\") but no"), std::string::npos);
    EXPECT_TRUE(issues[2].message.starts_with("<session-type name=\"c\"> has session-stop template(s) but no"));
    EXPECT_TRUE(issues[3].message.starts_with("<session-type name=\"d\"> is defined but never referenced by"));

    // Templates without a session type count for the (first) default type only.
    EXPECT_EQ(codes(run("<FXT>" + st("a", " default=\"true\"") + msg(" session-stop=\"true\"") + "</FXT>")),
              Codes{"FXT-LIFECYCLE!"});

    // A hidden template that drives sessions.
    auto hidden = run("<FXT>" + st("a", " auto-start=\"true\"") +
                      msg(" session-type=\"a\" filter=\"true\" session-stop=\"true\" session-result=\"success\"") + "</FXT>");
    ASSERT_EQ(codes(hidden), Codes{"FXT-FILTER"});
    EXPECT_TRUE(hidden[0].message.starts_with("Template with opcode `x` sets filter=\"true\" AND session-stop=\"true\", session-result. filter=\"tr")) << hidden[0].message;

    // IPv4-only keys under auto-v6; one IPv6-capable field anywhere clears the key.
    auto v4key = [&](const std::string& body) {
        return codes(run("<FXT auto-v6=\"true\">" + body + msg(" session-type=\"s\" session-start=\"true\" "
                                                              "session-stop=\"false\"") +
                         msg(" session-type=\"s\" session-stop=\"true\"") + "</FXT>"));
    };
    // A key built from ip.src and ip.dst is flagged even with a fallback-key present. Adding
    // ipv6.dst to the key clears it.
    EXPECT_EQ(v4key("<session-type name=\"s\"><key><source><field>ip.src</field></source><destination><field>ip.dst"
                    "</field></destination></key><fallback-key><protocol><field>addr.src</field></protocol>"
                    "</fallback-key></session-type>"),
              Codes{"FXT-V4-ONLY-KEY"});
    EXPECT_EQ(v4key("<session-type name=\"s\"><key><source><field>ip.src</field></source><destination><field>ip.dst"
                    "</field></destination><protocol><field>ipv6.dst</field></protocol></key></session-type>"),
              Codes{});
}

TEST(ValidatePipeline, TwinCoverage) {
    auto tpl = [](const std::string& kind, const std::string& field, const std::string& match,
                  const std::string& attrs = "") {
        return "<" + kind + attrs + "><opcode match=\"" + match + "\">" + field + "</opcode></" + kind + ">";
    };
    // A tcp/tcpv6 pair with the same opcode and match needs no twin finding.
    EXPECT_TRUE(run("<FXT>" + tpl("tcp-message", "sip.Method", "INVITE") + tpl("tcpv6-message", "sip.Method", "INVITE") +
                    "</FXT>")
                    .empty());
    // The orphans here are the udpv6 BYE template and the v4 INVITE template, whose duplicate is
    // counted once. dhcp.option next to dhcpv6.msgtype, the ".*" template and the single-stack
    // template are not reported.
    auto asym = run("<FXT>" + tpl("udpv6-message", "sip.Method", "BYE") + "\n" + tpl("udp-message", "sip.Method", "INVITE") +
                    tpl("udp-message", "sip.Method", "INVITE") + tpl("udp-message", "dhcp.option", "^1$") +
                    tpl("udpv6-message", "dhcpv6.msgtype", "^2$") + tpl("udp-message", "x.catch", ".*") +
                    tpl("udp-message", "x.single", "^9$", " single-stack=\"true\"") + "</FXT>");
    ASSERT_EQ(codes(asym), Codes{"FXT-TWIN"});
    EXPECT_EQ(asym[0].message,
              "IPv4/IPv6 transport coverage asymmetry on udp family: 1 <udp-message> template(s) have no matching "
              "<udpv6-message> twin: sip.Method match=\"INVITE\"; 1 <udpv6-message> template(s) have no matching "
              "<udp-message> twin: sip.Method match=\"BYE\". Partial coverage silently breaks on captures that use the "
              "unmapped address family — add the missing twins or drop the orphans if intentionally single-stack.");
    EXPECT_EQ(asym[0].line, 2u);  // the first IPv4 template of the transport
    // With auto-v6 set, v4 templates get twins, so differing explicit matches give no asymmetry
    // finding.
    EXPECT_TRUE(run("<FXT auto-v6=\"true\">" + tpl("tcp-message", "a.b", "^1$") + tpl("tcpv6-message", "a.b", "^2$") +
                    "</FXT>")
                    .empty());

    // Only the first three entries are shown, followed by a count of the rest, so four entries end
    // in "(+ 1 more)".
    EXPECT_EQ(format_template_list({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}),
              "a match=\"1\"; b match=\"2\"; c match=\"3\" (+ 1 more)");
}

TEST(ValidatePipeline, ExploreFlag) {
    // The file name is compared without regard to case. A trailing slash or "/." is ignored, but
    // ".." or any extra suffix makes the path not an explore path.
    for (const char* p : {"explore.fxt.xml", "a/EXPLORE.FXT.XML", "x/Explore.FXT.xml/", "x/explore.fxt.xml/."})
        EXPECT_TRUE(is_explore_path(p)) << p;
    for (const char* p : {"explore.fxt.xml.bak", "explore.fxt.xml/..", "", "sessions.fxt.xml"})
        EXPECT_FALSE(is_explore_path(p)) << p;
}

TEST(ValidatePipeline, DescriptionsCutLongMatchesOnCharacters) {
    // The match is 59 a's, then é (two bytes), then … (three bytes). The cut keeps the 59 a's and
    // adds "...". It never splits é's bytes, so the result stays valid UTF-8.
    std::string match = std::string(59, 'a') + "\xC3\xA9\xE2\x80\xA6";
    std::string d = describe_template("sip.Method", match, -3);
    EXPECT_EQ(d, "opcode=sip.Method, match=\"" + std::string(59, 'a') + "...\", priority=-3");
    EXPECT_TRUE(utf8::is_valid(d));
    // An empty match is left out of the description entirely, and a negative priority is printed
    // as it is.
    EXPECT_EQ(describe_template("x", std::string(""), 0), "opcode=x, priority=0");
}

// XML lets a value hold a line feed ("&#10;"); quoted in a message it must not start a
// console line of its own, while the program's own hint lines stay lines.
TEST(ValidatePipeline, QuotedValuesCannotStartALine) {
    const std::string lf = "&#10;FAKE: forged";
    const std::string key = "<key><protocol><field>sip.Method</field></protocol></key>";
    struct Case {
        const char* what;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"field name", "<udp-message><opcode>sip.Method</opcode><param>sip.Call" + lf + "</param></udp-message>"},
        {"match", "<udp-message><opcode match=\"(" + lf + "\">sip.Method</opcode></udp-message>"},
        {"opcode field", "<udp-message><opcode>tcp.flags" + lf + "</opcode></udp-message>"},
        {"session-type name", "<session-type name=\"s" + lf + "\">" + key +
                                  "<qualify><field value=\"1\">udp.x" + lf + "</field></qualify></session-type>"},
        {"session-type reference", "<ip-message session-type=\"t" + lf + "\"><opcode>sip.Method</opcode></ip-message>"},
        {"extends", "<ip-message extends=\"b" + lf + "\"><opcode>sip.Method</opcode></ip-message>"},
        {"session-result", "<ip-message session-stop=\"true\" session-type=\"s\" session-result=\"failure::a" + lf +
                               "\"><opcode>sip.Method</opcode></ip-message>"},
    };
    // The registry knows sip.Method and tcp.flags only. sip.Call with the line feed is unknown,
    // and tcp.flags under udp-message gives a transport error.
    FieldRegistry registry;
    registry.names = {"sip.Method", "tcp.flags"};
    for (const auto& c : cases) {
        auto issues = validate_fxt("<FXT>\n" + c.body + "\n</FXT>", "sessions.fxt.xml", &registry);
        bool quoted = false;
        for (const auto& issue : issues) {
            // A line feed quoted from the input must appear as the two characters backslash and n,
            // never as a real line break.
            quoted = quoted || issue.message.find("\\nFAKE: forged") != std::string::npos;
            EXPECT_EQ(issue.message.find("\nFAKE"), std::string::npos) << c.what << ": " << issue.message;
        }
        EXPECT_TRUE(quoted) << c.what;
    }

    // The logic message keeps its own example lines.
    auto logic = validate_fxt("<FXT><session-type name=\"s\">" + key + "<qualify logic=\"o" + lf +
                                  "\"><field value=\"1\">sip.Method</field></qualify></session-type></FXT>",
                              "sessions.fxt.xml", nullptr);
    ASSERT_FALSE(logic.empty());
    // The bad value is still escaped, while the message's own "Examples:" lines keep their real
    // line breaks.
    EXPECT_TRUE(logic[0].message.starts_with("<qualify> @logic must be \"and\" or \"or\", got \"o\\nFAKE: forged\"\n"
                                             "Examples:\n  <qualify logic=\"or\">"))
        << logic[0].message;
}

TEST(ValidatePipeline, McpRecords) {
    // An empty issue list gives an empty record list.
    EXPECT_TRUE(issues_to_mcp({}).empty());
    FxtIssue issue;
    issue.message = "m";
    issue.notes.push_back({"n", SourceSpan::whole_file()});
    // A line above 32 bits keeps only its low 32 bits, so 2^32 + 7 comes out as 7. Severity and
    // code are turned into their text forms.
    issue.line = (uint64_t(1) << 32) + 7;
    issue.severity = IssueSeverity::Warning;
    issue.code = IssueCode::UnknownField;
    auto records = issues_to_mcp({issue});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, "warning");
    EXPECT_EQ(records[0].code, "FXT-UNKNOWN-FIELD");
    EXPECT_EQ(records[0].line, 7u);
    EXPECT_EQ(records[0].end_column, 2u);
}

}  // namespace
}  // namespace trellisan::fxt
