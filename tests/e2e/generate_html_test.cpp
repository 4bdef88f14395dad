// HTML and combined outputs as a user gets them: generate's Message Trace pages, split-pane
// viewers and Session Navigator, convert's combined form, and annotated twins, all from
// real captures through tshark.
#include "e2e_support.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The explore template yields whole-flow outputs named after the capture, while the sessions
// template splits the call into session folders such as call/success.
const std::string kFixtures = TRELLISAN_SOURCE_DIR "/tests/fixtures";
const std::string kCapture = kFixtures + "/captures/sip_call_udp.pcap";
const std::string kExplore = kFixtures + "/pipeline/sip_explore.fxt.xml";
const std::string kSessions = kFixtures + "/engine/sip_calls.fxt.xml";

// A file that cannot be opened reads as a "<missing …>" marker rather than an empty string, so a
// failed has() check names the absent path in its message.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return in ? ss.str() : std::string("<missing " + path + ">");
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GenerateHtml : public e2e::QuietScratch {
protected:
    // Outputs of kCapture land under out/<capture stem>/. Tests with another capture or output
    // folder build their paths by hand.
    std::string out(const std::string& rel) const { return work() + "/out/sip_call_udp/" + rel; }
};

// With no --format given, generate reports the combined format: a PDF, an HTML pane and a
// split-pane viewer opening at message m00001.
TEST_F(GenerateHtml, DefaultRunDrawsPdfPaneAndViewer) {
    auto r = run({"generate", "-i", kCapture, "-f", kExplore, "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both streams are searched, so the check does not depend on which stream carries the format
    // line.
    EXPECT_TRUE(has(r.err + r.out, "   Format: combined")) << r.err;
    EXPECT_TRUE(fs::is_regular_file(out("sip_call_udp.pdf")));
    EXPECT_TRUE(has(slurp(out("sip_call_udp.html")), "var IS_COMBO=1;"));
    std::string viewer = slurp(out("sip_call_udp_viewer.html"));
    for (const char* part : {
             "<iframe src=\"sip_call_udp.pdf\" id=\"pdf-frame\" name=\"pdf-frame\"></iframe>",
             "<iframe src=\"sip_call_udp.html#m00001\" id=\"html-frame\" name=\"html-frame\"></iframe>",
             "<a href=\"sip_call_udp.annotated_viewer.html\" class=\"back-link\" id=\"annotated-twin\" "
             "style=\"display:none\"",
             "<title>sip_call_udp</title>",
         })
        EXPECT_TRUE(has(viewer, part)) << part;
    // A whole-flow viewer has no way back to a Navigator and no session label.
    EXPECT_FALSE(has(viewer, "Back to Session Navigator"));
    // A whole-flow run writes no Session Navigator.
    EXPECT_FALSE(fs::exists(out("index.html")));
}

// With html alone, each session gets a dossier page that links back to the Navigator two folders
// up, and no PDF is drawn.
TEST_F(GenerateHtml, SessionsHtmlWritesDossiersNavigatorAndSummary) {
    auto r = run({"generate", "-i", kCapture, "-f", kSessions, "-o", "out", "--format", "html"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The summary is printed only when html owns the Navigator; the combined test below expects
    // its absence.
    EXPECT_TRUE(has(r.out, "📋 HTML Session Summary:\n  call/success: 1 file\n")) << r.out;
    std::string dossier = slurp(out("call/success/00001.html"));
    EXPECT_TRUE(has(dossier, "<nav class=\"dossier-back\"><a href=\"../../index.html\""));
    EXPECT_TRUE(has(dossier, "var IS_COMBO=0;"));
    EXPECT_TRUE(has(slurp(out("index.html")), "call/success/00001.html"));
    EXPECT_FALSE(fs::exists(out("call/success/00001.pdf")));

    // With pdf among the formats the PDF batch owns the Navigator, which links the PDFs.
    auto both = run({"generate", "-i", kCapture, "-f", kSessions, "-o", "both", "--format", "html", "--format", "pdf"});
    // The substr keeps the failure message short on a large index.
    ASSERT_EQ(both.status, 0) << both.err;
    std::string index = slurp(work() + "/both/sip_call_udp/index.html");
    EXPECT_TRUE(has(index, "call/success/00001.pdf")) << index.substr(0, 2000);
    EXPECT_TRUE(fs::is_regular_file(work() + "/both/sip_call_udp/call/success/00001.html"));
}

// Combined per session gives each session its own viewer, labelled with the session, and the
// Navigator links those viewers.
TEST_F(GenerateHtml, SessionsCombinedWritesViewersPanesAndNavigator) {
    auto r = run({"generate", "-i", kCapture, "-f", kSessions, "-o", "out", "--format", "combined"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(out("call/success/00001.pdf")));
    EXPECT_TRUE(has(slurp(out("call/success/00001.html")), "var IS_COMBO=1;"));
    std::string viewer = slurp(out("call/success/00001_viewer.html"));
    EXPECT_TRUE(has(viewer, "<title>call - Session 1</title>"));
    EXPECT_TRUE(has(viewer, "<span class=\"session-label\" title=\"Session 1 — "));
    EXPECT_TRUE(has(viewer, "<a href=\"../../index.html\" class=\"back-link\" title=\"Back to Session Navigator\">"));
    EXPECT_TRUE(has(viewer, "<iframe src=\"00001.pdf\" id=\"pdf-frame\""));
    EXPECT_TRUE(has(slurp(out("index.html")), "call/success/00001_viewer.html"));
    // The Navigator belongs to the combined format here, not to the dossiers.
    EXPECT_FALSE(has(r.out, "HTML Session Summary"));
}

// A small capture of 6,000 messages: the page keeps the first 5,000 with their packet
// trees, and its notice gives the cap as the reason, not a size the capture does not have.
TEST_F(GenerateHtml, CappedPageOfASmallCaptureKeepsItsTreesAndSaysWhy) {
    // Each line is one text2pcap hex-dump record: an ISO timestamp, offset 000000 and four payload
    // bytes. For i = 1234 the stamp is 10:00:01.234000Z, so the 6000 packets get distinct times
    // across six seconds.
    std::string hex;
    for (int i = 0; i < 6000; ++i)
        hex += fmt::format("2024-01-01T10:00:{:02}.{:03}000Z 000000 70 69 6e 67\n", i / 1000, i % 1000);
    std::ofstream(work() + "/many.txt") << hex;
    auto made = trellisan::run_captured({.argv = {"text2pcap", "-q", "-F", "pcap", "-t", "ISO", "-4",
                                                  "10.0.0.1,10.0.0.2", "-u", "4000,4001", work() + "/many.txt",
                                                  work() + "/many.pcap"}});
    ASSERT_TRUE(made.ok() && made->status.code == 0);
    // A minimal template turns every UDP packet into one message with udp.srcport as its opcode.
    std::ofstream(work() + "/udp.fxt.xml") << "<FXT><udp-message><opcode display=\"brief\">udp.srcport</opcode>"
                                              "</udp-message></FXT>";
    auto r = run({"generate", "-i", "many.pcap", "-f", "udp.fxt.xml", "-o", "out", "--format", "html"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "⚠️  HTML Flow Dossier truncated to the first 5000 of 6000 messages.")) << r.err;
    std::string page = slurp(work() + "/out/many/many.html");
    size_t cards = 0, trees = 0;
    // Lazy message cards and ";T[" packet-tree entries are counted separately. Searching from at +
    // 1 moves past each hit, so none is counted twice. Both counts must equal the 5000 cap.
    for (size_t at = page.find("class=\"mc mc-lazy\""); at != std::string::npos; at = page.find("class=\"mc mc-lazy\"", at + 1))
        ++cards;
    for (size_t at = page.find(";T["); at != std::string::npos; at = page.find(";T[", at + 1)) ++trees;
    EXPECT_EQ(cards, 5000u);
    EXPECT_EQ(trees, 5000u);
    EXPECT_TRUE(has(page, "showing the first 5000 of 6000 messages, the most one HTML page holds. ")) << page.substr(0, 4000);
    // The notice must give the message cap as its reason, not a size limit.
    EXPECT_FALSE(has(page, "15 MB"));
}

TEST_F(GenerateHtml, GzipPagesCarryGzOnDiskAndPlainNamesInTheSummary) {
    auto r = run({"generate", "-i", kCapture, "-f", kExplore, "-o", "out", "--format", "combined", "--gzip",
                  "--output-mode", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    // JSON mode lists absolute canonical paths, and the names drop the .gz suffix that the files
    // carry on disk.
    std::string base = fs::canonical(work() + "/out").string() + "/sip_call_udp/sip_call_udp";
    // The expected order is the page, then the PDF, then the viewer.
    EXPECT_EQ(j["output_files"], nlohmann::json::array({base + ".html", base + ".pdf", base + "_viewer.html"}));
    EXPECT_TRUE(fs::is_regular_file(out("sip_call_udp.html.gz")));
    EXPECT_TRUE(fs::is_regular_file(out("sip_call_udp_viewer.html.gz")));
    EXPECT_FALSE(fs::exists(out("sip_call_udp_viewer.html")));
}

// A gzip capture whose last four bytes are not its size (a cut download) is not taken for
// gigabytes: its trailer claims 3.8 GB of 460 bytes, and the page is drawn all the same.
TEST_F(GenerateHtml, DamagedGzipTrailerDoesNotMakeTheCaptureTooLarge) {
    fs::copy_file(kCapture, work() + "/cut.pcap");
    auto zipped = trellisan::run_captured({.argv = {"gzip", "-9", work() + "/cut.pcap"}});
    ASSERT_TRUE(zipped.ok() && zipped->status.code == 0);
    {
        // Opening with in|out overwrites the trailer in place without truncating. The gzip trailer
        // ends with the uncompressed size in little-endian order, so {0,0,0,0xF0} reads as
        // 0xF0000000, about 3840 MiB. The inner scope closes the stream, flushing it before
        // generate reads the file.
        std::fstream gz(work() + "/cut.pcap.gz", std::ios::in | std::ios::out | std::ios::binary);
        gz.seekp(-4, std::ios::end);
        const char claims_3840_mb[4] = {0, 0, 0, static_cast<char>(0xF0)};
        gz.write(claims_3840_mb, 4);
    }
    auto r = run({"generate", "-i", "cut.pcap.gz", "-f", kExplore, "-o", "out", "--format", "html"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The damaged trailer must not trigger a size refusal, and the page must still show the call.
    EXPECT_FALSE(has(r.err, "too large")) << r.err;
    EXPECT_TRUE(has(slurp(work() + "/out/cut/cut.html"), "INVITE"));
}

TEST_F(GenerateHtml, HostileCaptureNameIsEncodedInLinksAndEscapedInText) {
    // Each of &, space, #, < and > needs handling. In text they are HTML-escaped (&amp;, &lt;,
    // &gt;). In links they are percent-encoded (%26, %20, %23, %3C, %3E), so the # cannot start a
    // fragment.
    fs::copy_file(kCapture, work() + "/a&b #1<x>.pcap");
    auto r = run({"generate", "-i", "a&b #1<x>.pcap", "-f", kExplore, "-o", "out", "--format", "combined"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string viewer = slurp(work() + "/out/a&b #1<x>/a&b #1<x>_viewer.html");
    EXPECT_TRUE(has(viewer, "<title>a&amp;b #1&lt;x&gt;</title>"));
    EXPECT_TRUE(has(viewer, "<iframe src=\"a%26b%20%231%3Cx%3E.pdf\" id=\"pdf-frame\""));
    EXPECT_TRUE(has(viewer, "<iframe src=\"a%26b%20%231%3Cx%3E.html#m00001\""));
    EXPECT_FALSE(has(viewer, "<x>"));
}

// Generates the ndjson flow once for each test and copies it alone into work, so convert finds no
// packet-tree sidecar beside it, as the first test expects.
class ConvertCombined : public e2e::QuietScratch {
protected:
    void SetUp() override {
        QuietScratch::SetUp();
        auto r = run({"generate", "-i", kCapture, "-f", kExplore, "-o", "gen", "--format", "ndjson"});
        ASSERT_EQ(r.status, 0) << r.err;
        fs::copy_file(work() + "/gen/sip_call_udp/sip_call_udp.ndjson", work() + "/flow.ndjson");
    }
};

TEST_F(ConvertCombined, WritesPdfPaneAndViewerWithTheSidecarNote) {
    auto r = run({"convert", "flow.ndjson", "-o", "cv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // ends_with fixes both the order and the relative paths of the three written files.
    EXPECT_TRUE(r.out.ends_with("\n✅ Wrote cv/flow.pdf\n✅ Wrote cv/flow.html\n✅ Wrote cv/flow_viewer.html\n")) << r.out;
    EXPECT_TRUE(has(r.err, "note: no packet-tree sidecar found next to flow.ndjson")) << r.err;
    std::string viewer = slurp(work() + "/cv/flow_viewer.html");
    EXPECT_TRUE(has(viewer, "<iframe src=\"flow.pdf\" id=\"pdf-frame\""));
    EXPECT_TRUE(has(slurp(work() + "/cv/flow.html"), "var IS_COMBO=1;"));
}

// A stem that looks like a URL scheme has its colon and parentheses percent-encoded (%3A, %28,
// %29), so the iframe src stays a relative link.
TEST_F(ConvertCombined, SchemeLikeStemBecomesARelativeLink) {
    fs::copy_file(work() + "/flow.ndjson", work() + "/javascript:alert(1).ndjson");
    auto r = run({"convert", "javascript:alert(1).ndjson", "-o", "cv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string viewer = slurp(work() + "/cv/javascript:alert(1)_viewer.html");
    EXPECT_TRUE(has(viewer, "<iframe src=\"javascript%3Aalert%281%29.pdf\" id=\"pdf-frame\""));
    EXPECT_FALSE(has(viewer, "=\"javascript:"));
}

// Remarks live in a folder named after the capture stem, one file per template name. This one
// attaches the text "first INVITE" to frame 1.
class AnnotatedTwin : public e2e::QuietScratch {
protected:
    void SetUp() override {
        QuietScratch::SetUp();
        fs::copy_file(kCapture, work() + "/sip_call_udp.pcap");
        fs::create_directories(work() + "/sip_call_udp.remarks");
        std::ofstream(work() + "/sip_call_udp.remarks/explore.remarks.md") << "<!-- frame: 1 -->\nfirst INVITE\n";
    }
};

// A pdf run also renders the annotated twin in combined form, and its viewer links back to the
// original viewer.
TEST_F(AnnotatedTwin, PdfRunRendersTheTwinCombinedAndLinksTheOriginal) {
    auto r = run({"generate", "-i", "sip_call_udp.pcap", "-f", kExplore, "-o", "out", "--format", "pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The summary line reports the remark count, here 1 of 7, and the column size.
    EXPECT_TRUE(has(r.out, "   ✎ sip_call_udp (explore) — 1/7 remark(s), small remark column")) << r.out;
    std::string base = work() + "/out/sip_call_udp/sip_call_udp.annotated";
    EXPECT_TRUE(fs::is_regular_file(base + ".pdf"));
    EXPECT_TRUE(fs::is_regular_file(base + ".html"));
    std::string viewer = slurp(base + "_viewer.html");
    EXPECT_TRUE(has(viewer, "<a href=\"sip_call_udp_viewer.html\" class=\"back-link\""));
    EXPECT_TRUE(has(viewer, "&#9998; annotated &mdash; view original"));
}

// Lazy output puts the flow in an implicit session folder. The twin must be written there, not
// reported as a remark without a flow.
TEST_F(AnnotatedTwin, LazyRunAnnotatesTheFlowWhereLazyWroteIt) {
    auto r = run({"generate", "-i", "sip_call_udp.pcap", "-f", kExplore, "-o", "out", "--format", "lazy"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "   ✎ sip_call_udp (explore) — 1/7 remark(s), small remark column")) << r.out;
    EXPECT_FALSE(has(r.err, "Remarks with no flow to annotate")) << r.err;
    // The twin sits beside the lazy flow and renders as a PDF, as lazy output does.
    std::string base = work() + "/out/sip_call_udp/implicit/success/00001.annotated";
    EXPECT_TRUE(has(slurp(base + ".ndjson"), "first INVITE"));
    EXPECT_TRUE(fs::is_regular_file(base + ".pdf"));
}

// JSON mode must keep stdout to exactly one line, even though the twin and its viewer are still
// written.
TEST_F(AnnotatedTwin, JsonModePrintsOnlyTheSummaryLine) {
    auto r = run({"generate", "-i", "sip_call_udp.pcap", "-f", kExplore, "-o", "out", "--output-mode", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    auto j = nlohmann::json::parse(r.out);
    // Compared as a canonical absolute path, as JSON mode lists output files.
    std::string twin = fs::canonical(work() + "/out").string() + "/sip_call_udp/sip_call_udp.annotated.ndjson";
    EXPECT_NE(std::find(j["output_files"].begin(), j["output_files"].end(), twin), j["output_files"].end()) << r.out;
    EXPECT_TRUE(fs::is_regular_file(work() + "/out/sip_call_udp/sip_call_udp.annotated_viewer.html"));
}

}  // namespace
