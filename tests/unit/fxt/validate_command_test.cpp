// The validate command against a stand-in tshark: registry arguments, printed issues,
// summaries and failures.

#include "common/file_io.hpp"
#include "fxt/validate_command.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace trellisan {
namespace {

namespace fs = std::filesystem;

// Each test gets its own mkdtemp directory holding a shell script named tshark, and
// TRELLISAN_TSHARK_PATH points at it. The script appends every argument list to tshark.log. It
// answers -v with a version line and fails when STANDIN_FAIL is set. Like the real tool, it
// rejects -G unless -G comes first. Otherwise it prints a registry with sip.Method and 5000 filler
// fields.
class ValidateCommand : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trellisan-validate-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        log_ = dir_ + "/tshark.log";
        // Enough registered names to be trusted, plus the few the templates use.
        write("tshark",
              "#!/bin/sh\n"
              "echo \"$*\" >> '" + log_ + "'\n"
              "if [ \"$1\" = -v ]; then echo 'TShark (Wireshark) 9.9.9.'; exit 0; fi\n"
              "if [ -n \"$STANDIN_FAIL\" ]; then echo 'no such preference' >&2; exit 1; fi\n"
              // Like the real one: a report option anywhere but first ends the run.
              "for a in \"$@\"; do if [ \"$a\" = -G ] && [ \"$1\" != -G ]; then\n"
              "  echo 'tshark: -G only valid as first option' >&2; exit 1; fi; done\n"
              "printf 'P\\tSession Initiation Protocol\\tsip\\n'\n"
              "printf 'F\\tMethod\\tsip.Method\\tFT_STRING\\tsip\\n'\n"
              "i=0; while [ $i -lt 5000 ]; do echo \"F\tf\tfiller.f$i\tFT_UINT8\tfiller\"; i=$((i+1)); done\n");
        // Without the owner execute bit, running the script would fail, and every field check
        // would be skipped.
        fs::permissions(dir_ + "/tshark", fs::perms::owner_all);
        ::setenv("TRELLISAN_TSHARK_PATH", (dir_ + "/tshark").c_str(), 1);
        ::unsetenv("STANDIN_FAIL");
    }
    // The variables are process-wide, so they are unset here to keep them from leaking into later
    // tests.
    void TearDown() override {
        ::unsetenv("TRELLISAN_TSHARK_PATH");
        ::unsetenv("STANDIN_FAIL");
        fs::remove_all(dir_);
    }

    // Returns the full path, so tests can compare it against the path that comes first in printed
    // issues.
    std::string write(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    struct Outcome {
        bool ok;
        std::string error;
        std::string out;
        std::string err;
    };
    // stdout and stderr are captured around run_validate. The samples directory defaults to a path
    // under dir_ that does not exist, so templates are not treated as built-in samples.
    Outcome run(const ValidateArgs& args, const Config& config = {}, const std::string& samples = "/no-samples") {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        Status s = run_validate(args, dir_ + samples, config);
        Outcome o{s.ok(), s.ok() ? "" : s.error().report(), "", ""};
        o.out = ::testing::internal::GetCapturedStdout();
        o.err = ::testing::internal::GetCapturedStderr();
        return o;
    }
    // Gives an empty string when tshark was never started, because the log file is then never
    // created.
    std::string tshark_log() {
        auto r = file_io::read_file(log_);
        return r.ok() ? *r : "";
    }

    std::string dir_;
    std::string log_;
};

// sip.Method is registered and sip.Nope is not. The unknown field is only a warning at 2:1, where
// the ip-message starts, so validation still passes and counts 1 of 2 names resolved.
TEST_F(ValidateCommand, CheckedSummaryCountsNamesAgainstTheRegistry) {
    ValidateArgs args;
    args.fxt_flag = write("t.fxt.xml", "<FXT>\n<ip-message><opcode>sip.Method</opcode><param>sip.Nope</param>"
                                       "</ip-message></FXT>");
    auto o = run(args);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.err, *args.fxt_flag + ":2:1: warning: unknown tshark field 'sip.Nope' in param 'opcode=sip.Method, "
                                      "priority=0' — the value is missing from the message. [FXT-UNKNOWN-FIELD]\n");
    EXPECT_EQ(o.out, "✅ FXT validation passed — schema, semantics, and 1/2 field names resolved against TShark "
                     "(Wireshark) 9.9.9.\n");
}

// The catalog entry for demo supplies tshark_args, whose relative keylog path must be resolved
// against the sample's canonical directory.
TEST_F(ValidateCommand, RegistryArgumentOrder) {
    // A template of a built-in sample gets the sample's decode settings last.
    fs::create_directories(dir_ + "/samples/demo");
    write("samples/catalog.toml", "[demo]\ncategory = \"c\"\ndescription = \"d\"\n"
                                  "tshark_args = \"-o tls.keylog_file:keys.log\"\n");
    ValidateArgs args;
    args.fxt = write("samples/demo/t.fxt.xml", "<FXT><ip-message><opcode>sip.Method</opcode></ip-message></FXT>");
    args.tshark_arg = {"-o", "a:1", "-n"};
    Config config;
    config.defaults = DefaultsConfig{"-o 'c:3' -X lua_script:x.lua -q", {"--disable-protocol", "b"}};
    auto o = run(args, config, "/samples");
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.out, "✅ FXT validation passed — schema, semantics, and 1/1 field name resolved against TShark "
                     "(Wireshark) 9.9.9.\n");
    // Only registry-changing arguments: command line, [defaults] list, [defaults] text,
    // then the sample's own.
    EXPECT_EQ(tshark_log().substr(0, tshark_log().find('\n')),
              "-G fields -o a:1 --disable-protocol b -o c:3 -X lua_script:x.lua -o tls.keylog_file:" +
                  fs::canonical(dir_ + "/samples/demo").string() + "/keys.log");
}

// With no_field_check set, tshark is never run, so the log stays empty.
TEST_F(ValidateCommand, WithoutRegistry) {
    ValidateArgs args;
    args.fxt = write("t.fxt.xml", "<FXT><ip-message><opcode>sip.Unknown</opcode></ip-message></FXT>");
    args.no_field_check = true;
    auto o = run(args);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.out, "✅ FXT validation passed (field names not checked).\n");
    EXPECT_EQ(tshark_log(), "");

    // A failing tshark only skips the field check.
    ::setenv("STANDIN_FAIL", "1", 1);
    // The script checks -v before STANDIN_FAIL, so only the -G fields run fails. The warning
    // quotes that command and the script's stderr text.
    args.no_field_check = false;
    o = run(args);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.err, "⚠️  Skipping FXT field-name check: '" + dir_ + "/tshark -G fields' failed: no such preference\n");
    EXPECT_EQ(o.out, "✅ FXT validation passed (field names not checked).\n");
}

// A missing FXT file fails before anything is printed. The error carries the OS error text as its
// cause.
TEST_F(ValidateCommand, Failures) {
    ValidateArgs args;
    args.no_field_check = true;
    args.fxt = dir_ + "/missing.fxt.xml";
    auto o = run(args);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "Failed to read FXT file at '" + *args.fxt +
                           "'\n\nCaused by:\n    No such file or directory (os error 2)");
    EXPECT_EQ(o.out + o.err, "");

    args.fxt = write("ok.fxt.xml", "<FXT/>");
    args.input = dir_ + "/none.pcap";
    o = run(args);
    EXPECT_EQ(o.error, "🛑 Input file does not exist: " + *args.input);

    // Errors print every issue and no summary; a whole-file span prints the path alone.
    args.input.reset();
    args.fxt = write("bad.fxt.xml", "<FXT>\n  <udp-message bad=\"1\" extends=\"b\"><opcode>x</opcode></udp-message></FXT>");
    o = run(args);
    EXPECT_EQ(o.error, "FXT validation failed");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, *args.fxt + ":2:3: error: unexpected attribute \"bad\" on <udp-message> [FXT-SCHEMA]\n" + *args.fxt +
                         ": error: template inheritance error: message-base 'b' not found [FXT-EXTENDS]\n");
}

// Only the start line and column are printed. The issue's code appears in brackets. Each note
// follows on its own line, and the whole-file note drops the position.
TEST_F(ValidateCommand, NotesFollowTheirIssue) {
    fxt::FxtIssue issue;
    issue.message = "m";
    issue.line = 3;
    issue.column = 4;
    issue.end_line = 3;
    issue.end_column = 5;
    issue.severity = fxt::IssueSeverity::Warning;
    issue.code = fxt::IssueCode::TwoPass;
    issue.notes = {{"first", fxt::SourceSpan{2, 1, 2, 9}}, {"second", fxt::SourceSpan::whole_file()}};
    ::testing::internal::CaptureStderr();
    print_fxt_issue("a.fxt.xml", issue);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "a.fxt.xml:3:4: warning: m [FXT-TWO-PASS]\na.fxt.xml:2:1: note: first\na.fxt.xml: note: second\n");
}

}  // namespace
}  // namespace trellisan
