/*
 * Tests of the PDML pass as a whole: parsing of frame numbers and epoch times, packets with
 * unusable frame data, spooled packet trees, multi-match, deduplication of filter messages, source
 * labels and the packet counter, and reader errors. Most tests run the one-opcode template kOp
 * over documents built from the support helpers. Each x.op value becomes an occurrence label, so
 * labels show which PDUs matched. The helpers fix the UDP header and wrap an opcode value in an x
 * proto.
 */
#include "engine_support.hpp"

#include "wireshark/tools.hpp"

using namespace trellisan;
using namespace trellisan::engine;
using namespace trellisan::engine::testing;

namespace {

// One udp-message whose brief x.op value is the label.
const char* kOp = "<udp-message><opcode display=\"brief\">x.op</opcode></udp-message>";
std::string base() { return ip_udp("10.0.0.1", "5060", "10.0.0.2", "5062"); }
std::string op(const std::string& v) { return P("x", F("x.op", v)); }

}  // namespace

// A frame number takes an optional '+' and decimal digits that must fit in 32 bits: 4294967295 is
// accepted and 4294967296 rejected. A minus sign, empty text, a lone sign and trailing letters are
// all rejected.
TEST(PdmlPass, FrameNumberAndTimeTexts) {
    struct NumberCase {
        const char* show;
        std::optional<uint32_t> want;
    };
    for (const auto& c : std::vector<NumberCase>{{"42", 42}, {"+42", 42}, {"4294967295", 4294967295u},
                                                 {"4294967296", std::nullopt}, {"-1", std::nullopt},
                                                 {"", std::nullopt}, {"+", std::nullopt}, {"1a", std::nullopt}}) {
        EXPECT_EQ(parse_frame_number(c.show), c.want) << c.show;
    }
    struct TimeCase {
        const char* show;
        std::optional<Timestamp> want;
    };
    // Fraction digits past nine are cut, not rounded: .1234567891 gives 123456789 ns. A trailing
    // dot is allowed, but a leading dot is not. 253402300799.9 is accepted, while 253402300800 is
    // out of range.
    for (const auto& c : std::vector<TimeCase>{{"1700000000.25", ts(1700000000, 250000000)},
                                               {"1700000000", ts(1700000000)},
                                               {"1700000000.", ts(1700000000)},
                                               {"1700000000.1234567891", ts(1700000000, 123456789)},
                                               {"+5.000000001", ts(5, 1)},
                                               {"253402300799.9", ts(253402300799, 900000000)},
                                               {"253402300800", std::nullopt},
                                               {"abc", std::nullopt},
                                               {".5", std::nullopt},
                                               {"1.5x", std::nullopt}}) {
        EXPECT_EQ(parse_epoch_time(c.show), c.want) << c.show;
    }
}

// The packet has no geninfo, and its frame number and time do not parse. A message still results,
// with frame, timestamp and last_packet_time all unset.
TEST(PdmlPass, UnparsableFrameDataStillYieldsMessages) {
    auto f = load(fxt_doc(kOp));
    std::string pkt = "<packet>" + P("frame", F("frame.number", "x") + F("frame.time_epoch", "abc")) + base() +
                      op("A") + "</packet>";
    auto t = run(f, pdml_doc({pkt}));
    ASSERT_EQ(t.messages.size(), 1u);
    EXPECT_FALSE(t.messages[0].frame.has_value());
    EXPECT_FALSE(t.messages[0].timestamp.has_value());
    EXPECT_FALSE(t.last_packet_time.has_value());
}

// The spooled tree is a JSON array of protos with name, show, showname and children, and geninfo
// is left out. A proto's showname falls back to its name and a field's to its show. x.op keeps
// "Op: A" and its nested child.
TEST(PdmlPass, PacketTreesWithoutGeninfo) {
    auto f = load(fxt_doc(kOp));
    auto text = pdml_doc({packet(1, "1.0", base() + P("x", F("x.op", "A", F("x.op.sub", "s"), "Op: A")))});
    auto t = run(f, text, /*trees=*/true);
    ASSERT_EQ(t.messages.size(), 1u);
    auto node = [](const std::string& name, const std::string& show, const std::string& showname,
                   const std::string& children = "") {
        return "{\"name\":\"" + name + "\",\"show\":\"" + show + "\",\"showname\":\"" + showname +
               "\",\"children\":[" + children + "]}";
    };
    // Each node carries its display line: showname, else show, else name.
    std::string want = "[" +
                       node("frame", "", "frame",
                            node("frame.number", "1", "1") + "," + node("frame.time_epoch", "1.0", "1.0")) +
                       "," + node("ip", "", "ip", node("ip.src", "10.0.0.1", "10.0.0.1") + "," +
                                                    node("ip.dst", "10.0.0.2", "10.0.0.2")) +
                       "," + node("udp", "", "udp", node("udp.srcport", "5060", "5060") + "," +
                                                      node("udp.dstport", "5062", "5062")) +
                       "," + node("x", "", "x", node("x.op", "A", "Op: A", node("x.op.sub", "s", "s"))) + "]";
    EXPECT_EQ(tree_json(t, t.messages[0]), want);
    EXPECT_EQ(tree_json(t, t.implicit->messages[0]), want) << "the session's copy points at the same tree";
    // Without trees nothing is kept.
    auto plain = run(f, text);
    EXPECT_FALSE(plain.messages[0].tree_ref.has_value());
    EXPECT_FALSE(plain.trees);
}

// The packet matches both templates. Without multi-match only the first counts, so the label is A.
// With multi-match both labels appear, the y.note remark lands on the second occurrence, and there
// is still a single anchor.
TEST(PdmlPass, MultiMatchCombinesForTheFlatListOnly) {
    const std::string two = "<udp-message><opcode display=\"brief\">x.op</opcode></udp-message>"
                            "<udp-message><opcode display=\"brief\">y.op</opcode><remark display=\"brief\">y.note</remark>"
                            "</udp-message>";
    std::string text = pdml_doc({packet(1, "1.0", base() + op("A") + P("y", F("y.op", "B") + F("y.note", "n")))});
    auto single = run(load(fxt_doc(two)), text);
    ASSERT_EQ(single.messages.size(), 1u);
    EXPECT_EQ(labels(single.messages[0]), (std::vector<std::string>{"A"}));

    auto multi = run(load(fxt_doc(two, "multi-match=\"true\"")), text);
    ASSERT_EQ(multi.messages.size(), 1u);
    EXPECT_EQ(labels(multi.messages[0]), (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(multi.messages[0].occurrences[0].remark.has_value());
    EXPECT_EQ(multi.messages[0].occurrences[1].remark, "n");
    EXPECT_EQ(multi.messages[0].occurrence_anchors.size(), 1u);
}

TEST(PdmlPass, FilterMessagesDeduplicated) {
    const std::string explore = "<udp-message filter=\"true\"><opcode display=\"brief\">x.op</opcode></udp-message>";
    std::vector<std::string> packets;
    // Three identical A packets, then one B packet.
    for (uint32_t i = 1; i <= 3; ++i) packets.push_back(packet(i, "1.0", base() + op("A")));
    packets.push_back(packet(4, "1.0", base() + op("B")));
    auto t = run(load(fxt_doc(explore)), pdml_doc(packets));
    // In an explore run tracking has seen every filter message before the flat list does.
    EXPECT_EQ(t.messages.size(), 0u);
    // The implicit session keeps A once and B. The two repeats of A are the 2 counted as
    // deduplicated.
    EXPECT_EQ(t.implicit->messages.size(), 2u);
    EXPECT_EQ(t.deduplicated, 2u) << "first sightings are not duplicates";

    const std::string sessions =
        "<session-type name=\"s\" auto-start=\"true\"><key><protocol><field>x.op</field></protocol></key></session-type>"
        "<udp-message filter=\"true\" session-type=\"s\"><opcode display=\"brief\">x.op</opcode></udp-message>";
    // With an auto-starting session keyed on x.op, the flat list keeps the 2 distinct messages and
    // again 2 repeats are counted.
    auto st = run(load(fxt_doc(sessions)), pdml_doc(packets));
    EXPECT_EQ(st.messages.size(), 2u);
    EXPECT_EQ(st.deduplicated, 2u);
}

TEST(PdmlPass, EmptyElementsAndSourceLabel) {
    auto f = load(fxt_doc(kOp));
    auto p = build_filter_pipeline(f);
    std::string text = pdml_doc({packet(1, "1.0", base() + op("A")), packet(2, "2.0", base() + op("B"))});
    // The label is recorded as source file 0. Only the implicit session's copy of a message
    // carries that index. last_packet_time is the second packet's 2.0.
    auto r = run_text(p, f, text, std::string("series"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->source_files, (std::vector<std::string>{"series"}));
    EXPECT_EQ(r->current_source, 0);
    EXPECT_FALSE(r->messages[0].source_file.has_value());
    EXPECT_EQ(r->implicit->messages[0].source_file, 0);
    EXPECT_EQ(r->last_packet_time, ts(2));
    // The packet counter runs on across passes with one pipeline.
    ASSERT_TRUE(run_text(p, f, text).ok());
    // Two packets per pass over two passes give 4.
    EXPECT_EQ(p.packet_counter, 4u);
}

TEST(PdmlPass, ReaderAndAttributeErrors) {
    auto f = load(fxt_doc(kOp));
    struct Case {
        std::string text;
        std::string starts;
    };
    // A fresh pipeline is built per case. Each error message is checked by prefix: rfind at
    // position 0 returns 0 only when the message starts with the expected text.
    const Case cases[] = {
        {"<pdml><packet><proto name=\"x\"><field name=\"x.op\" sh", "Error parsing XML: "},
        {"<pdml><packet><proto name=\"x\" name=\"y\"></proto></packet></pdml>", "duplicate attribute `name`"},
        {"<pdml><packet><field name=\"x\" show=\"&bogus;\"/></packet></pdml>", "cannot decode the value"},
        {"<pdml><packet><field name=\"x\" size=\"&#0;\"/></packet></pdml>", "cannot decode the value"},
    };
    for (const auto& c : cases) {
        auto p = build_filter_pipeline(f);
        auto r = run_text(p, f, c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message().rfind(c.starts, 0), 0u) << r.error().message();
    }
    // Entities in show values are decoded.
    auto t = run(f, pdml_doc({packet(1, "1.0", base() + P("x", "<field name=\"x.op\" show=\"a&amp;b&#x21;\"/>"))}));
    ASSERT_EQ(t.messages.size(), 1u);
    // &amp; decodes to '&' and &#x21; to '!'.
    EXPECT_EQ(t.messages[0].occurrences[0].label, "a&b!");
}
