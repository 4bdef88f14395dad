#include "flow/tree_sidecar.hpp"

#include "unit/flow/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace trellisan {
namespace {

TEST(TreesSidecar, PathFollowsTheFlowStemAndSkipsAnnotated) {
    flow_test::TempDir d;
    d.write("call.trees.ndjson", "");
    EXPECT_EQ(trees_sidecar_path(d.file("call.ndjson")), d.file("call.trees.ndjson"));
    EXPECT_EQ(trees_sidecar_path(d.file("call.annotated.ndjson")), d.file("call.trees.ndjson"));
    EXPECT_FALSE(trees_sidecar_path(d.file("call.json")));
    EXPECT_FALSE(trees_sidecar_path(d.file("other.ndjson")));
    std::filesystem::create_directories(d.file("dir.trees.ndjson"));
    EXPECT_FALSE(trees_sidecar_path(d.file("dir.ndjson")));
}

TEST(TreesSidecar, WritesOneLinePerMessageWithATreeAndReadsBackByFrame) {
    flow_test::TempDir d;
    engine::PdmlNode leaf{"ip.src", "10.0.0.1", "Source: 10.0.0.1", {}};
    engine::PdmlNode ip{"ip", "", "Internet Protocol \"v4\"", {leaf}};
    std::vector<engine::FlowMessage> messages(5);
    messages[0].frame = 9;
    messages[0].tree = std::vector<PdmlNode>{ip};
    messages[1].frame = 10;  // no tree
    messages[2].frame = 11;
    messages[2].tree = std::vector<PdmlNode>{};  // empty tree
    messages[3].tree = std::vector<PdmlNode>{ip};  // no frame
    messages[4].frame = 9;
    messages[4].tree = std::vector<PdmlNode>{leaf};
    auto path = d.file("x.trees.ndjson");
    auto count = write_trees_sidecar(path, messages);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 2u);
    auto text = flow_test::slurp(path);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              R"({"frame":9,"tree":[{"name":"ip","show":"","showname":"Internet Protocol \"v4\"","children":[)"
              R"({"name":"ip.src","show":"10.0.0.1","showname":"Source: 10.0.0.1","children":[]}]}]})");
    auto trees = read_trees_sidecar(path);
    ASSERT_TRUE(trees.ok());
    ASSERT_EQ(trees->size(), 1u);
    EXPECT_EQ(trees->at(9), std::vector<PdmlNode>{leaf}) << "the later line wins";

    EXPECT_EQ(*write_trees_sidecar(path, std::vector<engine::FlowMessage>(2)), 0u);
    EXPECT_EQ(flow_test::slurp(path), "");
    EXPECT_TRUE(read_trees_sidecar(path)->empty());
}

TEST(TreesSidecar, BadLinesNameTheirNumber) {
    flow_test::TempDir d;
    auto path = d.write("t.ndjson", "{\"frame\":1,\"tree\":[]}\n\n{\"frame\":2,\"tree\":[{\"name\":\"a\",\"show\":\"\",\"children\":[]}]}\n");
    auto r = read_trees_sidecar(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "trees sidecar line 3: bad TreeLine");
    EXPECT_EQ(r.error().causes().at(0).rfind("missing field `showname`", 0), 0u);
    EXPECT_EQ(read_trees_sidecar(d.file("none")).error().message(), "Failed to open trees sidecar: " + d.file("none"));
}

std::string end_json(const std::string& addr, const std::string& port, const std::string& name = "") {
    std::string s = R"({"kind":"ip","addr":")" + addr + "\"";
    if (!port.empty()) s += ",\"port\":" + port;
    if (!name.empty()) s += ",\"name\":\"" + name + "\"";
    return s + "}";
}

std::string flow_line(const std::string& src, const std::string& dst) {
    return R"({"id":1,"timestamp":"","frame":1,"src":)" + src + ",\"dst\":" + dst + R"(,"label":"","params":[]})" + "\n";
}

TEST(AxisPrescreen, CountsLanesPerAxisAndRefusesAboveTheCap) {
    flow_test::TempDir d;
    ::unsetenv("TRELLISAN_MAX_AXIS");
    auto lanes = [&](const std::string& text, const char* axis) {
        auto r = prescreen_axis_count(d.write("p.ndjson", text), axis);
        EXPECT_TRUE(r.ok());
        return r.ok() ? r->count : 0;
    };
    std::string ports = flow_line(end_json("10.0.0.1", "5060"), end_json("10.0.0.1", "\"5070\""));
    EXPECT_EQ(lanes(ports, "ip"), 1u);
    EXPECT_EQ(lanes(ports, "port"), 2u);
    std::string named = flow_line(end_json("10.0.0.1", "1", "Core"), end_json("10.0.0.2", "2", "Core"));
    EXPECT_EQ(lanes(named, "port"), 1u);
    EXPECT_EQ(lanes(flow_line(end_json("a", "\"\""), end_json("a", "")), "port"), 1u);

    std::string wide;
    for (int i = 0; i < 32; ++i) wide += flow_line(end_json("s" + std::to_string(i), ""), end_json("d" + std::to_string(i), ""));
    auto at_cap = prescreen_axis_count(d.write("w.ndjson", wide), "ip");
    EXPECT_EQ(at_cap->count, 64u);
    EXPECT_FALSE(at_cap->refusal);
    wide += flow_line(end_json("extra", ""), end_json("s0", ""));
    auto over = prescreen_axis_count(d.write("w.ndjson", wide), "ip");
    EXPECT_EQ(over->refusal, "📏 Won't render: 65 axes exceeds the cap of 64. Coalesce addresses via hosts.txt or "
                             "raise TRELLISAN_MAX_AXIS to override.");
    EXPECT_EQ(prescreen_axis_count(d.file("none.ndjson"), "ip").error().message(),
              "Failed to open NDJSON file for axis pre-screen: " + d.file("none.ndjson"));
}

}  // namespace
}  // namespace trellisan
