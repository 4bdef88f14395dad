/*
 * Tests parse_json_message and serialize_json_message, which read and write one flow message as a
 * single JSON line. A message has seven required members and a set of optional ones. Endpoint
 * ports may be a number or text, and "extra" and "wireshark" values are kept as raw JSON text. The
 * cases check round trips, the member order on output, which inputs are rejected, the order in
 * which faults are reported, and escaping that keeps the output on one line.
 */
#include "flow/json_message.hpp"

#include <gtest/gtest.h>

namespace trellisan {
namespace {

// Holds exactly the required members in the order the serializer writes them, so a round trip must
// reproduce it byte for byte.
const std::string kMinimal =
    R"({"id":1,"timestamp":"2023-11-14T22:13:20Z","frame":3,"src":{"kind":"ip","addr":"10.0.0.1"},)"
    R"("dst":{"kind":"ip","addr":"10.0.0.2"},"label":"INVITE","params":[]})";

// Drops the closing brace, then appends the member and closes the object again.
std::string with_member(const std::string& member) {
    return kMinimal.substr(0, kMinimal.size() - 1) + "," + member + "}";
}

std::string error_of(const std::string& line) {
    auto r = parse_json_message(line);
    EXPECT_FALSE(r.ok()) << line;
    return r.ok() ? "" : r.error().message();
}

TEST(JsonMessage, SevenRequiredMembersRoundTripInOrder) {
    auto m = parse_json_message(kMinimal);
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_FALSE(m->style || m->remark || m->bookmark || m->source_file || m->session_result || m->flow ||
                 m->wireshark || m->src.port || m->src.name || m->src.extra);
    EXPECT_EQ(*serialize_json_message(*m), kMinimal);
}

TEST(JsonMessage, AllMembersAreWrittenInDeclarationOrder) {
    JsonMessage m;
    m.id = 2;
    m.timestamp = "t";
    m.frame = 9;
    // JsonValueMap values are raw JSON text and are written unquoted exactly as given; endpoint
    // members come out as kind, addr, port, name, extra.
    m.src = {"ip", "a", JsonPort(uint16_t{80}), "Web", JsonValueMap{{"x", "[1,{\"y\":null}]"}}};
    m.dst = {"custom", "b", JsonPort(std::string("x1")), std::nullopt, std::nullopt};
    m.label = "L";
    // Each param is written as a two-element array, and an empty name is kept.
    m.params = {{"", "v"}, {"n", "w"}};
    m.style = "red";
    m.remark = "r";
    m.bookmark = false;
    m.source_file = "a.pcap";
    m.session_result = "failure::why";
    m.flow = JsonFlow{"sip::k"};
    // The number text "1.50" is written verbatim, not normalised to 1.5.
    m.wireshark = JsonValueMap{{"f", "1.50"}};
    EXPECT_EQ(*serialize_json_message(m),
              R"({"id":2,"timestamp":"t","frame":9,"src":{"kind":"ip","addr":"a","port":80,"name":"Web",)"
              R"("extra":{"x":[1,{"y":null}]}},"dst":{"kind":"custom","addr":"b","port":"x1"},"label":"L",)"
              R"("params":[["","v"],["n","w"]],"style":"red","remark":"r","bookmark":false,)"
              R"("source_file":"a.pcap","session_result":"failure::why","flow":{"key":"sip::k"},)"
              R"("wireshark":{"f":1.50}})");
}

TEST(JsonMessage, ExtraDataSurvivesAReadAndWriteButUnknownMembersDoNot) {
    // The unknown "zzz" at the top and "q" inside src are dropped on reading, while the nested
    // "extra" value comes back unchanged.
    std::string line =
        R"({"zzz":[1,2],"id":1,"timestamp":"","frame":3,"src":{"kind":"ip","addr":"a","extra":{"k":{"n":[true]}},"q":1},)"
        R"("dst":{"kind":"ip","addr":"b"},"label":"","params":[],"wireshark":{"w":"x"}})";
    auto m = parse_json_message(line);
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(*serialize_json_message(*m),
              R"({"id":1,"timestamp":"","frame":3,"src":{"kind":"ip","addr":"a","extra":{"k":{"n":[true]}}},)"
              R"("dst":{"kind":"ip","addr":"b"},"label":"","params":[],"wireshark":{"w":"x"}})");
}

TEST(JsonMessage, PortsReadAsNumberOrTextOnly) {
    auto line = [](const std::string& v) {
        return R"({"id":1,"timestamp":"","frame":1,"src":{"kind":"ip","addr":"a","port":)" + v +
               R"(},"dst":{"kind":"ip","addr":"b"},"label":"","params":[]})";
    };
    auto n = parse_json_message(line("5060"));
    ASSERT_TRUE(n.ok());
    // A numeric port stays a number and a quoted one stays text on output. Null means no port, and
    // "" is an empty text port.
    EXPECT_EQ(std::get<uint16_t>(*n->src.port), 5060);
    EXPECT_NE(serialize_json_message(*n)->find("\"port\":5060}"), std::string::npos);
    auto t = parse_json_message(line("\"5060\""));
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(std::get<std::string>(*t->src.port), "5060");
    EXPECT_NE(serialize_json_message(*t)->find("\"port\":\"5060\"}"), std::string::npos);
    EXPECT_FALSE(parse_json_message(line("null"))->src.port);
    EXPECT_EQ(std::get<std::string>(*parse_json_message(line("\"\""))->src.port), "");
    // 70000 exceeds the uint16_t range; negatives, fractions, booleans, arrays and objects also
    // fail with the untagged-enum message.
    for (auto bad : {"70000", "-1", "5060.5", "true", "[]", "{}"})
        EXPECT_EQ(error_of(line(bad)), "data did not match any variant of untagged enum JsonPort") << bad;
}

TEST(JsonMessage, ReadingRulesForOptionalMembers) {
    // A null bookmark counts as absent, but a non-boolean one is a type error.
    EXPECT_FALSE(parse_json_message(with_member("\"bookmark\":null"))->bookmark);
    EXPECT_NE(error_of(with_member("\"bookmark\":\"yes\"")).find("invalid type"), std::string::npos);
    // "flow":{} gives a flow without a key, whereas "flow":null gives no flow at all.
    auto empty_flow = parse_json_message(with_member("\"flow\":{}"));
    ASSERT_TRUE(empty_flow->flow);
    EXPECT_FALSE(empty_flow->flow->key);
    EXPECT_FALSE(parse_json_message(with_member("\"flow\":null"))->flow);
    // An id of 0, an unknown kind "?" and empty addresses are all accepted.
    EXPECT_EQ(parse_json_message(R"({"id":0,"timestamp":"x","frame":0,"src":{"kind":"?","addr":""},)"
                                 R"("dst":{"kind":"ip","addr":""},"label":"","params":[]})")
                  ->id,
              0u);
}

TEST(JsonMessage, StructuralFaultsNameTheMember) {
    // A repeated member fails with an error naming it.
    EXPECT_EQ(error_of(with_member("\"frame\":4")).rfind("duplicate field `frame`", 0), 0u);
    std::string no_params = kMinimal.substr(0, kMinimal.find(",\"params\"")) + "}";
    EXPECT_EQ(error_of(no_params).rfind("missing field `params`", 0), 0u);
    // Both id and params are missing here, and id is the one reported: it comes first in member
    // order.
    std::string no_id_no_params = "{" + no_params.substr(no_params.find("\"timestamp\""));
    EXPECT_EQ(error_of(no_id_no_params).rfind("missing field `id`", 0), 0u);
    // Text after the object fails, but white space around it, including CRLF, is accepted.
    EXPECT_EQ(error_of(kMinimal + " x").rfind("trailing characters", 0), 0u);
    EXPECT_TRUE(parse_json_message(" \t" + kMinimal + "\r\n ").ok());
    std::string params_at = ",\"params\":[]";
    // Each param must be an array of exactly two strings, and params itself must be an array, not
    // text or null.
    for (auto bad : {R"([["a","b","c"]])", R"([["a"]])", R"([["a",1]])", R"("x")", "null"}) {
        std::string line = kMinimal;
        line.replace(line.find(params_at), params_at.size(), std::string(",\"params\":") + bad);
        EXPECT_FALSE(parse_json_message(line).ok()) << bad;
    }
    // The id must be an unsigned 32-bit integer; 4294967296 is one past the largest value.
    for (auto bad_id : {"\"1\"", "-1", "1.5", "4294967296"}) {
        std::string line = kMinimal;
        line.replace(line.find("\"id\":1"), 6, std::string("\"id\":") + bad_id);
        EXPECT_FALSE(parse_json_message(line).ok()) << bad_id;
    }
}

TEST(JsonMessage, FaultsAreReportedInTextOrderBeforeMissingMembers) {
    // A wrong type met while reading wins over a member found missing at the closing brace,
    // and over a repeat further on.
    EXPECT_EQ(error_of(R"({"id":"x"})").rfind("invalid type: string \"x\", expected u32", 0), 0u);
    // The nested type error inside src is reported before the id that follows it.
    EXPECT_EQ(error_of(R"({"src":{"kind":1},"id":1})").rfind("invalid type: integer `1`, expected a string", 0), 0u);
    // Whichever of the two label values comes first decides the error: a null first is a type
    // error, while a valid first value makes the second one a duplicate.
    EXPECT_EQ(error_of(R"({"label":null,"label":"x"})").rfind("invalid type: null", 0), 0u);
    EXPECT_EQ(error_of(R"({"label":"x","label":null})").rfind("duplicate field `label`", 0), 0u);
    // The missing kind is reported when src closes, before any top-level member is checked.
    EXPECT_EQ(error_of(R"({"src":{"addr":"a"}})").rfind("missing field `kind`", 0), 0u);
}

TEST(JsonMessage, OnlyWhiteSpaceMaySurroundTheObject) {
    EXPECT_FALSE(parse_json_message("\xEF\xBB\xBF" + kMinimal).ok()) << "a byte-order mark is no JSON white space";
    EXPECT_FALSE(parse_json_message(kMinimal + "\xEF\xBB\xBF").ok());
}

TEST(JsonMessage, TextsAreEscapedSoTheLineStaysOneLine) {
    JsonMessage m;
    m.label = "a\nb\"c\\d\b\f\r\t\x01\x1f/é";
    auto line = *serialize_json_message(m);
    EXPECT_NE(line.find(R"("label":"a\nb\"c\\d\b\f\r\t\u0001\u001f/é")"), std::string::npos) << line;
    EXPECT_EQ(parse_json_message(line)->label, m.label);
}

}  // namespace
}  // namespace trellisan
