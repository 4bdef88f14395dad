// The shared machinery of tools that run the program's own commands.
#include "mcp/self_cli.hpp"

#include "common/file_io.hpp"
#include "config/config.hpp"
#include "mcp/server.hpp"
#include "mcp/tool_router.hpp"
#include "wireshark/tshark_arg_gate.hpp"

#include <gtest/gtest.h>
#include <regex>

#include <set>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace trellisan::mcp;
namespace fs = std::filesystem;

// The header always carries the status, -1 when there is none. stderr is trimmed, and text that
// trims to nothing adds no body. The body keeps at most 4000 bytes and reports the rest.
TEST(DescribeCliFailure, StatusLineTrimAndCut) {
    EXPECT_EQ(describe_cli_failure(2, ""), "CLI exited with status: 2");
    EXPECT_EQ(describe_cli_failure(2, " \n\t "), "CLI exited with status: 2");
    EXPECT_EQ(describe_cli_failure(std::nullopt, "  boom\nbang \n"), "CLI exited with status: -1\n\nboom\nbang");

    // After trimming, exactly 4000 bytes fit whole; 4001 bytes lose one, reported as "1 more
    // bytes".
    std::string exact(4000, 'a');
    EXPECT_EQ(describe_cli_failure(1, "\n" + exact + "\n"), "CLI exited with status: 1\n\n" + exact);
    EXPECT_EQ(describe_cli_failure(1, exact + "b"),
              "CLI exited with status: 1\n\n" + exact + "... [truncated, 1 more bytes]");
    // "é" occupies bytes 3999 and 4000: the cut falls before it.
    std::string straddle = std::string(3999, 'a') + "é" + "b";
    EXPECT_EQ(describe_cli_failure(1, straddle),
              "CLI exited with status: 1\n\n" + std::string(3999, 'a') + "... [truncated, 3 more bytes]");
}

// Each line is trimmed, and blank ones are dropped. The "[tshark stderr]: " prefix is removed with
// its one space, keeping any further leading spaces ("  padded"), while a bare "[tshark stderr]:"
// with nothing after it stays whole. Here the generate FXT line and the config-loaded line at a
// line start are dropped, but the same config text after "note: " is kept. A final line without a
// newline counts.
TEST(CollectChildWarnings, LinesPrefixesAndFilters) {
    std::string err =
        "  first  \r\n"
        "\r\n"
        "   \n"
        "[tshark stderr]: tshark says hi\n"
        "[tshark stderr]:\n"
        "[tshark stderr]:   padded \n"
        "generate: [FXT-E001] bad template\n"
        "⚙️ Loaded config from: /x/trellisan.toml\n"
        "note: ⚙️ Loaded config from: elsewhere\n"
        "last";
    EXPECT_EQ(collect_child_warnings(err), (std::vector<std::string>{
                                               "first",
                                               "tshark says hi",
                                               "[tshark stderr]:",
                                               "  padded",
                                               "note: ⚙️ Loaded config from: elsewhere",
                                               "last",
                                           }));
    EXPECT_TRUE(collect_child_warnings("").empty());
    EXPECT_TRUE(collect_child_warnings("\n\n").empty());
}

// A "[tshark stderr]: " line starts a block, and unprefixed lines after it (the tab-indented field
// name, trimmed) stay from_tshark. The block ends at the program's own line. Other relays such as
// mergecap keep their prefix and are not marked from_tshark.
TEST(SelfCli, ChildWarningsTellTsharksLinesFromTheProgramsOwn) {
    // The relay's block runs from its prefixed line until the program speaks again.
    const std::string err =
        "⚠️  Wireshark 4.0.17 detected\n"
        "[tshark stderr]: tshark: Some fields aren't valid:\n"
        "\tsip.Methd\n"
        "\n"
        "note: no packet-tree sidecar found next to /tmp/x/a.annotated.ndjson\n"
        "plain words after the program's note\n"
        "[tshark stderr]: Running as user \"root\"\n"
        "[mergecap stderr]: merged\n"
        "⚠️  tshark exited with exit status: 2 after 3 packets of a.pcap\n";
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& w : collect_sourced_child_warnings(err)) got.emplace_back(w.text, w.from_tshark);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                       {"⚠️  Wireshark 4.0.17 detected", false},
                       {"tshark: Some fields aren't valid:", true},
                       {"sip.Methd", true},
                       {"note: no packet-tree sidecar found next to /tmp/x/a.annotated.ndjson", false},
                       {"plain words after the program's note", false},
                       {"Running as user \"root\"", true},
                       {"[mergecap stderr]: merged", false},
                       {"⚠️  tshark exited with exit status: 2 after 3 packets of a.pcap", false},
                   }));
    // The same lines as the unsourced list.
    std::vector<std::string> texts;
    // Dropping the flags must give exactly the unsourced list, so both readers trim and filter
    // alike.
    for (const auto& [text, _] : got) texts.push_back(text);
    EXPECT_EQ(texts, collect_child_warnings(err));
}

// List items each become one --tshark-arg= flag, spaces kept. The string form becomes one
// --tshark-args= flag even when its quotes are unbalanced or it is empty. An empty list adds
// nothing.
TEST(TsharkArgs, FlagsWarningAndWords) {
    std::vector<std::string> args{"fields"};
    push_tshark_arg_flags(TsharkArgsValue(std::vector<std::string>{"-o", "-Y x"}), args);
    push_tshark_arg_flags(TsharkArgsValue(std::string("-o 'x")), args);
    push_tshark_arg_flags(TsharkArgsValue(std::string()), args);
    push_tshark_arg_flags(TsharkArgsValue(std::vector<std::string>{}), args);
    EXPECT_EQ(args, (std::vector<std::string>{"fields", "--tshark-arg=-o", "--tshark-arg=-Y x", "--tshark-args=-o 'x",
                                              "--tshark-args="}));

    // Only the string form is checked for quotes. The message quotes the text with JSON-style
    // escaping, as the second case shows.
    EXPECT_EQ(check_tshark_args(TsharkArgsValue(std::string("-o 'x"))),
              "tshark_args has unmatched quotes and could not be parsed: \"-o 'x\"");
    EXPECT_EQ(check_tshark_args(TsharkArgsValue(std::string("\"a\\\"b\tc\n"))),
              "tshark_args has unmatched quotes and could not be parsed: \"\\\"a\\\\\\\"b\\tc\\n\"");
    EXPECT_FALSE(check_tshark_args(TsharkArgsValue(std::string("-o 'a b'"))));
    EXPECT_FALSE(check_tshark_args(TsharkArgsValue(std::vector<std::string>{"'"})));
    EXPECT_FALSE(check_tshark_args(std::nullopt));

    // Splitting follows shell-style quoting. Unbalanced text gives no words, and a list is passed
    // through unsplit.
    EXPECT_EQ(tshark_args_to_vec(TsharkArgsValue(std::string("-o 'a b' -n"))),
              (std::vector<std::string>{"-o", "a b", "-n"}));
    EXPECT_TRUE(tshark_args_to_vec(TsharkArgsValue(std::string("-o 'x"))).empty());
    EXPECT_EQ(tshark_args_to_vec(TsharkArgsValue(std::vector<std::string>{"'"})), (std::vector<std::string>{"'"}));
}

// What the gate does not take ends the call, naming each item (the gate's own test covers
// what it takes); the string form is checked as the child will split it.
TEST(TsharkArgs, RefusedThroughMcp) {
    using W = std::vector<std::string>;
    // No result when every argument is accepted. Here the reasons come out ordered by item
    // (--log-file, -C, -w) rather than argument order, joined by "; ", and the repeated -w is
    // named once.
    EXPECT_EQ(find_refused_tshark_arg({"-n", "-d", "udp.port==5060,sip", "-o", "tcp.desegment_tcp_streams:TRUE"}),
              std::nullopt);
    EXPECT_EQ(find_refused_tshark_arg({"-X", "lua_script:x.lua"}),
              "tshark argument '-X lua_script' is not accepted through MCP: it loads code");
    EXPECT_EQ(find_refused_tshark_arg({"-C", "--log-file", "x", "../p", "-w", "a", "-w", "b"}),
              "tshark argument '--log-file' is not accepted through MCP: it writes files, and tshark takes it "
              "wherever it stands; tshark argument '-C' is not accepted through MCP: it reads tshark's configuration "
              "from another profile; tshark argument '-w' is not accepted through MCP: it writes files");

    // The string form is split first, so the quoted preference value reaches the gate as one word.
    auto refused = check_mcp_tshark_args(TsharkArgsValue(std::string("-n -o 'snort.alerts_source:From running Snort'")));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "tshark argument '-o snort.alerts_source' is not accepted through MCP: it starts programs");
    EXPECT_FALSE(check_mcp_tshark_args(TsharkArgsValue(W{"-o", "tls.debug_file:d.log"})).ok());
    EXPECT_FALSE(check_mcp_tshark_args(TsharkArgsValue(W{"-G", "currentprefs"})).ok());
    // Unbalanced text splits to nothing, so there is nothing for the gate to refuse.
    EXPECT_TRUE(check_mcp_tshark_args(TsharkArgsValue(std::string("-X 'lua_script"))).ok());  // does not split
    EXPECT_TRUE(check_mcp_tshark_args(std::nullopt).ok());
}

// Every argument the samples, the knowledge base and the MCP texts suggest passes both
// checks: the texts are cut into words at white space and quotes, and each text's words
// are checked as one argument list.
TEST(TsharkArgs, WhatTheProjectSuggestsIsAccepted) {
    // The texts swept are the server instructions, every string anywhere in the tools list, and
    // the sample and knowledge files read below.
    std::vector<std::string> texts{server_instructions()};
    auto registry = build_tool_router();
    ASSERT_TRUE(registry.ok());
    // Held in std::function so the lambda can call itself. Iterating a json object yields its
    // values, so every nested string is reached.
    std::function<void(const nlohmann::json&)> strings = [&](const nlohmann::json& j) {
        if (j.is_string()) texts.push_back(j.get<std::string>());
        if (j.is_structured())
            for (const auto& item : j) strings(item);
    };
    strings(nlohmann::json::parse((*registry)->list_result_text()));
    const fs::path src = TRELLISAN_SOURCE_DIR;
    std::vector<fs::path> files{src / "samples/catalog.toml", src / "data/protocol_knowledge.toml",
                                src / "data/sample_coverage.toml"};
    // Only sample folders with a README.md contribute one.
    for (const auto& entry : fs::directory_iterator(src / "samples"))
        if (fs::exists(entry.path() / "README.md")) files.push_back(entry.path() / "README.md");
    for (const auto& f : files) {
        auto text = trellisan::file_io::read_file(f.string());
        ASSERT_TRUE(text.ok()) << f;
        texts.push_back(*text);
    }

    size_t options = 0;
    for (const auto& text : texts) {
        std::vector<std::string> words;
        std::string word;
        // The appended space flushes the final word.
        for (char c : text + " ") {
            // Quotes, backticks, brackets, parentheses and semicolons count as separators, so
            // Markdown and TOML wrapping falls away from each option and value.
            if (std::string_view(" \t\r\n\"'`[]();").find(c) == std::string_view::npos) {
                word += c;
            } else if (!word.empty()) {
                words.push_back(std::move(word));
                word.clear();
            }
        }
        // Prose mentions other programs' options too: each suggested decoding option is
        // checked with its value.
        // ("-z" and "-C" appear only for raw tshark runs, and are not taken from callers.)
        static const std::set<std::string> suggested{"-o", "-d", "-X", "-K", "-H", "--enable-heuristic",
                                                     "--disable-heuristic", "--enable-protocol", "--disable-protocol"};
        // Suggested for newer tshark versions; 4.0.17 itself refuses them as unknown, or (the
        // RTP heuristic) ignores an obsolete name; and a placeholder in a parameter's text.
        static const std::set<std::string> kNotInThisTshark{"mac-lte.attempt_udp_framing", "mac-nr.attempt_udp_framing",
                                                            "gtp.dissect_gtp_u_ext", "rtp.heuristic_rtp",
                                                            "some.preference"};
        // Each suggested option is gated together with the word after it; i + 1 < size guarantees
        // that word exists.
        for (size_t i = 0; i + 1 < words.size(); ++i) {
            if (!suggested.count(words[i])) continue;
            // Prose: "the last -o wins", elided values ("rtp.dyn_payload_type...").
            if (words[i] == "-o" && (words[i + 1].find(':') == std::string::npos || words[i + 1].ends_with("...")))
                continue;
            // Placeholders in prose: "-d tcp.port==PORT,proto".
            if (words[i] == "-d" && std::regex_search(words[i + 1], std::regex("==(N|PORT)\\b|,proto$"))) continue;
            ++options;
            // Each refusal carries the item and its reason. Only the reasons listed below are
            // tolerated; any other adds a failure that quotes the start of the text.
            for (const auto& found : trellisan::gate_tshark_args({words[i], words[i + 1]})) {
                // Whether a named file is there is a matter of the run ("keys.log", "<path>"); a
                // table row is cut at its quotes by this sweep.
                const bool missing = found.why.starts_with("tshark would read ") &&
                                     found.why.ends_with("No such file or directory (os error 2)");
                if (found.why.starts_with("it names no ") || missing ||
                    found.why == "its row does not read as the table's fields")
                    continue;
                // The preference name is the value up to its colon, e.g. "gtp.dissect_gtp_u_ext"
                // from "gtp.dissect_gtp_u_ext:TRUE".
                std::string name = words[i + 1].substr(0, words[i + 1].find(':'));
                if (found.why == "this tshark has no preference of that name" && kNotInThisTshark.count(name)) continue;
                ADD_FAILURE() << found.item << " (" << found.why << ") in " << text.substr(0, 200);
            }
        }
    }
    // Guards against a sweep that silently checks nothing, for instance if the separators or the
    // option set change.
    EXPECT_GT(options, 20u);  // the sweep saw the suggestions it is meant to check

    // The catalogue's own argument texts, exactly as the samples run them.
    auto catalog = trellisan::file_io::read_file((src / "samples/catalog.toml").string());
    ASSERT_TRUE(catalog.ok());
    size_t pos = 0;
    while ((pos = catalog->find("tshark_args = \"", pos)) != std::string::npos) {
        // 15 is the length of `tshark_args = "`, so pos lands on the first character of the value.
        pos += 15;
        std::string text = catalog->substr(pos, catalog->find('"', pos) - pos);
        // Relative key files are made absolute, below the sample's folder, when a project is
        // written from the sample: they are there, and tshark can read them.
        size_t open = catalog->rfind("\n[", pos) + 1;
        std::string sample = catalog->substr(open + 1, catalog->find(']', open) - open - 1);
        auto words = tshark_args_to_vec(TsharkArgsValue(text));
        // Each word is rebased on the sample's own folder before gating, the way relative key
        // files are made absolute.
        for (auto& w : words) w = trellisan::rebase_tshark_arg(w, (src / "samples" / sample).string());
        for (const auto& found : trellisan::gate_tshark_args(words)) ADD_FAILURE() << found.item << " (" << found.why << ") in " << text;
    }
}

// Trailing white space is allowed, but trailing text or a second value is not. A repeated key is
// refused at any depth and named; the same key in sibling objects is fine.
TEST(StrictJson, DuplicatesTrailingTextAndMembers) {
    EXPECT_TRUE(parse_json_strict(R"({"a":[{"b":1},{"b":2}]} )").ok());
    auto dup = parse_json_strict(R"({"a":{"b":1,"b":2}})");
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error().message(), "duplicate field `b`");
    EXPECT_FALSE(parse_json_strict(R"({"a":1} x)").ok());
    EXPECT_FALSE(parse_json_strict(R"({"a":1}{})").ok());

    auto doc = parse_json_strict(R"({"n":-1,"big":4294967296,"s":"x","f":2.5,"ok":4294967295})");
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(json_u32(*doc, "n").error().message(), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(json_u32(*doc, "big").error().message(), "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(json_u32(*doc, "s").error().message(), "invalid type: string \"x\", expected u32");
    EXPECT_EQ(json_u32(*doc, "f").error().message(), "invalid type: floating point `2.5`, expected u32");
    EXPECT_EQ(json_u32(*doc, "missing").error().message(), "missing field `missing`");
    EXPECT_EQ(*json_u32(*doc, "ok"), 4294967295u);
    EXPECT_EQ(json_end_position("{\n  \"a\": 1\n}"), "at line 3 column 1");
}

TEST(ReadGenerateSummary, FirstStrictSummaryLine) {
    const std::string good =
        R"({"success":true,"command":"generate","output_dir":"out","formats":["pdf"],"matched_frames_count":3,)"
        R"("session_summary":[{"session_type":"SIP","outcome":"success","count":2}],"errors":[],"extra":{"x":1}})";
    // Non-JSON lines and other commands are skipped, and leading spaces and "\r" are tolerated.
    // The first strict summary wins over the later one, an unknown member like "extra" is ignored,
    // and an absent optional count stays empty.
    auto s = read_generate_summary("progress\n{\"command\":\"other\"}\n  " + good + "\r\n" +
                                   R"({"success":false,"command":"generate","output_dir":"second","errors":[]})" + "\n");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->success);
    EXPECT_EQ(s->output_dir, "out");
    EXPECT_EQ(s->formats, std::vector<std::string>{"pdf"});
    EXPECT_EQ(s->matched_frames_count, 3u);
    EXPECT_FALSE(s->total_packets_scanned);
    ASSERT_TRUE(s->session_summary);
    EXPECT_EQ(s->session_summary->at(0).count, 2u);

    // Skipped lines: trailing text, out-of-range counts, duplicates, wrong types; a later
    // good line is still found.
    const std::string base = R"("success":true,"command":"generate","output_dir":"o","errors":[])";
    // Each bad line alone gives no summary, and a later good line is still found after it. That
    // good line's formats is null, which reads as absent.
    for (const std::string& bad : {
             "{" + base + "} trailing",
             "{" + base + R"(,"matched_frames_count":-1})",
             "{" + base + R"(,"total_packets_scanned":4294967296})",
             "{" + base + R"(,"output_dir":"again"})",
             "{" + base + R"(,"formats":"pdf"})",
             "{" + base + R"(,"session_summary":[{"session_type":"a","outcome":"b"}]})",
             std::string(R"({"success":true,"command":"generate","output_dir":"o"})"),
             std::string(R"({"command":"generate","output_dir":"o","errors":[]})"),
         }) {
        EXPECT_FALSE(read_generate_summary(bad)) << bad;
        auto later = read_generate_summary(bad + "\n{" + base + R"(,"formats":null})");
        ASSERT_TRUE(later) << bad;
        EXPECT_FALSE(later->formats);
    }
    EXPECT_FALSE(read_generate_summary(""));
}

namespace {
// Spawn failure records a test failure and returns an empty output, so the caller's checks fail
// instead of touching an error.
CliOutput run_sh(const std::string& script) {
    auto r = run_cli("/bin/sh", {"-c", script});
    EXPECT_TRUE(r.ok());
    return r.ok() ? std::move(r).value() : CliOutput{};
}
}  // namespace

TEST(RunCli, StdinClosedPipesDrainedStatusKept) {
    // cat ends at once because the child's stdin is closed. The environment shows
    // TRELLISAN_NO_WELCOME=1. stdout and stderr are kept apart, and status 3 is reported.
    auto out = run_sh("cat; echo \"welcome=$TRELLISAN_NO_WELCOME\"; echo err >&2; exit 3");
    EXPECT_EQ(out.stdout_bytes, "welcome=1\n");
    EXPECT_EQ(out.stderr_bytes, "err\n");
    EXPECT_FALSE(out.success());
    EXPECT_EQ(out.exit_code(), 3);

    // A MiB of stderr before stdout ends cannot stall the child.
    auto flood = run_sh("head -c 1048576 /dev/zero | tr '\\0' x >&2; echo done");
    EXPECT_EQ(flood.stdout_bytes, "done\n");
    EXPECT_EQ(flood.stderr_bytes.size(), 1048576u);

    // A child killed by a signal has no exit code, and the failure text then shows -1 with no
    // body.
    auto killed = run_sh("kill -9 $$");
    EXPECT_EQ(killed.exit_code(), std::nullopt);
    EXPECT_EQ(describe_cli_failure(killed.exit_code(), killed.stderr_bytes), "CLI exited with status: -1");

    auto missing = run_cli("/nonexistent/trellisan", {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Failed to spawn trellisan: No such file or directory (os error 2)");
}

TEST(ResultFileTest, PrivateUniqueAndRemoved) {
    // Held in a std::string so mkdtemp can rewrite the X's through data().
    std::string dir = fs::temp_directory_path() / "self-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    ::setenv("TMPDIR", dir.c_str(), 1);
    std::string first_path;
    {
        // Two files with the same prefix must get different names under TMPDIR, ending in .json,
        // readable and writable by the owner only (0600).
        auto a = ResultFile::create("extract_fields_1_");
        auto b = ResultFile::create("extract_fields_1_");
        ASSERT_TRUE(a.ok() && b.ok());
        first_path = a->path();
        EXPECT_NE(a->path(), b->path());
        EXPECT_EQ(a->path().rfind(dir + "/extract_fields_1_", 0), 0u);
        EXPECT_TRUE(a->path().ends_with(".json"));
        struct stat st {};
        ASSERT_EQ(::stat(a->path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::ofstream(a->path()) << "{}";
        EXPECT_EQ(*a->read(), "{}");

        // A link swapped in is not read through.
        fs::remove(b->path());
        // b's file is replaced by a link to a's. read refuses to follow it and reports the OS
        // error instead of returning a's contents.
        fs::create_symlink(a->path(), b->path());
        auto via_link = b->read();
        ASSERT_FALSE(via_link.ok());
        EXPECT_NE(via_link.error().message().find("os error"), std::string::npos);
    }
    // Both files are removed when the ResultFile objects leave scope, leaving the directory empty.
    EXPECT_TRUE(fs::is_empty(dir));
    ::unsetenv("TMPDIR");
    fs::remove_all(dir);
}
