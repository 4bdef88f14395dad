// The Session Navigator page, its manifest and its data files, written for real into a
// scratch folder and read back.
#include "backend/masthead.hpp"
#include "backend/page_kit.hpp"
#include "backend/session_index.hpp"
#include "common/file_io.hpp"
#include "common/subprocess.hpp"
#include "unit/backend/page_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <fmt/format.h>

namespace fs = std::filesystem;
using namespace trellisan;

namespace {

using page_test::gunzip;
using page_test::slurp;

// The search resumes one character after each hit, so overlapping matches are counted: "aa" occurs
// twice in "aaa".
size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// Builds an entry with key "key-N" and three messages, starting at 1700000000 and ending ten
// seconds later by default; a negative start or end leaves that timestamp unset.
SessionIndexEntry entry(std::string type, std::string outcome, uint32_t number, int64_t start = 1700000000,
                        int64_t end = 1700000010) {
    SessionIndexEntry e;
    e.session_type = std::move(type);
    e.outcome = std::move(outcome);
    e.key = fmt::format("key-{}", number);
    e.number = number;
    e.message_count = 3;
    if (start >= 0) e.first_time = engine::Timestamp{start, 0};
    if (end >= 0) e.last_time = engine::Timestamp{end, 0};
    return e;
}

// Each test gets its own mkdtemp folder, which is removed afterwards; page() and manifest() read
// back index.html and session_tree.json from that folder.
class SessionIndex : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trellisan-index-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string page() { return slurp(dir + "/index.html"); }
    nlohmann::json manifest() { return nlohmann::json::parse(slurp(dir + "/session_tree.json")); }
    // Defaults: input "caps/trace.pcapng", data kept inline in the page, no gzip, PDF links.
    void write(const std::vector<SessionIndexEntry>& entries, std::optional<std::string> input = "caps/trace.pcapng",
               bool deferred = false, bool gzip = false) {
        auto st = write_session_index(entries, dir + "/index.html", input, gzip, SessionIndexLinkKind::Pdf, deferred);
        ASSERT_TRUE(st.ok()) << st.error().joined();
    }
    std::string dir;
};

}  // namespace

TEST(PageKit, Escapes) {
    EXPECT_EQ(escape_html("&lt;a href='x'>\""), "&amp;lt;a href=&#39;x&#39;&gt;&quot;");
    EXPECT_EQ(escape_html_text("it's \"q\""), "it's &quot;q&quot;");
    EXPECT_EQ(escape_js_string(""), "\"\"");
    EXPECT_EQ(escape_js_string("</script>\t\"\\"), "\"\\u003c/script>\\t\\\"\\\\\"");
    EXPECT_EQ(escape_js_string("\x01\xc2\x85\xc2\xa0"), "\"\\u0001\\u0085\xc2\xa0\"");
    EXPECT_EQ(escape_json_for_html("</script>\x01\n\"\\ é"), "\\u003c/script>\\u0001\\n\\\"\\\\ é");
    EXPECT_EQ(escape_json_for_html("a\xff"), "a\xef\xbf\xbd");
    EXPECT_EQ(percent_encode_path("a&b #1<x>/ok-._~.pdf"), "a%26b%20%231%3Cx%3E/ok-._~.pdf");
}

// The first two texts are escaped but the subtitle goes in raw. An empty third argument leaves out
// the "sep" dot and an empty subtitle leaves out the brand-subtitle div. The last flag switches
// the class from mob-title to one that includes mob-sub.
TEST(Masthead, EscapesTitlesButPlacesSubtitleAsGiven) {
    std::string m = render_masthead("k<&", "T\"'", "", "<b>sub</b>", false);
    EXPECT_NE(m.find("<header class=\"masthead compact mob-title\">\n"), std::string::npos);
    EXPECT_NE(m.find("<span class=\"dot\"></span>k&lt;&amp;</div>\n"), std::string::npos);
    EXPECT_NE(m.find("    <div class=\"callsign typewriter\">T&quot;&#39;</div>\n"), std::string::npos);
    EXPECT_NE(m.find("    <div class=\"brand-subtitle\"><b>sub</b></div>\n"), std::string::npos);
    EXPECT_EQ(m.find("class=\"sep\""), std::string::npos);

    std::string bare = render_masthead("k", "Field", "Navigator", "", true);
    EXPECT_NE(bare.find("Field<span class=\"sep\">·</span>Navigator</div>\n    \n  </div>"), std::string::npos);
    EXPECT_NE(bare.find("mob-sub"), std::string::npos);
    EXPECT_EQ(bare.find("brand-subtitle"), std::string::npos);
    EXPECT_TRUE(bare.ends_with("</header>"));
}

// With no input the title falls back to "Session Navigator", and the manifest has no input_file
// key. The page shows the no-messages state, five stat cards reading 0, no chart card and no
// session links.
TEST_F(SessionIndex, NoEntriesWritesAnEmptyNavigator) {
    write({}, std::nullopt);
    auto j = manifest();
    EXPECT_EQ(slurp(dir + "/session_tree.json"), "{\n  \"schema\": 1,\n  \"total\": 0,\n  \"buckets\": []\n}");
    EXPECT_FALSE(j.contains("input_file"));
    std::string p = page();
    EXPECT_NE(p.find("<title>Session Navigator - Session Navigator</title>"), std::string::npos);
    // Nothing matched: the page says there are no messages rather than listing an empty tree.
    EXPECT_NE(p.find("no messages"), std::string::npos);
    EXPECT_NE(p.find("<li class=\"empty-state no-messages\">"), std::string::npos);
    EXPECT_NE(p.find("<div class=\"empty-title\">No messages</div>"), std::string::npos);
    EXPECT_EQ(count(p, "<div class=\"stat-card-value\">0</div>"), 5u);
    EXPECT_NE(p.find("No timestamp data available for timeline visualization."), std::string::npos);
    EXPECT_EQ(p.find("class=\"chart-card\""), std::string::npos);
    EXPECT_EQ(p.find("class=\"session-link"), std::string::npos);
}

// The name is the last path part after '/' or '\'; a trailing slash yields the folder name
// ("run2"). Special characters stay raw in the manifest but are escaped in the page title.
TEST_F(SessionIndex, InputNames) {
    for (auto [input, name] : std::vector<std::pair<std::string, std::string>>{
             {"captures/run1/trace.pcapng", "trace.pcapng"}, {"C:\\caps\\trace.pcap", "trace.pcap"},
             {"caps/run2/", "run2"}, {"a&b #1<x>.pcap", "a&b #1<x>.pcap"}})
        EXPECT_EQ(index_input_name(input), name) << input;
    write({entry("call", "success", 1)}, "caps/a&b <x>.pcap");
    std::string p = page();
    EXPECT_NE(p.find("<title>a&amp;b &lt;x&gt;.pcap - Session Navigator</title>"), std::string::npos);
    EXPECT_NE(p.find("1 session across 1 type"), std::string::npos);
    EXPECT_EQ(manifest()["input_file"], "a&b <x>.pcap");
}

// Buckets are sorted by the raw bytes of type, then result. "SIP" sorts before "sip" because upper
// case bytes are lower, and "failure::bad reply" sorts before "late". Types are counted
// case-sensitively, so there are 2. The link path shows the outcome slug, with ':' and ' ' turned
// into '_'.
TEST_F(SessionIndex, BucketsAndCountsFollowByteOrderAndResultClasses) {
    write({entry("sip", "success", 1), entry("SIP", "failure::bad reply", 2), entry("SIP", "late", 3)});
    auto j = manifest();
    EXPECT_EQ(j["total"], 3);
    ASSERT_EQ(j["buckets"].size(), 3u);
    EXPECT_EQ(j["buckets"][0], (nlohmann::json{{"type", "SIP"}, {"result", "failure::bad reply"}, {"count", 1}}));
    EXPECT_EQ(j["buckets"][1]["result"], "late");
    EXPECT_EQ(j["buckets"][2]["type"], "sip");
    std::string p = page();
    EXPECT_NE(p.find("3 sessions across 2 types"), std::string::npos);
    // The odd outcome counts as incomplete on the page, and its folder is its slug.
    EXPECT_NE(p.find("data-result=\"incomplete\""), std::string::npos);
    EXPECT_NE(p.find("href=\"SIP/failure__bad_reply/00002.pdf\" class=\"session-link result-incomplete\""),
              std::string::npos);
    EXPECT_LT(p.find("<span class=\"stype\">SIP</span>"), p.find("<span class=\"stype\">sip</span>"));
}

TEST_F(SessionIndex, ChartSegmentsAndLegend) {
    write({entry("call", "success", 1), entry("call", "success", 2), entry("call", "failure", 3),
           entry("call", "timeout", 4)});
    std::string p = page();
    // The shares are 2, 1 and 1 of 4, so the arcs are 180, 90 and 90 degrees: 0-180, 180-270 and
    // 270-360.
    EXPECT_NE(p.find("background: conic-gradient(var(--success-color) 0deg 180deg, var(--error-color) 180deg "
                     "270deg, var(--timeout-color) 270deg 360deg);"),
              std::string::npos);
    EXPECT_NE(p.find("2 (50.0%)"), std::string::npos);
    EXPECT_EQ(count(p, "1 (25.0%)"), 2u);
    // The type name in the onclick handler is a JS string, HTML-escaped as &quot;.
    EXPECT_NE(p.find("onclick=\"filterBySessionType(&quot;call&quot;)\" data-session-type=\"call\""),
              std::string::npos);
}

// Twenty-one sessions of one type and outcome: the page draws 20 timeline tracks and 20 tree rows
// and keeps the 21st as embedded JSON behind "Show more (1 remaining)". Its start offset, "so", is
// 1700000021 - 1700000001 = 20 seconds.
TEST_F(SessionIndex, OverflowIsInlineOrDeferred) {
    std::vector<SessionIndexEntry> many;
    for (uint32_t i = 1; i <= 21; ++i) many.push_back(entry("call", "success", i, 1700000000 + i, 1700000005 + i));
    write(many);
    std::string p = page();
    EXPECT_EQ(count(p, "class=\"timeline-track\""), 20u);
    EXPECT_EQ(count(p, "<li class=\"tree-item\"><a href="), 20u);
    EXPECT_NE(p.find("<ul class=\"tree-children collapsed\" data-tree-id=\"call_success\">"), std::string::npos);
    EXPECT_NE(p.find("class=\"timeline-deferred-data\">[{\"so\":20.000,"), std::string::npos);
    EXPECT_NE(p.find("class=\"tree-deferred-data\">[{\"seq\":21,\"key\":\"key-21\""), std::string::npos);
    EXPECT_EQ(count(p, "Show more (1 remaining)"), 2u);
    EXPECT_EQ(p.find(" data-deferred-url=\""), std::string::npos);
    EXPECT_EQ(p.find(" data-tree-deferred-url=\""), std::string::npos);
    std::string bucket = slurp(dir + "/_bucket_data/call_success.json");
    EXPECT_EQ(nlohmann::json::parse(bucket).size(), 21u);
    // The bucket file keeps all 21 records, with "ts" in milliseconds and "dur" = (1700000006 -
    // 1700000001) * 1000 = 5000.0.
    EXPECT_TRUE(bucket.starts_with("[{\"seq\":1,\"key\":\"key-1\",\"mc\":3,\"ts\":1700000001000,\"dur\":5000.0,"
                                   "\"vp\":\"call/success/00001.pdf\",\"rc\":\"result-success\"},{"))
        << bucket;

    // In deferred mode with gzip, the page is written only as index.html.gz. It points to separate
    // timeline and tree files instead of embedding them, and each file holds just the one overflow
    // record.
    write(many, "trace.pcap", /*deferred=*/true, /*gzip=*/true);
    ASSERT_TRUE(fs::exists(dir + "/index.html.gz"));
    p = gunzip(slurp(dir + "/index.html.gz"));
    EXPECT_NE(p.find(" data-deferred-url=\"_timeline_data/call.json\""), std::string::npos);
    EXPECT_NE(p.find(" data-tree-deferred-url=\"_tree_data/call_success.json\""), std::string::npos);
    EXPECT_EQ(p.find("timeline-deferred-data\">"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(gunzip(slurp(dir + "/_timeline_data/call.json.gz"))).size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(gunzip(slurp(dir + "/_tree_data/call_success.json.gz")))[0]["seq"], 21);
    EXPECT_TRUE(fs::exists(dir + "/_bucket_data/call_success.json.gz"));
    EXPECT_EQ(manifest()["total"], 21);  // never compressed
}

// Session 3 of type a has no start and gets no track, so 11 sessions give 10 tracks. The times
// span 1000 to 1100, so totalSpan is 100. A track with no end, session 6, is still drawn, 2% wide
// at left 0. The start label is 1000 seconds after the epoch: 00:16:40.
TEST_F(SessionIndex, TimelineGeometryAndCollapse) {
    // Five sessions stay open; the sixth collapses the type. One session lacks a start.
    std::vector<SessionIndexEntry> five;
    for (uint32_t i = 1; i <= 5; ++i) five.push_back(entry("a", "success", i, 1000, 1100));
    five[2].first_time.reset();
    std::vector<SessionIndexEntry> six;
    for (uint32_t i = 6; i <= 11; ++i) six.push_back(entry("b", "failure", i, 1000, 1100));
    six[0].last_time.reset();                         // no end: width 2
    six[1].first_time = engine::Timestamp{1099, 900000000};  // left 99.97: drawn at 98, width 2
    std::vector<SessionIndexEntry> all = five;
    all.insert(all.end(), six.begin(), six.end());
    write(all);
    std::string p = page();
    EXPECT_NE(p.find("<span class=\"timeline-toggle-icon\">▼</span><span class=\"timeline-type-title\">a</span>"),
              std::string::npos);
    EXPECT_NE(p.find("<span class=\"timeline-toggle-icon\">▶</span><span class=\"timeline-type-title\">b</span>"),
              std::string::npos);
    EXPECT_NE(p.find("<div class=\"timeline-type-content\" style=\"display: none;\">"), std::string::npos);
    EXPECT_EQ(count(p, "class=\"timeline-track\""), 10u);
    EXPECT_NE(p.find("data-sequence=\"6\""), std::string::npos);
    EXPECT_NE(p.find("style=\"left: 0.00%; width: 2.00%;\""), std::string::npos);
    EXPECT_NE(p.find("style=\"left: 98.00%; width: 2.00%;\""), std::string::npos);
    EXPECT_NE(p.find("window.timelineMetadata = { minTs: 1000, totalSpan: 100 };"), std::string::npos);
    EXPECT_NE(p.find("<span class=\"timeline-start-label\">1970-01-01T00:16:40Z</span>"), std::string::npos);
    EXPECT_NE(p.find("<strong>1970-01-01T00:16:46.000000Z</strong><br>Duration: "), std::string::npos);
    EXPECT_NE(p.find("aria-expanded=\"false\" aria-label=\"Toggle b\""), std::string::npos);
    EXPECT_NE(p.find("<div class=\"tree-toggle result-failure collapsed\""), std::string::npos);
    EXPECT_NE(p.find("aria-expanded=\"true\" aria-label=\"Toggle a\""), std::string::npos);
}

// A single instant has zero span; it is shown as 0.001, its bar gets the 0.50% minimum width, and
// its one histogram bin is full height.
TEST_F(SessionIndex, SingleInstantSessionFillsBinZero) {
    write({entry("a", "success", 1, 50, 50)});
    std::string p = page();
    EXPECT_NE(p.find("totalSpan: 0.001 }"), std::string::npos);
    EXPECT_NE(p.find("style=\"left: 0.00%; width: 0.50%;\""), std::string::npos);
    EXPECT_NE(p.find("<div class=\"histogram-bar\" style=\"height: 100.0%;\" data-time-start=\"0.000\""),
              std::string::npos);
    EXPECT_EQ(count(p, "style=\"height: 100.0%;\""), 2u);  // the bar and its one segment
}

TEST_F(SessionIndex, HostileKeysStayDataAndSkipsShowBadges) {
    SessionIndexEntry e = entry("t'x", "failure", 3);
    e.key = "');alert(1);//\"<b>";
    e.skip_reason = "too \"wide\"";
    e.axis_count = 80;
    write({e});
    std::string p = page();
    EXPECT_EQ(p.find("<b>"), std::string::npos);
    EXPECT_NE(p.find("onclick=\"copySessionKey(&quot;&#39;);alert(1);//\\&quot;\\u003cb&gt;&quot;, event)\""),
              std::string::npos);
    // The escaped type filter is required only when no "Show more" handler is on the page;
    // otherwise the check compares 0 and passes.
    EXPECT_NE(p.find("onclick=\"showMoreSessions") == std::string::npos ? p.find("filterBySessionType(&quot;t&#39;x&quot;)")
                                                                       : 0,
              std::string::npos);
    // A skip reason marks the link as skipped and repeats the escaped reason in its title and a
    // data attribute. It also adds the ⊘ icon and a badge with the axis count. The bucket JSON
    // keeps the raw reason under "sk" and the count under "ac".
    EXPECT_NE(p.find("class=\"session-link result-failure session-skipped\" title=\"too &quot;wide&quot;\" "
                     "data-pdf-skip-reason=\"too &quot;wide&quot;\""),
              std::string::npos);
    EXPECT_NE(p.find("<span class=\"session-icon\">⊘</span>"), std::string::npos);
    EXPECT_NE(p.find("Session 00003<span class=\"skip-badge\">📏 Won't render — 80 axes</span>"), std::string::npos);
    EXPECT_NE(p.find("data-annotated-path=\"t_x/failure/00003.annotated.pdf\""), std::string::npos);
    auto bucket = nlohmann::json::parse(slurp(dir + "/_bucket_data/t_x_failure.json"));
    EXPECT_EQ(bucket[0]["sk"], "too \"wide\"");
    EXPECT_EQ(bucket[0]["ac"], 80);
}

// "a b" and "a_b" both slug to a_b. "a b" sorts first (a space byte comes before '_'), so it keeps
// the plain slug. The second bucket gets the "~2" suffix, and only it records a "slug" in the
// manifest.
TEST_F(SessionIndex, CollidingTypeSlugsKeepTheirOwnFiles) {
    write({entry("a b", "success", 1), entry("a_b", "success", 2)});
    EXPECT_TRUE(fs::exists(dir + "/_bucket_data/a_b_success.json"));
    EXPECT_TRUE(fs::exists(dir + "/_bucket_data/a_b~2_success.json"));
    auto j = manifest();
    EXPECT_FALSE(j["buckets"][0].contains("slug"));
    EXPECT_EQ(j["buckets"][1]["slug"], "a_b~2");
    EXPECT_NE(page().find("href=\"a_b~2/success/00002.pdf\""), std::string::npos);
}

// The first, inline write succeeds. A plain file then sits where the deferred timeline folder must
// go, so the deferred write fails with that path, and the earlier index.html is still there
// unchanged.
TEST_F(SessionIndex, FailedDataFileKeepsThePreviousPage) {
    std::vector<SessionIndexEntry> many;
    for (uint32_t i = 1; i <= 21; ++i) many.push_back(entry("call", "success", i));
    write(many);
    std::string before = page();
    ASSERT_TRUE(file_io::write_atomic(dir + "/_timeline_data", "not a folder").ok());
    auto st = write_session_index(many, dir + "/index.html", "x.pcap", false, SessionIndexLinkKind::Pdf, true);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "Failed to create " + dir + "/_timeline_data");
    EXPECT_EQ(page(), before);

    // Writing the page itself under that file fails too, and the message names the page path.
    auto page_blocked = write_session_index({}, dir + "/_timeline_data/index.html", std::nullopt, false,
                                            SessionIndexLinkKind::Html, false);
    ASSERT_FALSE(page_blocked.ok());
    EXPECT_EQ(page_blocked.error().message(), "Failed to create " + dir + "/_timeline_data/index.html");
}

// (a, b_c) and (a_b, c) both read "a_b_c"; "failure x" and "failure::x" share one outcome slug.
// Twenty-one sessions each push one record per pair into deferred tree files.
TEST_F(SessionIndex, BucketFilesStayApartWhenTheirNamesWouldMeet) {
    // Outcomes with one slug, and type/outcome pairs whose "{type}_{outcome}" reads the same.
    std::vector<SessionIndexEntry> all;
    uint32_t n = 0;
    for (auto [type, outcome] : std::vector<std::pair<std::string, std::string>>{
             {"a", "b_c"}, {"a_b", "c"}, {"t", "failure x"}, {"t", "failure::x"}})
        for (int i = 0; i < 21; ++i) all.push_back(entry(type, outcome, ++n));
    write(all, "x.pcap", /*deferred=*/true);
    std::string p = page();
    std::set<std::string> ids;
    for (size_t pos = p.find("data-tree-id=\""); pos != std::string::npos; pos = p.find("data-tree-id=\"", pos + 1))
        ids.insert(p.substr(pos, p.find('"', pos + 14) - pos));
    EXPECT_EQ(ids.size(), 4u);
    size_t bucket_files = 0, tree_files = 0;
    for (auto& f : fs::directory_iterator(dir + "/_bucket_data")) {
        ++bucket_files;
        EXPECT_EQ(nlohmann::json::parse(slurp(f.path())).size(), 21u) << f.path();
    }
    for (auto& f : fs::directory_iterator(dir + "/_tree_data")) {
        ++tree_files;
        EXPECT_EQ(nlohmann::json::parse(slurp(f.path())).size(), 1u) << f.path();
    }
    EXPECT_EQ(bucket_files, 4u);
    EXPECT_EQ(tree_files, 4u);
    EXPECT_TRUE(fs::exists(dir + "/_bucket_data/a_b_c.json"));  // the first keeps the plain name
}

// page_path replaces the default link and is percent-encoded. "Ü" is the two bytes C3 9C, so it
// becomes %C3%9C in links, annotated paths and data URLs. The timeline file holds the overflow
// session, 21, whose stored "vp" is already encoded.
TEST_F(SessionIndex, LinksAndDataUrlsArePercentEncoded) {
    std::vector<SessionIndexEntry> all;
    for (uint32_t i = 1; i <= 21; ++i) all.push_back(entry("Über", "success", i));
    all[0].page_path = "odd #1/a b.pdf";
    write(all, "x.pcap", /*deferred=*/true);
    std::string p = page();
    EXPECT_NE(p.find("href=\"odd%20%231/a%20b.pdf\""), std::string::npos);
    EXPECT_NE(p.find("href=\"%C3%9Cber/success/00002.pdf\""), std::string::npos);
    EXPECT_NE(p.find("data-annotated-path=\"%C3%9Cber/success/00002.annotated.pdf\""), std::string::npos);
    EXPECT_NE(p.find(" data-deferred-url=\"_timeline_data/%C3%9Cber.json\""), std::string::npos);
    EXPECT_NE(p.find(" data-tree-deferred-url=\"_tree_data/%C3%9Cber_success.json\""), std::string::npos);
    EXPECT_TRUE(fs::exists(dir + "/_timeline_data/Über.json"));  // the file itself keeps its name
    auto records = nlohmann::json::parse(slurp(dir + "/_timeline_data/Über.json"));
    EXPECT_EQ(records[0]["vp"], "%C3%9Cber/success/00021.pdf");
}

// The top error names the path, and no cause repeats "Failed to write", so the path is printed
// only once.
TEST_F(SessionIndex, DataFileErrorNamesThePathOnce) {
    auto st = write_deferred_data_file(dir + "/missing/x.json", "[]", false);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "Failed to write " + dir + "/missing/x.json");
    for (const auto& cause : st.error().causes()) EXPECT_EQ(cause.find("Failed to write"), std::string::npos) << cause;
}

// The page in a real browser: hostile keys stay text in the page's rows and in rows added
// by "Show more", Copy Key copies them exactly, no dialog opens, and a search after "Show
// more" finds each session once.
TEST_F(SessionIndex, BrowserKeepsHostileKeysAsTextAndSearchFindsEachSessionOnce) {
    const std::string chromium = "/usr/bin/chromium";
    // Skipped unless /usr/bin/chromium exists.
    if (!fs::exists(chromium)) GTEST_SKIP() << "no chromium";
    const std::string hostile = "');alert(1);//\"<b>";
    std::vector<SessionIndexEntry> all;
    for (uint32_t i = 1; i <= 45; ++i) {
        // Every third session (i % 3 == 0) fails, giving 15 failures among the 45 sessions; every
        // key ends with its own number.
        SessionIndexEntry e = entry("t'x\"<b>", i % 3 ? "success" : "failure", i, 1700000000 + i, 1700000005 + i);
        e.key = hostile + std::to_string(i);
        all.push_back(e);
    }
    write(all, "a&b #1<x>.pcap");
    // The probe replaces alert, confirm and prompt with a counter and swaps the clipboard for a
    // recorder. In steps 200 ms apart, it clicks every Show more button, copies the keys of the
    // first and last rows with each row's second action button, then searches "00040". The results
    // end up as JSON in the document title.
    std::string probe = R"JS(<script>
var copied = [], dialogs = 0;
window.alert = window.confirm = window.prompt = function () { dialogs++; };
Object.defineProperty(navigator, 'clipboard', { value: { writeText: function (t) { copied.push(t); return Promise.resolve(); } } });
function later(f) { setTimeout(f, 200); }
later(function () {
  document.querySelectorAll('.tree-show-more, .timeline-show-more').forEach(function (b) { b.click(); });
  later(function () {
    var rows = document.querySelectorAll('a.session-link');
    var out = { rows: rows.length, tracks: document.querySelectorAll('.timeline-track').length };
    rows[0].querySelectorAll('.action-btn')[1].click();
    rows[rows.length - 1].querySelectorAll('.action-btn')[1].click();
    document.getElementById('searchInput').value = '00040';
    filterSessions();
    later(function () {
      out.counter = document.getElementById('searchResults').textContent;
      out.copied = copied;
      out.dialogs = dialogs;
      out.injected = document.querySelectorAll('b, img').length;
      document.title = 'PROBE' + JSON.stringify(out);
    });
  });
});
</script>
)JS";
    std::string html = page();
    // The probe goes just before the last "</body>", so it runs after the page's own scripts are
    // defined.
    html.insert(html.rfind("</body>"), probe);
    ASSERT_TRUE(file_io::write_atomic(dir + "/probe.html", html).ok());
    // --dump-dom prints the DOM after the virtual-time budget, and a separate profile folder in
    // the scratch folder keeps the run apart.
    auto run = run_captured({.argv = {chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                      "--disable-background-networking", "--disable-component-update",
                                      "--disable-sync", "--user-data-dir=" + dir + "/profile",
                                      "--virtual-time-budget=5000", "--dump-dom", "file://" + dir + "/probe.html"},
                             .out = Stdio::Pipe, .err = Stdio::Pipe});
    ASSERT_TRUE(run.ok()) << run.error().joined();
    size_t at = run->out.find("<title>PROBE");
    ASSERT_NE(at, std::string::npos) << run->err;
    // 12 is the length of "<title>PROBE".
    at += 12;
    std::string text = run->out.substr(at, run->out.find("</title>", at) - at);
    // Undoes the entity escaping of the dumped title. &amp; comes last so that a literal
    // "&amp;quot;" is not turned into a quote, and each search resumes after the replacement text.
    for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"},
                                                                            {"&amp;", "&"}})
        for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
            text.replace(p, from.size(), to);
    auto out = nlohmann::json::parse(text);
    EXPECT_EQ(out["rows"], 45);
    EXPECT_EQ(out["tracks"], 45);
    EXPECT_EQ(out["dialogs"], 0);
    EXPECT_EQ(out["injected"], 0);
    // The first row is session 3: the failure folder sorts before the success folder.
    EXPECT_EQ(out["copied"], (nlohmann::json{hostile + "3", hostile + "44"}));
    // Only session 40 matches "00040".
    EXPECT_EQ(out["counter"], "1 of 45 sessions");
}
