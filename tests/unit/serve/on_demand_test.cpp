// PDFs of lazy output folders drawn on request, driven through the fallback handler with a
// stand-in renderer: request checks, the waiting and background renders, the four
// permits per folder, one background render per PDF, and clients that leave. The real
// renderer is run side by side at the end.
#include "serve/client_watch.hpp"
#include "serve/lazy_render.hpp"
#include "serve/on_demand.hpp"

#include "common/file_io.hpp"
#include "common/subprocess.hpp"
#include "flow/lazy_manifest.hpp"
#include "pipeline/convert.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace trellisan::serve {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds one NDJSON flow record in which id, frame and the timestamp's seconds all take `frame`,
// with both endpoints on port 5060; the doubled braces are literal JSON braces under fmt. Example:
// frame 3 gives id 3, seconds field 3 and label "MSG3".
std::string flow_line(int frame, const std::string& src, const std::string& dst) {
    return fmt::format(R"({{"id":{0},"timestamp":"2024-01-01T00:00:0{0}Z","frame":{0},)"
                       R"("src":{{"kind":"ip","addr":"{1}","port":5060}},"dst":{{"kind":"ip","addr":"{2}","port":5060}},)"
                       R"("label":"MSG{0}","params":[]}})"
                       "\n",
                       frame, src, dst);
}

// A renderer that holds each render until the test lets it go, and counts how many run.
class StandIn {
public:
    // The closure captures `this`, so the StandIn must outlive every render the handler queues.
    // Each call counts itself as started and running, records the settings it was given, wakes any
    // waiter, then blocks until a release credit exists and uses one up.
    PdfRenderer renderer() {
        return [this](const std::string&, const std::string& pdf, const LazyRenderManifest& settings) -> Status {
            std::unique_lock lock(mutex_);
            ++started_;
            // Keeps the peak number of renders inside the closure at once, which the permit tests
            // read to bound overlap.
            max_running_ = std::max(max_running_, ++running_);
            last_settings_ = settings;
            changed_.notify_all();
            // Starts and releases share one condition variable, so each waiter rechecks its own
            // predicate after every notify.
            changed_.wait(lock, [&] { return released_ > 0; });
            --released_;
            --running_;
            // The outcome is read under the lock, so set_outcome between requests affects only
            // later renders; the file write or throw happens after unlocking so other renders can
            // start meanwhile.
            Outcome outcome = outcome_;
            lock.unlock();
            switch (outcome) {
                // Draw writes a small PDF through write_atomic; Nothing reports success without a
                // file; Fail returns an Error whose message and detail the waiting reply shows as
                // "Failed to draw: no ink"; Throw lets an exception leave the renderer.
                case Outcome::Draw: return file_io::write_atomic(pdf, "%PDF-1.4\nstand-in\n%%EOF\n");
                case Outcome::Nothing: return {};
                case Outcome::Fail: return Error("Failed to draw", {"no ink"});
                case Outcome::Throw: throw std::runtime_error("boom");
            }
            return {};
        };
    }
    enum class Outcome { Draw, Nothing, Fail, Throw };
    void set_outcome(Outcome o) {
        std::lock_guard lock(mutex_);
        outcome_ = o;
    }
    // Adds credits that blocked or later renders each consume one of; a release made before a
    // render starts lets it pass straight through.
    void release(int n = 1) {
        std::lock_guard lock(mutex_);
        released_ += n;
        changed_.notify_all();
    }
    // Waits until `n` renders have started in all.
    bool wait_started(int n) {
        // Counts every render ever started, not the running ones, so callers pass a running total;
        // after ten seconds it returns false and the ASSERT fails instead of the test hanging.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return started_ >= n; });
    }
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int running() {
        std::lock_guard lock(mutex_);
        return running_;
    }
    int max_running() {
        std::lock_guard lock(mutex_);
        return max_running_;
    }
    LazyRenderManifest last_settings() {
        std::lock_guard lock(mutex_);
        return last_settings_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0, running_ = 0, max_running_ = 0, released_ = 0;
    Outcome outcome_ = Outcome::Draw;
    LazyRenderManifest last_settings_;
};

// Answers collected from the handler, whatever thread they come on.
class Replies {
public:
    // Each Response is moved into a shared_ptr so at() can hand it out after the lock drops while
    // later replies still append.
    Reply reply() {
        return [this](Response res) {
            std::lock_guard lock(mutex_);
            responses_.push_back(std::make_shared<Response>(std::move(res)));
            changed_.notify_all();
        };
    }
    // Returns once at least n replies arrived from any thread, or false at the time limit.
    bool wait_for(size_t n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return responses_.size() >= n; });
    }
    size_t size() {
        std::lock_guard lock(mutex_);
        return responses_.size();
    }
    // at() throws std::out_of_range past the end, so callers wait_for the count first.
    std::shared_ptr<Response> at(size_t i) {
        std::lock_guard lock(mutex_);
        return responses_.at(i);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Response>> responses_;
};

// Each test gets a fresh temporary root, its own BlockingPool and a handler built over the StandIn
// renderer.
class OnDemandTest : public ::testing::Test {
protected:
    std::string root;
    StandIn stand_in;
    std::unique_ptr<BlockingPool> pool = std::make_unique<BlockingPool>(16);
    Handler handler;

    void SetUp() override {
        char t[] = "/tmp/trellisan-ondemand-XXXXXX";
        // mkdtemp fills in the XXXXXX in place and returns the buffer; the result is copied into
        // root before `t` leaves scope.
        root = ::mkdtemp(t);
        handler = serve_pdf_on_demand(root, *pool, stand_in.renderer());
    }
    void TearDown() override {
        // Renders are released before the join, since joining while renders block in StandIn would
        // never return; the join comes before remove_all so no render writes into a removed tree.
        stand_in.release(1000);
        pool->join();
        fs::remove_all(root);
    }
    void write(const std::string& rel, const std::string& text) {
        fs::path p = fs::path(root) / rel;
        fs::create_directories(p.parent_path());
        // Parent folders are created first, and the text is written in binary mode so bytes land
        // unchanged.
        std::ofstream(p, std::ios::binary) << text;
    }
    // Marks a folder lazy by writing its manifest with the given axis; an empty rel marks the root
    // itself. ASSERT_TRUE inside this void helper returns only from the helper, not from the test.
    void lazy_folder(const std::string& rel, const std::string& axis = "ip") {
        fs::create_directories(fs::path(root) / rel);
        LazyRenderManifest m;
        m.axis = axis;
        m.axis_order = "first-appearance";
        m.timestamp_format = "absolute";
        ASSERT_TRUE(write_lazy_render_manifest((fs::path(root) / rel).string(), m).ok());
    }
    void twin(const std::string& rel_pdf) {
        // Drops the last four characters (".pdf") and writes a one-message .ndjson beside it, the
        // source the PDF is drawn from. Example: "a/b.pdf" gets "a/b.ndjson".
        write(rel_pdf.substr(0, rel_pdf.size() - 4) + ".ndjson", flow_line(1, "10.0.0.1", "10.0.0.2"));
    }
    void request(Replies& replies, const std::string& target, http::verb verb = http::verb::get,
                 std::optional<std::string> accept = std::nullopt) {
        // Version 11 is HTTP/1.1 in Beast's encoding.
        Request req{verb, target, 11};
        if (accept) req.set(http::field::accept, *accept);
        // The handler may answer inline or later from a pool thread, so `replies` must outlive any
        // render still pending for this request.
        handler(req, replies.reply());
    }
    bool exists(const std::string& rel) { return fs::exists(fs::path(root) / rel); }
    // Files beside `rel` other than the ones named: a temporary file left behind shows here.
    std::vector<std::string> folder_names(const std::string& rel) {
        std::vector<std::string> names;
        // Sorted so callers compare against a fixed vector.
        for (const auto& e : fs::directory_iterator(fs::path(root) / rel)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Names no application/pdf, so a GET with it gets the HTML waiting page rather than waiting for
// the render.
const std::string kBrowserAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// Every target here is answered 404 with an empty body and starts no render, with and without an
// Accept for PDF. The root and "a" are both lazy folders and twins exist for names such as
// "a:b.pdf", "x.PDF" and "b\\c.pdf", so each refusal comes from the form of the target or where it
// resolves, not from a missing source.
TEST_F(OnDemandTest, RequestsThatCannotNameALazyPdfAre404WithoutARender) {
    lazy_folder("");
    lazy_folder("a");
    for (const char* pdf : {"a/b.pdf", "x.PDF", "a:b.pdf", "a/b%.pdf", "b.pdf", "x.pdf", "b\\c.pdf"}) twin(pdf);
    // A lazy folder beside the root, reached through the "ext" folder link and the
    // "a/linked.ndjson" twin link, checks that targets resolving outside the root are refused.
    fs::create_directories(root + "/../outside-" + fs::path(root).filename().string());
    const std::string outside = root + "/../outside-" + fs::path(root).filename().string();
    {
        LazyRenderManifest m;
        ASSERT_TRUE(write_lazy_render_manifest(outside, m).ok());
        std::ofstream(outside + "/o.ndjson") << flow_line(1, "10.0.0.1", "10.0.0.2");
        fs::create_symlink(outside, root + "/ext");
        // a twin inside that leads out of the root
        fs::create_symlink(outside + "/o.ndjson", root + "/a/linked.ndjson");
    }
    // The targets cover a doubled slash, dot segments, an encoded leading slash, percent, colon,
    // NUL and encoded backslash in names, an uppercase extension, a missing twin, a folder without
    // a manifest, both links, a trailing slash and an extra suffix.
    const char* targets[] = {
        "/a//b.pdf", "/a/./b.pdf", "/a/../b.pdf", "/%2Fx.pdf", "/a/b%25.pdf", "/a:b.pdf", "/x.PDF",
        "/a/b%00.pdf", "/b%5Cc.pdf", "/a/missing.pdf", "/nofolder/x.pdf", "/ext/o.pdf", "/a/linked.pdf", "/a/b.pdf/",
        "/a/b.pdfx",
    };
    for (const char* target : targets) {
        for (auto accept : {std::optional<std::string>(), std::optional<std::string>("application/pdf")}) {
            Replies replies;
            request(replies, target, http::verb::get, accept);
            ASSERT_TRUE(replies.wait_for(1)) << target;
            EXPECT_EQ(replies.at(0)->result(), http::status::not_found) << target;
            EXPECT_EQ(replies.at(0)->body().size(), 0u) << target;
        }
    }
    // Gives any wrongly queued render time to start before the count is read.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stand_in.started(), 0);
    EXPECT_FALSE(exists("a/b.pdf"));
    EXPECT_FALSE(fs::exists(outside + "/o.pdf"));
    fs::remove_all(outside);
}

// Inside the path "%2F" decodes to a folder separator. The Accept header ranks application/pdf
// below text/html yet still counts as wanting PDF, so the request waits for the render and gets
// the file.
TEST_F(OnDemandTest, EncodedSlashSplitsIntoFoldersAndAWaitingRenderAnswersThePdf) {
    lazy_folder("a");
    twin("a/b.pdf");
    Replies replies;
    request(replies, "/a%2Fb.pdf", http::verb::get, "text/html, application/pdf;q=0.9");
    ASSERT_TRUE(stand_in.wait_started(1));
    stand_in.release();
    ASSERT_TRUE(replies.wait_for(1));
    auto res = replies.at(0);
    EXPECT_EQ(res->result(), http::status::ok);
    EXPECT_EQ((*res)[http::field::content_type], "application/pdf");
    // The body is a file body of the drawn PDF's size, so the reply carries the file just written.
    EXPECT_TRUE(res->body().is_file());
    EXPECT_EQ(res->body().size(), fs::file_size(fs::path(root) / "a/b.pdf"));
}

// Checks accept_wants_pdf directly: the exact lowercase "application/pdf" token is needed, a tab
// is allowed, and a DEL or non-ASCII byte anywhere makes it false.
TEST_F(OnDemandTest, AcceptWithOtherThanVisibleAsciiNeverWaits) {
    struct Case {
        std::string accept;
        bool waits;
    };
    const Case cases[] = {
        {"application/pdf", true},     {"text/html,\tapplication/pdf", true}, {"*/*", false},
        {"application/PDF", false},    {"application/pdf\x7f", false},         {"application/pdf é", false},
        {"", false},                   {"text/html;q=0.9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(accept_wants_pdf(c.accept), c.waits) << c.accept;
}

// Five GETs wanting PDF in one folder: four renders start and the fifth waits until one ends. A
// request in another folder then starts at once, showing the permits are counted per folder.
TEST_F(OnDemandTest, FiveWaitingRendersInOneFolderRunFourAtATime) {
    lazy_folder("cap");
    lazy_folder("other");
    for (int i = 1; i <= 5; ++i) twin(fmt::format("cap/call/success/0000{}.pdf", i));
    twin("other/x.pdf");
    Replies replies;
    for (int i = 1; i <= 5; ++i)
        request(replies, fmt::format("/cap/call/success/0000{}.pdf", i), http::verb::get, "application/pdf");
    ASSERT_TRUE(stand_in.wait_started(4));
    // The sleep shows the fifth is held back, not merely slow to start.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(stand_in.started(), 4);  // the fifth waits for a permit
    stand_in.release();                // one ends: the fifth starts
    ASSERT_TRUE(stand_in.wait_started(5));
    // Still four running: one ended and the fifth took its place.
    EXPECT_EQ(stand_in.running(), 4);
    // another folder has its own four
    Replies other;
    request(other, "/other/x.pdf", http::verb::get, "application/pdf");
    ASSERT_TRUE(stand_in.wait_started(6));
    stand_in.release(5);
    ASSERT_TRUE(replies.wait_for(5));
    ASSERT_TRUE(other.wait_for(1));
    // At most five at once: four in "cap" plus the one in "other".
    EXPECT_LE(stand_in.max_running(), 5);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(replies.at(i)->result(), http::status::ok);
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(exists(fmt::format("cap/call/success/0000{}.pdf", i)));
}

// A browser GET gets the HTML waiting page at once and starts one background render. The bucket
// file's mc value 1234 for this path shows as "1,234 messages", and the back link climbs the two
// folders call/success. HEAD polls during the render are 404 and start nothing more.
TEST_F(OnDemandTest, BackgroundRenderRunsOncePerPdfAndPollsAre404) {
    lazy_folder("cap");
    twin("cap/call/success/00001.pdf");
    write("cap/_bucket_data/call_success.json",
          R"([{"seq":1,"key":"k","mc":1234,"ts":0,"dur":1.0,"vp":"call/success/00001.pdf"}])");
    Replies page;
    request(page, "/cap/call/success/00001.pdf", http::verb::get, kBrowserAccept);
    ASSERT_TRUE(page.wait_for(1));
    auto res = page.at(0);
    EXPECT_EQ(res->result(), http::status::ok);
    EXPECT_EQ((*res)[http::field::content_type], "text/html; charset=utf-8");
    const std::string& html = res->body().text();
    EXPECT_NE(html.find("Generating PDF&#8230;"), std::string::npos);
    EXPECT_NE(html.find("<div class=\"detail\">1,234 messages</div>"), std::string::npos);
    EXPECT_NE(html.find("data-back=\"../../index.html\""), std::string::npos);
    ASSERT_TRUE(stand_in.wait_started(1));

    Replies polls;
    for (int i = 0; i < 3; ++i) request(polls, "/cap/call/success/00001.pdf", http::verb::head);
    ASSERT_TRUE(polls.wait_for(3));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(polls.at(i)->result(), http::status::not_found);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stand_in.started(), 1);

    stand_in.release();
    // Polls up to 200 times at 10 ms, about two seconds, for the background render's file.
    for (int i = 0; i < 200 && !exists("cap/call/success/00001.pdf"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(exists("cap/call/success/00001.pdf"));
    // once drawn, the file is answered
    Replies after;
    request(after, "/cap/call/success/00001.pdf", http::verb::head);
    ASSERT_TRUE(after.wait_for(1));
    EXPECT_EQ(after.at(0)->result(), http::status::ok);
    // Still one start: serving an existing PDF starts no render.
    EXPECT_EQ(stand_in.started(), 1);
}

// A HEAD with no PDF on disk answers 404 and starts a background render. When that render fails it
// is dropped from the set of running renders, so a later poll starts another; the loop polls until
// a second start shows.
TEST_F(OnDemandTest, AHeadStartsARenderAndAFailedOneIsNotRemembered) {
    lazy_folder("cap");
    twin("cap/x.pdf");
    stand_in.set_outcome(StandIn::Outcome::Fail);
    Replies first;
    request(first, "/cap/x.pdf", http::verb::head);
    ASSERT_TRUE(first.wait_for(1));
    EXPECT_EQ(first.at(0)->result(), http::status::not_found);
    ASSERT_TRUE(stand_in.wait_started(1));
    stand_in.release();
    // the failed render leaves the set; the next poll renders again
    bool again = false;
    for (int i = 0; i < 200 && !again; ++i) {
        Replies poll;
        request(poll, "/cap/x.pdf", http::verb::head);
        ASSERT_TRUE(poll.wait_for(1));
        std::this_thread::sleep_for(10ms);
        again = stand_in.started() >= 2;
    }
    EXPECT_TRUE(again);
    // After the failed render the folder holds only the manifest and the twin, with no partial or
    // temporary file.
    EXPECT_EQ(folder_names("cap"), (std::vector<std::string>{".trellisan.json", "x.ndjson"}));
}

// Waiting GETs show each outcome that draws no file: a returned Error gives 500 with message and
// detail, an exception gives 500 with its what() after "PDF render task panicked: ", and success
// without a file gives the 200 no-messages page.
TEST_F(OnDemandTest, WaitingRenderOutcomes) {
    lazy_folder("cap");
    twin("cap/sip/ok/00001.pdf");
    struct Case {
        StandIn::Outcome outcome;
        http::status status;
        std::string body_part;
    };
    const Case cases[] = {
        {StandIn::Outcome::Fail, http::status::internal_server_error, "Failed to draw: no ink"},
        {StandIn::Outcome::Throw, http::status::internal_server_error, "PDF render task panicked: boom"},
        {StandIn::Outcome::Nothing, http::status::ok, "No Messages to Display"},
    };
    // A running total, because wait_started counts every render ever begun.
    int started = 0;
    for (const auto& c : cases) {
        stand_in.set_outcome(c.outcome);
        Replies replies;
        request(replies, "/cap/sip/ok/00001.pdf", http::verb::get, "application/pdf");
        ASSERT_TRUE(stand_in.wait_started(++started));
        stand_in.release();
        ASSERT_TRUE(replies.wait_for(1));
        EXPECT_EQ(replies.at(0)->result(), c.status);
        EXPECT_NE(replies.at(0)->body().text().find(c.body_part), std::string::npos) << replies.at(0)->body().text();
        EXPECT_FALSE(exists("cap/sip/ok/00001.pdf"));
    }
    // all four permits came back
    Replies four;
    stand_in.set_outcome(StandIn::Outcome::Draw);
    // Four renders can start here only if every earlier render, failed or thrown, gave its permit
    // back.
    for (int i = 0; i < 4; ++i) request(four, "/cap/sip/ok/00001.pdf", http::verb::get, "application/pdf");
    EXPECT_TRUE(stand_in.wait_started(started + 4));
    // The renders answer into `four`: let them finish before it goes away.
    stand_in.release(4);
    EXPECT_TRUE(four.wait_for(4));
}

// Six waiting requests, each made under its own ClientWatchScope so the handler ties it to that
// watch. Four start; the sixth is marked gone while queued and never renders.
TEST_F(OnDemandTest, AClientThatLeavesGivesItsPermitBack) {
    lazy_folder("cap");
    for (int i = 1; i <= 6; ++i) twin(fmt::format("cap/{}.pdf", i));
    Replies replies;
    std::vector<std::shared_ptr<ClientWatch>> watches;
    for (int i = 1; i <= 6; ++i) {
        auto watch = std::make_shared<ClientWatch>();
        watches.push_back(watch);
        ClientWatchScope scope(watch);
        request(replies, fmt::format("/cap/{}.pdf", i), http::verb::get, "application/pdf");
    }
    ASSERT_TRUE(stand_in.wait_started(4));
    // the sixth leaves while it waits: it never renders
    watches[5]->mark_gone();
    // the first leaves mid-render: its permit comes back at once, so the fifth starts
    // while the first render still runs
    watches[0]->mark_gone();
    ASSERT_TRUE(stand_in.wait_started(5));
    // Five run at once despite the four permits: the abandoned first render keeps running after
    // its permit came back.
    EXPECT_EQ(stand_in.running(), 5);
    stand_in.release(5);
    ASSERT_TRUE(replies.wait_for(5));
    // Gives a late sixth render time to start before the count is read.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stand_in.started(), 5);
    EXPECT_FALSE(exists("cap/6.pdf"));
}

// A waiting GET and a browser GET of one PDF start two renders of the same file; once both end,
// the folder holds only the twin and one PDF, with no temporary file left.
TEST_F(OnDemandTest, WaitingAndBackgroundRenderOfOnePdfLeaveOneWholeFile) {
    lazy_folder("cap");
    twin("cap/t/r/00001.pdf");
    Replies waiting, page;
    request(waiting, "/cap/t/r/00001.pdf", http::verb::get, "application/pdf");
    request(page, "/cap/t/r/00001.pdf", http::verb::get, kBrowserAccept);
    ASSERT_TRUE(stand_in.wait_started(2));
    stand_in.release(2);
    ASSERT_TRUE(waiting.wait_for(1));
    EXPECT_EQ(waiting.at(0)->result(), http::status::ok);
    // Joining waits for the background render, which no reply here awaits.
    pool->join();
    EXPECT_EQ(folder_names("cap/t/r"), (std::vector<std::string>{"00001.ndjson", "00001.pdf"}));
}

// The first render in a folder reads its manifest; rewriting it with axis "mac" afterwards leaves
// the next render's settings at "ip". render_options_for_path then shows that a subfolder manifest
// wins for paths below it, a leading slash is accepted, and an unreadable manifest falls back to
// the folder's own settings.
TEST_F(OnDemandTest, FolderSettingsAreReadOnceAndSubfolderManifestsWin) {
    lazy_folder("cap", "ip");
    twin("cap/a.pdf");
    twin("cap/b.pdf");
    Replies r1;
    request(r1, "/cap/a.pdf", http::verb::get, "application/pdf");
    ASSERT_TRUE(stand_in.wait_started(1));
    stand_in.release();
    ASSERT_TRUE(r1.wait_for(1));
    EXPECT_EQ(stand_in.last_settings().axis, "ip");
    // an edit made while the server runs does not reach this folder's renders
    lazy_folder("cap", "mac");
    Replies r2;
    request(r2, "/cap/b.pdf", http::verb::get, "application/pdf");
    ASSERT_TRUE(stand_in.wait_started(2));
    stand_in.release();
    ASSERT_TRUE(r2.wait_for(1));
    EXPECT_EQ(stand_in.last_settings().axis, "ip");

    // A state built by hand, so the folder's settings are axis "ip" whatever its manifest says.
    LazyRenderState state;
    state.root = root + "/cap";
    state.manifest.axis = "ip";
    lazy_folder("cap/sub", "port");
    EXPECT_EQ(render_options_for_path(state, "sub/x/1.pdf").axis, "port");
    EXPECT_EQ(render_options_for_path(state, "/sub/1.pdf").axis, "port");
    EXPECT_EQ(render_options_for_path(state, "a.pdf").axis, "ip");
    EXPECT_EQ(render_options_for_path(state, "none/1.pdf").axis, "ip");
    EXPECT_EQ(render_options_for_path(state, "").axis, "ip");
    write("cap/broken/.trellisan.json", "{");
    EXPECT_EQ(render_options_for_path(state, "broken/1.pdf").axis, "ip");
}

// with_thousands_separators groups digits by threes up to UINT64_MAX, and pdf_back_link climbs one
// level per folder to index.html. Both pages HTML-escape the title, the waiting page drops the
// detail line when the count is absent or zero, and a title holding "{{style}}" stays literal.
TEST(PdfWaitPages, TextsCountsBackLinksAndEscapedTitles) {
    EXPECT_EQ(with_thousands_separators(0), "0");
    EXPECT_EQ(with_thousands_separators(1), "1");
    EXPECT_EQ(with_thousands_separators(999), "999");
    EXPECT_EQ(with_thousands_separators(1234), "1,234");
    EXPECT_EQ(with_thousands_separators(12345), "12,345");
    EXPECT_EQ(with_thousands_separators(1234567), "1,234,567");
    EXPECT_EQ(with_thousands_separators(UINT64_MAX), "18,446,744,073,709,551,615");

    EXPECT_EQ(pdf_back_link("00001.pdf"), "index.html");
    // Two folders in "sip/ok/00001.pdf" give two "../" steps.
    EXPECT_EQ(pdf_back_link("sip/ok/00001.pdf"), "../../index.html");

    const std::string title = "call / success / <b>&\"00001";
    std::string page = generating_pdf_page("call/success/00001.pdf", title, 1);
    EXPECT_NE(page.find("<title>Generating PDF - call / success / &lt;b&gt;&amp;&quot;00001</title>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"session-title\">call / success / &lt;b&gt;&amp;&quot;00001</div>"),
              std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"detail\">1 messages</div>"), std::string::npos);
    EXPECT_NE(page.find("This may take a moment for large sessions"), std::string::npos);
    EXPECT_NE(page.find("id=\"back-btn\""), std::string::npos);
    EXPECT_EQ(page.find("__qzreload"), std::string::npos);
    // No "{{" left means every slot of the template was filled.
    EXPECT_EQ(page.find("{{"), std::string::npos);
    for (auto count : {std::optional<uint64_t>(), std::optional<uint64_t>(0)})
        EXPECT_EQ(generating_pdf_page("a.pdf", "a", count).find("class=\"detail\""), std::string::npos);
    // a title holding a slot name is not filled again
    EXPECT_NE(generating_pdf_page("a.pdf", "{{style}}", std::nullopt).find("<title>Generating PDF - {{style}}</title>"),
              std::string::npos);

    // The cause picks the text: "the flow holds no messages" explains that the template matched
    // nothing, while the --filter-hosts cause names the hosts file. The page has no spinner and no
    // fetch call, so it does not poll.
    std::string none = no_messages_page("00001.pdf", title, "the flow holds no messages");
    EXPECT_NE(none.find("<title>No Messages - call / success / &lt;b&gt;&amp;&quot;00001</title>"), std::string::npos);
    EXPECT_NE(none.find("No Messages to Display"), std::string::npos);
    EXPECT_NE(none.find("This flow holds no messages: the template matched no packet of it."), std::string::npos);
    EXPECT_EQ(none.find("--filter-hosts"), std::string::npos);
    EXPECT_NE(no_messages_page("00001.pdf", title, "--filter-hosts excluded every conversation")
                  .find("--filter-hosts left no conversations between the hosts listed in the hosts file for this "
                        "session."),
              std::string::npos);
    EXPECT_NE(none.find("data-back=\"index.html\""), std::string::npos);
    EXPECT_EQ(none.find("spinner"), std::string::npos);
    EXPECT_EQ(none.find("fetch("), std::string::npos);
}

// RenderPermits with one permit: the first acquire is granted inline, later ones queue and are
// served in order as permits return. A cancelled wait is skipped, a second release of one Permit
// counts once, and close answers remaining waits with a Permit that holds nothing.
TEST(RenderPermitsTest, GrantsInOrderAndWithdrawnWaitsAreSkipped) {
    auto permits = RenderPermits::create(1);
    std::vector<int> order;
    RenderPermits::Permit first;
    permits->acquire([&](RenderPermits::Permit p) { first = std::move(p); });
    ASSERT_TRUE(first.held());
    std::vector<RenderPermits::Permit> held;
    auto w2 = permits->acquire([&](RenderPermits::Permit p) { order.push_back(2), held.push_back(std::move(p)); });
    auto w3 = permits->acquire([&](RenderPermits::Permit p) { order.push_back(3), held.push_back(std::move(p)); });
    auto w4 = permits->acquire([&](RenderPermits::Permit p) { order.push_back(4), held.push_back(std::move(p)); });
    // Three waits queued in order: w2, w3, w4.
    EXPECT_EQ(permits->waiting(), 3u);
    w3->cancel();
    first.release();
    // If this second release counted, w4 would be granted now and order would read {2, 4}.
    first.release();  // once only
    EXPECT_EQ(order, (std::vector<int>{2}));
    auto give_back = [&] {
        RenderPermits::Permit p = std::move(held.back());
        held.pop_back();
        p.release();
    };
    give_back();
    // w3 was cancelled, so its turn passes to w4.
    EXPECT_EQ(order, (std::vector<int>{2, 4}));
    give_back();
    // Both held permits returned, so the one permit is free again.
    EXPECT_EQ(permits->available(), 1u);

    // closing answers the waiting with no permit
    permits->acquire([&](RenderPermits::Permit p) { first = std::move(p); });
    // The only permit was just taken above, so this acquire has to queue.
    bool refused = false;
    permits->acquire([&](RenderPermits::Permit p) { refused = !p.held(); });
    permits->close();
    // close ran the queued callback with a Permit whose held() is false.
    EXPECT_TRUE(refused);
}

// Runs the real flow_pdf_renderer from eight threads at once on eight copies of a nine-message
// flow, then checks every PDF with qpdf --check.
TEST(RealRenderer, RendersRunSideBySide) {
    char t[] = "/tmp/trellisan-side-by-side-XXXXXX";
    std::string dir = ::mkdtemp(t);
    std::string flow;
    for (int i = 1; i <= 9; ++i) flow += flow_line(i, fmt::format("10.0.0.{}", i % 3 + 1), "10.0.0.9");
    LazyRenderManifest settings;
    settings.axis = "ip";
    settings.axis_order = "first-appearance";
    settings.timestamp_format = "absolute";
    constexpr int kRenders = 8;
    fs::create_directories(dir + "/call/ok");
    // "{:05}" pads the index: 0 gives "00000.ndjson".
    for (int i = 0; i < kRenders; ++i)
        std::ofstream(fmt::format("{}/call/ok/{:05}.ndjson", dir, i), std::ios::binary) << flow;
    PdfRenderer render = flow_pdf_renderer();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kRenders; ++i)
        threads.emplace_back([&, i] {
            auto base = fmt::format("{}/call/ok/{:05}", dir, i);
            // `failures` is atomic because the threads increment it at the same time.
            if (!render(base + ".ndjson", base + ".pdf", settings).ok()) ++failures;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < kRenders; ++i) {
        SpawnOptions o;
        // Pipes capture qpdf's output so a failed check prints it.
        o.argv = {"qpdf", "--check", fmt::format("{}/call/ok/{:05}.pdf", dir, i)};
        o.out = Stdio::Pipe;
        o.err = Stdio::Pipe;
        auto run = run_captured(o);
        ASSERT_TRUE(run.ok());
        EXPECT_TRUE(run->status.success()) << run->out << run->err;
    }
    fs::remove_all(dir);
}

// A flow of one blank line has no messages: GET and HEAD both get 200 at once without a render,
// and the GET body explains why.
TEST_F(OnDemandTest, NothingToDrawIsAnsweredAtOnceWithItsCause) {
    lazy_folder("cap");
    // A flow without messages: no render starts, every request gets the page at once.
    write("cap/sip/ok/00001.ndjson", "\n");
    for (auto verb : {http::verb::get, http::verb::head}) {
        Replies replies;
        request(replies, "/cap/sip/ok/00001.pdf", verb);
        ASSERT_TRUE(replies.wait_for(1));
        EXPECT_EQ(replies.at(0)->result(), http::status::ok);
        if (verb == http::verb::get)
            EXPECT_NE(replies.at(0)->body().text().find("This flow holds no messages"), std::string::npos);
    }
    EXPECT_EQ(stand_in.started(), 0);

    // A background render that draws nothing is remembered: the page's next poll finds
    // the answer instead of starting the same render again.
    twin("cap/sip/ok/00002.pdf");
    stand_in.set_outcome(StandIn::Outcome::Nothing);
    Replies first;
    request(first, "/cap/sip/ok/00002.pdf", http::verb::head);
    ASSERT_TRUE(stand_in.wait_started(1));
    stand_in.release();
    ASSERT_TRUE(first.wait_for(1));
    EXPECT_EQ(first.at(0)->result(), http::status::not_found);
    bool answered = false;
    // Up to 500 polls at 10 ms, about five seconds, until the remembered empty result is served.
    for (int i = 0; i < 500 && !answered; ++i) {
        Replies poll;
        request(poll, "/cap/sip/ok/00002.pdf", http::verb::get);
        ASSERT_TRUE(poll.wait_for(1));
        answered = poll.at(0)->body().text().find("No Messages to Display") != std::string::npos;
        if (!answered) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(answered);
    // One start: polls after the render that drew nothing never rerun it.
    EXPECT_EQ(stand_in.started(), 1);
}

}  // namespace
}  // namespace trellisan::serve
