/*
 * End-to-end tests of the `generate` command, each run through the QuietScratch fixture's `run`,
 * which returns an Outcome holding the exit status, stdout and stderr. A test first copies fixture
 * captures and templates into the scratch work folder, or writes small templates inline, and then
 * runs the command. It then checks the exit status, the printed text, the JSON lines of json
 * output mode and the files left under the output folder. `summary` requires stdout to be exactly
 * one JSON line, so it is used only where a run must print one line; tests that expect a second
 * line split stdout themselves.
 */
#include "e2e_support.hpp"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

// Fixture paths are built from TRELLISAN_SOURCE_DIR at compile time, so the tests read the source
// tree's fixtures wherever they run from.
const std::string kFixtures = TRELLISAN_SOURCE_DIR "/tests/fixtures";

// The helpers place copies in the scratch work folder, so a run can rewrite or delete output
// beside its inputs without touching the fixtures.
class Generate : public e2e::QuietScratch {
protected:
    void add_capture(const std::string& name) {
        // Every capture added is the same SIP call under a new name; only the name differs, and it
        // picks the output folder (e.g. "call.pcap" gives out/call/...). fs::copy_file throws if
        // the target exists, so a name can be added only once per test.
        fs::copy_file(kFixtures + "/captures/sip_call_udp.pcap", work() + "/" + name);
    }
    // The template always lands as sessions.fxt.xml, the name these tests pass to --fxt.
    void add_template() { fs::copy_file(kFixtures + "/engine/sip_calls.fxt.xml", work() + "/sessions.fxt.xml"); }
    // The single JSON line of a json-mode run.
    static nlohmann::json summary(const e2e::Outcome& o) {
        // Exactly one newline is required, so a second JSON line fails here; EXPECT rather than
        // ASSERT lets the parse below still run and report.
        EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1) << o.out;
        // With more than one line the parse throws on the trailing content, which also fails the
        // test.
        return nlohmann::json::parse(o.out);
    }
};

TEST_F(Generate, CaptureNamesWithShellSyntaxAreRenderedAndNothingRuns) {
    add_template();
    // If this name ever reached a shell, `touch pwned` would create a file named pwned; the last
    // two checks look for it in both places.
    add_capture("a;touch pwned.pcap");
    add_capture("$(id).pcap");
    auto o = run({"generate", "--fxt", "sessions.fxt.xml", "--output", "out", "--format", "ndjson", "--output-mode",
                  "json"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto j = summary(o);
    EXPECT_EQ(j["success"], true);
    // No --input was given, yet both captures in the work folder are listed, sorted by bytes: '$'
    // sorts before 'a', so "$(id).pcap" comes first.
    EXPECT_EQ(j["inputs"], nlohmann::json::parse(R"(["$(id).pcap","a;touch pwned.pcap"])"));
    // The folder is the capture name without ".pcap", then the session type, then the outcome,
    // then the numbered file.
    EXPECT_TRUE(fs::exists(work() + "/out/$(id)/call/success/00001.ndjson"));
    EXPECT_TRUE(fs::exists(work() + "/out/a;touch pwned/call/success/00001.ndjson"));
    EXPECT_FALSE(fs::exists(work() + "/pwned"));
    EXPECT_FALSE(fs::exists(work() + "/out/pwned"));
}

TEST_F(Generate, NdjsonRunReportsSessionsAndARerunReplacesStaleFiles) {
    add_template();
    add_capture("call.pcap");
    // A stale flow in a session folder this run will not produce; the run must remove it (checked
    // below).
    fs::create_directories(work() + "/out/call/old/failure");
    std::ofstream(work() + "/out/call/old/failure/00009.ndjson") << "{}\n";
    auto o = run({"generate", "--fxt", "sessions.fxt.xml", "--output", "out", "--format", "ndjson", "--format", "md",
                  "--output-mode", "json"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto j = summary(o);
    std::string out = fs::canonical(work() + "/out").string();
    EXPECT_EQ(j["output_dir"], out);
    // "md" is reported as "markdown", and the formats keep the order they were given in.
    EXPECT_EQ(j["formats"], nlohmann::json::parse(R"(["ndjson","markdown"])"));
    EXPECT_EQ(j["has_session_config"], true);
    // The first "call" is the capture's folder, the second the session type; .md sorts before
    // .ndjson.
    EXPECT_EQ(j["output_files"], nlohmann::json::array({out + "/call/call/success/00001.md",
                                                        out + "/call/call/success/00001.ndjson"}));
    EXPECT_EQ(j["session_summary"], nlohmann::json::parse(R"([{"session_type":"call","outcome":"success","count":1}])"));
    EXPECT_EQ(j["session_files"][0]["session_type"], "call");
    // A successful session carries a null result_reason.
    EXPECT_EQ(j["session_files"][0]["result_reason"], nullptr);
    EXPECT_GT(j["matched_frames_count"].get<int>(), 0);
    EXPECT_FALSE(fs::exists(work() + "/out/call/old"));

    std::ifstream flow(out + "/call/call/success/00001.ndjson");
    std::string first, line, last;
    // The first line opens the flow, keyed with the session type as prefix, and the last line
    // closes it with the session's result.
    std::getline(flow, first);
    while (std::getline(flow, line)) last = line;
    EXPECT_NE(first.find(R"("flow":{"key":"call::)"), std::string::npos) << first;
    EXPECT_NE(last.find(R"("session_result":"success")"), std::string::npos) << last;
}

TEST_F(Generate, DefaultFormatOfASmallCaptureIsCombined) {
    add_template();
    add_capture("call.pcap");
    auto o = run({"generate", "--fxt", "sessions.fxt.xml", "--output", "out"});
    EXPECT_EQ(o.status, 0) << o.err;
    // Without --format, stdout reports "auto" and stderr reports what it resolved to for this
    // capture.
    EXPECT_NE(o.out.find("   Formats: auto\n"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("   Format: combined\n"), std::string::npos) << o.err;
    // PDF, viewer and pane of the one session, and the Navigator with its manifest and bucket.
    EXPECT_NE(o.out.find("✅ Done! Generated 6 files"), std::string::npos) << o.out;
    EXPECT_TRUE(fs::exists(work() + "/out/call/call/success/00001_viewer.html"));
}

TEST_F(Generate, EverySkippedCaptureIsListedThenTheCommandFails) {
    add_template();
    add_capture("a.pcap");
    add_capture("b.pcap");
    // The environment variable sets the lane cap to one, so a call's two lanes exceed it.
    env.emplace_back("TRELLISAN_MAX_AXIS", "1");
    auto o = run({"generate", "--fxt", "sessions.fxt.xml", "--output", "out", "--format", "pdf", "--output-mode",
                  "json"});
    // Every call has two lanes, one more than the cap: both captures skip. The run prints its own
    // summary; the command then fails as a whole.
    ASSERT_EQ(o.status, 1) << o.err;
    // Stdout holds two lines here: the run's summary first, then the command's failure line.
    auto nl = o.out.find('\n');
    ASSERT_NE(nl, std::string::npos) << o.out;
    auto run_line = nlohmann::json::parse(o.out.substr(0, nl));
    EXPECT_EQ(run_line["success"], false);
    // With no capture succeeding, the run line has no succeeded_inputs key at all.
    EXPECT_FALSE(run_line.contains("succeeded_inputs"));
    EXPECT_EQ(run_line["skipped"].size(), 2u);
    // Each skip's reason is also listed among the errors, in the same order.
    EXPECT_EQ(run_line["errors"][0], run_line["skipped"][0]["reason"]);
    // Skips keep the input order, a.pcap then b.pcap, so index 1 is b.pcap.
    EXPECT_EQ(run_line["skipped"][1]["path"], "b.pcap");
    // The command's own failure reaches stdout as the last JSON line, not only stderr.
    auto rest = o.out.substr(nl + 1);
    ASSERT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << o.out;
    auto failure = nlohmann::json::parse(rest);
    EXPECT_EQ(failure["success"], false);
    // The failure line names no output folder, as in the template-error test below.
    EXPECT_EQ(failure["output_dir"], "");
    EXPECT_EQ(failure["errors"], nlohmann::json::array({"no diagrams were produced — all 2 render(s) were skipped"}));
    EXPECT_NE(o.err.find("no diagrams were produced — all 2 render(s) were skipped"), std::string::npos);
}

TEST_F(Generate, ACaptureTheTemplatesMatchedNothingInIsSaidInTextMode) {
    add_capture("call.pcap");
    // A DNS-name template has nothing to match in a SIP call.
    std::ofstream(work() + "/dns.fxt.xml")
        << R"(<FXT><udp-message><opcode display="brief">dns.qry.name</opcode></udp-message></FXT>)";
    const std::string warning = "   ⚠️  No messages matched the FXT template\n";
    auto o = run({"generate", "--fxt", "dns.fxt.xml", "--input", "call.pcap", "--output", "out", "--format", "ndjson"});
    ASSERT_EQ(o.status, 0) << o.err;
    // The warning line must come directly after its capture's processing line.
    EXPECT_NE(o.out.find("⚡ Processing: call.pcap -> call/\n" + warning), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("✅ Done! Generated 1 file"), std::string::npos) << o.out;

    // JSON mode keeps its one line.
    o = run({"generate", "--fxt", "dns.fxt.xml", "--input", "call.pcap", "--output", "out", "--format", "ndjson",
             "--output-mode", "json"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto j = summary(o);
    EXPECT_EQ(j["success"], true);
    // With nothing matched, matched_frames_count is null instead of 0, unlike the positive count
    // of a matching run.
    EXPECT_EQ(j["matched_frames_count"], nullptr);

    // Said of each capture on its own: the SIP call matches, the plain UDP capture does not.
    fs::copy_file(kFixtures + "/captures/udp_many.pcap", work() + "/udp_many.pcap");
    o = run({"generate", "--fxt", kFixtures + "/pipeline/sip_explore.fxt.xml", "--input", "call.pcap", "--input",
             "udp_many.pcap", "--output", "both", "--format", "ndjson"});
    ASSERT_EQ(o.status, 0) << o.err;
    // The first occurrence, whichever capture it belongs to; the next two checks together show
    // that it is the udp_many capture's and that there is no other.
    auto at = o.out.find(warning);
    EXPECT_NE(o.out.find("⚡ Processing: udp_many.pcap -> udp_many/\n" + warning), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find(warning, at + 1), std::string::npos) << o.out;
}

TEST_F(Generate, FieldCheckStampSparesTheSecondRegistryLoad) {
    add_template();
    add_capture("call.pcap");
    std::vector<std::string> args{"generate", "--fxt", "sessions.fxt.xml", "--output", "out", "--format", "ndjson"};
    auto first = run(args);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("field names resolved against"), std::string::npos) << first.out;
    // One stamp (the folder also keeps the tshark version line).
    auto stamps = [&] {
        // Counts only the .ok stamps under the fake home; the version line kept in the same folder
        // is not counted.
        return std::count_if(fs::directory_iterator(home + "/.config/trellisan/field-check"), {},
                             [](const fs::directory_entry& e) { return e.path().extension() == ".ok"; });
    };
    ASSERT_EQ(stamps(), 1);
    auto second = run(args);
    EXPECT_NE(second.out.find("✅ FXT validation passed (field names unchanged since the last check).\n"),
              std::string::npos)
        << second.out;
    // A preference changes the registry: checked again (not skipped), then remembered too.
    std::vector<std::string> with_pref = args;
    // Each --tshark-arg carries one token, so "-o" and the preference take two flags; the
    // preference makes a second stamp beside the first rather than replacing it.
    with_pref.insert(with_pref.end(), {"--tshark-arg", "-o", "--tshark-arg", "tcp.desegment_tcp_streams:FALSE"});
    auto third = run(with_pref);
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(third.err.find("Skipping FXT field-name check"), std::string::npos) << third.err;
    EXPECT_NE(third.out.find("field names resolved against"), std::string::npos) << third.out;
    EXPECT_EQ(stamps(), 2);
    // A fourth run with the same preference finds its own stamp.
    EXPECT_NE(run(with_pref).out.find("(field names unchanged since the last check)"), std::string::npos);
    args.push_back("--no-field-check");
    // With --no-field-check the pass line says the names were not checked, instead of citing a
    // stamp.
    EXPECT_NE(run(args).out.find("(field names not checked)"), std::string::npos);
}

TEST_F(Generate, RequiredOptionsAndTemplateErrors) {
    // No --fxt and no config file: the run fails before any capture is looked at.
    auto none = run({"generate"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("FXT template file is required. Specify with --fxt or in config file."),
              std::string::npos);
    std::ofstream(work() + "/bad.fxt.xml") << "<FXT><nonsense/></FXT>";
    add_capture("call.pcap");
    // A template with an unknown child under <FXT> fails validation, and in json mode the failure
    // is still one line.
    auto bad = run({"generate", "--fxt", "bad.fxt.xml", "--output", "out", "--output-mode", "json"});
    EXPECT_EQ(bad.status, 1);
    auto j = summary(bad);
    // The reason as text mode prints it, not only that validation failed.
    EXPECT_EQ(j["errors"][0], "FXT validation failed: bad.fxt.xml:1:6: error: invalid child under <FXT>: <nonsense> "
                              "[FXT-SCHEMA]");
    EXPECT_EQ(j["output_dir"], "");
}

TEST_F(Generate, AFailedCaptureLeavesNoEmptyFolderItCreated) {
    add_template();
    // Text that is not a capture, so reading it fails.
    std::ofstream(work() + "/bad.pcap") << "not a capture at all";
    auto gen = [&](const std::string& out) {
        return run({"generate", "--fxt", "sessions.fxt.xml", "--input", "bad.pcap", "--output", out, "--format",
                    "ndjson"});
    };
    auto fresh = gen("fresh");
    EXPECT_EQ(fresh.status, 1) << fresh.err;
    // The output folder did not exist before and the capture failed, so nothing the run created is
    // left.
    EXPECT_FALSE(fs::exists(work() + "/fresh"));
    // Folders that were there before stay, with whatever they hold.
    fs::create_directories(work() + "/out/bad");
    fs::create_directories(work() + "/out2");
    std::ofstream(work() + "/out2/keep.txt") << "kept";
    EXPECT_EQ(gen("out").status, 1);
    EXPECT_TRUE(fs::is_directory(work() + "/out/bad"));
    EXPECT_EQ(gen("out2").status, 1);
    EXPECT_TRUE(fs::exists(work() + "/out2/keep.txt"));
    // In a folder that existed before, the capture's sub-folder the run created is removed, while
    // the file already there stays.
    EXPECT_FALSE(fs::exists(work() + "/out2/bad"));
}

TEST_F(Generate, MergedSeriesWithAGapKeepsThePreviousOutputs) {
    add_template();
    add_capture("ring-1.pcap");
    // A copy of the same capture, so its first packet predates the first file's last.
    add_capture("ring-2.pcap");  // the same packets again: it starts before the first ended
    fs::create_directories(work() + "/out/ring/call/success");
    // Earlier output of the series; a refused merge must leave it in place.
    std::ofstream(work() + "/out/ring/call/success/00001.ndjson") << "{}\n";
    auto o = run({"generate", "--fxt", "sessions.fxt.xml", "--output", "out", "--format", "ndjson",
                  "--merge-inputs"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("🛑 --merge-inputs: 'ring-2.pcap' starts before the previous file ended"), std::string::npos)
        << o.err;
    EXPECT_TRUE(fs::exists(work() + "/out/ring/call/success/00001.ndjson"));
}

// A series is taken in name order, not in the order of --input: the refusal says so, and
// naming the files as it advises makes the same two parts merge.
TEST_F(Generate, MergedSeriesNamedAgainstCaptureOrderIsRefusedWithAdviceThatWorks) {
    add_template();
    const std::string capture = kFixtures + "/captures/sip_call_udp.pcap";
    auto part = [&](const std::string& frames, const std::string& name) {
        // editcap keeps frames 1-4 in one file and 5-7 in the other. The names are chosen so that
        // name order is the reverse of time order.
        auto r = trellisan::run_captured({.argv = {"editcap", "-r", capture, work() + "/" + name, frames}});
        // An ASSERT inside a lambda returns only from the lambda, so a failed split is reported
        // but the test goes on.
        ASSERT_TRUE(r.ok() && r->status.success()) << name;
    };
    part("1-4", "z-first.pcap");
    part("5-7", "a-second.pcap");
    auto args = [](const std::string& first, const std::string& second) {
        return std::vector<std::string>{"generate", "--fxt",   "sessions.fxt.xml", "--output", "out", "--format",
                                        "ndjson",   "--input", first,              "--input",  second, "--merge-inputs"};
    };
    // The later frames sort first ("a-second" < "z-first"), so the merge sees time going backwards
    // and refuses.
    auto refused = run(args("z-first.pcap", "a-second.pcap"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("Processing 2 input files in alphabetical order"), std::string::npos) << refused.out;
    EXPECT_NE(refused.err.find("'z-first.pcap' starts before the previous file ended (reverse chronological order). "
                               "A series is merged in the order its file names sort"),
              std::string::npos)
        << refused.err;

    // Renamed so that name order matches time order: the same two files now merge into out/ring.
    fs::rename(work() + "/z-first.pcap", work() + "/ring-01.pcap");
    fs::rename(work() + "/a-second.pcap", work() + "/ring-02.pcap");
    auto merged = run(args("ring-01.pcap", "ring-02.pcap"));
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_TRUE(fs::is_directory(work() + "/out/ring")) << merged.out;
}

TEST_F(Generate, ExploreOutputFoldersFollowTheNamesAndTheOutputDirectory) {
    // Two captures with the same file name in different folders, to force a name clash.
    fs::copy_file(kFixtures + "/captures/sip_call_udp.pcap", work() + "/a.pcap");
    fs::create_directories(work() + "/x");
    fs::copy_file(kFixtures + "/captures/sip_call_udp.pcap", work() + "/x/a.pcap");
    std::ofstream(work() + "/explore.fxt.xml")
        << "<FXT><udp-message><opcode display=\"brief\">sip.Method</opcode></udp-message></FXT>";
    auto two = run({"generate", "--fxt", "explore.fxt.xml", "--output", "out", "--input", "x/a.pcap", "--input",
                    "a.pcap", "--format", "ndjson", "--output-mode", "json"});
    ASSERT_EQ(two.status, 0) << two.err;
    auto j = summary(two);
    std::string out = fs::canonical(work() + "/out").string();
    // Inputs are listed sorted, "a.pcap" before "x/a.pcap", and the second "a" gets the folder
    // a_2.
    EXPECT_EQ(j["inputs"], nlohmann::json::parse(R"(["a.pcap","x/a.pcap"])"));
    EXPECT_EQ(j["output_files"], nlohmann::json::array({out + "/a/a.ndjson", out + "/a_2/a.ndjson"}));
    // This template has no session settings, so all session fields are null and each capture's
    // flow is written as one file named after it.
    EXPECT_EQ(j["has_session_config"], false);
    EXPECT_EQ(j["session_summary"], nullptr);
    EXPECT_EQ(j["session_files"], nullptr);

    // One input whose name the output directory already bears: no sub-folder.
    auto one = run({"generate", "--fxt", "explore.fxt.xml", "--output", "out/a", "--input", "a.pcap", "--format",
                    "markdown"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("⚡ Processing: a.pcap -> a/\n"), std::string::npos) << one.out;
    EXPECT_TRUE(fs::exists(work() + "/out/a/a.md"));
    EXPECT_FALSE(fs::exists(work() + "/out/a/a"));
    // The earlier run wrote a flow here as out/a/a.ndjson; this run treats it as stale and removes
    // it.
    EXPECT_FALSE(fs::exists(work() + "/out/a/a.ndjson"));  // the earlier run's flow went as stale
}

TEST_F(Generate, RemarksAddAFlowForTheirCaptureOnlyAndJsonModeStaysOneLine) {
    std::ofstream(work() + "/explore.fxt.xml")
        << "<FXT><udp-message><opcode display=\"brief\">sip.Method</opcode></udp-message></FXT>";
    add_capture("a.pcap");
    add_capture("b.pcap");
    // Remarks for capture "a" sit in "a.remarks", in a file named after the template's stem; the
    // marker ties the text to frame 1.
    fs::create_directories(work() + "/a.remarks");
    std::ofstream(work() + "/a.remarks/explore.remarks.md") << "<!-- frame: 1 -->\nfirst INVITE\n";
    auto o = run({"generate", "--fxt", "explore.fxt.xml", "--output", "out", "--format", "markdown", "--output-mode",
                  "json"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto j = summary(o);
    std::string out = fs::canonical(work() + "/out").string();
    // The twin renders in the combined form, quietly, and its documents are listed.
    EXPECT_EQ(j["output_files"],
              nlohmann::json::array({out + "/a/a.annotated.html", out + "/a/a.annotated.ndjson",
                                     out + "/a/a.annotated.pdf", out + "/a/a.annotated_viewer.html", out + "/a/a.md",
                                     out + "/a/a.ndjson", out + "/b/b.md"}));
    EXPECT_EQ(j["formats"], nlohmann::json::parse(R"(["markdown"])"));
    EXPECT_FALSE(fs::exists(work() + "/out/b/b.ndjson"));
}

TEST_F(Generate, RemarksGiveNoFalseReasonWhenTheFormatKeepsNoTrees) {
    std::ofstream(work() + "/explore.fxt.xml")
        << "<FXT><udp-message><opcode display=\"brief\">sip.Method</opcode></udp-message></FXT>";
    add_capture("a.pcap");
    fs::create_directories(work() + "/a.remarks");
    std::ofstream(work() + "/a.remarks/explore.remarks.md") << "<!-- frame: 1 -->\nfirst INVITE\n";
    // PDF output keeps no packet trees (a small capture, not the field-tree cap); combined does.
    for (auto [format, sidecar] : {std::pair{"pdf", false}, std::pair{"combined", true}}) {
        // Each format gets its own output folder, so the PDF run's files do not meet the combined
        // run's.
        std::string out = std::string("out-") + format;
        auto o = run({"generate", "--fxt", "explore.fxt.xml", "--output", out, "--input", "a.pcap", "--format",
                      format});
        ASSERT_EQ(o.status, 0) << format << o.err;
        // Neither format may report missing packet trees; the sidecar check below tells the two
        // formats apart.
        EXPECT_EQ(o.err.find("no packet trees captured"), std::string::npos) << format << o.err;
        EXPECT_TRUE(fs::exists(work() + "/" + out + "/a/a.annotated.pdf")) << format;
        EXPECT_EQ(fs::exists(work() + "/" + out + "/a/a.trees.ndjson"), sidecar) << format;
    }
}

}  // namespace
