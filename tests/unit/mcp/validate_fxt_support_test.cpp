// validate_fxt's shared pieces: name lists, quoting, the comment hint, catch-all patterns,
// conflict groups over recorded PDML from a stand-in tshark, and the response budget.
#include "mcp/validate_fxt_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <csignal>
#include <unistd.h>

using namespace trellisan::mcp;
namespace fs = std::filesystem;

namespace {

// join_with_more lists names up to the limit and then counts the rest, so five names with a limit
// of 4 give four names and "+1 more". quote_shell_arg leaves a plain word bare, wraps an empty
// string or one holding white space in single quotes, and doubles an embedded quote.
TEST(ValidateSupport, NamesQuotingAndHints) {
    EXPECT_EQ(join_with_more({"a", "b"}, 4), "a, b");
    EXPECT_EQ(join_with_more({"a", "b", "c", "d", "e"}, 4), "a, b, c, d, +1 more");
    EXPECT_EQ(quote_shell_arg("tshark"), "tshark");
    EXPECT_EQ(quote_shell_arg(""), "''");
    EXPECT_EQ(quote_shell_arg("/opt/my tools/tshark"), "'/opt/my tools/tshark'");
    EXPECT_EQ(quote_shell_arg("it's"), "'it''s'");
    EXPECT_EQ(quote_shell_arg("a\xc2\xa0" "b"), "'a\xc2\xa0" "b'");  // no-break space is white space
    // Only the first message gets the hint appended. The second already speaks of XML comments and
    // stays as it is. The third holds '--' without mentioning a comment and also stays unchanged.
    std::vector<FxtValidationIssue> issues = {
        {"error", "comment holds '--'", {}, {}, {}, {}, {}},
        {"error", "XML comments cannot hold '--' in this comment", {}, {}, {}, {}, {}},
        {"error", "option --x", {}, {}, {}, {}, {}}};
    xml_comment_dash_hint(issues);
    EXPECT_NE(issues[0].message.find(" — XML comments cannot contain a literal '--'."), std::string::npos);
    EXPECT_EQ(issues[1].message, "XML comments cannot hold '--' in this comment");
    EXPECT_EQ(issues[2].message, "option --x");
    // A catch-all counts as generic with or without anchors, a group or surrounding spaces, as
    // does having no pattern at all. An empty string, a literal, and "^.+$" (which needs at least
    // one character) are not generic.
    for (const char* g : {".*", " ^.* ", ".*$", "^.*$", "(.*)", "^(.*)$"}) EXPECT_TRUE(is_generic_pattern(g)) << g;
    EXPECT_TRUE(is_generic_pattern(std::nullopt));
    for (const char* s : {"", "INVITE", "^.+$"}) EXPECT_FALSE(is_generic_pattern(s)) << s;
}

// Builds a conflict whose frame list stops at 10 entries even when frame_count is larger. It has
// two matching templates, one with the pattern "^INVITE$" and one with none, each carrying a
// 200-character string so the serialized result grows quickly.
TemplateConflict conflict(bool expected, uint32_t frames) {
    TemplateConflict c;
    c.is_expected = expected;
    c.frame_count = frames;
    for (uint32_t i = 0; i < frames && i < 10; ++i) c.frames.push_back(i + 1);
    c.matching_templates.push_back({0, std::string(200, 'o'), std::string("^INVITE$"), true, 0, false});
    c.matching_templates.push_back({1, std::string(200, 'p'), std::nullopt, false, 0, true});
    return c;
}

TEST(ValidateSupport, BudgetNotesInOrder) {
    ValidateFxtResult lean;
    lean.conflicts = std::vector<TemplateConflict>{conflict(true, 3)};
    // Under Summary the conflict list is dropped and detail_hint is set instead, which by itself
    // adds no truncation note.
    fit_validate_result(lean, ResponseDetail::Summary);
    EXPECT_FALSE(lean.conflicts);
    EXPECT_TRUE(lean.detail_hint);
    EXPECT_FALSE(lean.truncated);

    ValidateFxtResult full;
    // 25 conflicts of 12 frames plus 3000 templates stay over budget after every step, so each
    // trimming stage runs in turn. Each appends its note, joined by "; ": caps at 20, 10 and 5,
    // frames cut to 3, conflict detail removed, then templates removed.
    full.conflicts = std::vector<TemplateConflict>(25, conflict(false, 12));
    full.message_templates.resize(3000, {"udp-message", std::nullopt, std::nullopt, false, false, std::string(40, 'd')});
    fit_validate_result(full, ResponseDetail::Full);
    ASSERT_TRUE(full.truncated);
    // rfind with position 0 only matches at the start, so this checks that the note begins with
    // these steps in this order.
    EXPECT_EQ(full.truncated->rfind("capped conflicts to 20 of 25; capped conflicts to 10 of 20; capped conflicts to 5 of "
                                    "10; trimmed conflict frames to 3 each; removed conflicts detail (see "
                                    "conflict_summary); removed message_templates (3000) and session_types (0)",
                                    0),
              0u)
        << *full.truncated;
    EXPECT_TRUE(full.message_templates.empty());
    // Under Full the result carries no detail_hint even after its conflicts are removed.
    EXPECT_FALSE(full.detail_hint);

    ValidateFxtResult one_cap;
    one_cap.conflicts = std::vector<TemplateConflict>(25, conflict(false, 12));
    while (write_validate_fxt_result_json(one_cap) <= 35000) one_cap.conflicts->push_back(conflict(false, 12));
    const size_t before = one_cap.conflicts->size();
    fit_validate_result(one_cap, ResponseDetail::Full);
    EXPECT_EQ(one_cap.truncated, "capped conflicts to 20 of " + std::to_string(before));
    EXPECT_EQ(one_cap.conflicts->size(), 20u);

    ValidateFxtResult issues_only;
    // 400 warnings of 100 characters are large, yet under Summary the only note is the removal of
    // conflict detail, and all 400 issues are kept.
    issues_only.issues.resize(400, {"warning", std::string(100, 'w'), {}, {}, {}, {}, {}});
    fit_validate_result(issues_only, ResponseDetail::Summary);
    EXPECT_EQ(issues_only.truncated, "removed conflicts detail (see conflict_summary)");
    EXPECT_EQ(issues_only.issues.size(), 400u);
}

// A stand-in tshark that replays recorded PDML, so the groups are exact.
class Conflicts : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable array.
        char t[] = "/tmp/trellisan-conflicts-XXXXXX";
        dir = ::mkdtemp(t);
    }
    void TearDown() override {
        ::unsetenv("TRELLISAN_TSHARK_PATH");
        fs::remove_all(dir);
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
    // One UDP packet whose SIP part carries the given fields.
    static std::string packet(int frame, const std::string& sip_fields) {
        // Every packet has the same addresses and port 5060 at both ends; only the frame number
        // and the SIP fields differ.
        return "<packet><proto name=\"frame\"><field name=\"frame.number\" show=\"" + std::to_string(frame) +
               "\"/></proto><proto name=\"ip\"><field name=\"ip.src\" show=\"10.0.0.1\"/><field name=\"ip.dst\" "
               "show=\"10.0.0.2\"/></proto><proto name=\"udp\"><field name=\"udp.srcport\" show=\"5060\"/><field "
               "name=\"udp.dstport\" show=\"5060\"/></proto><proto name=\"sip\">" +
               sip_fields + "</proto></packet>\n";
    }
    // The script ignores its arguments and prints the recorded PDML. `extra` is shell text that
    // runs before the cat.
    void stand_in(const std::string& pdml, const std::string& extra = "") {
        write("capture.pdml", "<?xml version=\"1.0\"?>\n<pdml>\n" + pdml + "</pdml>\n");
        write("tshark", "#!/bin/sh\n" + extra + "cat '" + (dir / "capture.pdml").string() + "'\n");
        // owner_all includes the execute bit, which the script needs in order to run.
        fs::permissions(dir / "tshark", fs::perms::owner_all);
        ::setenv("TRELLISAN_TSHARK_PATH", (dir / "tshark").c_str(), 1);
    }
};

TEST_F(Conflicts, GroupsByTheExactSetOfTemplates) {
    // Four templates keyed on different SIP fields; only the fourth is marked filter="true".
    write("t.fxt.xml",
          "<FXT>\n"
          "<udp-message><opcode display=\"brief\">sip.Method</opcode></udp-message>\n"
          "<udp-message><opcode display=\"brief\">sip.CSeq.method</opcode></udp-message>\n"
          "<udp-message><opcode display=\"brief\">sip.Status-Code</opcode></udp-message>\n"
          "<udp-message filter=\"true\"><opcode display=\"brief\">sip.Call-ID</opcode></udp-message>\n"
          "</FXT>\n");
    std::string pdml;
    int frame = 1;
    // {0,1}: a request; {0,1,2}: a field set that all three match; {3}: Call-ID alone, 4 times.
    for (int i = 0; i < 12; ++i)
        pdml += packet(frame++, "<field name=\"sip.Method\" show=\"INVITE\"/><field name=\"sip.CSeq.method\" show=\"INVITE\"/>");
    pdml += packet(frame++, "<field name=\"sip.Method\" show=\"X\"/><field name=\"sip.CSeq.method\" show=\"X\"/>"
                            "<field name=\"sip.Status-Code\" show=\"200\"/>");
    for (int i = 0; i < 4; ++i) pdml += packet(frame++, "<field name=\"sip.Call-ID\" show=\"c\"/>");
    stand_in(pdml);
    std::vector<FxtValidationIssue> issues;
    ConflictScan scan = detect_template_conflicts((dir / "t.fxt.xml").string(), "x.pcap", {}, issues);
    // 12 + 1 + 4 = 17 packets are replayed.
    EXPECT_EQ(scan.packets, 17u);
    EXPECT_EQ(scan.filter_duplicates, 3u);
    ASSERT_TRUE(scan.conflicts);
    // Two groups are expected: {0,1} over 12 frames and {0,1,2} over one. The four Call-ID frames
    // form no conflict group.
    ASSERT_EQ(scan.conflicts->size(), 2u);
    const auto& big = scan.conflicts->at(0);
    EXPECT_EQ(big.frame_count, 12u);
    // The frame list holds at most 10 entries, while frame_count still reports all 12.
    EXPECT_EQ(big.frames.size(), 10u);
    EXPECT_EQ(big.matching_templates.size(), 2u);
    // Template 0 comes first and wins; it was written without a pattern.
    EXPECT_TRUE(big.matching_templates[0].wins);
    EXPECT_FALSE(big.matching_templates[0].pattern);
    EXPECT_EQ(scan.conflicts->at(1).matching_templates.size(), 3u);
    // The summary counts the frames of both groups: 12 + 1 = 13.
    EXPECT_EQ(scan.conflict_summary,
              "2 expected conflict pattern(s) across 13 frame(s) - first-match-wins behavior working as intended.");
}

TEST_F(Conflicts, CutPdmlAndASleepingTsharkLeaveNoChild) {
    write("t.fxt.xml", "<FXT><udp-message><opcode display=\"brief\">sip.Method</opcode></udp-message></FXT>\n");
    // The stand-in writes half a document, complains, and then stalls a while.
    write("tshark", "#!/bin/sh\necho $$ > '" + (dir / "pid").string() +
                        "'\necho '<pdml><packet><proto name=\"sip\"><field name=\"sip.Method\"' \necho 'tshark: cut' >&2\n"
                        "exec sleep 3\n");
    fs::permissions(dir / "tshark", fs::perms::owner_all);
    ::setenv("TRELLISAN_TSHARK_PATH", (dir / "tshark").c_str(), 1);
    std::vector<FxtValidationIssue> issues;
    auto start = std::chrono::steady_clock::now();
    ConflictScan scan = detect_template_conflicts((dir / "t.fxt.xml").string(), "x.pcap", {}, issues);
    // The stream broke inside a tag: reading stops there and tshark is killed, not waited for.
    (void)start;
    EXPECT_FALSE(scan.conflicts);
    // The packet whose tag was cut still counts as one packet read.
    EXPECT_EQ(scan.packets, 1u);
    EXPECT_EQ(issues.back().message, "tshark: tshark: cut");
    std::ifstream in(dir / "pid");
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    // kill with signal 0 fails once the process no longer exists.
    EXPECT_NE(::kill(pid, 0), 0);  // gone and reaped
}

}  // namespace
