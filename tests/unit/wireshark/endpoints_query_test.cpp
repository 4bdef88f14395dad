/*
 * Exercises the endpoints and query-fields commands on test captures, comparing the line each
 * prints and the exact text it writes. Most cases run with TRELLISAN_TSHARK_PATH unset; others
 * point it at a shell script in a temporary directory, either to print malformed endpoint
 * statistics or to leave a mark showing whether tshark was started at all. ConsoleCapture holds
 * stdout and stderr from its creation until finish, so each run's printed text can be checked
 * alone.
 */
#include "wireshark/commands.hpp"

#include "test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace trellisan;
using namespace trellisan::testing_support;

namespace {
// Builds the exact file text expected: each endpoint on its own line under a two-space-indented
// key, and an empty list closed on the same line as "[]".
std::string endpoints_json(const std::vector<std::string>& endpoints, unsigned packets) {
    std::string out = "{\n  \"endpoints\": [";
    for (size_t i = 0; i < endpoints.size(); ++i) out += (i ? ",\n    \"" : "\n    \"") + endpoints[i] + "\"";
    out += endpoints.empty() ? "]" : "\n  ]";
    return out + ",\n  \"packets_scanned\": " + std::to_string(packets) + "\n}";
}

// One run of the command on a test capture, with what it printed.
struct EndpointsRun {
    Status status;
    std::string out;
};
EndpointsRun endpoints_of(const std::string& pcap, const std::string& output, std::optional<EndpointAxis> axis,
                          std::vector<std::string> tshark_arg = {}) {
    EndpointsArgs args;
    args.input = capture(pcap);
    args.output = output;
    args.axis = axis;
    args.tshark_arg = std::move(tshark_arg);
    ConsoleCapture console;
    auto status = run_endpoints(args);
    console.finish();
    return {std::move(status), console.out()};
}
}  // namespace

TEST(EndpointsCommand, OnePacketUdpByPort) {
    ScopedEnv t("TRELLISAN_TSHARK_PATH", std::nullopt);
    TempDir dir;
    // The output lies in folders that do not exist yet, so the command must create them; one UDP
    // packet gives its source and destination as two endpoints.
    auto run = endpoints_of("sip_udp_one.pcap", dir / "new/sub/e.json", EndpointAxis::Port);
    ASSERT_TRUE(run.status.ok()) << run.status.error().report();
    EXPECT_EQ(run.out, "✅ Found 2 endpoints from 1 packets\n");
    EXPECT_EQ(read_text(dir / "new/sub/e.json"), endpoints_json({"10.0.0.1:5060", "10.0.0.2:5061"}, 1));
}

TEST(EndpointsCommand, AxesOverMixedLinkLayers) {
    ScopedEnv t("TRELLISAN_TSHARK_PATH", std::nullopt);
    TempDir dir;
    struct Case { std::optional<EndpointAxis> axis; std::vector<std::string> want; };
    // IPv6/UDP, ARP (counted, adds nothing in ip and port mode), a zero source MAC (listed,
    // as tshark's Ethernet statistics list it), IPv4/TCP.
    const Case cases[] = {
        {std::nullopt, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "fe80::1", "ff02::1:2"}},
        {EndpointAxis::Port, {"10.0.0.1:33000", "10.0.0.1:5060", "10.0.0.2:5061", "10.0.0.3:7", "[fe80::1]:546",
                              "[ff02::1:2]:547"}},
        {EndpointAxis::Mac, {"00:00:00:00:00:00", "02:00:00:00:00:01", "02:00:00:00:00:02", "33:33:00:01:00:02", "ff:ff:ff:ff:ff:ff"}},
    };
    for (const auto& c : cases) {
        auto run = endpoints_of("mixed_l2.pcap", dir / "e.json", c.axis);
        ASSERT_TRUE(run.status.ok()) << run.status.error().report();
        EXPECT_EQ(read_text(dir / "e.json"), endpoints_json(c.want, 4));
    }
}

TEST(EndpointsCommand, KeepsTheFirst500InByteOrder) {
    ScopedEnv t("TRELLISAN_TSHARK_PATH", std::nullopt);
    TempDir dir;
    auto run = endpoints_of("ports_700.pcap", dir / "e.json", EndpointAxis::Port);
    ASSERT_TRUE(run.status.ok()) << run.status.error().report();
    EXPECT_EQ(run.out, "✅ Found 500 endpoints from 350 packets\n");
    std::string json = read_text(dir / "e.json");
    // 10000..10349 then 20000..20149: the 500 smallest texts.
    EXPECT_NE(json.find("\"10.0.0.1:10349\""), std::string::npos);
    EXPECT_NE(json.find("\"10.0.0.2:20149\"\n  ],"), std::string::npos);
    EXPECT_EQ(json.find("\"10.0.0.2:20150\""), std::string::npos);
}

TEST(EndpointsCommand, NamesStayNumbersWhateverTheArgumentsAsk) {
    ScopedEnv t("TRELLISAN_TSHARK_PATH", std::nullopt);
    TempDir dir;
    // The name-resolution flags change nothing: the file matches the default run byte for byte.
    auto run = endpoints_of("sip_udp_one.pcap", dir / "e.json", EndpointAxis::Port, {"-Nmnt"});  // 5060 would read "sip"
    ASSERT_TRUE(run.status.ok()) << run.status.error().report();
    EXPECT_EQ(read_text(dir / "e.json"), endpoints_json({"10.0.0.1:5060", "10.0.0.2:5061"}, 1));
}

// Statistics text that breaks its form fails the command and writes nothing: a row with a
// port that is no number, a row with a counter missing, a table tshark did not print.
TEST(EndpointsCommand, StatisticsOutOfFormFail) {
    TempDir dir;
    // The script prints a TCP table whose rows come from each case, then empty UDP and SCTP tables
    // and a packet-length section; the last case swaps that tail for a bare separator so no UDP
    // table appears.
    const std::string head = "printf '===\\nTCP Endpoints\\nFilter:<No Filter>\\n  | Port | Packets |\\n";
    const std::string tail = "===\\nUDP Endpoints\\nFilter:<No Filter>\\n  | Port |\\n===\\n"
                             "SCTP Endpoints\\nFilter:<No Filter>\\n  | Port |\\n===\\n"
                             "Packet Lengths:\\nPacket Lengths  1\\n'\n";
    struct Case { std::string rows, tail, cause; };
    const Case cases[] = {
        {"10.0.0.1  sip  1  1  1  1  0  0\\n", tail,
         "unexpected row in tshark's TCP endpoint statistics: 10.0.0.1  sip  1  1  1  1  0  0"},
        {"10.0.0.1  5060  1  1  1  1  0\\n", tail,
         "unexpected row in tshark's TCP endpoint statistics: 10.0.0.1  5060  1  1  1  1  0"},
        {"10.0.0.1  5060  1  1  1  1  0  0\\n", "===\\n'\n", "tshark printed no UDP statistics"},
    };
    for (const auto& c : cases) {
        // The scope ends with each iteration, so the variable is restored before the script is
        // rewritten for the next case.
        ScopedEnv t("TRELLISAN_TSHARK_PATH", write_script(dir / "tshark", head + c.rows + c.tail));
        auto [status, out] = endpoints_of("sip_udp_one.pcap", dir / "e.json", EndpointAxis::Port);
        ASSERT_FALSE(status.ok()) << c.cause;
        // Every fault gives the same message, with the single cause naming the offending row or
        // table, and no output file is left behind.
        EXPECT_EQ(status.error().message(), "Error reading tshark output");
        ASSERT_EQ(status.error().causes().size(), 1u);
        EXPECT_EQ(status.error().causes()[0], c.cause);
        EXPECT_FALSE(std::filesystem::exists(dir / "e.json"));
    }
}

// With no output path the envelope goes to stdout; max_rows 0 reads no rows yet still reports
// truncated, and frame.number, already the first column, is dropped from the fields with a notice
// on stderr.
TEST(QueryFieldsCommand, MaxRowsZeroPrintsTheEnvelope) {
    ScopedEnv t("TRELLISAN_TSHARK_PATH", std::nullopt);
    QueryFieldsArgs args;
    args.input = capture("sip_udp_one.pcap");
    args.fields = {"frame.number", "udp.srcport"};
    args.max_rows = 0;
    ConsoleCapture console;
    auto status = run_query_fields(args);
    console.finish();
    ASSERT_TRUE(status.ok()) << status.error().report();
    EXPECT_EQ(console.out(),
              "{\"columns\":[\"frame.number\",\"udp.srcport\"],\"decode_recipe_applied\":false,\"row_count\":0,"
              "\"table\":\"\",\"truncated\":true}\n");
    EXPECT_NE(console.err().find("ℹ️  Dropped `frame.number` from --fields: it is always the first column already.\n"),
              std::string::npos);
}

// The filter keeps frames 1, 5 and 6; max_rows 2 stops after two and marks truncation, while 3
// reads all. Rows are tab-separated, and the JSON escapes the tabs and newlines.
TEST(QueryFieldsCommand, RowsFilterAndTruncation) {
    ScopedEnv t("TRELLISAN_TSHARK_PATH", std::nullopt);
    TempDir dir;
    struct Case { size_t max_rows; std::vector<std::string> extra; std::string line, envelope; };
    const std::string out = dir / "out/q.json";
    const Case cases[] = {
        {2, {}, "✅ query-fields: 2 row(s) (truncated) → " + out + "\n",
         "{\"columns\":[\"frame.number\",\"sip.Method\",\"sip.Method\"],\"decode_recipe_applied\":false,"
         "\"row_count\":2,\"table\":\"1\\t\\tINVITE\\n5\\t\\tACK\",\"truncated\":true}"},
        // A repeated field stays a column of its own (tshark fills only the last of them).
        // Exactly max_rows lines: read to the end, not truncated. Any extra argument counts as a recipe.
        {3, {"-n"}, "✅ query-fields: 3 row(s) → " + out + "\n",
         "{\"columns\":[\"frame.number\",\"sip.Method\",\"sip.Method\"],\"decode_recipe_applied\":true,"
         "\"row_count\":3,\"table\":\"1\\t\\tINVITE\\n5\\t\\tACK\\n6\\t\\tBYE\",\"truncated\":false}"},
    };
    for (const auto& c : cases) {
        QueryFieldsArgs args;
        args.input = capture("sip_call_udp.pcap");
        args.output = out;
        args.fields = {"sip.Method", "sip.Method"};
        args.display_filter = "sip.Method";
        args.max_rows = c.max_rows;
        args.tshark_arg = c.extra;
        ConsoleCapture console;
        auto status = run_query_fields(args);
        console.finish();
        ASSERT_TRUE(status.ok()) << status.error().report();
        EXPECT_EQ(console.out(), c.line);
        // The written envelope has no trailing newline, unlike the one printed to stdout.
        EXPECT_EQ(read_text(out), c.envelope);
    }
}

// Each case fails on its arguments alone; the mark tshark would leave is checked once after all of
// them.
TEST(QueryFieldsCommand, ArgumentErrorsComeBeforeTshark) {
    TempDir dir;
    // A tshark that would leave a mark if it ran.
    ScopedEnv t("TRELLISAN_TSHARK_PATH", write_script(dir / "tshark", "touch \"$(dirname \"$0\")/ran\"\n"));
    struct Case { std::optional<std::string> input; std::vector<std::string> fields; std::string message; bool dropped; };
    // The padded " frame.number " is still recognised once trimmed, so it is dropped with a notice
    // before the error that no other field remains.
    const Case cases[] = {
        {std::nullopt, {"ip.src"}, "🛑 --input is required", false},
        {dir / "nope.pcap", {"ip.src"}, "🛑 Input file does not exist: " + (dir / "nope.pcap"), false},
        {capture("sip_udp_one.pcap"), {}, "🛑 --fields requires at least one Wireshark field name", false},
        {capture("sip_udp_one.pcap"), {" frame.number "},
         "🛑 --fields listed only `frame.number`, which is always the first column — name at least one other "
         "Wireshark field",
         true},
    };
    for (const auto& c : cases) {
        QueryFieldsArgs args;
        args.input = c.input;
        args.fields = c.fields;
        ConsoleCapture console;
        auto status = run_query_fields(args);
        console.finish();
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message(), c.message);
        EXPECT_EQ(console.err().find("Dropped") != std::string::npos, c.dropped);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

// A filter naming an unknown protocol makes tshark exit with status 2; rfind at position 0 checks
// the message starts with the fixed prefix, and the stderr text follows it.
TEST(QueryFieldsCommand, RejectedDisplayFilterShowsTsharkStderr) {
    ScopedEnv t("TRELLISAN_TSHARK_PATH", std::nullopt);
    QueryFieldsArgs args;
    args.input = capture("sip_udp_one.pcap");
    args.fields = {"ip.src"};
    args.display_filter = "no_such_protocol.field == 1";
    ConsoleCapture console;
    auto status = run_query_fields(args);
    console.finish();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message().rfind("🛑 tshark exited with status Some(2). stderr:\n", 0), 0u)
        << status.error().message();
    EXPECT_NE(status.error().message().find("no_such_protocol.field"), std::string::npos);
}
