// Start-up as a new user meets it: banner, help, version, errors, welcome and first run.
#include "e2e_support.hpp"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

using e2e::Scratch;

namespace {
// The banner that starts stdout for human-facing commands, with a blank line before and after it.
// Tests compare whole outputs against it, so the version here must match the program's own.
const std::string kBanner = "\n💼 Trellisan 9.1.4 — Wireshark PCAP Analysis for Humans and AI\n\n";

// Checks existence with stat, so a directory counts as existing just like a file does. Any path
// that stat cannot reach counts as absent.
bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}
}  // namespace

using Startup = Scratch;

// The statuses split two ways. Version and help exit 0. Usage problems exit 2: no command, an
// unknown flag, a bad value or a non-UTF-8 argument. Once a subcommand is named, its usage errors
// still print the banner first.
TEST_F(Startup, VersionHelpAndUsageStatuses) {
    auto v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, kBanner + "Trellisan 9.1.4\n");

    // A bare invocation leaves stdout completely empty, with not even the banner, and sends the
    // usage text to stderr.
    auto bare = run({});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_NE(bare.err.find("Usage: trellisan <COMMAND>"), std::string::npos);

    auto gen_v = run({"generate", "-V"});
    EXPECT_EQ(gen_v.status, 2);
    EXPECT_EQ(gen_v.out, kBanner);
    EXPECT_NE(gen_v.err.find("unexpected argument '-V'"), std::string::npos);

    auto gen_help = run({"generate", "--help"});
    EXPECT_EQ(gen_help.status, 0);
    // rfind starting at position 0 works as a starts-with test. The help must open with the banner
    // followed directly by the command's summary line.
    EXPECT_EQ(gen_help.out.rfind(kBanner + "Generate sequence diagram from Wireshark.", 0), 0u);
    // Searching from offset 1 skips the banner at the front, so a second copy anywhere later would
    // be found.
    EXPECT_EQ(gen_help.out.find(kBanner, 1), std::string::npos);  // printed once

    // The help subcommand and the --help flag must give byte-identical text.
    EXPECT_EQ(run({"help", "serve"}).out, run({"serve", "--help"}).out);
    auto top = run({"--help"});
    EXPECT_TRUE(top.out.ends_with("\n📖 Full guide: trellisan manual\n"));

    // A template named "help" triggers the banner before parsing, once.
    auto named_help = run({"generate", "--fxt", "help", "--remark-width", "Huge"});
    // stdout holds only the banner. The word "help" given as the --fxt value is not taken as a
    // help request, and the bad --remark-width value still ends the run with status 2.
    EXPECT_EQ(named_help.out, kBanner);
    EXPECT_EQ(named_help.status, 2);

    auto bad = run({"generate", "--remark-width", "Huge"});
    EXPECT_EQ(bad.status, 2);
    // The message shows "huge" where the argument was "Huge", so the value is lowercased before it
    // is checked against the list.
    EXPECT_NE(bad.err.find("invalid remark-width `huge` (valid: none, small, medium, large, xlarge)"), std::string::npos);

    // A lone \xff byte is never valid UTF-8, so the path is rejected at parse time as a usage
    // error.
    auto utf = run({"generate", "-i", "caps/\xff.pcap"});
    EXPECT_EQ(utf.status, 2);
    EXPECT_NE(utf.err.find("invalid UTF-8"), std::string::npos);
}

// A missing template is a runtime error with status 1, not a usage error. Text mode ends stderr
// with the message. JSON mode puts a single JSON object on stdout and writes no "Error:" line to
// stderr.
TEST_F(Startup, GenerateWithoutTemplateFailsInBothModes) {
    // Welcome is switched off so that text-mode stdout is exactly the banner.
    env.push_back({"TRELLISAN_NO_WELCOME", "1"});
    auto text = run({"generate"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, kBanner);
    EXPECT_TRUE(text.err.ends_with("Error: FXT template file is required. Specify with --fxt or in config file.\n"))
        << text.err;

    auto json = run({"generate", "--output-mode", "json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err.find("Error:"), std::string::npos);
    ASSERT_FALSE(json.out.empty());
    // The first newline must also be the last byte, so the whole JSON document sits on one line.
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1);  // exactly one line
    auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["success"], false);
    EXPECT_EQ(j["errors"][0], "FXT template file is required. Specify with --fxt or in config file.");
    // A failed command must not create the first-run marker.
    EXPECT_FALSE(exists(home + "/.config/trellisan/first-run.done"));
}

// The marker is written only by a successful command. The welcome appears in that same run's
// output and never again afterwards.
TEST_F(Startup, WelcomeAfterFirstSuccessOnly) {
    std::string marker = home + "/.config/trellisan/first-run.done";
    env.push_back({"TRELLISAN_DOCUMENTS_DIR", dir + "/work"});

    // A failing first command leaves no marker, so the welcome waits for a success.
    auto failed = run({"generate"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out.find("Welcome"), std::string::npos);
    EXPECT_FALSE(exists(marker));

    // Even an empty value takes effect here. As ManualOpensThroughBrowserLayer shows, the manual
    // is then only reported on stderr instead of being opened.
    env.push_back({"TRELLISAN_INTERNAL_NO_BROWSER", ""});
    // Creates an empty manual.pdf, since only the file's presence matters to the manual command.
    std::ofstream(dir + "/work/manual.pdf").flush();
    auto first = run({"manual"});
    EXPECT_EQ(first.status, 0);
    EXPECT_NE(first.out.find("📖 Opening User Manual: " + dir + "/work/manual.pdf\n"), std::string::npos);
    EXPECT_NE(first.out.find("👋 Welcome to Trellisan!"), std::string::npos);
    EXPECT_NE(first.out.find("trellisan new sip-rtp"), std::string::npos);
    EXPECT_TRUE(exists(marker));

    // The second success finds the marker already present and prints no welcome.
    auto second = run({"manual"});
    EXPECT_EQ(second.out.find("Welcome"), std::string::npos);
}

// An empty TRELLISAN_NO_WELCOME still suppresses the welcome, and the config folder is never
// created. Without HOME the command still succeeds, just without a welcome.
TEST_F(Startup, WelcomeSkippedByVariableOrWithoutHome) {
    env.push_back({"TRELLISAN_NO_WELCOME", ""});
    auto r = run({"manual"});
    EXPECT_EQ(r.out.find("Welcome"), std::string::npos);
    EXPECT_FALSE(exists(home + "/.config/trellisan"));

    // This assignment replaces every variable pushed earlier, including TRELLISAN_NO_WELCOME. The
    // second case therefore tests a missing HOME on its own.
    env = {{"NO_COLOR", "1"}};
    env_remove.push_back("HOME");
    auto no_home = run({"manual"});
    EXPECT_EQ(no_home.status, 0);
    EXPECT_EQ(no_home.out.find("Welcome"), std::string::npos);
}

TEST_F(Startup, ManualOpensThroughBrowserLayer) {
    env.push_back({"TRELLISAN_NO_WELCOME", "1"});
    env.push_back({"TRELLISAN_DOCUMENTS_DIR", dir + "/work"});
    env.push_back({"TRELLISAN_INTERNAL_NO_BROWSER", ""});
    std::ofstream(dir + "/work/manual.pdf").flush();
    auto r = run({"manual"});
    EXPECT_EQ(r.status, 0);
    // The browser layer's would-open line goes to stderr, while stdout tells the user where the
    // manual is. The status stays 0.
    EXPECT_NE(r.err.find("[qz:no-browser] would open: " + dir + "/work/manual.pdf\n"), std::string::npos);
    EXPECT_NE(r.out.find("⚠️  Could not open the manual automatically. Please open it manually:\n   " + dir +
                         "/work/manual.pdf\n"),
              std::string::npos);
}

// The MCP server writes nothing at all to stdout, banner included, and leaves no first-run marker.
TEST_F(Startup, McpServerSkipsBannerAndFirstRun) {
    auto r = run({"mcp", "server"});
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(home + "/.config/trellisan/first-run.done"));
}

// A directory sitting on the marker's path does not make the command fail. The welcome stays off,
// and the directory and its contents are left untouched.
TEST_F(Startup, MarkerPathHeldByDirectoryMeansNoWelcome) {
    std::string marker = home + "/.config/trellisan/first-run.done";
    std::filesystem::create_directories(marker + "/inside");
    auto r = run({"manual"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Welcome"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(marker + "/inside"));
}

TEST_F(Startup, HelpExplainsItselfAndMissingDataNamesWhereItWasLookedFor) {
    env.push_back({"TRELLISAN_NO_WELCOME", "1"});
    // Two spellings are tested: the top-level help of help, and mcp's help of help. The expected
    // usage line is chosen by the argument count, 2 or 3.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"help", "help"}, {"mcp", "help", "help"}}) {
        auto r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string usage = args.size() == 2 ? "trellisan help" : "trellisan mcp help";
        EXPECT_NE(r.out.find("Print this message or the help of the given subcommand(s)\n\nUsage: " + usage +
                             " [COMMAND]...\n"),
                  std::string::npos)
            << r.out;
    }

    // A documents folder without the manual: the folder and its variable are named.
    env.push_back({"TRELLISAN_DOCUMENTS_DIR", work()});
    // The documents folder exists but has no manual.pdf. The run fails with status 1, and the
    // error names both the expected file and the variable that sets the folder.
    auto manual = run({"manual"});
    EXPECT_EQ(manual.status, 1);
    EXPECT_NE(manual.err.find("User Manual not found at: " + work() + "/manual.pdf"), std::string::npos) << manual.err;
    EXPECT_NE(manual.err.find("looked in " + work() + "; set TRELLISAN_DOCUMENTS_DIR to the folder that holds "
                              "manual.pdf"),
              std::string::npos)
        << manual.err;

    // A copy of the program far from any samples folder lists every place it tried.
    std::string bin = dir + "/bin/trellisan";
    // A copy of the binary is placed in dir/bin, where no samples folder is nearby. The expected
    // search order starts with the binary's own folder, then its parent.
    std::filesystem::create_directories(dir + "/bin");
    std::filesystem::copy_file(TRELLISAN_BINARY, bin);
    trellisan::SpawnOptions o;
    o.argv = {bin, "list"};
    o.env_set = env;
    o.env_remove = env_remove;
    // Removing the variable forces the program to search its fallback locations.
    o.env_remove.push_back("TRELLISAN_SAMPLES_DIR");
    o.cwd = work();
    auto list = trellisan::run_captured(o);
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list->status.code, 1);
    EXPECT_NE(list->err.find("The built-in samples were not found"), std::string::npos) << list->err;
    // The trailing ", " means more places are listed after these two.
    EXPECT_NE(list->err.find("looked in " + dir + "/bin/samples, " + dir + "/samples, "), std::string::npos)
        << list->err;
    EXPECT_NE(list->err.find("; set TRELLISAN_SAMPLES_DIR to the folder that holds the samples"), std::string::npos);
}
