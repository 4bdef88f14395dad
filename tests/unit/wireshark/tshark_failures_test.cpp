// The probe commands against stand-in tsharks that misbehave: a flood on stderr, a
// failing or killed tshark, a missing one, a PDML stream cut inside a tag.

#include "wireshark/commands.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>

using namespace trellisan;
using namespace trellisan::testing_support;

namespace {

// Cmd names the four probe commands under test, and kAll lists each of them once so that a loop
// over it runs every command.
enum class Cmd { Fields, Protocols, Endpoints, QueryFields };
const Cmd kAll[] = {Cmd::Fields, Cmd::Protocols, Cmd::Endpoints, Cmd::QueryFields};

// Gives the label used only in failure messages. The trailing return covers a Cmd value outside
// the four cases, which the switch does not handle.
const char* name_of(Cmd c) {
    switch (c) {
        case Cmd::Fields: return "fields";
        case Cmd::Protocols: return "protocols";
        case Cmd::Endpoints: return "endpoints";
        case Cmd::QueryFields: return "query-fields";
    }
    return "";
}

// Builds each command's arguments with only input and output set, so every other option keeps its
// default. Query-fields also gets one field, "ip.src", so that its field list is not empty.
Status run(Cmd c, const std::string& input, const std::string& output) {
    switch (c) {
        case Cmd::Fields: {
            FieldsArgs a;
            a.input = input;
            a.output = output;
            return run_fields(a);
        }
        case Cmd::Protocols: {
            ProtocolsArgs a;
            a.input = input;
            a.output = output;
            return run_protocols(a);
        }
        case Cmd::Endpoints: {
            EndpointsArgs a;
            a.input = input;
            a.output = output;
            return run_endpoints(a);
        }
        case Cmd::QueryFields: {
            QueryFieldsArgs a;
            a.input = input;
            a.output = output;
            a.fields = {"ip.src"};
            return run_query_fields(a);
        }
    }
    // Reached only for a Cmd value outside the four cases, and returns a default-constructed
    // Status.
    return {};
}

// Answers PDML runs with a small document, statistics runs with the endpoint tables and
// field runs with one row. Runs are told apart by whole words, never by pieces of a path.
const char* kAnswer =
    "has_word() { w=$1; shift; for a in \"$@\"; do [ \"$a\" = \"$w\" ] && return 0; done; return 1; }\n"
    "if has_word -q \"$@\"; then printf '===\\nIPv4 Endpoints\\nFilter:<No Filter>\\n  | Packets |\\n10.0.0.1  1  1  1  1  0  0\\n"
    "===\\nIPv6 Endpoints\\nFilter:<No Filter>\\n  | Packets |\\n===\\nPacket Lengths:\\nPacket Lengths  1\\n'\n"
    "elif has_word pdml \"$@\"; then printf '<?xml version=\"1.0\"?>\\n<pdml>\\n<packet>\\n<proto name=\"udp\" showname=\"UDP\">"
    "<field name=\"udp.srcport\" show=\"5060\"/></proto>\\n</packet>\\n</pdml>\\n'\n"
    "else printf '10.0.0.1\\t10.0.0.2\\t\\t\\t\\t\\t5060\\t5061\\t\\t\\n'\n"
    "fi\n";

// Joins the top message and every cause with " <- ", the form all expected chains below are
// written in. For example, message "A" with causes "B" and "C" gives "A <- B <- C".
std::string chain(const Error& e) {
    std::string out = e.message();
    for (const auto& c : e.causes()) out += " <- " + c;
    return out;
}

}  // namespace

TEST(TsharkFailures, MegabyteOfStderrDoesNotStall) {
    TempDir dir;
    // head copies one MiB of NUL bytes from /dev/zero, and tr turns each of them into an 'e', so
    // the flood is plain text.
    ScopedEnv t("TRELLISAN_TSHARK_PATH",
                write_script(dir / "tshark", std::string("head -c 1048576 /dev/zero | tr '\\0' e >&2\n") + kAnswer));
    for (Cmd c : kAll) {
        ConsoleCapture console;
        auto status = run(c, capture("sip_udp_one.pcap"), dir / "out.json");
        console.finish();
        EXPECT_TRUE(status.ok()) << name_of(c) << ": " << chain(status.error());
        // All four commands write the same out.json, so each run overwrites it; the check is only
        // that this command produced something.
        EXPECT_FALSE(read_text(dir / "out.json").empty()) << name_of(c);
    }
}

// The expected chains differ by command. Fields and protocols wrap the cause in "Failed collecting
// … from <input>", endpoints gives stderr as a separate cause, and query-fields puts stderr inside
// its own message.
TEST(TsharkFailures, FailingKilledAndMissingTshark) {
    TempDir dir;
    const std::string in = capture("sip_udp_one.pcap");
    // The script writes " x " to stderr, but every expectation shows "x", so the stderr text
    // appears trimmed in the messages.
    const std::string failing = write_script(dir / "failing", "echo ' x ' >&2; exit 2\n");
    // The script sends SIGKILL to its own shell, so there is no exit code, and the messages show
    // the status as None.
    const std::string killed = write_script(dir / "killed", "kill -9 $$\n");
    // Nothing is ever written at this path, so spawning it fails; os error 2 is ENOENT.
    const std::string missing = dir / "missing";
    const std::string spawn = "Failed to spawn tshark at '" + missing + "' <- No such file or directory (os error 2)";
    struct Case { std::string tshark; Cmd cmd; std::string chain; };
    const Case cases[] = {
        {failing, Cmd::Fields, "Failed collecting fields from " + in + " <- 🛑 tshark exited with status Some(2). stderr:\nx"},
        {failing, Cmd::Protocols, "Failed collecting protocols from " + in + " <- 🛑 tshark exited with status Some(2). stderr:\nx"},
        {failing, Cmd::Endpoints, "🛑 tshark exited with status: Some(2) <- x"},
        {failing, Cmd::QueryFields, "🛑 tshark exited with status Some(2). stderr:\nx"},
        {killed, Cmd::Fields, "Failed collecting fields from " + in + " <- 🛑 tshark exited with status None and produced no stderr output"},
        {killed, Cmd::Protocols, "Failed collecting protocols from " + in + " <- 🛑 tshark exited with status None and produced no stderr output"},
        {killed, Cmd::Endpoints, "🛑 tshark exited with status: None"},
        {killed, Cmd::QueryFields, "🛑 tshark exited with status None"},
        {missing, Cmd::Fields, "Failed collecting fields from " + in + " <- " + spawn},
        {missing, Cmd::Protocols, "Failed collecting protocols from " + in + " <- " + spawn},
        {missing, Cmd::Endpoints, spawn},
        {missing, Cmd::QueryFields, spawn},
    };
    for (const auto& c : cases) {
        ScopedEnv t("TRELLISAN_TSHARK_PATH", c.tshark);
        ConsoleCapture console;
        auto status = run(c.cmd, in, dir / "out.json");
        console.finish();
        ASSERT_FALSE(status.ok()) << name_of(c.cmd) << " " << c.tshark;
        EXPECT_EQ(chain(status.error()), c.chain) << name_of(c.cmd);
        // dir starts empty in this test, so this proves that no failing case created the output
        // file.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.json")) << "no output after a failure";
    }
}

TEST(TsharkFailures, PdmlCutInsideATagFailsAtOnceAndReapsTshark) {
    TempDir dir;
    // Half a tag, stdout closed, then the same process sleeps: it must be killed, not awaited.
    ScopedEnv t("TRELLISAN_TSHARK_PATH",
                write_script(dir / "tshark", "echo $$ > \"$(dirname \"$0\")/pid\"\n"
                                             "printf '<pdml><packet><field name=\"ip.src\" sho'\n"
                                             "exec >&-\nexec sleep 60\n"));
    for (Cmd c : {Cmd::Fields, Cmd::Protocols}) {
        auto start = std::chrono::steady_clock::now();
        ConsoleCapture console;
        auto status = run(c, capture("sip_udp_one.pcap"), dir / "out.json");
        console.finish();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        ASSERT_FALSE(status.ok());
        ASSERT_EQ(status.error().causes().size(), 1u);
        // "<pdml>" is 6 bytes and "<packet>" is 8, so the unfinished <field tag starts at byte 14.
        EXPECT_EQ(status.error().causes()[0], "Error parsing PDML XML: unexpected end of input inside a tag at byte 14");
        pid_t pid = std::stoi(read_text(dir / "pid"));
        // Signal 0 only tests whether the process exists. A child that was killed but not reaped
        // still exists as a zombie, so ESRCH shows it was both killed and waited for.
        EXPECT_EQ(::kill(pid, 0), -1) << "tshark left running or unreaped";
        EXPECT_EQ(errno, ESRCH);
    }
}

TEST(TsharkFailures, BadInputsAndOutputs) {
    TempDir dir;
    ScopedEnv t("TRELLISAN_TSHARK_PATH", std::nullopt);
    const std::string garbage = dir / "garbage.pcap";
    // The length 18 is passed explicitly because the literal begins with a NUL byte. Building the
    // string from the pointer alone would stop at that byte and give an empty string.
    write_text(garbage, std::string("\x00\x01\x02\x03not a capture\n", 18));
    for (Cmd c : kAll) {
        ConsoleCapture console;
        // A nonexistent input is rejected by every command with the same message.
        auto status = run(c, dir / "nope.pcap", dir / "o.json");
        console.finish();
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message(), "🛑 Input file does not exist: " + (dir / "nope.pcap")) << name_of(c);
    }
    {
        // A file tshark cannot read: its exit code, and for the PDML commands its reason.
        ConsoleCapture console;
        // Both commands share o.json, but neither produces output. Endpoints reports only the exit
        // code, while the protocols chain carries tshark's own reason.
        auto endpoints = run(Cmd::Endpoints, garbage, dir / "o.json");
        auto protocols = run(Cmd::Protocols, garbage, dir / "o.json");
        console.finish();
        ASSERT_FALSE(endpoints.ok());
        EXPECT_EQ(endpoints.error().message(), "🛑 tshark exited with status: Some(2)");
        ASSERT_FALSE(protocols.ok());
        EXPECT_NE(chain(protocols.error()).find("isn't a capture file in a format TShark understands"), std::string::npos)
            << chain(protocols.error());
    }
    {
        // The output is left unset here. The expected console text shows the banner is printed
        // before the check for a missing output fails.
        ProtocolsArgs p;
        p.input = capture("sip_udp_one.pcap");
        ConsoleCapture console;
        auto status = run_protocols(p);
        console.finish();
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message(), "Output file is required. Specify with --output or in config file.");
        EXPECT_EQ(console.out(), "🔍 Extracting protocols from PCAP...\n\n");

        // Leaves the input unset instead, which gives the input-specific message.
        FieldsArgs f;
        f.output = dir / "o.json";
        ConsoleCapture console2;
        auto fields = run_fields(f);
        console2.finish();
        ASSERT_FALSE(fields.ok());
        EXPECT_EQ(fields.error().message(), "Input file is required. Specify with --input or in config file.");
    }
    {
        // The output folder cannot be made: a file stands where it should be.
        write_text(dir / "blocker", "x");
        FieldsArgs f;
        f.input = capture("sip_udp_one.pcap");
        // blocker is a regular file, so creating blocker/sub fails with ENOTDIR, which is os error
        // 20.
        f.output = dir / "blocker/sub/o.json";
        ConsoleCapture console;
        auto status = run_fields(f);
        console.finish();
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(chain(status.error()),
                  "Failed to create output directory: \"" + (dir / "blocker/sub") + "\" <- Not a directory (os error 20)");

        // The folder is shown as debug output shows it: control characters and bytes
        // that are not UTF-8 escaped.
        f.output = dir / "blocker/a\x1b\xff\"/o.json";
        ConsoleCapture console2;
        auto odd = run_fields(f);
        console2.finish();
        ASSERT_FALSE(odd.ok());
        EXPECT_EQ(chain(odd.error()), "Failed to create output directory: \"" + dir.path() +
                                          "/blocker/a\\u{1b}\\xFF\\\"\" <- Not a directory (os error 20)");
    }
    {
        // An output that cannot be replaced (a folder stands there): endpoints and
        // query-fields fail with the operating system's error itself.
        std::filesystem::create_directories(dir / "taken");
        ScopedEnv t2("TRELLISAN_TSHARK_PATH", write_script(dir / "answer", kAnswer));
        for (Cmd c : {Cmd::Endpoints, Cmd::QueryFields}) {
            ConsoleCapture console;
            // The output path is an existing folder, so replacing it fails with EISDIR (os error
            // 21). The chain holds only that OS message, with no added context.
            auto status = run(c, capture("sip_udp_one.pcap"), dir / "taken");
            console.finish();
            ASSERT_FALSE(status.ok()) << name_of(c);
            EXPECT_EQ(chain(status.error()), "Is a directory (os error 21)") << name_of(c);
        }
    }
}

TEST(TsharkFailures, QueryFieldsKeepsRowsOfAFailingTsharkAndRefusesBinaryRows) {
    TempDir dir;
    const std::string in = capture("sip_udp_one.pcap");
    {
        ScopedEnv t("TRELLISAN_TSHARK_PATH", write_script(dir / "partial", "printf '1\\tA\\n'; echo ' late error ' >&2; exit 1\n"));
        QueryFieldsArgs a;
        a.input = in;
        a.fields = {"x.y"};
        ConsoleCapture console;
        auto status = run_query_fields(a);
        console.finish();
        ASSERT_TRUE(status.ok()) << chain(status.error());
        // frame.number is listed before the requested field in columns, and row_count counts the
        // one row tshark printed before failing.
        EXPECT_EQ(console.out(),
                  "{\"columns\":[\"frame.number\",\"x.y\"],\"decode_recipe_applied\":false,\"row_count\":1,"
                  "\"table\":\"1\\tA\",\"truncated\":false}\n");
        EXPECT_EQ(console.err(), "[tshark stderr]: late error\n⚠️  tshark exited with exit status: 1 after 1 packet of " + in +
                                     "; the output holds only those packets\n");
    }
    {
        // A CR belongs to the line ending only before a LF: a last row without one keeps it.
        ScopedEnv t("TRELLISAN_TSHARK_PATH", write_script(dir / "cr", "printf '1\\tA\\r\\n2\\tB\\r'\n"));
        // The first row's CR is dropped together with its LF, while the last row ends in a bare CR
        // and keeps it, giving row_count 2.
        QueryFieldsArgs a;
        a.input = in;
        a.fields = {"x.y"};
        ConsoleCapture console;
        auto status = run_query_fields(a);
        console.finish();
        ASSERT_TRUE(status.ok()) << chain(status.error());
        EXPECT_NE(console.out().find("\"row_count\":2,\"table\":\"1\\tA\\n2\\tB\\r\""), std::string::npos)
            << console.out();
    }
    {
        ScopedEnv t("TRELLISAN_TSHARK_PATH", write_script(dir / "binary", "printf '1\\t\\377\\n'; exec sleep 60\n"));
        QueryFieldsArgs a;
        a.input = in;
        a.fields = {"x.y"};
        ConsoleCapture console;
        auto status = run_query_fields(a);
        console.finish();
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(chain(status.error()), "Error reading tshark output <- stream did not contain valid UTF-8");
    }
}
