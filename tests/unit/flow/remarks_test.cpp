/*
 * Covers the remarks workflow. It parses the header markers and the per-frame sections of a
 * remarks markdown file, and finds the flow key among NDJSON lines. It writes remarks into NDJSON
 * lines matched by frame and sub number, and locates a remarks sidecar folder beside a capture.
 */
#include "flow/remarks.hpp"

#include "unit/flow/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace trellisan {
namespace {

// Unlike the reader tests' helper, this one adds no newline, because the patcher works on a vector
// of lines.
std::string flow_line(uint32_t frame, const std::string& ts = "2023-11-14T22:13:20Z", const std::string& extra = "") {
    return R"({"id":1,"timestamp":")" + ts + R"(","frame":)" + std::to_string(frame) +
           R"(,"src":{"kind":"ip","addr":"a"},"dst":{"kind":"ip","addr":"b"},"label":"L","params":[])" + extra + "}";
}

TEST(RemarksFile, HeaderMarkersBeforeTheFirstFrameMarker) {
    // Spacing inside a marker is free, and trailing blanks or a CR are allowed. A later
    // session-key replaces an earlier one. An indented marker does not count, and a line opening a
    // frame marker ends the header even without its closing.
    auto h = parse_remarks_header(
        "# Notes\n<!-- pcap: call.pcap -->\n<!--session-key:   sip::a  -->  \r\n<!-- session-key: sip::b -->\n"
        " <!-- session: not a marker -->\n<!-- frame: 3\n<!-- session: too late -->\n");
    EXPECT_EQ(h.pcap, "call.pcap");
    EXPECT_EQ(h.session_key, "sip::b");
    EXPECT_FALSE(h.session);
    auto none = parse_remarks_header("no markers\n");
    EXPECT_FALSE(none.pcap || none.session_key || none.session);
}

TEST(RemarksFile, SectionsByFrameAndSub) {
    // Text before the first frame marker is ignored, and sub defaults to 1. Frame 7 has only blank
    // lines and makes no entry. Inner blank lines and the indented frame marker stay in the body,
    // which ends at the next marker.
    auto map = parse_remarks_sections(
        "<!-- session: s -->\nignored\n<!-- frame: 7 -->\n\n\n<!--frame:8 sub:2-->\ntext\n\n  indented  \n\n\n"
        " <!-- frame: 9 -->\n<!-- frame: 10 sub: 1 --> \r\n<!-- session: kept -->\n<!-- frame: ten -->\n");
    ASSERT_TRUE(map.ok()) << map.error().message();
    EXPECT_EQ(map->size(), 2u);
    EXPECT_FALSE(map->count({7, 1}));
    EXPECT_EQ(map->at({8, 2}), "text\n\n  indented  \n\n\n <!-- frame: 9 -->");
    // Once inside a section, session markers and a non-numeric frame marker are plain body text.
    EXPECT_EQ(map->at({10, 1}), "<!-- session: kept -->\n<!-- frame: ten -->");
    EXPECT_TRUE(parse_remarks_sections("<!-- pcap: x -->\n")->empty());

    // A frame with no sub is sub 1. The empty first section still counts toward the duplicate,
    // even though it makes no entry.
    auto dup = parse_remarks_sections("<!-- frame: 7 -->\n\n<!-- frame: 7 sub: 1 -->\nx\n");
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error().message(), "duplicate remark for frame 7 sub 1 in remarks file");
    // Frame and sub must fit in 32 bits, so 4294967296 fails while 4294967295 passes for both.
    EXPECT_FALSE(parse_remarks_sections("<!-- frame: 4294967296 -->\nx\n").ok());
    EXPECT_TRUE(parse_remarks_sections("<!-- frame: 4294967295 sub: 4294967295 -->\nx\n").ok());
}

TEST(RemarksFile, FlowKeyIsTheFirstReadableOne) {
    // Blank lines, invalid JSON, a line with no key and a non-string key are all skipped, so the
    // first string key, "k2", wins.
    std::vector<std::string> lines = {"", "not json", flow_line(1), flow_line(1, "", R"(,"flow":{"key":1})"),
                                      flow_line(1, "", R"(,"flow":{"key":"k2"})"), flow_line(1, "", R"(,"flow":{"key":"k3"})")};
    EXPECT_EQ(read_flow_key(lines), "k2");
    EXPECT_FALSE(read_flow_key(std::vector<std::string>{flow_line(1, "", R"(,"flow":null)")}));
}

TEST(RemarksPatch, SubNumbersCountWithinRunsOfOneFrame) {
    std::vector<std::string> lines = {flow_line(4), flow_line(4, "", R"(,"remark":"old","zzz":1)"), "  ",
                                      flow_line(4, "1970-01-01T00:00:00Z"), flow_line(5), flow_line(4, "")};
    // Unmatched keys come back sorted: (1,1) before (4,4).
    RemarkMap remarks{{{4, 2}, "new"}, {{4, 1}, "first"}, {{4, 4}, "nowhere"}, {{1, 1}, "early"}};
    auto r = patch_ndjson_remarks(lines, remarks);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->total_messages, 5u);
    EXPECT_EQ(r->patched, 3u) << "(4,1) patches the first line of both runs of frame 4";
    EXPECT_EQ(r->lines[1], flow_line(4, "", R"(,"remark":"new")")) << "unknown members drop from patched lines";
    EXPECT_EQ(r->lines[2], "  ");
    EXPECT_EQ(r->lines[3], lines[3]);
    EXPECT_EQ(r->lines[5], flow_line(4, "", R"(,"remark":"first")"));
    EXPECT_EQ(r->unmatched, (std::vector<RemarkKey>{{1, 1}, {4, 4}}));
}

TEST(RemarksPatch, EveryLineMustBeAnAbsoluteMessage) {
    // No remarks are given, so any failure comes from checking the lines alone.
    auto fails = [](std::vector<std::string> lines) {
        auto r = patch_ndjson_remarks(lines, {});
        EXPECT_FALSE(r.ok());
        return r.ok() ? std::string() : r.error().message();
    };
    EXPECT_EQ(fails({flow_line(1), "", flow_line(2, "+1.500s")}),
              "line 3: timestamp \"+1.500s\" is relative, not absolute -- annotation and convert require absolute "
              "timestamps; regenerate the flow without --timestamp-format (or with `absolute`)");
    // A line missing its fields, one with a duplicated member and one with a null timestamp are
    // all rejected as invalid messages.
    EXPECT_EQ(fails({R"({"timestamp":""})"}), "line 1: not a valid NDJSON message");
    EXPECT_EQ(fails({R"({"frame":1,"frame":2})"}), "line 1: not a valid NDJSON message");
    EXPECT_EQ(fails({R"({"frame":1,"timestamp":null})"}), "line 1: not a valid NDJSON message");
    // A line holding only a frame is rejected, even when a remark targets that frame.
    auto probe_only = patch_ndjson_remarks(std::vector<std::string>{R"({"frame":1})"}, RemarkMap{{{1, 1}, "x"}});
    ASSERT_FALSE(probe_only.ok());
    EXPECT_EQ(probe_only.error().message(), "line 1: not a valid NDJSON message");
}

TEST(RemarksSidecar, FoundBesideTheCaptureAtTheRightDepth) {
    flow_test::TempDir d;
    // add_ndjson is true for PDF output alone and false once Lazy is among the formats.
    std::vector<OutputFormat> pdf{OutputFormat::Pdf}, lazy{OutputFormat::Pdf, OutputFormat::Lazy};
    // The sidecar folder is the capture name with both extensions replaced by ".remarks".
    auto capture = d.file("trace.pcap.gz");
    EXPECT_FALSE(find_remarks_sidecar(capture, pdf, false));
    d.write("trace.remarks/explore.remarks.md", "");
    auto found = find_remarks_sidecar(capture, pdf, false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->folder, d.file("trace.remarks"));
    EXPECT_TRUE(found->add_ndjson);
    EXPECT_FALSE(find_remarks_sidecar(capture, lazy, false)->add_ndjson);
    // With the third argument true, no sidecar is found even though the file exists.
    EXPECT_FALSE(find_remarks_sidecar(capture, pdf, true));

    std::filesystem::remove(d.file("trace.remarks/explore.remarks.md"));
    d.write("trace.remarks/sip/one.remarks.md", "");
    // A remarks file directly in the folder counts, and so does one two levels down. Files one
    // level down or three levels down do not.
    d.write("trace.remarks/sip/success/deeper/00001.remarks.md", "");
    EXPECT_FALSE(find_remarks_sidecar(capture, pdf, false));
    d.write("trace.remarks/sip/success/00001.remarks.md", "");
    EXPECT_TRUE(find_remarks_sidecar(capture, pdf, false));

    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(d.path);
    // A bare relative capture name gives a folder path starting with "./".
    auto relative = find_remarks_sidecar("trace.pcap.gz", pdf, false);
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->folder, "./trace.remarks");
}

}  // namespace
}  // namespace trellisan
