/*
 * Tests the .trellisan.json manifest that stores render settings in an output folder. It is
 * written as two-space-indented JSON with a fixed member order, and optional members that are
 * unset are left out. Reading it back gives a result holding an optional: a missing file, or a
 * path that is not a regular file, is "no manifest" rather than an error. Parse errors report the
 * first fault and are wrapped with the file's path.
 */
#include "flow/lazy_manifest.hpp"

#include "unit/flow/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace trellisan {
namespace {

// These five are the members parsing requires; axis_order, frame_numbers and filter_hosts may be
// omitted, as the lenient case shows.
const char* kRequired = R"("version": 1, "axis": "ip", "timestamp_format": "absolute", "monochrome": false, "multilingual_line_height": false)";

std::string parse_error(const std::string& text) {
    auto r = parse_lazy_render_manifest(text);
    EXPECT_FALSE(r.ok()) << text;
    return r.ok() ? "" : r.error().message();
}

TEST(LazyManifest, EmptyRecordWritesEightMembersExactly) {
    flow_test::TempDir d;
    LazyRenderManifest m;
    m.axis = "ip";
    m.axis_order = "first-appearance";
    m.timestamp_format = "absolute";
    // Longer old content is written first, so the exact comparison proves the file is truncated
    // rather than overwritten in place.
    d.write(".trellisan.json", "old content that is much longer than the new one, and then some more text");
    ASSERT_TRUE(write_lazy_render_manifest(d.path, m).ok());
    // Besides the five required members, axis_order, frame_numbers and filter_hosts are always
    // written, even at their defaults.
    EXPECT_EQ(flow_test::slurp(d.file(".trellisan.json")),
              "{\n  \"version\": 1,\n  \"axis\": \"ip\",\n  \"axis_order\": \"first-appearance\",\n"
              "  \"timestamp_format\": \"absolute\",\n  \"monochrome\": false,\n"
              "  \"multilingual_line_height\": false,\n  \"frame_numbers\": false,\n  \"filter_hosts\": false\n}");
    EXPECT_EQ(read_lazy_render_manifest(d.path)->value(), m);
}

TEST(LazyManifest, FullRecordRoundTripsWithLimitsAfterTheInputFile) {
    flow_test::TempDir d;
    // The braced values follow LazyRenderManifest's member order; the quote inside the hosts file
    // name exercises escaping.
    LazyRenderManifest m{1, "port", "hosts", "h\"osts.txt", "relative-first", true, "8.5x11in", 12, "/f",
                         true, "call.pcap", 3, 40, "footer", "large", true, true};
    ASSERT_TRUE(write_lazy_render_manifest(d.path, m).ok());
    auto text = flow_test::slurp(d.file(".trellisan.json"));
    EXPECT_NE(text.find("\"input_file\": \"call.pcap\",\n  \"max_pages\": 3,\n  \"max_axes\": 40,\n  \"page_footer\""),
              std::string::npos);
    auto back = read_lazy_render_manifest(d.path);
    ASSERT_TRUE(back.ok() && back->has_value());
    EXPECT_EQ(**back, m);
    EXPECT_EQ(clone_lazy_render_manifest(m), m);
}

TEST(LazyManifest, MissingOrNonRegularFileIsNoManifest) {
    flow_test::TempDir d;
    // A missing file and a directory in its place both give success with an empty optional, while
    // writing into a folder that does not exist fails.
    EXPECT_FALSE(read_lazy_render_manifest(d.path)->has_value());
    std::filesystem::create_directories(d.file(".trellisan.json"));
    EXPECT_FALSE(read_lazy_render_manifest(d.path)->has_value());
    EXPECT_FALSE(write_lazy_render_manifest(d.file("missing"), LazyRenderManifest{}).ok());
}

TEST(LazyManifest, ReadingRules) {
    EXPECT_EQ(parse_error("{}").rfind("missing field `version`", 0), 0u);
    EXPECT_EQ(parse_error(R"({"version": 1})").rfind("missing field `axis`", 0), 0u);
    // A wrong type is reported even though later required members are also missing.
    EXPECT_EQ(parse_error(R"({"version": "1"})").rfind("invalid type", 0), 0u) << "read before the required check";
    EXPECT_NE(parse_error("\xEF\xBB\xBF{" + std::string(kRequired) + "}"), "");
    // A null hosts_file counts as absent, an unknown member of any shape is ignored, and an
    // omitted axis_order reads as "".
    auto lenient = parse_lazy_render_manifest(std::string("{") + kRequired +
                                              R"(, "hosts_file": null, "other": [1, {"x": 2}], "max_pages": 3})");
    ASSERT_TRUE(lenient.ok()) << lenient.error().message();
    EXPECT_EQ(lenient->axis_order, "");
    EXPECT_FALSE(lenient->hosts_file);
    EXPECT_FALSE(lenient->frame_numbers || lenient->filter_hosts);
    EXPECT_EQ(lenient->max_pages, 3u);
    auto v7 = std::string("{") + kRequired + "}";
    // Replaces the first "1", which is the version value, with 7; it is accepted and returned as
    // read.
    v7.replace(v7.find("1"), 1, "7");
    EXPECT_EQ(parse_lazy_render_manifest(v7)->version, 7u);
    EXPECT_EQ(parse_error(std::string("{") + kRequired + R"(, "axis": "port"})").rfind("duplicate field `axis`", 0), 0u);
    EXPECT_EQ(parse_error(std::string("{") + kRequired + "} x").rfind("trailing characters", 0), 0u);
    // axis_order may be omitted but not null, and a negative count is rejected.
    EXPECT_NE(parse_error(std::string("{") + kRequired + R"(, "axis_order": null})"), "");
    EXPECT_NE(parse_error(std::string("{") + kRequired + R"(, "max_params": -1})"), "");
    // A path read back whose text holds a NUL byte is not taken: the file system would see its head.
    EXPECT_EQ(parse_error(std::string("{") + kRequired + R"(, "hosts_file": "..\u0000/x"})")
                  .rfind("`hosts_file` holds a NUL byte, which no file name or argument can hold", 0),
              0u);
}

TEST(LazyManifest, ReadFailuresNameTheFile) {
    flow_test::TempDir d;
    d.write(".trellisan.json", "{\"version\": ");
    auto r = read_lazy_render_manifest(d.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to parse manifest from " + d.file(".trellisan.json"));
    EXPECT_NE(r.error().causes().at(0).find("line 1"), std::string::npos);
    d.write(".trellisan.json", "\xff");
    EXPECT_EQ(read_lazy_render_manifest(d.path).error().message(), "Failed to read manifest from " + d.file(".trellisan.json"));
}

}  // namespace
}  // namespace trellisan
