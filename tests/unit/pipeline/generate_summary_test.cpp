/*
 * Tests the JSON summary of a generate run and the two helpers that build its session parts.
 * serialize_generate_summary writes keys in a fixed order and prints unset counts as null. It
 * omits succeeded_inputs on failure and omits skipped and warnings when they are empty.
 * collect_session_summary turns a map of (type, outcome) counts into sorted entries.
 * relative_ndjson_outputs picks session flow files out of a list of written paths by the three
 * path components below the output directory.
 */
#include "pipeline/generate_summary.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace trellisan;

TEST(GenerateSummary, NullsOmissionsAndKeyOrder) {
    // Only the required fields are set: the counts stay unset so that they print as null, and
    // errors stays empty yet still prints as [].
    JsonGenerateSummary s;
    s.success = true;
    s.output_dir = "/o";
    s.inputs = {"a.pcap"};
    s.formats = {"ndjson"};
    s.output_files = {"/o/a/a.ndjson"};
    s.succeeded_inputs = {"a.pcap"};
    auto text = serialize_generate_summary(s);
    ASSERT_TRUE(text.ok());
    // The whole string is compared so that the key order is pinned: has_session_config comes after
    // formats, and session and count fields sit between output_files and succeeded_inputs.
    EXPECT_EQ(*text,
              R"({"success":true,"command":"generate","output_dir":"/o","inputs":["a.pcap"],"formats":["ndjson"],)"
              R"("has_session_config":false,"output_files":["/o/a/a.ndjson"],"session_summary":null,)"
              R"("session_files":null,"matched_frames_count":null,"message_count":null,"total_packets_scanned":null,)"
              R"("filter_deduplicated_count":null,"succeeded_inputs":["a.pcap"],"errors":[]})");

    // On failure succeeded_inputs disappears from the text (checked below), and skipped appears
    // just before errors.
    s.success = false;
    s.succeeded_inputs.clear();
    // The tab and newline must come out escaped as \t and \n in both path and reason.
    s.skipped = {{"a\tb.pcap", "bad\n"}};
    s.errors = {"bad\n"};
    s.matched_frames_count = 3;
    s.message_count = 4;
    text = serialize_generate_summary(s);
    ASSERT_TRUE(text.ok());
    // Counts that are set print as numbers in the place where null stood.
    EXPECT_NE(text->find(R"("matched_frames_count":3,"message_count":4,)"), std::string::npos);
    EXPECT_NE(text->find(R"("skipped":[{"path":"a\tb.pcap","reason":"bad\n"}],"errors":["bad\n"]})"),
              std::string::npos);
    // Warnings follow the errors, and only when there are some.
    s.warnings = {"tshark exited with signal: 2 (SIGINT) after 3 packets of a.pcap; the output holds only those packets"};
    // Warnings come after errors, as the last key.
    text = serialize_generate_summary(s);
    ASSERT_TRUE(text.ok());
    EXPECT_TRUE(text->ends_with(R"("errors":["bad\n"],"warnings":["tshark exited with signal: 2 (SIGINT) after 3 )"
                                R"(packets of a.pcap; the output holds only those packets"]})"))
        << *text;
    EXPECT_EQ(text->find("succeeded_inputs"), std::string::npos);
    // The escaped strings and any emoji still have to parse as valid JSON.
    EXPECT_TRUE(nlohmann::json::accept(*text));
}

TEST(GenerateSummary, SessionSummaryKeepsReasonsApartAndSorts) {
    // The map is already ordered by (type, outcome), so "B" comes before "call" by byte order, and
    // "timeout" sorts before "timeout::no BYE".
    std::map<std::pair<std::string, std::string>, uint32_t> counts{
        {{"call", "timeout::no BYE"}, 2}, {{"call", "timeout"}, 1}, {{"B", "success"}, 4}};
    auto s = collect_session_summary(counts);
    // "timeout" and "timeout::no BYE" stay two entries with their own counts, and are not folded
    // into one.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].session_type, "B");
    EXPECT_EQ(s[1].outcome, "timeout");
    EXPECT_EQ(s[2].outcome, "timeout::no BYE");
    EXPECT_EQ(s[2].count, 2u);
}

TEST(GenerateSummary, SessionFilesReadTheLastThreeComponentsBelowTheOutputDir) {
    // Of these paths, only three are session flows. cap.ndjson has just two components below /out,
    // and the .pdf is not NDJSON. The file named only ".ndjson" has no stem, and the .annotated
    // and .trees variants are excluded.
    std::vector<std::string> files{"/out/cap/SIP/success/00002.ndjson", "/out/cap/SIP/success/00001.NDJSON",
                                   "/out/cap/cap.ndjson",                "/out/cap/SIP/success/00001.pdf",
                                   "/out/cap/x/y/.ndjson",               "/out/implicit/success/00001.ndjson",
                                   // twins and sidecars beside a session's flow are no sessions
                                   "/out/cap/SIP/success/00001.annotated.ndjson",
                                   "/out/cap/SIP/success/00001.trees.ndjson"};
    auto e = relative_ndjson_outputs("/out", files);
    ASSERT_EQ(e.size(), 3u);
    // The suffix match ignores case, since 00001.NDJSON counts, and within SIP it sorts before
    // 00002.ndjson.
    EXPECT_EQ(e[0].session_type, "SIP");
    EXPECT_EQ(e[0].outcome, "success");
    EXPECT_FALSE(e[0].result_reason);
    EXPECT_EQ(e[0].output_file, "/out/cap/SIP/success/00001.NDJSON");
    EXPECT_EQ(e[1].output_file, "/out/cap/SIP/success/00002.ndjson");
    // The implicit entry comes last.
    EXPECT_EQ(e[2].session_type, "implicit");
}
