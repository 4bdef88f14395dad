/*
 * Exercises the capture readers from a template set through to sessions and messages, using real
 * tshark and mergecap on capture files and small shell-script tools that record their arguments
 * and environment, print PDML, fail, or hang. Scratch gives each test a temporary folder, removed
 * afterwards, where those scripts and their records live. Around each run, stderr is captured
 * either to keep the tools' output quiet or to check what is relayed. The tests cover start-up
 * errors, how exit statuses and stderr text are reported, merging several captures under one
 * label, and stopping and reaping every child process when the XML stream is cut.
 */
#include "engine_support.hpp"

#include "engine/capture_run.hpp"
#include "wireshark/tools.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace trellisan;
using namespace trellisan::engine;
using namespace trellisan::engine::testing;

namespace {

std::string source(const std::string& rel) { return std::string(TRELLISAN_SOURCE_DIR) + "/tests/" + rel; }
std::string capture(const std::string& name) { return source("fixtures/captures/" + name); }

// Reads the whole file as bytes; a file that cannot be opened gives an empty text.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Scratch {
public:
    Scratch() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "trellisan-engine-XXXXXX").string();
        // mkdtemp rewrites the trailing X characters in place and creates the folder, which is why
        // a mutable buffer is passed.
        path_ = ::mkdtemp(tmpl.data());
    }
    ~Scratch() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // A stand-in tool running `body` under /bin/sh.
    std::string script(const std::string& name, const std::string& body) const {
        std::string p = *this / name;
        // The temporary stream is closed at the end of this statement, before chmod marks the file
        // executable for the spawn.
        std::ofstream(p) << "#!/bin/sh\n" << body;
        ::chmod(p.c_str(), 0755);
        return p;
    }

private:
    std::string path_;
};

// The SIP template set that every test here reads captures against.
fxt::Fxt sip_calls() { return load(read_file(source("fixtures/engine/sip_calls.fxt.xml"))); }

// Sets only the capture path and the tool to run; arguments and environment stay empty.
TsharkInput input_for(const std::string& path, const std::string& tshark = "tshark") {
    TsharkInput in;
    in.path = path;
    in.tshark = tshark;
    return in;
}

// The packets of one tiny flow, as a stand-in tshark prints them.
std::string one_packet_pdml() {
    // A single SIP packet over UDP, enough to yield exactly one message.
    return pdml_doc({packet(1, "1.0", ip_udp("10.0.0.1", "5060", "10.0.0.2", "5060") +
                                          P("sip", F("sip.Status-Code", "200") + F("sip.Call-ID", "c")))});
}

// Signal 0 sends nothing and only tests for the process; ESRCH means no such pid exists, so the
// child has been reaped, since an unreaped child would still be found.
bool process_gone(const std::string& pid_file) {
    pid_t pid = std::stoi(read_file(pid_file));
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

}  // namespace

TEST(ParseCapture, SipCallBecomesOneSession) {
    auto f = sip_calls();
    auto p = build_filter_pipeline(f);
    ::testing::internal::CaptureStderr();
    // Stderr is captured only to keep tshark's output out of the test log.
    auto t = parse_capture(input_for(capture("sip_call_udp.pcap")), p, f);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(t.ok()) << t.error().joined();
    close_open_sessions(*t);
    auto sessions = collect_sessions(*t);
    ASSERT_EQ(sessions.size(), 1u);
    const Session& s = *sessions[0];
    EXPECT_EQ(s.key, "call::call-2@10.0.0.1");
    EXPECT_EQ(format_session_result(*s.result), "success");
    std::vector<std::string> got;
    for (const auto& m : s.messages) got.push_back(m.occurrences[0].label);
    EXPECT_EQ(got, (std::vector<std::string>{"INVITE", "100", "180", "200", "BYE"}));
    EXPECT_EQ(s.messages[0].occurrences[0].params, (std::vector<std::string>{"sip.Call-ID: call-2@10.0.0.1"}));
    EXPECT_EQ(s.messages[1].src, (FlowEndpoint{"10.0.0.2", "5060", std::nullopt}));
    EXPECT_EQ(format_rfc3339(*s.first_seen), "2024-01-01T10:00:00Z");
    // The capture holds seven packets: six become messages, while packet_counter counts all seven.
    EXPECT_EQ(t->messages.size(), 7u - 1u) << "ACK matches no template";
    EXPECT_EQ(p.packet_counter, 7u);
}

// Two SIP requests in one TCP segment become one message with two occurrences, each with its own
// parameters.
TEST(ParseCapture, TwoPdusInOneSegment) {
    auto f = sip_calls();
    auto p = build_filter_pipeline(f);
    ::testing::internal::CaptureStderr();
    auto t = parse_capture(input_for(capture("sip_tcp_two_requests.pcap")), p, f);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(t.ok()) << t.error().joined();
    ASSERT_EQ(t->messages.size(), 1u);
    const auto& m = t->messages[0];
    EXPECT_EQ(labels(m), (std::vector<std::string>{"OPTIONS", "MESSAGE"}));
    EXPECT_EQ(m.occurrences[0].params, (std::vector<std::string>{"sip.CSeq.method: OPTIONS"}));
    EXPECT_EQ(m.occurrences[1].params, (std::vector<std::string>{"sip.CSeq.method: MESSAGE"}));
}

// Three failures found before any XML is read: a missing file, a path that is not valid UTF-8, and
// a tool that cannot be spawned.
TEST(ParseCapture, StartFailures) {
    auto f = sip_calls();
    auto p = build_filter_pipeline(f);
    Scratch dir;
    auto missing = parse_capture(input_for(dir / "nope.pcap"), p, f);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "PCAP file does not exist: '" + (dir / "nope.pcap") + "'");

    auto bad_path = parse_capture(input_for(std::string("a\xff.pcap")), p, f);
    ASSERT_FALSE(bad_path.ok());
    // The invalid byte appears as the replacement character in the message.
    EXPECT_EQ(bad_path.error().message(), "Failed to convert pcap file path to string: 'a\uFFFD.pcap'");

    std::string pcap = capture("sip_udp_one.pcap");
    auto no_tshark = parse_capture(input_for(pcap, dir / "no-tshark"), p, f);
    ASSERT_FALSE(no_tshark.ok());
    EXPECT_EQ(no_tshark.error().message(), "Failed to spawn tshark at '" + (dir / "no-tshark") + "' for file '" +
                                               pcap + "'. Is tshark installed and in PATH?");
    // The spawn error keeps the system's reason as its single cause.
    EXPECT_EQ(no_tshark.error().causes().size(), 1u);
}

TEST(ParseCapture, ArgumentsEnvironmentAndExitStatus) {
    auto f = sip_calls();
    Scratch dir;
    std::ofstream(dir / "one.pdml") << one_packet_pdml();
    // Records its arguments and environment; prints one packet; fails afterwards.
    std::string tshark = dir.script("tshark", "printf '%s ' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                                              "echo \"$MARK\" > \"$(dirname \"$0\")/env\"\n"
                                              "cat \"$(dirname \"$0\")/one.pdml\"\n"
                                              "echo 'late trouble' >&2\nexit 2\n");
    TsharkInput in = input_for(capture("sip_udp_one.pcap"), tshark);
    in.args = {"-o", "x:y"};
    in.env = {{"MARK", "set"}};
    auto p = build_filter_pipeline(f);
    ::testing::internal::CaptureStderr();
    auto t = parse_capture(in, p, f);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(t.ok()) << t.error().joined();
    // Output read before a failure status is kept; the status then only shows up through the
    // relayed stderr.
    EXPECT_EQ(t->messages.size(), 1u) << "a flow read before the failure is kept";
    // printf adds a space after every argument, and the path follows -r with no space between
    // them. The caller's arguments come after the fixed ones.
    EXPECT_EQ(read_file(dir / "args"), "-n -T pdml -r" + in.path + " -o x:y ");
    EXPECT_EQ(read_file(dir / "env"), "set\n");
    EXPECT_NE(err.find("[tshark stderr]: late trouble\n"), std::string::npos) << err;

    // Nothing dissected and a failure status: an error, not an empty flow.
    std::string rejecting = dir.script("reject", "echo 'bad option' >&2\nexit 2\n");
    ::testing::internal::CaptureStderr();
    // With nothing dissected, the failure status becomes the error, its stderr text is folded into
    // the message, and that text is not relayed a second time.
    auto r = parse_capture(input_for(in.path, rejecting), p, f);
    err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "tshark exited with exit status: 2: bad option");
    EXPECT_EQ(err.find("[tshark stderr]"), std::string::npos);
}

// The script leaves half a tag and closes stdout but keeps stderr open while it sleeps. Reading
// must end at once with the XML error plus the stderr text, and the child must be killed and
// reaped.
TEST(ParseCapture, CutStreamEndsAtOnceAndReapsTshark) {
    auto f = sip_calls();
    Scratch dir;
    // Half a tag, stdout closed, stderr still open while it sleeps.
    std::string tshark = dir.script("tshark", "echo $$ > \"$(dirname \"$0\")/pid\"\n"
                                              "printf '<pdml><packet><field name=\"ip.src\" sho'\n"
                                              "echo 'oops' >&2\nexec >&-\nexec sleep 60\n");
    auto p = build_filter_pipeline(f);
    auto start = std::chrono::steady_clock::now();
    auto t = parse_capture(input_for(capture("sip_udp_one.pcap"), tshark), p, f);
    // Twenty seconds is well under the script's sixty-second sleep, so the run did not wait for
    // the child to exit by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message(),
              "Error parsing XML: unexpected end of input inside a tag at byte 14\ntshark stderr: oops");
    EXPECT_TRUE(process_gone(dir / "pid"));
}

// tshark waits until mergecap's pid file is written, so both pids are on record before the stream
// is cut and both processes can be checked afterwards.
TEST(ParseMerged, CutStreamStopsBothChildren) {
    auto f = sip_calls();
    Scratch dir;
    // Waits for mergecap to be up, so that both pids are on record before the cut.
    std::string tshark = dir.script("tshark", "d=\"$(dirname \"$0\")\"\necho $$ > \"$d/pid\"\n"
                                              "while [ ! -s \"$d/mpid\" ]; do sleep 0.01; done\n"
                                              "printf '<pdml><packet><proto name=\"x'\n"
                                              "exec >&-\nexec sleep 60\n");
    std::string mergecap = dir.script("mergecap", "echo $$ > \"$(dirname \"$0\")/mpid\"\nexec sleep 60\n");
    auto p = build_filter_pipeline(f);
    auto start = std::chrono::steady_clock::now();
    auto t = parse_merged({capture("sip_udp_one.pcap")}, tshark, mergecap, {}, p, f, "s");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_FALSE(t.ok());
    // rfind at position 0 is a starts-with test.
    EXPECT_EQ(t.error().message().rfind("Error parsing XML: ", 0), 0u) << t.error().message();
    EXPECT_TRUE(process_gone(dir / "pid"));
    EXPECT_TRUE(process_gone(dir / "mpid"));
}

// Two captures merged under one label: source_files holds only that label, and each message points
// to index 0.
TEST(ParseMerged, SeriesBecomesOneFlowWithItsLabel) {
    auto f = sip_calls();
    auto p = build_filter_pipeline(f);
    ::testing::internal::CaptureStderr();
    auto t = parse_merged({capture("sip_call_udp.pcap"), capture("sip_tcp_two_requests.pcap")}, "tshark", "mergecap",
                          {}, p, f, "series");
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(t.ok()) << t.error().joined();
    EXPECT_EQ(t->source_files, (std::vector<std::string>{"series"}));
    EXPECT_EQ(t->messages.size(), 7u);
    // All seven messages form one session, whether it ends open or closed.
    EXPECT_EQ(t->open_sessions.size() + t->closed_sessions.size(), 1u);
    EXPECT_EQ(t->closed_sessions[0].messages[0].source_file, 0);

    // tshark stops after one packet; mergecap's broken pipe is not a failure.
    auto q = build_filter_pipeline(f);
    ::testing::internal::CaptureStderr();
    // With "-c 1" tshark stops after one packet, and mergecap then writes into a closed pipe. That
    // failure must not be reported.
    auto one = parse_merged({capture("sip_call_udp.pcap"), capture("udp_many.pcap")}, "tshark", "mergecap",
                            {"-c", "1"}, q, f, "series");
    err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(one.ok()) << one.error().joined();
    EXPECT_EQ(q.packet_counter, 1u);
    EXPECT_EQ(err.find("mergecap exited"), std::string::npos) << err;
}

TEST(ParseMerged, MergecapStatusAndPaths) {
    auto f = sip_calls();
    Scratch dir;
    std::string real = capture("sip_udp_one.pcap");
    std::filesystem::create_symlink(real, dir / "link.pcap");
    std::string warns = dir.script("mergecap-warn", "echo \"$@\" > \"$(dirname \"$0\")/margs\"\n"
                                                    "cat '" + real + "'\necho ' careful ' >&2\n");
    std::string fails = dir.script("mergecap-fail", "cat '" + real + "'\necho 'boom' >&2\nexit 3\n");

    auto p = build_filter_pipeline(f);
    ::testing::internal::CaptureStderr();
    auto ok = parse_merged({dir / "link.pcap"}, "tshark", warns, {}, p, f, "s");
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok.ok()) << ok.error().joined();
    // mergecap is given the canonical target of the symlink, after "-w -", which sends the merged
    // capture to stdout.
    EXPECT_EQ(read_file(dir / "margs"), "-w - " + std::filesystem::canonical(real).string() + "\n");
    // Relayed stderr is trimmed: " careful " appears as "careful".
    EXPECT_NE(err.find("[mergecap stderr]: careful\n"), std::string::npos) << err;

    ::testing::internal::CaptureStderr();
    // A failure status from mergecap is an error even though it wrote a full capture.
    auto bad = parse_merged({real}, "tshark", fails, {}, p, f, "s");
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "mergecap exited with exit status: 3: boom");

    // Both fail: mergecap's failure is the error, and tshark's text is still relayed.
    std::string rejecting = dir.script("reject", "cat >/dev/null\necho 'bad option' >&2\nexit 2\n");
    ::testing::internal::CaptureStderr();
    // When both tools fail, mergecap's failure wins and tshark's text is still relayed.
    auto both = parse_merged({real}, rejecting, fails, {}, p, f, "s");
    err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(both.ok());
    EXPECT_EQ(both.error().message(), "mergecap exited with exit status: 3: boom");
    EXPECT_NE(err.find("[tshark stderr]: bad option\n"), std::string::npos) << err;
    // tshark alone fails: its text travels in the error, not twice.
    ::testing::internal::CaptureStderr();
    auto rejected = parse_merged({real}, rejecting, warns, {}, p, f, "s");
    err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(rejected.error().message(), "tshark exited with exit status: 2: bad option");
    EXPECT_EQ(err.find("[tshark stderr]"), std::string::npos) << err;

    // A missing input among several is reported before anything is spawned.
    auto missing = parse_merged({real, dir / "gone.pcap"}, "tshark", warns, {}, p, f, "s");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "PCAP file does not exist: '" + (dir / "gone.pcap") + "'");
    // An empty input list is refused outright.
    auto empty = parse_merged({}, "tshark", warns, {}, p, f, "s");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message(), "parse_merged called with no inputs");
    // A missing mergecap gives its own spawn message.
    auto no_merge = parse_merged({real}, "tshark", dir / "none", {}, p, f, "s");
    ASSERT_FALSE(no_merge.ok());
    EXPECT_EQ(no_merge.error().message(), "Failed to spawn mergecap at '" + (dir / "none") +
                                              "'. Is mergecap installed and in PATH? (mergecap ships with Wireshark.)");
}
