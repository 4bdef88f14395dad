/*
 * Tests the trees sidecar, an NDJSON file beside a flow with one line per message that has a tree.
 * It covers finding the file from the flow path, writing it from trees held in memory or spooled
 * by the engine, and reading it back by frame. It also checks that a failed write keeps the old
 * file, and that the pre-screen counts the lanes on an axis against a cap.
 */
#include "flow/tree_sidecar.hpp"

#include "unit/engine/engine_support.hpp"
#include "unit/flow/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace trellisan {
namespace {

// The path is the flow stem plus ".trees.ndjson", with ".annotated" dropped. Only ".ndjson" inputs
// qualify, and the sidecar must exist as a file, not a directory.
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
    // The leaf is used both as a child of ip and alone as a tree.
    engine::PdmlNode leaf{"ip.src", "10.0.0.1", "Source: 10.0.0.1", {}};
    engine::PdmlNode ip{"ip", "", "Internet Protocol \"v4\"", {leaf}};
    std::vector<engine::FlowMessage> messages(5);
    messages[0].frame = 9;
    messages[0].tree = std::vector<PdmlNode>{ip};
    messages[1].frame = 10;  // no tree
    messages[2].frame = 11;
    messages[2].tree = std::vector<PdmlNode>{};  // empty tree
    messages[3].tree = std::vector<PdmlNode>{ip};  // no frame
    // Only messages with both a frame and a non-empty tree are written, here [0] and [4]. Both are
    // frame 9.
    messages[4].frame = 9;
    messages[4].tree = std::vector<PdmlNode>{leaf};
    auto path = d.file("x.trees.ndjson");
    auto count = write_trees_sidecar(path, messages);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 2u);
    auto text = flow_test::slurp(path);
    // Members are written in the order name, show, showname, children, and the quote in showname
    // is escaped.
    EXPECT_EQ(text.substr(0, text.find('\n')),
              R"({"frame":9,"tree":[{"name":"ip","show":"","showname":"Internet Protocol \"v4\"","children":[)"
              R"({"name":"ip.src","show":"10.0.0.1","showname":"Source: 10.0.0.1","children":[]}]}]})");
    auto trees = read_trees_sidecar(path);
    ASSERT_TRUE(trees.ok());
    ASSERT_EQ(trees->size(), 1u);
    EXPECT_EQ(trees->at(9), std::vector<PdmlNode>{leaf}) << "the later line wins";

    // Messages with no trees truncate the earlier file to empty, and reading it back gives an
    // empty map.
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

// Writing a tree the pass spooled must give the very line the same tree held in memory gives.
TEST(TreesSidecar, SpooledTreesWriteTheSameLinesAsTreesHeldInMemory) {
    using namespace engine::testing;
    flow_test::TempDir d;
    auto fxt = load(fxt_doc("<udp-message><opcode display=\"brief\">x.op</opcode></udp-message>"));
    // Raw line ends as tshark writes them, a control character, invalid UTF-8; F() escapes the markup.
    const std::string awkward = "q\"b\\s\r\nt\t\x01\xff\xfe \xc3\xa9 \xf0\x9f\x93\x81 <&";
    std::vector<std::string> packets;
    // Packet i carries a field of 3000·i bytes, so the trees grow through the run while the
    // awkward text repeats at every depth.
    for (uint32_t i = 1; i <= 40; ++i) {
        std::string body = ip_udp("10.0.0.1", "5060", "10.0.0.2", "5062") +
                           P("x", F("x.op", "A" + std::to_string(i), F("x.deep", awkward, F("x.deeper", "", "", awkward)),
                                    awkward) + F("x.big", std::string(i * 3000, 'z')));
        packets.push_back(packet(i, std::to_string(i) + ".5", body));
    }
    // Passing a directory makes the engine keep each tree in a spool, and the messages then hold
    // references to them.
    auto tracker = run(fxt, pdml_doc(packets), true, d.path);
    auto& spooled = tracker.implicit->messages;
    ASSERT_EQ(spooled.size(), 40u);
    std::vector<engine::FlowMessage> in_memory = spooled;
    // Each reference is resolved into a tree held in memory and then cleared, giving the in-memory
    // copy of every message.
    for (auto& m : in_memory) {
        auto tree = message_tree(m, tracker.trees.get());
        ASSERT_TRUE(tree.ok()) << tree.error().joined();
        ASSERT_TRUE(tree->has_value());
        m.tree = std::move(**tree);
        m.tree_ref.reset();
    }
    const auto& deep = in_memory[0].tree->back().children.at(0).children.at(0);
    // CR LF, the tab and the control byte stay as they are, while each invalid byte becomes the
    // three-byte U+FFFD sequence.
    EXPECT_EQ(deep.show, "q\"b\\s\r\nt\t\x01\xef\xbf\xbd\xef\xbf\xbd \xc3\xa9 \xf0\x9f\x93\x81 <&");
    EXPECT_EQ(deep.children.at(0).showname, deep.show);

    // Spooled messages need the spool passed to be resolved, and all 40 get a line.
    auto a = write_trees_sidecar(d.file("spooled.trees.ndjson"), spooled, tracker.trees.get());
    auto b = write_trees_sidecar(d.file("memory.trees.ndjson"), in_memory);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, 40u);
    std::string text = flow_test::slurp(d.file("spooled.trees.ndjson"));
    EXPECT_EQ(text, flow_test::slurp(d.file("memory.trees.ndjson")));
    EXPECT_EQ(text.find("\xff"), std::string::npos) << "invalid UTF-8 is written as U+FFFD";
}

TEST(TreesSidecar, AFailedWriteKeepsTheEarlierSidecarAndLeavesNoTemporaryFile) {
    flow_test::TempDir d;
    auto spool = engine::TreeSpool::create(d.path);
    ASSERT_TRUE(spool.ok());
    // The spool returns a reference to the tree text it stores.
    auto ref = (*spool)->append(R"([{"name":"a","show":"","showname":"a","children":[]}])");
    std::vector<engine::FlowMessage> messages(2);
    messages[0].frame = 1;
    messages[0].tree_ref = *ref;
    messages[1].frame = 2;
    messages[1].tree_ref = engine::TreeRef{ref->length, 5000};  // past the end of the spool
    std::string path = d.file("x.trees.ndjson");
    d.write("x.trees.ndjson", "earlier\n");
    auto r = write_trees_sidecar(path, messages, spool->get());
    ASSERT_FALSE(r.ok());
    // The old content is untouched, and the directory holds a single entry, so no temporary file
    // is left behind.
    EXPECT_EQ(flow_test::slurp(path), "earlier\n");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(d.path)) ++entries;
    EXPECT_EQ(entries, 1u);

    messages.pop_back();
    // Without the bad reference the write succeeds and replaces "earlier" completely.
    ASSERT_TRUE(write_trees_sidecar(path, messages, spool->get()).ok());
    EXPECT_EQ(flow_test::slurp(path), R"({"frame":1,"tree":[{"name":"a","show":"","showname":"a","children":[]}]})"
                                      "\n");
    // A missing parent directory is not created, and the write fails with a create error.
    EXPECT_EQ(write_trees_sidecar(d.file("none/x.trees.ndjson"), messages, spool->get()).error().message(),
              "Failed to create trees sidecar: " + d.file("none/x.trees.ndjson"));
}

// The port goes in as raw JSON, so callers quote a string port themselves. An empty port or name
// leaves that member out.
std::string end_json(const std::string& addr, const std::string& port, const std::string& name = "") {
    std::string s = R"({"kind":"ip","addr":")" + addr + "\"";
    if (!port.empty()) s += ",\"port\":" + port;
    if (!name.empty()) s += ",\"name\":\"" + name + "\"";
    return s + "}";
}

// Each line has one message with an empty timestamp.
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
    // On the ip axis both ends share an address, so there is one lane. On the port axis, numeric
    // 5060 and string "5070" are two lanes.
    std::string ports = flow_line(end_json("10.0.0.1", "5060"), end_json("10.0.0.1", "\"5070\""));
    EXPECT_EQ(lanes(ports, "ip"), 1u);
    EXPECT_EQ(lanes(ports, "port"), 2u);
    // Ends that share the name "Core" merge into one lane, even across different addresses.
    std::string named = flow_line(end_json("10.0.0.1", "1", "Core"), end_json("10.0.0.2", "2", "Core"));
    EXPECT_EQ(lanes(named, "port"), 1u);
    // An empty string port and a missing port make the same lane.
    EXPECT_EQ(lanes(flow_line(end_json("a", "\"\""), end_json("a", "")), "port"), 1u);

    std::string wide;
    // 32 lines with two new addresses each make exactly 64 lanes, which equals the cap and so is
    // not refused.
    for (int i = 0; i < 32; ++i) wide += flow_line(end_json("s" + std::to_string(i), ""), end_json("d" + std::to_string(i), ""));
    auto at_cap = prescreen_axis_count(d.write("w.ndjson", wide), "ip");
    EXPECT_EQ(at_cap->count, 64u);
    EXPECT_FALSE(at_cap->refusal);
    // "extra" is new and s0 is already counted, so the total becomes 65, one over the cap.
    wide += flow_line(end_json("extra", ""), end_json("s0", ""));
    auto over = prescreen_axis_count(d.write("w.ndjson", wide), "ip");
    EXPECT_EQ(over->refusal, "📏 Won't render: 65 axes exceeds the cap of 64. Coalesce addresses via hosts.txt or "
                             "raise TRELLISAN_MAX_AXIS to override.");
    EXPECT_EQ(prescreen_axis_count(d.file("none.ndjson"), "ip").error().message(),
              "Failed to open NDJSON file for axis pre-screen: " + d.file("none.ndjson"));
}

}  // namespace
}  // namespace trellisan
