// `trellisan validate` through the built binary, with the real tshark and with stand-ins.
#include "common/file_io.hpp"
#include "e2e_support.hpp"

#include <filesystem>

using e2e::Scratch;
using trellisan::file_io::read_file;
using trellisan::file_io::write_atomic;

namespace {
// One session type keyed on sip.Call-ID and two messages. The names sip.Call-ID, sip.Method,
// sip.From and sip.Nonexistent are four distinct ones, with sip.Method used twice. Against the
// real tshark three of them resolve, so this gives "3/4".
const std::string kSip =
    "<FXT>\n"
    "  <session-type name=\"call\" default=\"true\" idle-timeout=\"30\">\n"
    "    <key><protocol><field>sip.Call-ID</field></protocol></key>\n"
    "  </session-type>\n"
    "  <udp-message session-start=\"true\"><opcode match=\"^INVITE$\">sip.Method</opcode>\n"
    "    <param>sip.From</param><param>sip.Nonexistent</param></udp-message>\n"
    "  <udp-message session-stop=\"true\" session-result=\"success\"><opcode match=\"^BYE$\">sip.Method</opcode>"
    "</udp-message>\n"
    "</FXT>\n";
}  // namespace

// Adds a helper that writes files under dir/work, and turns the welcome off in every test.
class Validate : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        // Keeps the welcome text out of the output the tests search.
        env.push_back({"TRELLISAN_NO_WELCOME", "1"});
    }
    // Writes text atomically to dir/work/name and returns the full path. If the write fails, the
    // test records a failure, but the path is still returned.
    std::string put(const std::string& name, const std::string& text) {
        std::string path = dir + "/work/" + name;
        EXPECT_TRUE(write_atomic(path, text).ok());
        return path;
    }
};

TEST_F(Validate, RealTsharkResolvesFieldNames) {
    put("sessions.fxt.xml", kSip);
    auto r = run({"validate", "sessions.fxt.xml"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Position 5:3 is the "<udp-message" on the fifth line, after its two-space indent. The param
    // is identified by its message's opcode, match and default priority 0.
    EXPECT_NE(r.err.find("sessions.fxt.xml:5:3: warning: unknown tshark field 'sip.Nonexistent' in param "
                         "'opcode=sip.Method, match=\"^INVITE$\", priority=0' — the value is missing from the message"),
              std::string::npos)
        << r.err;
    // The version is matched only up to "4.", so any 4.x tshark passes. A warning alone still
    // gives status 0.
    EXPECT_NE(r.out.find("✅ FXT validation passed — schema, semantics, and 3/4 field names resolved against TShark "
                         "(Wireshark) 4."),
              std::string::npos)
        << r.out;

    // A name with a line feed from "&#10;" is quoted, not a line of its own.
    std::string forged = kSip;
    // 15 is the length of "sip.Nonexistent", so exactly that name is replaced. When the XML is
    // parsed, "&#10;" becomes a line feed inside the field name.
    forged.replace(forged.find("sip.Nonexistent"), 15, "sip.Call&#10;FAKE: forged");
    put("forged.fxt.xml", forged);
    auto quoted = run({"validate", "forged.fxt.xml"});
    EXPECT_EQ(quoted.status, 0) << quoted.err;
    // The line feed must show up escaped as a backslash-n inside the quotes.
    EXPECT_NE(quoted.err.find("unknown tshark field 'sip.Call\\nFAKE: forged' in param"), std::string::npos) << quoted.err;
    // No line in either stream may begin with the forged text.
    EXPECT_EQ((quoted.out + quoted.err).find("\nFAKE"), std::string::npos) << quoted.err;
}

// The "(" pattern is an unbalanced regex, which makes it an error rather than a warning.
TEST_F(Validate, ErrorsFailTheCommand) {
    put("bad.fxt.xml", "<FXT>\n<udp-message><opcode match=\"(\">sip.Method</opcode></udp-message>\n</FXT>\n");
    auto r = run({"validate", "--no-field-check", "-f", "bad.fxt.xml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.fxt.xml:2:1: error: template #0 (opcode=sip.Method, match=\"(\", priority=0): invalid "
                         "regex in @match on <opcode> for field 'sip.Method': "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[FXT-REGEX]\nError: FXT validation failed\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("✅"), std::string::npos);

    // An unreadable file gives status 1. The context line comes first, then a blank line, then
    // "Caused by:" with the OS error text.
    auto missing = run({"validate", "nope.fxt.xml"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Error: Failed to read FXT file at 'nope.fxt.xml'\n\nCaused by:\n    No such file or "
                               "directory (os error 2)"),
              std::string::npos)
        << missing.err;
}

TEST_F(Validate, ProjectDefaultsReachTheRegistryAndStderrIsDrained) {
    // A stand-in that floods stderr before it lists the fields, and logs its arguments.
    std::string tshark = dir + "/tshark";
    ASSERT_TRUE(write_atomic(tshark, "#!/bin/sh\n"
                                     "echo \"$*\" >> '" + dir + "/log'\n"
                                     "if [ \"$1\" = -v ]; then echo 'TShark (Wireshark) 4.6.0'; exit 0; fi\n"
                                     // As the real one: "-G" is refused anywhere but first.
                                     "for a in \"$@\"; do if [ \"$a\" = -G ] && [ \"$1\" != -G ]; then\n"
                                     "  echo 'tshark: -G only valid as first option' >&2; exit 1; fi; done\n"
                                     "head -c 1048576 /dev/zero | tr '\\0' x >&2\n"
                                     "printf 'F\\tMethod\\tsip.Method\\tFT_STRING\\tsip\\n'\n"
                                     "i=0; while [ $i -lt 5000 ]; do echo \"F\tf\tx.f$i\"; i=$((i+1)); done\n")
                    .ok());
    // Owner read, write and execute permissions let the script be launched as tshark.
    std::filesystem::permissions(tshark, std::filesystem::perms::owner_all);
    env.push_back({"TRELLISAN_TSHARK_PATH", tshark});
    std::filesystem::create_directories(dir + "/work/proj");
    put("proj/trellisan.toml", "[defaults]\ntshark-arg = [\"-o\", \"tcp.desegment_tcp_streams:FALSE\"]\n");
    put("proj/explore.fxt.xml", "<FXT><udp-message><opcode>sip.Method</opcode></udp-message></FXT>");
    // -n is passed on the command line, and the project's [defaults] adds an -o pair.
    auto r = run({"validate", "--tshark-arg=-n", "proj/explore.fxt.xml"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("and 1/1 field name resolved against TShark (Wireshark) 4.6.0."), std::string::npos) << r.out;
    auto log = read_file(dir + "/log");
    ASSERT_TRUE(log.ok());
    // The first logged call is the registry listing. It holds -G first, then the project's -o
    // pair, and no -n.
    EXPECT_EQ(log->substr(0, log->find('\n')), "-G fields -o tcp.desegment_tcp_streams:FALSE");
}

// Two routes are tested: -o given through --tshark-arg, and a string-valued tshark-args in the
// project's [defaults]. Neither may turn the field check off.
TEST_F(Validate, RealTsharkChecksFieldNamesWithPreferenceArguments) {
    // Registry-changing options from the command line or from [defaults] must not switch the
    // field check off: the real tshark accepts them only after its report option.
    put("t.fxt.xml", "<FXT><udp-message><opcode>sip.Method</opcode><param>sip.Methd</param></udp-message></FXT>");
    std::filesystem::create_directories(dir + "/work/proj");
    // tshark-args here is a single string, while ProjectDefaultsReachTheRegistryAndStderrIsDrained
    // uses the array key tshark-arg. The test expects both forms to reach tshark.
    put("proj/trellisan.toml", "[defaults]\ntshark-args = \"-o tcp.desegment_tcp_streams:FALSE\"\n");
    // A copy sits beside the project's trellisan.toml. The expected "t.fxt.xml:1:6" also matches
    // inside "proj/t.fxt.xml".
    put("proj/t.fxt.xml", "<FXT><udp-message><opcode>sip.Method</opcode><param>sip.Methd</param></udp-message></FXT>");
    const std::vector<std::vector<std::string>> runs = {
        {"validate", "--tshark-arg=-o", "--tshark-arg=tcp.desegment_tcp_streams:FALSE", "t.fxt.xml"},
        {"validate", "proj/t.fxt.xml"},
    };
    for (const auto& args : runs) {
        auto r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Skipping FXT field-name check"), std::string::npos) << r.err;
        // Column 6 is where "<udp-message" starts, right after "<FXT>". sip.Methd does not resolve
        // while sip.Method does, which gives "1/2".
        EXPECT_NE(r.err.find("t.fxt.xml:1:6: warning: unknown tshark field 'sip.Methd'"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("and 1/2 field names resolved against TShark (Wireshark) 4."), std::string::npos) << r.out;
    }
}
