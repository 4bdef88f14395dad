/*
 * Checks how a flow message becomes view records, one per occurrence, and the helpers that build
 * those records. Endpoints are classified by address kind, ports are parsed, and names come from a
 * hosts map. Timestamps are rendered as text, and parameter lines are split into name and value
 * pairs with long values cut short. Each test calls the helpers directly with hand-built inputs,
 * so no files are involved.
 */
#include "flow/message_view.hpp"

#include <gtest/gtest.h>

namespace trellisan {
namespace {

using engine::Timestamp;

// Three occurrences give three records that share the message's time, frame and ends. Only the
// first record gets the message remark when its occurrence has none: C also has no remark, yet
// records[2].remark is empty.
TEST(MessageView, OneRecordPerOccurrenceSharingTimeFrameAndEnds) {
    engine::FlowMessage m;
    m.src = {"10.0.0.1", "5060", std::nullopt};
    m.dst = {"10.0.0.2", std::nullopt, std::nullopt};
    m.remark = "message remark";
    m.bookmark = false;
    m.timestamp = Timestamp{1700000000, 250000000};
    m.occurrences = {{"A", {"Call-ID: x@y", "plain"}, "red", std::nullopt},
                     {"B", {}, std::nullopt, std::string("own")},
                     {"C", {}, std::nullopt, std::nullopt}};
    MessageViewContext ctx;
    // Ids run on from next_id, one per occurrence, so the three records get 7, 8 and 9.
    ctx.next_id = 7;
    ctx.flow_key = "sip::k";
    auto records = build_message_view(m, ctx);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].id, 7u);
    EXPECT_EQ(records[2].id, 9u);
    // The message's frame is never set, and the record still carries frame 1.
    EXPECT_EQ(records[0].frame, 1u);
    // A nanosecond part of 250000000 prints as ".25", with its trailing zeros trimmed.
    EXPECT_EQ(records[1].timestamp, "2023-11-14T22:13:20.25Z");
    EXPECT_EQ(records[0].remark, "message remark");
    EXPECT_EQ(records[1].remark, "own");
    EXPECT_FALSE(records[2].remark);
    EXPECT_EQ(records[2].bookmark, false);
    // "Call-ID: x@y" splits at its colon, while "plain" has no colon and so keeps an empty name.
    EXPECT_EQ(records[0].params, (std::vector<std::pair<std::string, std::string>>{{"Call-ID", "x@y"}, {"", "plain"}}));
    EXPECT_EQ(records[0].style, "red");
    EXPECT_EQ(records[2].flow->key, "sip::k");
    // The text port "5060" reaches the record as the numeric alternative of the port variant.
    EXPECT_EQ(std::get<uint16_t>(*records[0].src.port), 5060);

    // A default message with no occurrences still yields one record with an empty label. Its
    // timestamp prints as absolute epoch-zero text, even under RelativePrevious.
    engine::FlowMessage bare;
    bare.remark = "r";
    bare.frame = 4;
    ctx.timestamp_format = TimestampFormat::RelativePrevious;
    auto one = build_message_view(bare, ctx);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].timestamp, "1970-01-01T00:00:00Z");
    EXPECT_EQ(one[0].label, "");
    EXPECT_EQ(one[0].remark, "r");
    EXPECT_EQ(one[0].frame, 4u);
}

// Dotted quads are ip even with leading zeros or a leading plus. An octet above 255 or only three
// parts gives "usb". Six hex groups joined by colons or dashes give "mac", and five colon groups
// give ip. Any other text, the empty string included, is "custom".
TEST(MessageView, AddressKinds) {
    struct Case { const char* addr; const char* kind; };
    for (auto c : {Case{"10.0.0.1", "ip"}, {"010.000.000.001", "ip"}, {"+10.0.0.1", "ip"}, {"10.0.0.256", "usb"},
                   {"1.2.3", "usb"}, {"fe80::1", "ip"}, {"00:1A:2b:3c:4d:5e", "mac"}, {"00-1a-2b-3c-4d-5e", "mac"},
                   {"00:1a:2b:3c:4d", "ip"}, {"host-a", "custom"}, {"", "custom"}})
        EXPECT_EQ(build_json_endpoint({c.addr, std::nullopt, std::nullopt}, nullptr, "ip").kind, c.kind) << c.addr;
}

TEST(MessageView, PortFormsAndNames) {
    // The port text alone varies here, and the address stays "a" with no hosts map.
    auto port = [](const char* text) { return build_json_endpoint({"a", std::string(text), std::nullopt}, nullptr, "ip").port; };
    // Decimal text becomes a number, even with a plus sign or leading zeros.
    for (auto t : {"5060", "+5060", "05060"}) EXPECT_EQ(std::get<uint16_t>(*port(t)), 5060) << t;
    // Text that is out of range, negative, hex, suffixed or only a sign stays as the original
    // string, and empty text gives no port at all.
    for (auto t : {"65536", "-1", "0x50", "5060/udp", "+"}) EXPECT_EQ(std::get<std::string>(*port(t)), t);
    EXPECT_FALSE(port(""));

    HostsMap hosts;
    // Hosts entries are keyed by "addr:port" or by the bare address, and a name with several parts
    // prints joined by dots.
    insert_unique_ordered(hosts, "10.0.0.1:5060", {"SIP"});
    insert_unique_ordered(hosts, "10.0.0.1", {"Core", "Host"});
    auto name = [&](const char* addr, std::optional<std::string> p, const char* axis, std::optional<std::string> own = {}) {
        return build_json_endpoint({addr, p, own}, &hosts, axis).name;
    };
    // On the port axis an "addr:port" entry wins and a bare-address entry is the fallback. The ip
    // axis uses the address entry only, unknown addresses get no name, and a null map never names
    // anything.
    EXPECT_EQ(name("10.0.0.1", "5060", "port"), "SIP");
    EXPECT_EQ(name("10.0.0.1", "80", "port"), "Core.Host");
    EXPECT_EQ(name("10.0.0.1", "5060", "ip"), "Core.Host");
    EXPECT_FALSE(name("10.0.0.9", "5060", "port"));
    EXPECT_EQ(name("10.0.0.9", "1", "port", "10.0.0.9"), "10.0.0.9") << "an own name stands even when it is the address";
    EXPECT_FALSE(build_json_endpoint({"10.0.0.1", "5060", std::nullopt}, nullptr, "port").name);
}

TEST(MessageView, TimestampTexts) {
    // t1 is 1.5 s after t0, and t2 is 90 s after t1.
    Timestamp t0{1000, 0}, t1{1001, 500000000}, t2{1091, 500000000};
    using F = TimestampFormat;
    EXPECT_EQ(format_message_timestamp(std::nullopt, F::Absolute, t0, t0), "");
    // RelativePrevious shows "+" and the gap to the previous message, so t1 − t0 = 1.5 s gives
    // "+1.500s" and 90 s gives "+1m 30.000s".
    EXPECT_EQ(format_message_timestamp(t1, F::RelativePrevious, t0, t0), "+1.500s");
    EXPECT_EQ(format_message_timestamp(t2, F::RelativePrevious, t0, t1), "+1m 30.000s");
    // A zero gap after a previous message prints in microseconds. With no previous message it
    // prints "+0.000s" instead.
    EXPECT_EQ(format_message_timestamp(t1, F::RelativePrevious, t0, t1), "+0.000µs");
    EXPECT_EQ(format_message_timestamp(t0, F::RelativePrevious, t0, std::nullopt), "+0.000s");
    // A time earlier than the previous one falls back to the absolute form rather than print a
    // negative gap.
    EXPECT_EQ(format_message_timestamp(t0, F::RelativePrevious, t0, t1), "1970-01-01T00:16:40Z");
    // RelativeFirst drops the plus sign. A time before the first one, or no first time at all,
    // prints absolute, keeping the .5 fraction.
    EXPECT_EQ(format_message_timestamp(t0, F::RelativeFirst, t0, std::nullopt), "0.000µs");
    EXPECT_EQ(format_message_timestamp(Timestamp{998, 0}, F::RelativeFirst, t0, std::nullopt), "1970-01-01T00:16:38Z");
    EXPECT_EQ(format_message_timestamp(t1, F::RelativeFirst, std::nullopt, std::nullopt), "1970-01-01T00:16:41.5Z");
}

TEST(MessageView, ParameterSplits) {
    using P = std::pair<std::string, std::string>;
    // A colon followed by a space splits at the first such colon, and later colons stay in the
    // value. A bare colon splits only in some cases; the cases below pin which stay whole with an
    // empty name.
    EXPECT_EQ(split_param_line("From: a@b: c"), (P{"From", "a@b: c"}));
    EXPECT_EQ(split_param_line("cause:16"), (P{"cause", "16"}));
    EXPECT_EQ(split_param_line("to:x@y"), (P{"", "to:x@y"}));
    EXPECT_EQ(split_param_line("fe80::1"), (P{"", "fe80::1"}));
    EXPECT_EQ(split_param_line("a/b:c"), (P{"", "a/b:c"}));
    EXPECT_EQ(split_param_line("x://y"), (P{"x", "//y"}));
    EXPECT_EQ(split_param_line(":x"), (P{"", ":x"}));
    EXPECT_EQ(split_param_line("x:"), (P{"", "x:"}));

    std::string hundred(100, 'a');
    // The "[...]" marker is removed from the name. The value is then cut to 72 bytes with "..."
    // appended, and a short value still gains the "...".
    EXPECT_EQ(split_param_line("Payload [...]: " + hundred), (P{"Payload", std::string(72, 'a') + "..."}));
    EXPECT_EQ(split_param_line("Payload [\xE2\x80\xA6]: short"), (P{"Payload", "short..."}));
    std::string three_byte;
    // 30 three-byte characters make 90 bytes, and a 72-byte cut lands exactly after 24 of them.
    for (int i = 0; i < 30; ++i) three_byte += "\xE2\x82\xAC";
    EXPECT_EQ(param_pair("P [...]", three_byte).second, three_byte.substr(0, 72) + "...");
    std::string two_byte;
    // After a one-byte "a", a 72-byte cut would split a two-byte character. The value therefore
    // keeps 71 bytes, "a" plus 35 characters, before the "...".
    for (int i = 0; i < 40; ++i) two_byte += "\xC3\xA9";
    EXPECT_EQ(param_pair("P [...]", "a" + two_byte).second, "a" + two_byte.substr(0, 70) + "...");
}

}  // namespace
}  // namespace trellisan
