// The preparation of explore and extract_sessions: globs, formats, template paths, the
// output-dir rule, the loopback verdict, message counting and the overview-page links.
#include "mcp/capture_links.hpp"
#include "mcp/render_run.hpp"
#include "mcp/tool_inputs.hpp"

#include "../no_descriptor_left.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace trellisan::mcp;
namespace fs = std::filesystem;

namespace {

// Each test runs in a fresh directory made by mkdtemp and set as the working directory, so
// relative globs and project-file lookups see only what the test creates. TearDown returns to the
// old directory before deleting the tree, so later tests do not start from a removed path.
class InScratch : public ::testing::Test {
protected:
    fs::path dir, old;
    void SetUp() override {
        // mkdtemp rewrites the X's in place, so the template must be a writable array rather than
        // a string literal.
        char t[] = "/tmp/trellisan-mcp-unit-XXXXXX";
        dir = ::mkdtemp(t);
        old = fs::current_path();
        fs::current_path(dir);
    }
    void TearDown() override {
        fs::current_path(old);
        fs::remove_all(dir);
    }
    // Creates parent folders first. Writing in binary keeps bytes such as "\r\n" exactly as given.
    void touch(const std::string& rel, const std::string& text = "x") {
        fs::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << text;
    }
};

using Globs = InScratch;

// Results from all arguments come back sorted together, not in argument order. found is true for
// the two pattern matches and false for the literal name. The directory onlydir.pcap is not a
// file, so *.pcap skips it and onlydir.* matches nothing.
TEST_F(Globs, ExpandsSortsAndRefuses) {
    touch("b.pcap");
    touch("a.pcap");
    touch("z.pcapng");
    touch("caps/c1.pcap");
    touch("caps/deep/c2.pcap");
    fs::create_directories(dir / "onlydir.pcap");
    auto r = expand_input_globs({"z.pcapng", "*.pcap"});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->paths, (std::vector<std::string>{"a.pcap", "b.pcap", "z.pcapng"}));
    EXPECT_EQ(r->found, (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(r->several);

    // ** matches zero or more folders, so it finds caps/c1.pcap as well as the deeper file.
    auto deep = expand_input_globs({"caps/**/*.pcap"});
    ASSERT_TRUE(deep.ok());
    EXPECT_EQ(deep->paths, (std::vector<std::string>{"caps/c1.pcap", "caps/deep/c2.pcap"}));

    auto one = expand_input_globs({"missing.pcap"});  // plain names are taken as they stand
    ASSERT_TRUE(one.ok());
    EXPECT_FALSE(one->several);

    EXPECT_EQ(expand_input_globs({}).error().message(), "No input files specified. Provide file paths or glob patterns.");
    EXPECT_EQ(expand_input_globs({"onlydir.*"}).error().message(), "No files matched pattern 'onlydir.*' in '.'");
    // rfind(prefix, 0) == 0 is a starts-with test. An unclosed class and a reversed range are both
    // rejected as invalid patterns.
    EXPECT_EQ(expand_input_globs({"[ab.pcap"}).error().message().rfind("Invalid glob pattern: ", 0), 0u);
    EXPECT_EQ(expand_input_globs({"[b-a].pcap"}).error().message().rfind("Invalid glob pattern: ", 0), 0u);

    // A match whose path is not UTF-8 no run can draw: left out with its line, once however
    // many patterns find it; the rest keeps its bytes. With nothing else left, the call fails
    // naming it.
    touch("odd/a.pcap");
    // The single 0xe9 byte makes the name invalid UTF-8, and the notice shows it as U+FFFD.
    touch("odd/caf\xe9.pcap");
    const std::string notice = "Skipping capture odd/caf\uFFFD.pcap: its name is not valid UTF-8: rename it to draw it";
    // Both patterns find the odd file, yet skipped holds a single notice.
    auto odd = expand_input_globs({"odd/*.pcap", "odd/c*"});
    ASSERT_TRUE(odd.ok()) << odd.error().message();
    EXPECT_EQ(odd->paths, (std::vector<std::string>{"odd/a.pcap"}));
    EXPECT_EQ(odd->skipped, (std::vector<std::string>{notice}));
    // The count of skipped captures and the notice go into the error text when nothing readable
    // remains.
    EXPECT_EQ(expand_input_globs({"odd/c*"}).error().message(),
              "No readable captures found: 1 found capture was skipped. " + notice +
                  ". Name another capture in `input`, or a pattern that finds one.");

    // With no descriptor left to list a folder, the server says so rather than that nothing matched.
    NoDescriptorLeft low;
    ASSERT_GE(low.limit(), 0);
    auto starved = expand_input_globs({"*.pcap"});
    low.restore();
    ASSERT_FALSE(starved.ok());
    EXPECT_EQ(starved.error().message().rfind("Too many open files: the program reached its own limit of ", 0), 0u)
        << starved.error().message();
}

// Matches a single path component. * takes any run including none, ? exactly one character, and
// [...] a class with ranges and ! negation. A ] first in a class is literal. A leading dot gets no
// special treatment. The last pair, eight stars against 200 a's, must finish without exponential
// backtracking.
TEST(GlobComponent, Matches) {
    const std::string many_a(200, 'a');
    struct Case {
        std::string pattern;
        std::string name;
        bool match;
    } cases[] = {{"*.pcap", "a.pcap", true},   {"*.pcap", "a.pcapng", false}, {"?.pcap", "ab.pcap", false},
                 {"[ab].pcap", "b.pcap", true}, {"[!ab].pcap", "b.pcap", false}, {"[a-c]x", "cx", true},
                 {"cap_*_0?", "cap_x_01", true}, {"*", "", true},
                 // A star must give back what it took when the rest fails further on.
                 {"*ab", "aab", true}, {"a*b?d", "abxbcd", true}, {"*a*b", "abab", true}, {"*x*", "abc", false},
                 {"a**b", "ab", true}, {"*?", "", false}, {"?*", "a", true}, {"*.pcap", ".pcap", true},
                 // Classes after a star, "]" first in a class, and a broken class matching nothing.
                 {"*[0-9].pcap", "cap7.pcap", true}, {"*[0-9].pcap", "capx.pcap", false},
                 {"[]a].pcap", "].pcap", true}, {"[!]].pcap", "].pcap", false}, {"*[ab", "xa", false},
                 // Many stars against a long name that almost fits: answered at once.
                 {"*a*a*a*a*a*a*a*a*b.pcap", many_a + ".pcap", false},
                 {"*a*a*a*a*a*a*a*a*b.pcap", many_a + "b.pcap", true}};
    for (const auto& c : cases) EXPECT_EQ(glob_component_matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// Names must match exactly ("PDF" is unknown), ktl is refused in this build, and auto cannot be
// paired with pdf, although combo with ndjson is accepted.
TEST(Formats, NamesAndCombinations) {
    EXPECT_TRUE(parse_output_formats({"md"}).ok());
    EXPECT_TRUE(parse_output_formats({"combo", "ndjson"}).ok());
    EXPECT_EQ(parse_output_formats({"PDF"}).error().message(), "Unknown output format: PDF");
    EXPECT_EQ(parse_output_formats({"ktl"}).error().message(),
              "KTL output requested but this build was compiled without the 'ktl' feature");
    EXPECT_FALSE(parse_output_formats({"auto", "pdf"}).ok());
}

using Toml = InScratch;

// The scratch directory holds both the capture and trellisan.toml.
TEST_F(Toml, FormatsAndAxisFromTheProjectFile) {
    touch("cap.pcap");
    // No configuration: auto and ndjson, no notice.
    auto plain = resolve_formats_from_toml(std::nullopt, "cap.pcap");
    EXPECT_EQ(plain.names, (std::vector<std::string>{"auto", "ndjson"}));
    EXPECT_FALSE(plain.notice);
    // The caller's list wins untouched, an empty one counts as absent.
    EXPECT_EQ(resolve_formats_from_toml(std::vector<std::string>{"md"}, "cap.pcap").names,
              (std::vector<std::string>{"md"}));
    EXPECT_EQ(resolve_formats_from_toml(std::vector<std::string>{}, "cap.pcap").names,
              (std::vector<std::string>{"auto", "ndjson"}));

    // A list from the file loses its duplicate "pdf" and gains "ndjson", with a notice saying why;
    // the axis comes from the same file.
    touch("trellisan.toml", "[generate]\nformat = [\"pdf\", \"pdf\"]\naxis = \"port\"\n");
    auto merged = resolve_formats_from_toml(std::nullopt, "cap.pcap");
    EXPECT_EQ(merged.names, (std::vector<std::string>{"pdf", "ndjson"}));
    EXPECT_EQ(*merged.notice,
              "Applied format [\"pdf\", \"ndjson\"] from trellisan.toml (merged \"ndjson\" so structured output stays "
              "available for analysis).");
    // One literal input: found is false because no pattern produced it.
    const ExpandedInputs cap{{"cap.pcap"}, {false}};
    auto axis = resolve_axis(std::nullopt, cap);
    EXPECT_EQ(axis.axis, "port");
    EXPECT_EQ(axis.source, "toml");
    EXPECT_EQ(*axis.note, "Applied axis=\"port\" from trellisan.toml. Pass an explicit axis to override.");
    // An explicit "port" is the caller's and needs no detection.
    auto given = resolve_axis(std::string("port"), cap);
    EXPECT_EQ(given.source, "caller");
    EXPECT_FALSE(given.note);

    // A list of just "lazy" is applied as written, without the ndjson merge or its sentence.
    touch("trellisan.toml", "[generate]\nformat = [\"lazy\"]\n");
    auto lazy = resolve_formats_from_toml(std::nullopt, "cap.pcap");
    EXPECT_EQ(lazy.names, (std::vector<std::string>{"lazy"}));
    EXPECT_EQ(*lazy.notice, "Applied format [\"lazy\"] from trellisan.toml.");
}

using Templates = InScratch;

// A local file that exists is returned as given. A relative name found below TRELLISAN_SAMPLES_DIR
// becomes that sample's full path, with backslashes read as separators. A name with a ".."
// component, or one found nowhere, comes back unchanged. The variable is cleared at the end;
// EXPECT does not return early, so that line always runs.
TEST_F(Templates, SamplePathsResolveOnlyThroughPlainComponents) {
    touch("samples/sip/explore.fxt.xml");
    touch("local.fxt.xml");
    ::setenv("TRELLISAN_SAMPLES_DIR", (dir / "samples").c_str(), 1);
    EXPECT_EQ(resolve_fxt_path("local.fxt.xml"), "local.fxt.xml");
    EXPECT_EQ(resolve_fxt_path("sip/explore.fxt.xml"), (dir / "samples/sip/explore.fxt.xml").string());
    EXPECT_EQ(resolve_fxt_path("sip\\explore.fxt.xml"), (dir / "samples/sip/explore.fxt.xml").string());
    EXPECT_EQ(resolve_fxt_path("../samples/sip/explore.fxt.xml"), "../samples/sip/explore.fxt.xml");
    EXPECT_EQ(resolve_fxt_path("nowhere.fxt.xml"), "nowhere.fxt.xml");
    ::unsetenv("TRELLISAN_SAMPLES_DIR");
}

// No warning when any component, at any depth, is "output" in any letter case; otherwise the
// warning begins with the quoted path.
TEST(OutputDirRule, WantsAComponentNamedOutput) {
    EXPECT_FALSE(check_output_dir_convention("/caps/output"));
    EXPECT_FALSE(check_output_dir_convention("OUTPUT/x"));
    EXPECT_FALSE(check_output_dir_convention("a/Output/b/c"));
    auto w = check_output_dir_convention("/caps/out");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->rfind("output_dir '/caps/out' does not contain a path component named 'output'.", 0), 0u);
}

// Checks the folder rendered_captures predicts for each capture's output. Names drop .pcap and
// .pcap.gz. An output dir already ending in a lone capture's name gets no extra level, but several
// captures each get a subfolder even then (out/a/a). Merged parts share one folder named before
// "_00001". A repeated name takes the next free suffix: the second "a" becomes a_3, because a
// later input already owns a_2.
TEST(CaptureFolders, MirrorWhereGenerateWrites) {
    using Folders = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string out;
        std::vector<std::string> inputs;
        bool merged;
        Folders want;  // name, folder
    };
    const std::vector<std::string> parts = {"c/part_00001.pcap", "c/part_00002.pcap"};
    const std::vector<Case> cases = {
        {"out", {"x/a.pcap"}, false, {{"a", "out/a"}}},
        {"out/a", {"x/a.pcap.gz"}, false, {{"a", "out/a"}}},
        {"out/a", {"x/a.pcap"}, true, {{"a", "out/a"}}},  // a series of one is a lone capture
        {"out", parts, true, {{"part", "out/part"}}},
        {"out", parts, false, {{"part_00001", "out/part_00001"}, {"part_00002", "out/part_00002"}}},
        {"out/a", {"a.pcap", "b.pcap"}, false, {{"a", "out/a/a"}, {"b", "out/a/b"}}},
        {"out", {"a.pcap", "x/a.pcap", "a_2.pcap"}, false, {{"a", "out/a"}, {"a_3", "out/a_3"}, {"a_2", "out/a_2"}}},
    };
    for (const auto& c : cases) {
        Folders got;
        for (const auto& r : rendered_captures(c.out, c.inputs, c.merged)) got.emplace_back(r.name, r.folder);
        EXPECT_EQ(got, c.want) << c.out << " " << c.inputs.front() << " merged=" << c.merged;
    }
}

// A scanned "ip" protocol with the given packet shownames.
ScannedProtocol ip(std::vector<std::string> shownames) { return {"ip", std::move(shownames)}; }

TEST(Loopback, Verdicts) {
    auto v4 = [](const char* s, const char* d) {
        return std::string("Internet Protocol Version 4, Src: ") + s + ", Dst: " + d;
    };
    auto loop = recommend_axis_from_endpoints({ip({v4("127.0.0.1", "127.0.0.1")})});
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->recommended_axis, "port");
    EXPECT_EQ(loop->detected_pattern, "Loopback traffic detected (127.0.0.1)");
    auto six = recommend_axis_from_endpoints({{"ipv6", {"Internet Protocol Version 6, Src: ::1, Dst: ::1"}}});
    ASSERT_TRUE(six);
    EXPECT_EQ(six->detected_pattern, "Loopback traffic detected (::1)");
    auto same = recommend_axis_from_endpoints({ip({v4("10.0.0.5", "10.0.0.5")})});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->detected_pattern, "Loopback traffic detected (10.0.0.5)");
    EXPECT_FALSE(recommend_axis_from_endpoints({ip({v4("10.0.0.1", "10.0.0.2"), v4("10.0.0.2", "10.0.0.1")})}));
    EXPECT_FALSE(recommend_axis_from_endpoints({ip({v4("10.0.0.1", "10.0.0.2")})}));
    EXPECT_FALSE(recommend_axis_from_endpoints({{"mac-lte", {}}, ip({v4("127.0.0.1", "127.0.0.1")})}));
    EXPECT_FALSE(recommend_axis_from_endpoints({}));
    // A showname with Dst before Src and no ", " after Src counts but gives no address.
    auto odd = recommend_axis_from_endpoints(
        {ip({"Dst: 10.0.0.9 Src: 10.0.0.9", v4("10.0.0.9", "10.0.0.9"), "Src: 10.0.0.9, Dst: 10.0.0.9"})});
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->detected_pattern, "Same-host traffic detected (all packets: 10.0.0.9 → 10.0.0.9)");
    // Short form 127.1 counts as loopback. A bare 127, a scoped ::1%lo and the name localhost do
    // not, so no name lookup is done.
    for (const char* h : {"127.0.0.1", "127.1", "::1"}) EXPECT_TRUE(is_loopback_host(h)) << h;
    for (const char* h : {"127", "::1%lo", "localhost"}) EXPECT_FALSE(is_loopback_host(h)) << h;
}

using Counting = InScratch;

// Blank and whitespace-only lines are not counted, "\r\n" ends a line, and a last line without a
// newline counts. Invalid UTF-8 and a missing file both give an empty result.
TEST_F(Counting, NonBlankLinesOfUtf8Flows) {
    touch("a.ndjson", "{\"a\":1}\r\n\n  \n{\"b\":\"é\"}");
    EXPECT_EQ(count_file_lines("a.ndjson"), 2u);
    touch("bad.ndjson", "{\"a\":\"\xff\"}\n");
    EXPECT_FALSE(count_file_lines("bad.ndjson"));
    EXPECT_FALSE(count_file_lines("missing.ndjson"));
    // A character cut by the reader's chunk boundary still counts as valid.
    std::string big(65535, 'x');
    big += "é\n";
    touch("edge.ndjson", big);
    EXPECT_EQ(count_file_lines("edge.ndjson"), 1u);
}

// add_large_capture_advice extends only the axis-cap message and returns other text unchanged.
// with_axis_note joins with "\nWARNING: " and yields nothing when both parts are absent.
// resolved_auto_format names "combined" when auto was asked for, and nothing when auto was not.
TEST(Advice, LargeCapturesAndAxisNotes) {
    std::string cap = "diagram has 60 axes, which exceeds the cap of 40.";
    auto once = add_large_capture_advice(cap);
    EXPECT_NE(once.find("use extract_sessions (sessions mode)"), std::string::npos);
    EXPECT_EQ(add_large_capture_advice("other failure"), "other failure");
    EXPECT_EQ(with_axis_note(std::string("base"), std::string("note")), "base\nWARNING: note");
    EXPECT_EQ(with_axis_note(std::nullopt, std::string("note")), "WARNING: note");
    EXPECT_FALSE(with_axis_note(std::nullopt, std::nullopt));
    EXPECT_EQ(resolved_auto_format({"auto", "ndjson"}, std::vector<std::string>{"ndjson", "combined"}), "combined");
    EXPECT_FALSE(resolved_auto_format({"pdf"}, std::vector<std::string>{"pdf"}));
}

// With 51 pages and no server, the list is cut to 50 and viewer_path is the first page. With no
// pages there is no viewer path even when serving is requested.
TEST(AtlasLinks, UnservedLinksStopAtFifty) {
    std::vector<CapturePage> pages;
    for (int i = 0; i < 51; ++i) pages.push_back({"c" + std::to_string(i), "/o/c" + std::to_string(i) + "/v.html"});
    auto out = open_capture_atlas("/o", pages, false);
    ASSERT_TRUE(out.captures);
    EXPECT_EQ(out.captures->size(), 50u);
    EXPECT_EQ(*out.viewer_path, "/o/c0/v.html");
    EXPECT_FALSE(out.serve_root_url);
    EXPECT_FALSE(out.viewer_opened);
    EXPECT_FALSE(open_capture_atlas("/o", {}, true).viewer_path);
}

}  // namespace
