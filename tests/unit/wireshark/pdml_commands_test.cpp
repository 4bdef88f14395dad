/*
 * Unit tests for the two PDML-driven commands, run_fields and run_protocols, and for the helpers
 * they rely on. record_pdml_field_example decides which attribute value of a PDML element becomes
 * a field example and whether it counts as new. cut_example shortens long examples, and
 * filter_fields_by_protocols keeps fields by protocol prefix. The command tests run real captures
 * with the tshark override unset, or with it pointed at a script, and check console text, JSON key
 * order and early stopping after 2000 packets that add nothing new. parse_protocol_scan_metadata
 * is checked on both real and handcrafted compact documents.
 */
#include "wireshark/commands.hpp"
#include "wireshark/fields.hpp"
#include "wireshark/protocols.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

using namespace trellisan;
using namespace trellisan::testing_support;
using nlohmann::json;

namespace {

// Builds an attribute list from name/value pairs; each value is the raw, still entity-encoded
// text, as the tokenizer reports it.
std::vector<pdml::Attribute> attrs(std::vector<std::pair<std::string_view, std::string_view>> list) {
    std::vector<pdml::Attribute> out;
    for (auto [n, v] : list) out.push_back({n, v});
    return out;
}

// Returns a copy of the examples stored for a field, or an empty vector when the name was never
// recorded, so assertions can compare whole vectors.
std::vector<std::string> examples_of(FieldCollectState& state, const std::string& name) {
    auto* e = state.fields.find(name);
    return e ? *e : std::vector<std::string>{};
}

}  // namespace

TEST(FieldCollection, KeepsFewExamplesPerShape) {
    FieldCollectState state;
    std::vector<std::string> numbers;
    for (int i = 1; i <= 20; ++i) numbers.push_back(std::to_string(i));
    bool news = false;
    // Only the result of the last call survives in news: the twentieth number is not new, and of
    // all twenty values only "1" and "2" are stored.
    for (const auto& n : numbers) news = record_pdml_field_example(attrs({{"name", "x.n"}, {"show", n}}), state, 0);
    EXPECT_FALSE(news);
    EXPECT_EQ(examples_of(state, "x.n"), (std::vector<std::string>{"1", "2"}));

    // showname is preferred over show; an identical showname is not new, while a different one is
    // stored beside the first.
    EXPECT_TRUE(record_pdml_field_example(attrs({{"name", "x.t"}, {"showname", "Type: A"}}), state, 0));
    EXPECT_FALSE(record_pdml_field_example(attrs({{"name", "x.t"}, {"showname", "Type: A"}}), state, 0));
    EXPECT_TRUE(record_pdml_field_example(attrs({{"name", "x.t"}, {"showname", "Type: B"}}), state, 0));
    EXPECT_EQ(examples_of(state, "x.t"), (std::vector<std::string>{"Type: A", "Type: B"}));

    struct Case { std::vector<std::pair<std::string_view, std::string_view>> a; bool news; };
    const Case ignored[] = {
        {{{"name", "x.e"}, {"showname", ""}, {"show", "shown"}}, false},  // an empty showname wins
        {{{"name", "num"}, {"show", "1"}}, false},                         // no dot
        {{{"show", "1"}}, false},                                          // no name
        {{{"name", "x.blank"}, {"show", " \t\xC2\xA0"}}, false},           // blank after trimming
        // Only the first occurrence counts, even when it cannot be decoded.
        {{{"name", "x.bad&ref;"}, {"name", "x.ok"}, {"show", "1"}}, false},
        {{{"name", "x.ok"}, {"name", "x.other"}, {"show", "&lt;1&gt;"}, {"show", "2"}}, true},
    };
    // All cases share one state, so the last case's x.ok entry must be the only one: the
    // undecodable first name in the case before it drops that whole element.
    for (const auto& c : ignored) EXPECT_EQ(record_pdml_field_example(attrs(c.a), state, 0), c.news);
    // The empty showname took precedence over show, so nothing was stored and the name never
    // entered the map.
    EXPECT_FALSE(state.fields.contains("x.e"));
    EXPECT_FALSE(state.fields.contains("x.other"));
    // The first show was decoded before storing, and the repeated show attribute was ignored.
    EXPECT_EQ(examples_of(state, "x.ok"), std::vector<std::string>{"<1>"});
    // A field without showname or show is shown by its name.
    EXPECT_TRUE(record_pdml_field_example(attrs({{"name", "x.only"}}), state, 0));
    // The name itself becomes the example text.
    EXPECT_EQ(examples_of(state, "x.only"), std::vector<std::string>{"x.only"});
}

TEST(FieldCollection, CutsLongExamples) {
    std::string e7;
    for (int i = 0; i < 7; ++i) e7 += "é";
    const std::tuple<std::string, size_t, std::string> cases[] = {
        {"abcdefghijklmno", 10, "abcdef[…]"},
        {"abcdefghijklmno", 3, "[…]"},
        {"abcdefghijklmno", 0, "abcdefghijklmno"},
        {"abcdefghij", 10, "abcdefghij"},
        {e7, 9, "éé[…]"},
    };
    // Traced results: with max 10, six ASCII bytes stay before "[…]"; with max 9 and two-byte "é",
    // only two characters (four bytes) stay, so no character is split; max 0 leaves the value
    // whole, and a value exactly at max is not cut.
    for (const auto& [value, max, want] : cases) EXPECT_EQ(cut_example(value, max), want) << value << " " << max;
}

TEST(FieldCollection, FiltersByProtocols) {
    FieldMap m;
    for (const char* n : {"ip.src", "ipv6.src", "udp.port", "ip.dst", "nas_5gs.mm.x", "nas-5gs.y", "nasx5gs.z"})
        m.insert(n) = {"v"};
    auto names = [](const FieldMap& f) {
        std::vector<std::string> out;
        for (const auto& [n, e] : f) out.push_back(n);
        return out;
    };
    using W = std::vector<std::string>;
    // "ip" matches only at a dot boundary, so ipv6.src is left out; results keep insertion order,
    // with ip.src before ip.dst.
    EXPECT_EQ(names(filter_fields_by_protocols(m, {"ip"})), (W{"ip.src", "ip.dst"}));
    // A trailing dot in the request gives the same result as the bare protocol name.
    EXPECT_EQ(names(filter_fields_by_protocols(m, {"ip."})), (W{"ip.src", "ip.dst"}));
    EXPECT_EQ(names(filter_fields_by_protocols(m, {"udp", "ipv6"})), (W{"ipv6.src", "udp.port"}));
    // "-" and "_" alike: tshark 4.0 names most NAS-5GS fields "nas_5gs.", later ones "nas-5gs.".
    EXPECT_EQ(names(filter_fields_by_protocols(m, {"nas-5gs"})), (W{"nas_5gs.mm.x", "nas-5gs.y"}));
    // A dotted request narrows the match to that deeper prefix.
    EXPECT_EQ(names(filter_fields_by_protocols(m, {"nas_5gs.mm"})), (W{"nas_5gs.mm.x"}));
    // An empty protocol name matches nothing rather than everything, just as an empty list does.
    EXPECT_EQ(names(filter_fields_by_protocols(m, {""})), W{});
    EXPECT_EQ(names(filter_fields_by_protocols(m, {})), W{});
}

TEST(FieldsCommand, TreeAndCompactForms) {
    // Unsets the tshark path override for the test, so the command uses its usual tshark.
    ScopedEnv t("TRELLISAN_TSHARK_PATH", std::nullopt);
    TempDir dir;
    FieldsArgs args;
    args.input = capture("sip_udp_one.pcap");
    // The output sits in a subdirectory of the fresh temporary directory, so the command has to
    // create that directory first.
    args.output = dir / "out/t.json";
    ConsoleCapture console;
    auto status = run_fields(args);
    console.finish();
    ASSERT_TRUE(status.ok()) << status.error().report();
    // The console text is compared exactly, including the blank line between the two messages.
    EXPECT_EQ(console.out(), "🔍 Extracting fields from PCAP...\n\n✅ Saved fields to " + *args.output + "\n");

    std::string text = read_text(*args.output);
    // rfind with position 0 is a starts-with check; it fixes the key order (packets_scanned before
    // tree) and the two-space indentation.
    EXPECT_EQ(text.rfind("{\n  \"packets_scanned\": 1,\n  \"tree\": {\n    \"children\": [", 0), 0u);
    // The file ends at the closing brace, with no trailing newline.
    EXPECT_EQ(text.back(), '}');
    json doc = json::parse(text);
    EXPECT_EQ(doc["tree"]["name"], "__root__");
    const json* sip = nullptr;
    for (const auto& c : doc["tree"]["children"])
        if (c["name"] == "sip") sip = &c;
    ASSERT_TRUE(sip);
    // A showname without ":" or "=" is prefixed by its field.
    EXPECT_NE(text.find("\"sip.msg_hdr: Message Header\""), std::string::npos);
    EXPECT_NE(text.find("\"Method: INVITE\""), std::string::npos);

    // The second run reuses the same arguments in compact form, with one example of at most 10
    // bytes per field and only sip and udp fields.
    args.compact = true;
    args.max_examples = 1;
    args.max_example_length = 10;
    args.protocols = std::vector<std::string>{"sip", "udp"};
    ConsoleCapture console2;
    ASSERT_TRUE(run_fields(args).ok());
    console2.finish();
    json compact = json::parse(read_text(*args.output));
    EXPECT_EQ(compact["packets_scanned"], 1);
    // "Method: INVITE" is cut to six bytes plus the marker, matching the max-10 case of
    // CutsLongExamples.
    EXPECT_EQ(compact["fields"]["sip.Method"], json::array({"Method[…]"}));
    EXPECT_EQ(compact["fields"]["udp.srcport"], json::array({"Source[…]"}));
    EXPECT_FALSE(compact["fields"].contains("ip.src"));
    // Compact output starts with "fields", so both forms list their top-level keys alphabetically.
    EXPECT_EQ(read_text(*args.output).rfind("{\n  \"fields\": {\n    \"sip.", 0), 0u);
}

TEST(FieldsCommand, StopsEarlyAfter2000QuietPackets) {
    ScopedEnv t("TRELLISAN_TSHARK_PATH", std::nullopt);
    TempDir dir;
    FieldsArgs args;
    args.input = capture("udp_many.pcap");
    args.output = dir / "f.json";
    args.compact = true;
    args.max_examples = 0;
    ConsoleCapture console;
    ASSERT_TRUE(run_fields(args).ok());
    console.finish();
    json doc = json::parse(read_text(*args.output));
    // udp_many.pcap holds 2100 packets; the early stop lands after at least 2000 packets but
    // before the end.
    unsigned scanned = doc["packets_scanned"];
    EXPECT_GT(scanned, 2000u);
    EXPECT_LT(scanned, 2100u);
    // With max_examples 0 the field is still listed, but with no examples.
    EXPECT_EQ(doc["fields"]["udp.srcport"], json::array());

    // full_scan turns off the early stop, so every one of the 2100 packets is read.
    args.full_scan = true;
    ConsoleCapture console2;
    ASSERT_TRUE(run_fields(args).ok());
    console2.finish();
    EXPECT_EQ(json::parse(read_text(*args.output))["packets_scanned"], 2100);
}

TEST(ProtocolsCommand, EarlyStopAndCompactShape) {
    ScopedEnv t("TRELLISAN_TSHARK_PATH", std::nullopt);
    TempDir dir;
    ProtocolsArgs args;
    args.input = capture("udp_many.pcap");
    args.output = dir / "m.json";
    args.compact = true;
    // Kept in an optional so the timing variable can be removed right after the first run; the
    // full-scan run below then runs without it.
    std::optional<ScopedEnv> timing(std::in_place, "TRELLISAN_TIMING", "yes");
    ConsoleCapture console;
    auto status = run_protocols(args);
    console.finish();
    timing.reset();
    ASSERT_TRUE(status.ok()) << status.error().report();
    EXPECT_EQ(console.out(), "🔍 Extracting protocols from PCAP...\n\n✅ Saved protocols to " + *args.output + "\n");
    // The last new showname came at packet 10, so 2000 quiet packets later the scan stops at 2010.
    EXPECT_NE(console.err().find("[info] Early-stop: no new protocols/examples for 2000 packets (at packet 2010)\n"),
              std::string::npos);
    EXPECT_NE(console.err().find("[timing] unique protocols collected: 6\n"), std::string::npos);
    EXPECT_NE(console.err().find("[timing] run_protocols total: "), std::string::npos);
    std::string text = read_text(*args.output);
    // "Frame N: ..." shownames are new up to the tenth packet; 2000 quiet packets later it stops.
    EXPECT_EQ(text.rfind("{\n  \"_metadata\": {\n    \"early_stopped\": true,\n    \"packets_scanned\": 2010\n  },\n"
                         "  \"eth\": [\n",
                         0),
              0u)
        << text;

    json doc = json::parse(text);
    uint32_t packets = 0;
    bool early = false;
    std::vector<std::string> names;
    auto it = doc.cbegin();
    while (auto entry = parse_protocol_scan_metadata(it, doc.cend(), packets, early)) names.push_back(entry->name);
    EXPECT_EQ(names, (std::vector<std::string>{"eth", "fake-field-wrapper", "frame", "geninfo", "ip", "udp"}));
    EXPECT_EQ(packets, 2010u);
    EXPECT_TRUE(early);
    EXPECT_EQ(doc["frame"].size(), 3u);

    args.full_scan = true;
    ConsoleCapture console2;
    ASSERT_TRUE(run_protocols(args).ok());
    console2.finish();
    // Without an early stop the metadata reports false and the full packet count.
    EXPECT_EQ(json::parse(read_text(*args.output))["_metadata"],
              json::parse(R"({"early_stopped": false, "packets_scanned": 2100})"));
}

TEST(ProtocolsCommand, FullShapeInOrderOfAppearance) {
    ScopedEnv t("TRELLISAN_TSHARK_PATH", std::nullopt);
    TempDir dir;
    ProtocolsArgs args;
    args.input = capture("sip_tcp_two_requests.pcap");
    args.output = dir / "p.json";
    args.max_examples = 0;
    ConsoleCapture console;
    ASSERT_TRUE(run_protocols(args).ok());
    console.finish();
    std::string text = read_text(*args.output);
    // The full form is a JSON array of name/shownames objects, so the order of first appearance is
    // kept instead of being sorted.
    EXPECT_EQ(text.rfind("[\n  {\n    \"name\": \"geninfo\",\n    \"shownames\": []\n  },\n  {\n    \"name\": \"frame\",", 0), 0u)
        << text;
    std::vector<std::string> names;
    for (const auto& p : json::parse(text)) names.push_back(p["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"geninfo", "frame", "eth", "ip", "tcp", "sip", "data-text-lines"}));
}

TEST(ProtocolsCommand, ReadsCompactMetadata) {
    struct Case { std::string doc; std::vector<std::string> names; uint32_t packets; bool early; };
    const Case cases[] = {
        {R"({"_metadata": {"early_stopped": true, "packets_scanned": 7}, "a": ["x", 1, "y"], "b": 3})", {"a", "b"}, 7, true},
        {R"({"a": []})", {"a"}, 0, false},
        {R"({"_metadata": {"packets_scanned": -1, "early_stopped": "yes"}})", {}, 0, false},
        {R"({"_metadata": {"packets_scanned": 4294967297}})", {}, 1, false},
        {R"({"_metadata": [1], "z": ["q"]})", {"z"}, 0, false},
    };
    for (const auto& c : cases) {
        json doc = json::parse(c.doc);
        uint32_t packets = 0;
        bool early = false;
        std::vector<std::string> names;
        std::vector<std::string> first_shownames;
        auto it = doc.cbegin();
        while (auto e = parse_protocol_scan_metadata(it, doc.cend(), packets, early)) {
            // Only the first entry's shownames are kept; they are checked only for the case
            // holding the mixed array.
            if (names.empty()) first_shownames = e->shownames;
            names.push_back(e->name);
        }
        EXPECT_EQ(names, c.names) << c.doc;
        EXPECT_EQ(packets, c.packets) << c.doc;
        EXPECT_EQ(early, c.early) << c.doc;
        if (c.doc.find("\"x\", 1") != std::string::npos) {
            EXPECT_EQ(first_shownames, (std::vector<std::string>{"x", "y"}));
        }
    }
}

TEST(ProtocolsCommand, RepeatedAttributesKeepTheLastReadableValue) {
    TempDir dir;
    // The second name cannot be decoded and is ignored; the decoded first one stays whole.
    ScopedEnv t("TRELLISAN_TSHARK_PATH",
                write_script(dir / "tshark", "printf '<pdml><packet><proto name=\"&lt;p&gt;\" name=\"xy&bad;\" "
                                             "showname=\"A\" showname=\"&#66;\"/></packet></pdml>'\n"));
    ProtocolsArgs args;
    args.input = capture("sip_udp_one.pcap");
    args.output = dir / "p.json";
    ConsoleCapture console;
    auto status = run_protocols(args);
    console.finish();
    ASSERT_TRUE(status.ok()) << status.error().report();
    // The second showname is a readable character reference and replaces "A", unlike field
    // collection, where only the first occurrence counts.
    EXPECT_EQ(read_text(*args.output), "[\n  {\n    \"name\": \"<p>\",\n    \"shownames\": [\n      \"B\"\n    ]\n  }\n]");
}
