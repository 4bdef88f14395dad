// PDFs of a lazy output folder drawn by a running `serve`: the Generating page with the
// session's message count and a background render, the PDF itself for a client that asks
// for one, request paths that must never lead to a render, and whole files only.
#include "serve_support.hpp"

#include "flow/lazy_manifest.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One lazy run of the SIP call fixture, made once and copied into each test's root.
class ServeOnDemand : public QuietScratch {
protected:
    // Shared by every test in the suite: it holds the capture copy, a private HOME and the lazy
    // output in out/cap.
    static inline std::string lazy_run;

    static void SetUpTestSuite() {
        // mkdtemp replaces the X's in place and returns the same buffer, so t must be a writable
        // array, not a string literal.
        char t[] = "/tmp/trellisan-lazy-run-XXXXXX";
        lazy_run = ::mkdtemp(t);
        const std::string src = TRELLISAN_SOURCE_DIR;
        fs::create_directories(lazy_run + "/home");
        trellisan::SpawnOptions o;
        fs::copy_file(src + "/tests/fixtures/captures/sip_call_udp.pcap", lazy_run + "/cap.pcap");
        // Runs the built binary's generate in lazy format on the SIP capture; cwd is lazy_run, so
        // the relative "cap.pcap" resolves.
        o.argv = {TRELLISAN_BINARY, "generate", "-i", "cap.pcap", "-f",
                  src + "/tests/fixtures/engine/sip_calls.fxt.xml", "-o", lazy_run + "/out", "--format", "lazy"};
        // HOME points at a fresh empty folder, so the run does not read the user's real home.
        o.env_set = {{"HOME", lazy_run + "/home"}, {"TRELLISAN_NO_WELCOME", "1"}, {"NO_COLOR", "1"}};
        o.cwd = lazy_run;
        auto r = trellisan::run_captured(o);
        // r->err is printed only when r holds a result; if the spawn itself failed, there is
        // nothing to read.
        ASSERT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : "");
    }
    // Removes the shared folder after the suite's last test.
    static void TearDownTestSuite() { fs::remove_all(lazy_run); }

    // The lazy folder "cap" below "root", holding call/success/00001.ndjson (5 messages)
    // and a copy of it as 00002.ndjson.
    std::string root() const { return work() + "/root"; }
    // cap("x") gives root()+"/cap/x", and an empty rel gives the folder itself with no trailing
    // slash.
    std::string cap(const std::string& rel = "") const { return root() + "/cap" + (rel.empty() ? "" : "/" + rel); }
    // Each test works on its own copy, so PDFs drawn and files edited in one test never reach
    // another.
    void SetUp() override {
        QuietScratch::SetUp();
        fs::create_directories(root());
        fs::copy(lazy_run + "/out/cap", cap(), fs::copy_options::recursive);
        fs::copy_file(cap("call/success/00001.ndjson"), cap("call/success/00002.ndjson"));
    }
    // No idle timeout is passed here.
    void serve(ServeProcess& s) { ASSERT_TRUE(s.start(env, work(), {"root", "--port", "0", "--no-open"})) << s.out; }

    // qpdf --check exiting with success is taken as proof that the file is a whole, valid PDF.
    static bool qpdf_ok(const std::string& path) {
        trellisan::SpawnOptions o;
        o.argv = {"qpdf", "--check", path};
        auto r = trellisan::run_captured(o);
        return r.ok() && r->status.success();
    }
    // Sorted, so comparisons do not depend on directory order. The full lists prove that no
    // temporary or partial files are left behind.
    static std::vector<std::string> names(const std::string& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Polls every 50 ms and returns false once the limit passes without the file appearing.
    static bool wait_for_file(const std::string& path, std::chrono::seconds limit = 30s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!fs::exists(path)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
};

TEST_F(ServeOnDemand, BrowserGetsTheGeneratingPageAndBothPdfsAreDrawnInTheBackground) {
    ServeProcess s;
    serve(s);
    // A browser's Accept gets an HTML Generating page at once instead of waiting. Its title is
    // built from the path parts, its back link goes two folders up, and it carries no live-reload
    // script.
    HttpReply page = curl({"-H", "Accept: text/html", s.url("/cap/call/success/00001.pdf")});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("Generating PDF&#8230;"), std::string::npos);
    EXPECT_NE(page.body.find("<div class=\"detail\">5 messages</div>"), std::string::npos);
    EXPECT_NE(page.body.find("<title>Generating PDF - call / success / 00001</title>"), std::string::npos);
    EXPECT_NE(page.body.find("data-back=\"../../index.html\""), std::string::npos);
    EXPECT_EQ(page.body.find("__qzreload"), std::string::npos);

    // HEAD of a PDF not yet drawn is 404, not a Generating page; both PDFs must still appear
    // within 30 s.
    HttpReply head = curl({"-I", s.url("/cap/call/success/00002.pdf")});
    EXPECT_EQ(head.status, 404);

    ASSERT_TRUE(wait_for_file(cap("call/success/00001.pdf")));
    ASSERT_TRUE(wait_for_file(cap("call/success/00002.pdf")));
    // a poll now finds the file
    for (int i = 0; i < 100 && curl({"-I", s.url("/cap/call/success/00002.pdf")}).status != 200; ++i)
        std::this_thread::sleep_for(50ms);
    // The poll loop above tries up to 100 times, 50 ms apart.
    EXPECT_EQ(curl({"-I", s.url("/cap/call/success/00002.pdf")}).status, 200);
    EXPECT_TRUE(qpdf_ok(cap("call/success/00001.pdf")));
    EXPECT_TRUE(qpdf_ok(cap("call/success/00002.pdf")));
    // Only the two flows and their two PDFs are left.
    EXPECT_EQ(names(cap("call/success")),
              (std::vector<std::string>{"00001.ndjson", "00001.pdf", "00002.ndjson", "00002.pdf"}));
}

TEST_F(ServeOnDemand, ClientAskingForAPdfWaitsForIt) {
    ServeProcess s;
    serve(s);
    std::string body = work() + "/body.pdf";
    // A client that asks for application/pdf is held until the render ends and then gets the PDF
    // itself.
    HttpReply reply = curl({"-H", "Accept: application/pdf", s.url("/cap/call/success/00001.pdf")});
    std::ofstream(body, std::ios::binary) << reply.body;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/pdf");
    EXPECT_TRUE(qpdf_ok(body));
    EXPECT_TRUE(qpdf_ok(cap("call/success/00001.pdf")));
    // The body sent is as large as the file left on disk.
    EXPECT_EQ(fs::file_size(body), fs::file_size(cap("call/success/00001.pdf")));
}

TEST_F(ServeOnDemand, WaitingAndBackgroundRequestsForOnePdfLeaveOneWholeFile) {
    ServeProcess s;
    serve(s);
    std::string body = work() + "/body.pdf";
    // Two requests for the same PDF overlap: one waits for the PDF while the other gets the page.
    std::thread waiting([&] {
        HttpReply pdf = curl({"-H", "Accept: application/pdf", s.url("/cap/call/success/00001.pdf")});
        std::ofstream(body, std::ios::binary) << pdf.body;
    });
    HttpReply page = curl({"-H", "Accept: text/html", s.url("/cap/call/success/00001.pdf")});
    waiting.join();
    EXPECT_TRUE(page.status == 200) << page.status;
    ASSERT_TRUE(wait_for_file(cap("call/success/00001.pdf")));
    // give a background render that was still running the time to end
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(qpdf_ok(body));
    EXPECT_TRUE(qpdf_ok(cap("call/success/00001.pdf")));
    // Both requests together leave one whole 00001.pdf and nothing else, and 00002 is not drawn.
    EXPECT_EQ(names(cap("call/success")),
              (std::vector<std::string>{"00001.ndjson", "00001.pdf", "00002.ndjson"}));
}

TEST_F(ServeOnDemand, PathsThatCannotNameALazyPdfAre404AndDrawNothing) {
    // twins in place for every trick below
    fs::create_directories(root() + "/a");
    // Copies of the settings file make the root and root/a look like lazy folders too.
    for (const char* dir : {"", "/a"}) fs::copy_file(cap(".trellisan.json"), root() + dir + "/.trellisan.json");
    // A flow twin sits under every name the tricky paths could resolve to, so a 404 cannot come
    // from a missing twin.
    for (const char* twin : {"/a/b.ndjson", "/x.ndjson", "/b.ndjson", "/a:b.ndjson", "/a/b%.ndjson"})
        fs::copy_file(cap("call/success/00001.ndjson"), root() + twin);
    // a lazy folder outside the root, reached through a link
    std::string outside = dir + "/outside";
    fs::create_directories(outside);
    fs::copy(cap(), outside + "/cap", fs::copy_options::recursive);
    fs::create_symlink(outside + "/cap", root() + "/ext");

    ServeProcess s;
    serve(s);
    // The paths contain an empty segment, dot segments, an encoded slash, an encoded percent, a
    // colon, an upper-case extension, a name with no twin, and a path through a link that leaves
    // the root.
    const char* paths[] = {"/a//b.pdf", "/a/./b.pdf", "/a/../b.pdf", "/%2Fx.pdf", "/a/b%25.pdf", "/a:b.pdf",
                           "/x.PDF",    "/a/none.pdf", "/ext/call/success/00001.pdf"};
    for (const char* path : paths) {
        for (const char* accept : {"Accept: text/html", "Accept: application/pdf"}) {
            // --path-as-is keeps curl from normalising the path. Each path is tried with both
            // Accept values, since one of them would wait for a render.
            HttpReply r = curl({"--path-as-is", "-H", accept, s.url(path)});
            EXPECT_EQ(r.status, 404) << path << " " << accept;
            EXPECT_EQ(r.body, "") << path;
        }
    }
    // This gives any wrongly started background render time to leave a file before the checks
    // below.
    std::this_thread::sleep_for(1s);
    for (const char* pdf : {"/a/b.pdf", "/x.pdf", "/x.PDF", "/b.pdf", "/a:b.pdf", "/a/b%.pdf"})
        EXPECT_FALSE(fs::exists(root() + pdf)) << pdf;
    EXPECT_FALSE(fs::exists(outside + "/cap/call/success/00001.pdf"));
}

TEST_F(ServeOnDemand, BrokenTwinAnswers500WithTheErrorAndLeavesNoFile) {
    // The second twin becomes invalid JSON.
    std::ofstream(cap("call/success/00002.ndjson"), std::ios::trunc) << "{not json\n";
    ServeProcess s;
    serve(s);
    // The client that waits gets 500 with the parse error as plain text.
    HttpReply r = curl({"-H", "Accept: application/pdf", s.url("/cap/call/success/00002.pdf")});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_NE(r.body.find("Failed to parse JSON at line 1"), std::string::npos) << r.body;
    // in the background the same failure only reaches stderr, and the page polls on
    EXPECT_EQ(curl({"-I", s.url("/cap/call/success/00002.pdf")}).status, 404);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(names(cap("call/success")), (std::vector<std::string>{"00001.ndjson", "00002.ndjson"}));
    // The process is stopped before its stderr is collected.
    s.proc.kill_and_reap();
    s.err = s.err_drain.join();
    // Both spellings of the path must appear: one relative to the lazy folder and one through the
    // served root.
    EXPECT_NE(s.err.find("   PDF render error for call/success/00002.pdf: Failed to parse JSON"), std::string::npos)
        << s.err;
    EXPECT_NE(s.err.find("   PDF render error for root/cap/call/success/00002.pdf: Failed to parse JSON"),
              std::string::npos)
        << s.err;
}

TEST_F(ServeOnDemand, FontsFolderHoldingAFifoAnswers500AndGivesThePermitBack) {
    // A FIFO would block the font reader (and the render's permit with it) for ever.
    std::string fonts = work() + "/fonts";
    fs::create_directories(fonts);
    // The FIFO has the name of a font file.
    std::string fifo = fonts + "/NotoSans-Regular.ttf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // ok() means the read did not fail, and has_value() means the folder has a manifest.
    auto manifest = trellisan::read_lazy_render_manifest(cap());
    ASSERT_TRUE(manifest.ok() && manifest->has_value());
    trellisan::LazyRenderManifest m = **manifest;
    // The manifest is written back with fonts_dir pointing at the FIFO's folder, so every render
    // from here on reads it.
    m.fonts_dir = fonts;
    ASSERT_TRUE(trellisan::write_lazy_render_manifest(cap(), m).ok());
    ServeProcess s;
    serve(s);
    // More requests than the folder has render permits: each must have given its permit back.
    for (int i = 0; i < 5; ++i) {
        HttpReply r = curl({"-H", "Accept: application/pdf", s.url("/cap/call/success/00001.pdf")});
        EXPECT_EQ(r.status, 500) << i;
        EXPECT_NE(r.body.find("Failed to read font file " + fifo + ": it is a FIFO, not a regular file"),
                  std::string::npos)
            << r.body;
    }
    ::unlink(fifo.c_str());
    // With the FIFO gone, the same request renders and succeeds, so the permits came back.
    HttpReply pdf = curl({"-H", "Accept: application/pdf", s.url("/cap/call/success/00001.pdf")});
    EXPECT_EQ(pdf.status, 200);
    EXPECT_TRUE(qpdf_ok(cap("call/success/00001.pdf")));
}

TEST_F(ServeOnDemand, HostsFilterThatLeavesNothingGivesTheNoMessagesPage) {
    // the hosts file names none of the call's addresses
    std::ofstream(work() + "/hosts.txt") << "192.0.2.1 nobody\n192.0.2.2 noone\n";
    auto manifest = trellisan::read_lazy_render_manifest(cap());
    ASSERT_TRUE(manifest.ok() && manifest->has_value());
    trellisan::LazyRenderManifest m = **manifest;
    // Host filtering is turned on with the hosts file just written, whose addresses appear nowhere
    // in the call.
    m.filter_hosts = true;
    m.hosts_file = work() + "/hosts.txt";
    ASSERT_TRUE(trellisan::write_lazy_render_manifest(cap(), m).ok());
    ServeProcess s;
    serve(s);
    // Even a client asking for a PDF gets a 200 HTML No Messages page when filtering leaves
    // nothing to draw.
    HttpReply none = curl({"-H", "Accept: application/pdf", s.url("/cap/call/success/00001.pdf")});
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(none.body.find("<title>No Messages - call / success / 00001</title>"), std::string::npos);
    EXPECT_NE(none.body.find("No Messages to Display"), std::string::npos);
    // HEAD of 00002 stays 404, and the stderr check below shows that its render still ran and
    // found no messages.
    EXPECT_EQ(curl({"-I", s.url("/cap/call/success/00002.pdf")}).status, 404);
    std::this_thread::sleep_for(1500ms);
    s.proc.kill_and_reap();
    s.err = s.err_drain.join();
    EXPECT_NE(s.err.find("/cap/call/success/00002.pdf completed with no messages to draw (--filter-hosts excluded "
                         "every conversation)"),
              std::string::npos)
        << s.err;
    // No PDF is written for either flow.
    EXPECT_EQ(names(cap("call/success")), (std::vector<std::string>{"00001.ndjson", "00002.ndjson"}));
}

TEST_F(ServeOnDemand, ClientLeavingMidRenderLeavesTheServerAndTheFileWhole) {
    // a flow long enough that the client gives up before it is drawn
    std::ofstream flow(cap("call/success/00003.ndjson"), std::ios::binary);
    for (int i = 1; i <= 6000; ++i)
        flow << fmt::format(R"({{"id":{0},"timestamp":"2024-01-01T00:{1:02}:{2:02}Z","frame":{0},)"
                            R"("src":{{"kind":"ip","addr":"10.0.0.{3}","port":5060}},)"
                            R"("dst":{{"kind":"ip","addr":"10.0.0.{4}","port":5060}},"label":"MSG {0}","params":[]}})"
                            "\n",
                            i, i / 60 % 60, i % 60, i % 5 + 1, (i + 2) % 5 + 1);
    // The stream is closed so the whole flow is on disk before the server reads it.
    flow.close();
    ServeProcess s;
    serve(s);
    // --max-time 0.2 makes curl give up long before the render ends; status 0 means no reply was
    // read.
    HttpReply gone = curl({"--max-time", "0.2", "-H", "Accept: application/pdf", s.url("/cap/call/success/00003.pdf")});
    EXPECT_EQ(gone.status, 0);  // no answer reached the client
    // the render runs on to its end and leaves one whole file
    ASSERT_TRUE(wait_for_file(cap("call/success/00003.pdf"), 120s));
    EXPECT_TRUE(qpdf_ok(cap("call/success/00003.pdf")));
    // A later request for another PDF still gets 200, so the server went on running.
    HttpReply again = curl({"-H", "Accept: application/pdf", s.url("/cap/call/success/00001.pdf")});
    EXPECT_EQ(again.status, 200);
    // 00001.pdf is here from the request just made; 00002 was never asked for.
    EXPECT_EQ(names(cap("call/success")), (std::vector<std::string>{"00001.ndjson", "00001.pdf", "00002.ndjson",
                                                                   "00003.ndjson", "00003.pdf"}));
}

// A lazy sessions run whose template matched nothing leaves only its settings: the server
// answers its folder with a page naming the cause, lists it at "/", and says the same at
// "/" when the run's folder is itself the served root.
using ServeEmptyLazyRun = QuietScratch;

TEST_F(ServeEmptyLazyRun, FolderAnswersWithAPageSayingTheTemplateMatchedNothing) {
    const std::string src = TRELLISAN_SOURCE_DIR;
    fs::copy_file(src + "/tests/fixtures/captures/sip_call_udp.pcap", work() + "/call.pcap");
    // The template describes DNS queries, but the capture holds a SIP call.
    std::ofstream(work() + "/dns.fxt.xml")
        << "<FXT><session-type name=\"query\"><key><protocol><field>dns.id</field></protocol></key></session-type>"
           "<udp-message session-type=\"query\" session-start=\"true\"><opcode match=\"^0$\">dns.flags.response"
           "</opcode></udp-message><udp-message session-type=\"query\" session-stop=\"true\" "
           "session-result=\"success\"><opcode match=\"^1$\">dns.flags.response</opcode></udp-message></FXT>\n";
    // The run is made from work(), so its output folder lies inside the root served below.
    auto g = run({"generate", "-i", "call.pcap", "-f", "dns.fxt.xml", "-o", "root/out", "--format", "lazy"});
    ASSERT_EQ(g.status, 0) << g.out << g.err;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(work() + "/root/out/call")) left.push_back(e.path().filename());
    // Only the settings file is left in the run's folder.
    ASSERT_EQ(left, std::vector<std::string>{".trellisan.json"});
    // Beside it, a lazy run that lost its Navigator but holds a flow: nothing says it matched nothing.
    fs::create_directories(work() + "/root/out/kept/call/success");
    // kept gets the same settings and a one-line flow, so it does not count as empty.
    fs::copy_file(work() + "/root/out/call/.trellisan.json", work() + "/root/out/kept/.trellisan.json");
    std::ofstream(work() + "/root/out/kept/call/success/00001.ndjson") << "\n";

    const std::string cause = "The template matched nothing in this capture";
    {
        ServeProcess s;
        ASSERT_TRUE(s.start(env, work(), {"root", "--port", "0", "--no-open"})) << s.out;
        // Both the folder and its index.html get the No Sessions page, titled with the capture's
        // name.
        for (const char* path : {"/out/call/", "/out/call/index.html"}) {
            HttpReply page = curl({s.url(path)});
            EXPECT_EQ(page.status, 200) << path;
            EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8") << path;
            EXPECT_NE(page.body.find(cause), std::string::npos) << path << "\n" << page.body;
            EXPECT_NE(page.body.find("<title>No Sessions - call.pcap</title>"), std::string::npos) << page.body;
        }
        HttpReply head = curl({"-I", s.url("/out/call/")});
        EXPECT_EQ(head.status, 200);
        EXPECT_TRUE(head.body.empty());
        // The folder without a slash is redirected to the slash form.
        EXPECT_EQ(curl({s.url("/out/call")}).header("location"), "/out/call/");
        // kept has a flow but no index page, and out/ is not a run folder, so both answer 404.
        EXPECT_EQ(curl({s.url("/out/kept/")}).status, 404);
        EXPECT_EQ(curl({s.url("/out/")}).status, 404);

        // "/" lists the run, and its link opens the page.
        HttpReply atlas = curl({s.url("/")});
        EXPECT_EQ(atlas.status, 200);
        // The listing at "/" links the empty run, marks it "no sessions", and leaves kept out.
        EXPECT_NE(atlas.body.find("href=\"/out/call/\""), std::string::npos) << atlas.body;
        EXPECT_NE(atlas.body.find("no sessions"), std::string::npos);
        EXPECT_EQ(atlas.body.find("/out/kept/"), std::string::npos);
    }
    {
        ServeProcess s;
        // When the run's folder is itself the root, "/" shows the same page.
        ASSERT_TRUE(s.start(env, work(), {"root/out/call", "--port", "0", "--no-open"})) << s.out;
        HttpReply page = curl({s.url("/")});
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find(cause), std::string::npos) << page.body;
    }
}

}  // namespace
}  // namespace e2e
