/*
 * Reads NDJSON flow files back into flow messages. Consecutive lines of one frame merge into one
 * message with several occurrences, and source file names are indexed. The tests cover empty
 * files, the wording of each failure with its line number, and the size limits on lines and on
 * hosts files.
 */
#include "flow/ndjson_reader.hpp"

#include "common/file_io.hpp"
#include "flow/hosts.hpp"

#include "unit/flow/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace trellisan {
namespace {

// Builds one line with fixed ends: a numeric source port 80, and a destination with string port
// "x" and an empty name. It adds three params, splices extra members in before the closing brace,
// and ends with a newline.
std::string line(uint32_t frame, const std::string& extra = "", const std::string& ts = "2023-11-14T22:13:20.25Z",
                 const std::string& label = "L") {
    return R"({"id":1,"timestamp":")" + ts + R"(","frame":)" + std::to_string(frame) +
           R"(,"src":{"kind":"ip","addr":"10.0.0.1","port":80},"dst":{"kind":"ip","addr":"b","port":"x","name":""},)"
           R"("label":")" + label + R"(","params":[["","v"],["n","w"],["e",""]])" + extra + "}\n";
}

TEST(NdjsonReader, ConsecutiveLinesOfOneFrameBecomeOneMessage) {
    flow_test::TempDir d;
    // Frame 7, 7, 8, then 7 again gives three messages, because only adjacent lines of one frame
    // merge.
    auto path = d.write("f.ndjson", line(7, R"(,"bookmark":true,"flow":{"key":"sip::a"})", "2023-11-14T22:13:20.25Z", "A") +
                                        line(7, R"(,"bookmark":false,"remark":"r")", "1970-01-01T00:00:00Z", "B") +
                                        line(8, R"(,"session_result":"failure::x")", "1970-01-01T00:00:00Z") +
                                        line(7, "", ""));
    auto flow = read_ndjson_flow(path);
    ASSERT_TRUE(flow.ok()) << flow.error().report();
    ASSERT_EQ(flow->messages.size(), 3u);
    const auto& m = flow->messages[0];
    ASSERT_EQ(m.occurrences.size(), 2u);
    EXPECT_EQ(m.occurrences[0].label, "A");
    EXPECT_EQ(m.occurrences[1].label, "B");
    EXPECT_EQ(m.occurrences[1].remark, "r");
    // Bookmark, timestamp and frame come from the first line of the run.
    EXPECT_EQ(m.bookmark, true);
    EXPECT_EQ(m.timestamp, (engine::Timestamp{1700000000, 250000000}));
    EXPECT_EQ(m.frame, 7u);
    // A numeric port in JSON reads back as text.
    EXPECT_EQ(m.src.port, "80");
    EXPECT_EQ(m.dst.port, "x");
    EXPECT_EQ(m.dst.name, "");
    // Each param pair becomes "name: value". An empty name leaves the value alone, and an empty
    // value keeps "e: ".
    EXPECT_EQ(m.occurrences[0].params, (std::vector<std::string>{"v", "n: w", "e: "}));
    // Both the epoch-zero text and an empty timestamp read as no timestamp.
    EXPECT_FALSE(flow->messages[1].timestamp);
    EXPECT_FALSE(flow->messages[2].timestamp);
    EXPECT_EQ(flow->flow_key, "sip::a");
    EXPECT_FALSE(flow->session_result) << "only the last line counts";
}

TEST(NdjsonReader, SourceFilesAreIndexedInOrderOfAppearance) {
    flow_test::TempDir d;
    auto path = d.write("f.ndjson", line(1, R"(,"source_file":"A")") + line(2) + line(3, R"(,"source_file":"B")") +
                                        line(4, R"(,"source_file":"A")"));
    auto flow = read_ndjson_flow(path);
    ASSERT_TRUE(flow.ok());
    EXPECT_EQ(flow->source_files, (std::vector<std::string>{"A", "B"}));
    std::vector<std::optional<uint16_t>> idx;
    for (const auto& m : flow->messages) idx.push_back(m.source_file);
    EXPECT_EQ(idx, (std::vector<std::optional<uint16_t>>{0, 0, 1, 0}));
}

TEST(NdjsonReader, EmptyAndBlankFilesReadAsEmptyFlows) {
    flow_test::TempDir d;
    // Empty and whitespace-only files both give zero messages and no key or result.
    for (auto text : {"", "\n  \n\t\r\n"}) {
        auto flow = read_ndjson_flow(d.write("e.ndjson", text));
        ASSERT_TRUE(flow.ok());
        EXPECT_TRUE(flow->messages.empty());
        EXPECT_FALSE(flow->flow_key || flow->session_result);
    }
    // An empty flow key reads as absent, but an empty session_result is kept as an empty string.
    auto flow = read_ndjson_flow(d.write("k.ndjson", line(1, R"(,"flow":{"key":""},"session_result":"")")));
    EXPECT_FALSE(flow->flow_key);
    EXPECT_EQ(flow->session_result, "");
}

TEST(NdjsonReader, FailuresNameTheLine) {
    flow_test::TempDir d;
    auto bad_json = read_ndjson_flow(d.write("a.ndjson", line(1) + "\n" + "{not json\n"));
    ASSERT_FALSE(bad_json.ok());
    EXPECT_EQ(bad_json.error().message(), "Failed to parse JSON at line 3 in " + d.file("a.ndjson"));
    EXPECT_EQ(bad_json.error().causes().size(), 1u);

    // Relative forms, unparsable text and an impossible calendar date all get the same
    // relative-timestamp message, with no causes.
    for (std::string ts : {"+1.500s", "0.000µs", "yesterday", "2023-02-30T00:00:00Z"}) {
        auto rel = read_ndjson_flow(d.write("r.ndjson", line(1) + line(2, "", ts)));
        ASSERT_FALSE(rel.ok()) << ts;
        EXPECT_EQ(rel.error().message(),
                  d.file("r.ndjson") + ": line 2: timestamp \"" + ts +
                      "\" is relative, not absolute -- annotation and convert require absolute timestamps; "
                      "regenerate the flow without --timestamp-format (or with `absolute`)");
        EXPECT_TRUE(rel.error().causes().empty());
    }
    // A timestamp with a UTC offset is accepted.
    EXPECT_TRUE(read_ndjson_flow(d.write("o.ndjson", line(1, "", "2023-11-14T23:13:20.5+01:00"))).ok());

    auto missing = read_ndjson_flow(d.file("none.ndjson"));
    EXPECT_EQ(missing.error().message(), "Failed to open NDJSON file: " + d.file("none.ndjson"));
    auto utf = read_ndjson_flow(d.write("u.ndjson", line(1) + "\xff\n"));
    EXPECT_EQ(utf.error().message(), "Failed to read line 2 from " + d.file("u.ndjson"));
}

TEST(NdjsonReader, LinesAndHostsFilesHaveTheirLimits) {
    flow_test::TempDir d;
    // Sparse files: sizes past the limits without the bytes on disk.
    auto sized = [&](const std::string& name, const std::string& head, off_t size) {
        auto p = d.write(name, head);
        EXPECT_EQ(::truncate(p.c_str(), size), 0);
        return p;
    };
    // One line of NUL bytes, one past the line limit: refused before it is all held.
    auto long_line = read_ndjson_flow(sized("long.ndjson", line(1), static_cast<off_t>(line(1).size() + file_io::kLineLimit + 1)));
    ASSERT_FALSE(long_line.ok());
    EXPECT_EQ(long_line.error().message(), "Failed to read line 2 from " + d.file("long.ndjson"));
    EXPECT_EQ(long_line.error().causes(), std::vector<std::string>{"a line is longer than 64 MiB"});

    // The hosts file is one byte over its limit and is refused on size alone.
    auto hosts = load_hosts_file(sized("hosts.txt", "10.0.0.1 A\n", static_cast<off_t>(file_io::kHostsFileLimit + 1)));
    ASSERT_FALSE(hosts.ok());
    EXPECT_EQ(hosts.error().message(), "the file is larger than 16 MiB");
}

}  // namespace
}  // namespace trellisan
