// Whole renders: the file on disk, checked with poppler and qpdf.
#include "backend/pdf_backend.hpp"
#include "common/subprocess.hpp"
#include "unit/backend/flow_builders.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace trellisan;
using namespace backend_test;
namespace fs = std::filesystem;

namespace {

// Renders flows to real PDF files with render_flow_pdf and checks them with external tools. qpdf
// validates structure and dumps raw objects, pdftotext extracts text, and pdfinfo reports page
// size. TempDir makes a scratch folder removed on destruction. tool runs a command, expects it to
// start and exit successfully, and returns its stdout. sip_call is a three-message flow over three
// addresses, with parameters, a remark, a bookmark and a style, reused by most tests.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/pdf-flow-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string tool(std::vector<std::string> argv) {
    SpawnOptions o;
    o.argv = std::move(argv);
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto run = run_captured(o);
    EXPECT_TRUE(run.ok());
    // If the tool could not start, empty output is returned, so later searches fail instead of
    // reading a missing result.
    if (!run.ok()) return "";
    EXPECT_TRUE(run->status.success()) << o.argv[0] << ": " << run->err;
    return run->out;
}

std::vector<FlowMessage> sip_call() {
    FlowMessage invite = msg(ep("10.0.0.1", "5060"), ep("10.0.0.2", "5060"), "INVITE sip:bob", 1);
    invite.occurrences[0].params = {"Call-ID: abc@host", "From: alice"};
    invite.remark = "First offer";
    invite.bookmark = true;
    FlowMessage ok = msg(ep("10.0.0.2", "5060"), ep("10.0.0.1", "5060"), "200 OK", 2);
    ok.occurrences[0].style = "green";
    FlowMessage bye = msg(ep("10.0.0.3", "5060"), ep("10.0.0.2", "5060"), "BYE 😀", 3);
    return {invite, ok, bye};
}

}  // namespace

TEST(PdfFlowRender, WritesAValidDocumentWithLinksOutlineAndText) {
    TempDir tmp;
    auto map = HostsMap{};
    insert_unique_ordered(map, "10.0.0.1", {"Core", "AMF"});
    insert_unique_ordered(map, "10.0.0.2", {"Core", "SMF"});
    PdfRenderOptions o;
    o.page_title = "Session **SIP::abc**";
    o.hosts = &map;
    // The viewer path turns arrows into links, and the raw dump must hold anchors for the first
    // and third arrows.
    o.viewer_path = tmp.path / "00001_viewer.html";
    o.input_path = "/caps/call.pcapng";
    o.closing_text = "✅ success";
    o.session_result = "success";
    o.footer = "call {page}";
    // The type and outcome folders do not exist yet, so rendering must create them.
    const std::string out = (tmp.path / "SIP" / "success" / "00001.pdf").string();
    auto flow = sip_call();
    ASSERT_TRUE(render_flow_pdf({}, flow, out, o).ok());

    tool({"qpdf", "--check", out});
    const std::string text = tool({"pdftotext", "-raw", out, "-"});
    for (const char* s : {"INVITE sip:bob", "200 OK", "BYE", "First offer", "Call-ID", "AMF", "SMF", "Core",
                          "call.pcapng", "success", "call 1", "10.0.0.3"})
        EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    // --qdf with object streams disabled leaves link targets and the /Outlines key as readable
    // text for plain searches.
    const std::string raw = tool({"qpdf", "--qdf", "--object-streams=disable", out, "-"});
    EXPECT_NE(raw.find("00001_viewer.html#m00001"), std::string::npos);
    EXPECT_NE(raw.find("00001_viewer.html#m00003"), std::string::npos);
    EXPECT_NE(raw.find("/Outlines"), std::string::npos);

    // Nothing but the document is left in its folder.
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(fs::path(out).parent_path())) ++entries, (void)e;
    EXPECT_EQ(entries, 1u);
}

TEST(PdfFlowRender, EmptyFlowWritesNothingAndOverwriteReplaces) {
    TempDir tmp;
    const std::string out = (tmp.path / "a" / "flow.pdf").string();
    // An empty flow writes no file and does not even create the parent folder.
    ASSERT_TRUE(render_flow_pdf({}, std::span<const FlowMessage>{}, out, {}).ok());
    EXPECT_FALSE(fs::exists(fs::path(out).parent_path()));

    fs::create_directories(fs::path(out).parent_path());
    // A stale file at the target must be replaced by the new render.
    std::ofstream(out) << "old";
    auto flow = sip_call();
    PdfRenderOptions o;
    o.paper_size = pdf::NamedPaper::A4;
    ASSERT_TRUE(render_flow_pdf({}, flow, out, o).ok());
    const std::string info = tool({"pdfinfo", out});
    // 595.276 x 841.89 is A4 portrait in PDF points.
    EXPECT_NE(info.find("595.276 x 841.89"), std::string::npos) << info;
}

TEST(PdfFlowRender, LandscapeTurnsThePage) {
    TempDir tmp;
    std::vector<FlowMessage> flow;
    // Seven chained messages span eight addresses, which turns A4 to landscape as in the model
    // test.
    for (int i = 0; i < 7; ++i) flow.push_back(msg(ep(fmt::format("10.0.0.{}", i)), ep(fmt::format("10.0.0.{}", i + 1))));
    PdfRenderOptions o;
    o.paper_size = pdf::NamedPaper::A4;
    const std::string out = (tmp.path / "wide.pdf").string();
    ASSERT_TRUE(render_flow_pdf({}, flow, out, o).ok());
    EXPECT_NE(tool({"pdfinfo", out}).find("841.89 x 595.276"), std::string::npos);
}

TEST(PdfFlowRender, WriteFailures) {
    TempDir tmp;
    auto flow = sip_call();
    // The parent is a file.
    std::ofstream(tmp.path / "file") << "x";
    // Creating the parent fails because that path is a file, reported with one cause.
    auto blocked = render_flow_pdf({}, flow, (tmp.path / "file" / "x.pdf").string(), {});
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().message(), "Failed to create " + (tmp.path / "file").string());
    ASSERT_EQ(blocked.error().causes().size(), 1u);

    // The target is a directory: an ordinary failure, no viewer hint, no temporary file left.
    fs::create_directories(tmp.path / "dir.pdf");
    auto taken = render_flow_pdf({}, flow, (tmp.path / "dir.pdf").string(), {});
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().message(), "Failed to write " + (tmp.path / "dir.pdf").string());
    ASSERT_EQ(taken.error().causes().size(), 1u);
    EXPECT_NE(taken.error().causes()[0].find("Is a directory"), std::string::npos);
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(tmp.path)) ++entries, (void)e;
    // Only the blocker file and dir.pdf remain, two entries in all.
    EXPECT_EQ(entries, 2u);

    // Only a busy file earns the "open in another program" message.
    EXPECT_NE(pdf_write_error("/o/x.pdf", EBUSY).message().find("open in another program"), std::string::npos);
    EXPECT_NE(pdf_write_error("/o/x.pdf", ETXTBSY).message().find("open in another program"), std::string::npos);
    // Other errno values give the plain message, with the OS text and number as the single cause.
    auto denied = pdf_write_error("/o/x.pdf", EACCES);
    EXPECT_EQ(denied.message(), "Failed to write /o/x.pdf");
    EXPECT_EQ(denied.causes(), std::vector<std::string>{"Permission denied (os error 13)"});
}

// Texts straight from packets and file names: malformed UTF-8 anywhere, a flow with one
// lane only (every arrow a self message) and a huge label all end in a valid document.
TEST(PdfFlowRender, HostileTextsAndSingleLaneFlowsStillRender) {
    TempDir tmp;
    FlowMessage bad = msg(ep("10.0.0.1"), ep("10.0.0.2"), "LBL\xff\xfe", 9);
    bad.src.name = std::string("host\xc3");
    bad.occurrences[0].params = {"Key\xff: val\xc0\x80", "\xed\xa0\x80"};
    bad.occurrences[0].remark = "REM\xff";
    bad.occurrences[0].style = "crimson \xff wave";
    bad.bookmark = true;
    PdfRenderOptions o;
    o.page_title = "Title \xfe";
    o.footer = "Foot \xff {page}";
    o.input_path = tmp.path / "cap\xff.pcap";
    o.closing_text = "END\xff";
    o.frame_numbers = true;
    const std::string hostile = (tmp.path / "hostile.pdf").string();
    ASSERT_TRUE(render_flow_pdf({}, std::vector<FlowMessage>{bad}, hostile, o).ok());
    tool({"qpdf", "--check", hostile});
    const std::string text = tool({"pdftotext", "-raw", hostile, "-"});
    // Every malformed byte sequence must come out as U+FFFD in the extracted text, including
    // title, footer and closing text.
    for (const char* s : {"LBL\uFFFD", "host\uFFFD", "Key\uFFFD", "REM\uFFFD", "END\uFFFD", "Title \uFFFD", "Foot \uFFFD 1"})
        EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;

    std::vector<FlowMessage> solo;
    // Sixty self messages on one address plus a 3000-character label: each LOOP label must end its
    // own extracted line, and the long label's tail must survive.
    for (int i = 0; i < 60; ++i) solo.push_back(msg(ep("10.0.0.9"), ep("10.0.0.9"), fmt::format("LOOP{}", i)));
    solo.push_back(msg(ep("10.0.0.9"), ep("10.0.0.9"), std::string(3000, 'x') + " TAIL"));
    const std::string single = (tmp.path / "single.pdf").string();
    ASSERT_TRUE(render_flow_pdf({}, solo, single, {}).ok());
    const std::string solo_text = tool({"pdftotext", "-raw", single, "-"});
    for (int i = 0; i < 60; ++i) EXPECT_NE(solo_text.find(fmt::format("LOOP{}\n", i)), std::string::npos) << i;
    EXPECT_NE(solo_text.find("TAIL"), std::string::npos);
}
