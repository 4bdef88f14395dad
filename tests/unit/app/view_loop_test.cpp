/*
 * Tests run_template_views. It picks the template views from an explicit template, a named list,
 * or the view files in the working folder, and runs a generate body once per view. The fixture
 * moves into a fresh temporary folder holding a.pcap, so files the tests touch act as that
 * folder's views. The run helper captures stdout, records each GenerateArgs the body receives in
 * calls, and stores any exit code through a callback instead of exiting. The judge accepts by
 * default, and tests may replace it before calling run. Separate tests cover json_error_line and
 * welcome_text.
 */
#include "app/view_loop.hpp"
#include "app/welcome.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

using namespace trellisan;
using namespace trellisan::app;

namespace {

// Runs the loop inside a fresh working directory holding the given view files.
class ViewLoop : public ::testing::Test {
protected:
    // dir is the temporary working folder, and old_cwd is where TearDown returns to.
    std::string dir, old_cwd;
    // Accumulates across run calls within one test. Tests clear it when they need a fresh count.
    std::vector<GenerateArgs> calls;
    TemplateJudge judge = [](const GenerateArgs&, const std::vector<std::string>&, const std::vector<std::string>&) {
        return Status();
    };
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/trellisan-views-XXXXXX";
        dir = ::mkdtemp(tmpl);
        char buf[4096];
        old_cwd = ::getcwd(buf, sizeof buf);
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        // Gives the working folder a capture file. AFailureAllViewsShareIsReportedBare deletes it.
        touch("a.pcap");
    }
    // Leaves the folder before deleting it. Removal errors are collected in ec and ignored.
    void TearDown() override {
        ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Creates an empty file, or leaves an existing one unchanged since there is no O_TRUNC. The
    // descriptor is closed right away.
    void touch(const char* name) { ::close(::open(name, O_CREAT | O_WRONLY, 0644)); }

    struct Run {
        Status status;
        std::string out;
        int exit_code = -1;
    };
    // The callbacks capture locals by reference, so they are valid only for this one call.
    Run run(GenerateArgs args, std::function<Result<GenerateOutcome>(const GenerateArgs&)> body) {
        Run r;
        testing::internal::CaptureStdout();
        r.status = run_template_views(
            args,
            [&](GenerateArgs a) {
                calls.push_back(a);
                return body(a);
            },
            [&](int code) { r.exit_code = code; }, judge);
        r.out = testing::internal::GetCapturedStdout();
        return r;
    }
};

}  // namespace

// With explore and sessions present, explore runs first. Its failure stops the loop after one
// call, and the body's error becomes the cause under a "Rendering with … failed" message. The
// view's arguments have serve cleared, and the heading is printed before the body runs.
TEST_F(ViewLoop, RunsEachViewAndStopsAtFirstFailure) {
    touch("explore.fxt.xml");
    touch("sessions.fxt.xml");
    GenerateArgs args;
    args.serve = true;
    args.output = "out";
    auto r = run(args, [](const GenerateArgs&) -> Result<GenerateOutcome> { return Error("boom"); });
    EXPECT_EQ(r.status.error().message(), "Rendering with explore.fxt.xml failed");
    EXPECT_EQ(r.status.error().causes(), std::vector<std::string>{"boom"});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].fxt, "explore.fxt.xml");
    EXPECT_FALSE(calls[0].serve);
    EXPECT_EQ(r.out, "\n── Rendering with explore.fxt.xml ──\n");
}

// A template of a list that cannot be used ends the run before the first view draws.
TEST_F(ViewLoop, EveryTemplateIsJudgedBeforeTheFirstRuns) {
    // The list names files that do not exist. The judge still gets both names in order, and its
    // error comes back unchanged. No body runs and nothing is printed.
    GenerateArgs args;
    args.fxt_views = {"a.fxt.xml", "b.fxt.xml"};
    args.output = "out";
    std::vector<std::string> judged;
    judge = [&](const GenerateArgs&, const std::vector<std::string>& views, const std::vector<std::string>&) -> Status {
        judged = views;
        return Status(Error("FXT validation failed"));
    };
    auto r = run(args, [](const GenerateArgs&) -> Result<GenerateOutcome> { return GenerateOutcome{}; });
    EXPECT_EQ(r.status.error().message(), "FXT validation failed");
    EXPECT_EQ(judged, (std::vector<std::string>{"a.fxt.xml", "b.fxt.xml"}));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(r.out, "");
}

// What every template needs alike, an output folder and captures, is no template's own: the
// first view's run says it is missing, bare, before any judge that would need it.
TEST_F(ViewLoop, AFailureAllViewsShareIsReportedBare) {
    // Records whether the judge was ever consulted.
    bool judged = false;
    judge = [&](const GenerateArgs&, const std::vector<std::string>&, const std::vector<std::string>&) -> Status {
        judged = true;
        return {};
    };
    const std::string no_output = "Output directory is required. Specify with --output or in config file.";
    GenerateArgs args;
    args.fxt_views = {"a.fxt.xml", "b.fxt.xml"};
    auto r = run(args, [&](const GenerateArgs&) -> Result<GenerateOutcome> { return Error(no_output); });
    // Errors that belong to no single view come back as they are, without a "Rendering with"
    // wrapper and with no causes.
    EXPECT_EQ(r.status.error().message(), no_output);
    EXPECT_TRUE(r.status.error().causes().empty());

    ::unlink("a.pcap");
    args.output = "out";
    r = run(args, [&](const GenerateArgs&) -> Result<GenerateOutcome> { return Error("No input files specified"); });
    EXPECT_EQ(r.status.error().message(), "No input files specified");
    EXPECT_FALSE(judged);
    // Two calls, one per run: each time the first view failed and stopped the loop before the
    // judge ran.
    EXPECT_EQ(calls.size(), 2u);
}

// A single view file is used without a heading. An explicit --fxt wins over the view files
// present, even though mine.fxt.xml does not exist.
TEST_F(ViewLoop, SingleViewOrExplicitTemplateHasNoAnnouncement) {
    touch("sessions.fxt.xml");
    auto r = run(GenerateArgs{}, [](const GenerateArgs&) -> Result<GenerateOutcome> { return GenerateOutcome{}; });
    EXPECT_TRUE(r.status.ok());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].fxt, "sessions.fxt.xml");
    EXPECT_EQ(r.out, "");

    touch("explore.fxt.xml");
    calls.clear();
    GenerateArgs explicit_fxt;
    explicit_fxt.fxt = "mine.fxt.xml";
    run(explicit_fxt, [](const GenerateArgs&) -> Result<GenerateOutcome> { return GenerateOutcome{}; });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].fxt, "mine.fxt.xml");
}

// JSON mode prints no headings, so stdout holds only what each body printed, one line per view.
TEST_F(ViewLoop, JsonModeWritesOnlyTheRunsLines) {
    touch("explore.fxt.xml");
    touch("sessions.fxt.xml");
    GenerateArgs args;
    args.output_mode = OutputMode::Json;
    auto r = run(args, [](const GenerateArgs&) -> Result<GenerateOutcome> {
        fmt::print("{{\"success\":true}}\n");
        return GenerateOutcome{};
    });
    EXPECT_TRUE(r.status.ok());
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(r.out, "{\"success\":true}\n{\"success\":true}\n");
}

// With no views and no template, the body runs with fxt unset, and its error is returned as it is.
TEST_F(ViewLoop, NoViewRunsWithoutTemplate) {
    auto r = run(GenerateArgs{}, [](const GenerateArgs& a) -> Result<GenerateOutcome> {
        if (!a.fxt) return Error("FXT template file is required. Specify with --fxt or in config file.");
        return GenerateOutcome{};
    });
    EXPECT_EQ(r.status.error().message(), "FXT template file is required. Specify with --fxt or in config file.");
}

// sessions skips caps/big.pcap, while explore reports 2 files. The summary shows the file's base
// name, tagged with the skipping view, and points to explore as the view that rendered it.
TEST_F(ViewLoop, RunSummaryPointsToTheOtherView) {
    touch("explore.fxt.xml");
    touch("sessions.fxt.xml");
    GenerateArgs args;
    auto r = run(args, [](const GenerateArgs& a) -> Result<GenerateOutcome> {
        GenerateOutcome o;
        if (*a.fxt == "sessions.fxt.xml") o.skipped.push_back({"caps/big.pcap", "too many lanes"});
        else o.files_generated = 2;
        return o;
    });
    EXPECT_TRUE(r.status.ok());
    EXPECT_NE(r.out.find("\n⚠️  Run summary — 1 capture render(s) skipped across the 2 views:\n"
                         "   • big.pcap [sessions.fxt.xml]: too many lanes\n"
                         "      ↳ rendered under explore.fxt.xml — open that instead (sessions.fxt.xml spans the whole "
                         "capture and is too wide).\n"),
              std::string::npos)
        << r.out;
}

// Each of the two views skips a.pcap, so both renders are skipped and nothing is produced, which
// is an error. No other view rendered the capture, so there is no ↳ pointer.
TEST_F(ViewLoop, AllSkippedFailsAndBothSkippedHasNoPointer) {
    touch("explore.fxt.xml");
    touch("sessions.fxt.xml");
    auto r = run(GenerateArgs{}, [](const GenerateArgs&) -> Result<GenerateOutcome> {
        GenerateOutcome o;
        o.skipped.push_back({"a.pcap", "empty"});
        return o;
    });
    EXPECT_EQ(r.status.error().message(), "no diagrams were produced — all 2 render(s) were skipped");
    EXPECT_EQ(r.out.find("↳"), std::string::npos);
}

// The failure leaves through the exit callback with code 1 and one JSON line. The context and
// cause are joined by ": ", and the quote, newline and tab survive a parse. session_summary is
// null, and there is no skipped key.
TEST_F(ViewLoop, JsonModeFailurePrintsSummaryAndExits) {
    GenerateArgs args;
    args.output_mode = OutputMode::Json;
    auto r = run(args, [](const GenerateArgs&) -> Result<GenerateOutcome> {
        return Error("inner\tcause").context("Failed on \"x\"\n");
    });
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_EQ(r.out.back(), '\n');
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["success"], false);
    EXPECT_EQ(j["command"], "generate");
    EXPECT_EQ(j["errors"][0], "Failed on \"x\"\n: inner\tcause");
    EXPECT_TRUE(j["session_summary"].is_null());
    EXPECT_FALSE(j.contains("skipped"));
}

// Newline and quote are escaped, so the line parses as JSON.
TEST(JsonErrorLine, AlwaysParses) {
    std::string line = json_error_line(Error("a\nb\"c"));
    EXPECT_EQ(line, "{\"success\":false,\"errors\":[\"a\\nb\\\"c\"]}");
    EXPECT_TRUE(nlohmann::json::accept(line));
}

// NO_COLOR keeps color codes out of the exact comparison. The variable stays set for the rest of
// the test process.
TEST(Welcome, TextWithAndWithoutSampleLine) {
    ::setenv("NO_COLOR", "1", 1);
    EXPECT_EQ(welcome_text("sip-rtp", true),
              "\n👋 Welcome to Trellisan! A few ways to get started:\n"
              "   📖 Read the guide:     trellisan manual\n"
              "   ⚡ Try a sample now:    trellisan new sip-rtp   (creates a ready-to-run project)\n\n");
    // Passing false drops the sample line.
    EXPECT_EQ(welcome_text("sip-rtp", false).find("Try a sample"), std::string::npos);
}
