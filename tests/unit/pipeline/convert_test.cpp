// Rendering saved NDJSON flows: input checks, the PDF form end to end, the settings the
// flows are drawn with, and the pieces the combined viewer will use.
#include "pipeline/convert.hpp"
#include "pipeline/annotate.hpp"
#include "common/subprocess.hpp"
#include "scratch_dir.hpp"

#include <fmt/format.h>
#include <fstream>

using namespace trellisan;

namespace {

// Builds one NDJSON flow message. The frame number also serves as the id, the last digit of the
// timestamp and the label MSGn, so a test can search the PDF for "MSG2". The extra text is
// inserted right after the params array, before the closing brace.
std::string line(int frame, const std::string& src, const std::string& dst, const std::string& extra = "") {
    return fmt::format(R"({{"id":{0},"timestamp":"2024-01-01T00:00:0{0}Z","frame":{0},)"
                       R"("src":{{"kind":"ip","addr":"{1}","port":5060}},"dst":{{"kind":"ip","addr":"{2}","port":5060}},)"
                       R"("label":"MSG{0}","params":[]{3}}})"
                       "\n",
                       frame, src, dst, extra);
}

// Extracts the text with pdftotext -raw to stdout. On failure the expectation fails and an empty
// string is returned.
std::string pdf_text(const std::string& path) {
    SpawnOptions o;
    o.argv = {"pdftotext", "-raw", path, "-"};
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto run = run_captured(o);
    EXPECT_TRUE(run.ok() && run->status.success());
    return run.ok() ? run->out : "";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Captured {
    Status status;
    std::string out, err;
};

// Captures stdout and stderr for the whole run, so tests can assert on the exact messages printed.
Captured convert(const ConvertArgs& args) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Status st = run_convert(args);
    std::string out = ::testing::internal::GetCapturedStdout();
    return {std::move(st), std::move(out), ::testing::internal::GetCapturedStderr()};
}

}  // namespace

class ConvertTest : public pipeline_test::ScratchDir {
protected:
    // With the environment variable cleared and the scratch folder as working directory, a test
    // sees a hosts file only when it creates one.
    void SetUp() override {
        ScratchDir::SetUp();
        ::unsetenv("TRELLISAN_HOSTS_FILE");
        enter();  // no stray hosts.txt from the caller's directory
    }
    ConvertArgs pdf_args(std::vector<std::string> inputs, std::string out = "out") {
        ConvertArgs a;
        a.input = std::move(inputs);
        a.output = std::move(out);
        a.format = ConvertFormat::Pdf;
        return a;
    }
};

TEST_F(ConvertTest, RefusesMissingAndNonNdjsonInputsNamingThemAsTyped) {
    // The refusal happens before the output folder would be made, so "never" does not exist
    // afterwards.
    auto none = convert(pdf_args({}, "never/made"));
    ASSERT_FALSE(none.status.ok());
    EXPECT_EQ(none.status.error().message(), "`convert` needs at least one .ndjson input file.");
    EXPECT_FALSE(has("never"));

    // Rejected inputs include a bare ".ndjson" with no stem, paths that resolve to folders,
    // compressed files and names without the extension. Each message quotes the path exactly as
    // given.
    for (std::string bad : {".ndjson", "flow.json", "dir/..", "x.ndjson/..", "dir/", "/", ".", "flow.ndjson.gz", "flow"}) {
        auto r = convert(pdf_args({bad}));
        ASSERT_FALSE(r.status.ok()) << bad;
        EXPECT_EQ(r.status.error().message(),
                  fmt::format("`convert` takes .ndjson inputs only; `{}` is not NDJSON. To render a capture, use "
                              "`generate`.",
                              bad));
    }
}

TEST_F(ConvertTest, PdfFormatWritesEachFlowInOrderAndStopsAtTheFirstBadInput) {
    touch("a.NDJSON", line(1, "10.0.0.1", "10.0.0.2") + line(2, "10.0.0.2", "10.0.0.1"));
    touch("00004.annotated.ndjson", line(1, "10.0.0.1", "10.0.0.2"));
    // Inputs are handled in order. The two good files are written before "b.txt" ends the run with
    // an error.
    auto r = convert(pdf_args({"a.NDJSON", "00004.annotated.ndjson", "b.txt"}));
    ASSERT_FALSE(r.status.ok());
    EXPECT_NE(r.status.error().message().find("`b.txt` is not NDJSON"), std::string::npos);
    // Output names keep each input's stem, including ".annotated", and add ".pdf".
    EXPECT_EQ(r.out, "✅ Wrote out/a.pdf\n✅ Wrote out/00004.annotated.pdf\n");
    EXPECT_NE(pdf_text(path("out/a.pdf")).find("MSG2"), std::string::npos);

    // The same run made quiet writes the files and prints nothing.
    std::filesystem::remove_all(path("out"));
    auto args = pdf_args({"a.NDJSON"});
    args.quiet = true;
    auto q = convert(args);
    ASSERT_TRUE(q.status.ok()) << q.status.error().report();
    EXPECT_EQ(q.out, "");
    EXPECT_TRUE(has("out/a.pdf"));
}

// Nothing to draw writes no PDF and says so; a PDF left at the path by an earlier run is
// neither reported as written nor touched.
TEST_F(ConvertTest, EmptyFlowWritesNoPdfAndDoesNotClaimAStaleOne) {
    touch("empty.ndjson", "");
    touch("a.ndjson", line(1, "10.0.0.1", "10.0.0.2"));
    // A hosts file exists, but it takes effect only once filtering is asked for.
    touch("hosts.txt", "192.168.9.9 Elsewhere\n");
    auto r = convert(pdf_args({"empty.ndjson"}));
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "⚠️  No PDF written for empty.ndjson: the flow has nothing to draw.\n");
    EXPECT_FALSE(has("out/empty.pdf"));

    // Old files sit at both output paths to check that empty results leave them alone.
    touch("out/empty.pdf", "old");
    touch("out/a.pdf", "old");
    auto args = pdf_args({"empty.ndjson", "a.ndjson"});
    args.filter_hosts = true;  // filters everything of a.ndjson away
    r = convert(args);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("⚠️  No PDF written for a.ndjson: the flow has nothing to draw.\n"), std::string::npos) << r.err;
    // Both stale files keep their contents, and neither is reported on stdout.
    EXPECT_EQ(slurp(path("out/empty.pdf")), "old");
    EXPECT_EQ(slurp(path("out/a.pdf")), "old");
}

TEST_F(ConvertTest, ReaderErrorsEndTheCommand) {
    touch("bad.ndjson", line(1, "a", "b") + "{not json\n");
    auto r = convert(pdf_args({"bad.ndjson"}));
    ASSERT_FALSE(r.status.ok());
    // The message names the input and the line that failed to parse, and no PDF is left behind.
    EXPECT_EQ(r.status.error().message(), "Failed to parse JSON at line 2 in bad.ndjson");
    EXPECT_FALSE(has("out/bad.pdf"));
}

TEST_F(ConvertTest, HostFilterWarnsAndRendersWhatRemains) {
    touch("f.ndjson", line(1, "10.0.0.1", "10.0.0.2") + line(2, "10.0.0.3", "10.0.0.4"));

    // No hosts file at all: everything is drawn.
    auto args = pdf_args({"f.ndjson"});
    args.filter_hosts = true;
    auto r = convert(args);
    ASSERT_TRUE(r.status.ok());
    EXPECT_NE(r.err.find("⚠️  --filter-hosts was requested but no hosts file is available to filter against, so "
                         "nothing was filtered."),
              std::string::npos);
    EXPECT_NE(pdf_text(path("out/f.pdf")).find("MSG2"), std::string::npos);

    // A hosts file naming none of the addresses leaves nothing to draw.
    touch("hosts.txt", "192.168.9.9 Elsewhere\n");
    args.output = "out2";
    r = convert(args);
    // When filtering removes every message, the run still succeeds, writes no PDF and prints
    // nothing to stdout.
    ASSERT_TRUE(r.status.ok());
    EXPECT_NE(r.err.find("⚠️  --filter-hosts: no conversations between hosts listed in hosts.txt; nothing to render."),
              std::string::npos);
    EXPECT_FALSE(has("out2/f.pdf"));
    EXPECT_EQ(r.out, "");

    // Listing one conversation keeps only it, under the hosts' names.
    touch("hosts.txt", "10.0.0.1 Alice\n10.0.0.2 Bob\n");
    args.output = "out3";
    r = convert(args);
    ASSERT_TRUE(r.status.ok());
    std::string text = pdf_text(path("out3/f.pdf"));
    EXPECT_NE(text.find("Alice"), std::string::npos);
    // Only the Alice–Bob conversation remains, so the second message is gone.
    EXPECT_EQ(text.find("MSG2"), std::string::npos);
}

TEST_F(ConvertTest, HostsOrderWithoutAHostsFileWarnsOncePerCommand) {
    touch("a.ndjson", line(1, "a", "b"));
    // The same input is given twice, yet each warning below appears once.
    auto args = pdf_args({"a.ndjson", "a.ndjson"});
    args.axis_order = AxisOrder::Hosts;
    args.hosts_file = "missing.txt";
    auto r = convert(args);
    ASSERT_TRUE(r.status.ok());
    const std::string warning = "⚠️  Hosts file not found: missing.txt; lanes are shown by address.\n"
                                "⚠️  --axis-order hosts was requested but no hosts file is available to order "
                                "against, so lanes keep first-appearance order.\n";
    EXPECT_EQ(r.err, warning);
}

TEST_F(ConvertTest, PageFormatsWriteTheirPagesAndOnlyCombinedNotesAMissingSidecar) {
    touch("flow.NDJSON", line(1, "a", "b"));
    touch("flow.trees.ndjson", "");
    for (auto format : {ConvertFormat::Combined, ConvertFormat::Html}) {
        auto args = pdf_args({"flow.NDJSON"});
        args.format = format;
        auto r = convert(args);
        // Both forms write flow.html; only the combined form also writes flow_viewer.html.
        ASSERT_TRUE(r.status.ok()) << r.status.error().joined();
        bool combined = format == ConvertFormat::Combined;
        EXPECT_NE(r.out.find("flow.html\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("flow_viewer.html\n") != std::string::npos, combined) << r.out;
        // The sidecar lookup wants a lower-case ".ndjson", so the combined form notes its absence.
        bool noted = r.err.find("note: no packet-tree sidecar found next to flow.NDJSON") != std::string::npos;
        EXPECT_EQ(noted, combined);
    }
}

TEST_F(ConvertTest, UntitledRenderTakesTitleAndCategoryFromThePath) {
    touch("00004.ndjson", line(1, "10.0.0.1", "10.0.0.2"));
    // The output path, not the input path, supplies the title: its last three parts give "sip /
    // failure / 00004".
    LazyRenderManifest settings = convert_render_manifest(pdf_args({"x.ndjson"}));
    // The nested output folders do not exist beforehand, so the render must create them.
    ASSERT_TRUE(render_ndjson_to_pdf("00004.ndjson", "out/cap/sip/failure/00004.pdf", settings, std::nullopt).ok());
    std::string text = pdf_text(path("out/cap/sip/failure/00004.pdf"));
    EXPECT_NE(text.find("sip / failure / 00004"), std::string::npos) << text;
    EXPECT_NE(text.find("failure"), std::string::npos);
}

TEST(ConvertSettings, ManifestFromArguments) {
    ::unsetenv("TRELLISAN_HOSTS_FILE");
    ConvertArgs a;
    // A footer of only blanks becomes no footer.
    a.footer = " \t ";
    a.remark_width = RemarkWidth::Xlarge;
    a.hosts_file = "h.txt";
    a.axis = Axis::Port;
    auto m = convert_render_manifest(a);
    // Fields not set in the arguments come out as their defaults: version 1, first-appearance
    // order and absolute timestamps.
    EXPECT_EQ(m.version, 1u);
    EXPECT_EQ(m.axis, "port");
    EXPECT_EQ(m.axis_order, "first-appearance");
    EXPECT_EQ(m.timestamp_format, "absolute");
    EXPECT_EQ(m.hosts_file, "h.txt");
    EXPECT_EQ(m.remark_width, "xlarge");
    EXPECT_FALSE(m.page_footer);
    EXPECT_FALSE(m.input_file);
    a.footer = "  page  ";
    // A footer with visible text is kept verbatim, spaces included.
    EXPECT_EQ(convert_render_manifest(a).page_footer, "  page  ");
}

TEST(ConvertSettings, ResolvedOptionsFallBackSilently) {
    LazyRenderManifest m;
    m.timestamp_format = "Delta";
    m.remark_width = "xlarge";
    m.paper_size = "A4";
    // Named settings resolve to values. "Delta" gives relative-to-previous timestamps, "xlarge" a
    // remark width of 500, "A4" a paper size, and "none" a width of 0.
    auto r = build_render_options(m);
    EXPECT_EQ(r.timestamp_format, TimestampFormat::RelativePrevious);
    EXPECT_EQ(r.remark_width, 500.0f);
    EXPECT_TRUE(r.paper_size);
    m.remark_width = "none";
    EXPECT_EQ(build_render_options(m).remark_width, 0.0f);

    m.timestamp_format = "sometime";
    m.remark_width = "huge";
    m.paper_size = "A9";
    m.hosts_file = "/nonexistent/hosts.txt";
    // Unknown names fall back without an error: absolute timestamps, no remark width and no paper
    // size. A missing hosts file leaves no hosts.
    r = build_render_options(m);
    EXPECT_EQ(r.timestamp_format, TimestampFormat::Absolute);
    EXPECT_FALSE(r.remark_width);
    EXPECT_FALSE(r.paper_size);
    EXPECT_FALSE(r.hosts);
}

TEST(ConvertPieces, ResultCategoryNames) {
    // A result with "::" keeps only its part before it when that part is "success". "timeout" is
    // kept as is, while "rejected" and an empty result both become "incomplete".
    EXPECT_EQ(result_category_name("success::200 OK"), "success");
    EXPECT_EQ(result_category_name("timeout"), "timeout");
    EXPECT_EQ(result_category_name("rejected::486"), "incomplete");
    EXPECT_EQ(result_category_name(""), "incomplete");
}

TEST(ConvertPieces, PacketTreesAttachByFrame) {
    using engine::PdmlNode;
    std::vector<engine::FlowMessage> msgs(4);
    msgs[0].frame = 7;
    msgs[1].frame = 7;
    msgs[2].frame = 8;  // not in the sidecar: keeps its own tree
    msgs[2].tree = std::vector<PdmlNode>{{"own", "", "", {}}};
    msgs[3].tree = std::vector<PdmlNode>{{"noframe", "", "", {}}};
    msgs[0].tree = std::vector<PdmlNode>{{"old", "", "", {}}};
    std::map<uint32_t, std::vector<PdmlNode>> trees{{7, {{"sip", "", "SIP", {}}}}};
    // Messages whose frame is in the map get that tree, replacing any they had. Others keep their
    // own.
    attach_packet_trees(msgs, trees);
    EXPECT_EQ(msgs[0].tree->at(0).name, "sip");
    EXPECT_EQ(msgs[1].tree->at(0).name, "sip");
    EXPECT_EQ(msgs[2].tree->at(0).name, "own");
    EXPECT_EQ(msgs[3].tree->at(0).name, "noframe");
}

TEST(ConvertPieces, ViewerSessionLabels) {
    std::optional<std::string> key = "call::abc";
    // A five-digit stem, optionally followed by ".annotated", gives its number without leading
    // zeros. Six digits or a non-numeric stem give no number, and without a session key there is
    // no label.
    EXPECT_EQ(combined_session_label("00004.annotated", key), "Session 4 — call::abc");
    EXPECT_EQ(combined_session_label("00000", key), "Session 0 — call::abc");
    EXPECT_EQ(combined_session_label("000004", key), "Session — call::abc");
    EXPECT_EQ(combined_session_label("flow", key), "Session — call::abc");
    EXPECT_FALSE(combined_session_label("00004", std::nullopt));
}

class ConvertBackLink : public pipeline_test::ScratchDir {};

TEST_F(ConvertBackLink, PointsAtTheNavigatorTwoLevelsUp) {
    std::optional<std::string> key = "k";
    // A gzipped index.html is enough for the link to be found.
    touch("out/cap/index.html.gz");
    EXPECT_EQ(combined_back_link(path("out/cap/sip/failure"), key), "../../index.html");
    // A trailing slash on the folder gives the same result.
    EXPECT_EQ(combined_back_link(path("out/cap/sip/failure/"), key), "../../index.html");
    EXPECT_FALSE(combined_back_link(path("out/cap/sip/failure"), std::nullopt));
    // A folder only one level below the index gets no link.
    EXPECT_FALSE(combined_back_link(path("out/cap/sip"), key));
    enter();
    // With the scratch folder as working directory, "." has no grandparent holding an index.
    EXPECT_FALSE(combined_back_link(".", key));
    touch("index.html");
    EXPECT_EQ(combined_back_link("a/b", key), "../../index.html");  // the grandparent is the working directory
    EXPECT_FALSE(combined_back_link("a", key));
}

// The annotation pass renders a lazy capture's twins as PDFs through convert; in JSON
// mode stdout must stay free for the summary line.
TEST_F(ConvertTest, AnnotatedPdfTwinIsQuietInJsonMode) {
    for (auto mode : {OutputMode::Json, OutputMode::Text}) {
        std::filesystem::remove_all(path("out"));
        touch("out/call/success/00001.ndjson", line(1, "10.0.0.1", "10.0.0.2"));
        touch("rem/call/success/00001.remarks.md", "<!-- frame: 1 -->\nfirst\n");
        GenerateArgs g;
        g.output_mode = mode;
        ::testing::internal::CaptureStdout();
        // The Lazy format makes the pass render the twin as a PDF through convert.
        auto files = run_annotate_pass(path("rem"), path("out"), "cap", true, {OutputFormat::Lazy}, g);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(files, (std::vector<std::string>{path("out/call/success/00001.annotated.ndjson"),
                                                   path("out/call/success/00001.annotated.pdf")}));
        EXPECT_TRUE(has("out/call/success/00001.annotated.pdf"));
        bool wrote = out.find("✅ Wrote " + path("out/call/success/00001.annotated.pdf")) != std::string::npos;
        // In JSON mode stdout must stay empty. In text mode the PDF is reported as written.
        if (mode == OutputMode::Json) EXPECT_EQ(out, "");
        else EXPECT_TRUE(wrote) << out;
    }
}
