// The Message Trace page as written: lanes and their labels, the sequence markup, the
// page data, remarks, caps, the combined pane, gzip, and atomic replacement.
#include "backend/flow_dossier.hpp"
#include "backend/html_page_writer.hpp"
#include "backend/html_sequence.hpp"
#include "backend/page_kit.hpp"
#include "common/file_io.hpp"
#include "flow_builders.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

using namespace trellisan;
using backend_test::ep;
using backend_test::msg;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh scratch folder. written() runs page-writing code against part.html and
// returns the file, while page() writes a full dossier to page.html and also returns what was
// printed on stderr.
class DossierPage : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char t[] = "/tmp/trellisan-dossier-XXXXXX";
        dir = ::mkdtemp(t);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string read(const std::string& name) { return file_io::read_file(dir + "/" + name).value(); }

    // Writes through a page writer and gives what reached the file.
    template <typename F>
    std::string written(F body) {
        PageWriter w;
        EXPECT_TRUE(w.open(dir + "/part.html", false).ok());
        body(w);
        EXPECT_TRUE(w.finish().ok());
        return read("part.html");
    }

    // The page for `flow` and whatever it printed on stderr.
    std::pair<std::string, std::string> page(const std::vector<engine::FlowMessage>& flow, const DossierOptions& o) {
        ::testing::internal::CaptureStderr();
        auto st = write_flow_dossier(std::span<const engine::FlowMessage>(flow), dir + "/page.html", o);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(st.ok()) << st.error().joined();
        // On failure this returns an empty page rather than reading the file, so a stale page.html
        // cannot satisfy later checks.
        return {st.ok() ? read("page.html") : std::string(), err};
    }
};

// Every endpoint built here has kind "ip". The port may be a number or a service name, and the
// name is optional.
JsonEndpoint jep(std::string addr, std::optional<JsonPort> port = std::nullopt,
                 std::optional<std::string> name = std::nullopt) {
    JsonEndpoint e;
    e.kind = "ip";
    e.addr = std::move(addr);
    e.port = std::move(port);
    e.name = std::move(name);
    return e;
}

// Only id, frame and the two ends are set; everything else in the row keeps its default.
DossierRow row(uint32_t id, uint32_t frame, std::string src, std::string dst) {
    DossierRow r;
    r.record.id = id;
    r.record.frame = frame;
    r.record.src = jep(std::move(src));
    r.record.dst = jep(std::move(dst));
    return r;
}

// The next search starts one past the last hit, so overlapping matches count: "aa" occurs twice in
// "aaa".
size_t count(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

engine::PdmlNode node(std::string name, std::string show, std::string showname,
                      std::vector<engine::PdmlNode> children = {}) {
    return {std::move(name), std::move(show), std::move(showname), std::move(children)};
}

std::vector<engine::FlowMessage> flow_of(size_t n) {
    std::vector<engine::FlowMessage> flow;
    for (size_t i = 0; i < n; ++i) flow.push_back(msg(ep("10.0.0.1"), ep("10.0.0.2"), "M" + std::to_string(i), i + 1));
    return flow;
}

}  // namespace

// On the "ip" axis the label is the address alone, and on "port" the port is appended after a
// colon, whether it is a number or a name; IPv6 gets no brackets. A hosts entry for the address
// replaces only the address, one for "addr:port" replaces the whole label, the endpoint's own
// non-empty name wins over both, and an empty name falls back to hosts.
TEST(EndpointLabel, OwnNameHostsAndPortAxis) {
    HostsMap hosts;
    insert_unique_ordered(hosts, "10.0.0.9", {"Host"});
    insert_unique_ordered(hosts, "10.0.0.7:5060", {"SIP"});
    struct Case {
        JsonEndpoint end;
        const HostsMap* hosts;
        std::string axis;
        std::string label;
    };
    for (const auto& c : std::vector<Case>{
             {jep("10.0.0.1", JsonPort{uint16_t(5060)}), nullptr, "ip", "10.0.0.1"},
             {jep("10.0.0.1", JsonPort{uint16_t(5060)}), nullptr, "port", "10.0.0.1:5060"},
             {jep("10.0.0.1", JsonPort{std::string("sip")}), nullptr, "port", "10.0.0.1:sip"},
             {jep("fe80::1", JsonPort{uint16_t(53)}), nullptr, "port", "fe80::1:53"},
             {jep("10.0.0.9", JsonPort{uint16_t(5060)}), &hosts, "port", "Host:5060"},
             {jep("10.0.0.9"), &hosts, "ip", "Host"},
             {jep("10.0.0.7", JsonPort{uint16_t(5060)}), &hosts, "port", "SIP"},
             {jep("10.0.0.7", JsonPort{uint16_t(5060)}, "Own"), &hosts, "port", "Own"},
             {jep("10.0.0.9", std::nullopt, ""), &hosts, "ip", "Host"},
         }) {
        EXPECT_EQ(endpoint_label(c.end, c.hosts, c.axis), c.label) << c.end.addr << " " << c.axis;
    }
}

// Through the message view the hosts name of a host covers both its ports: one lane.
TEST(EndpointLabel, MessageViewNamesShareALane) {
    HostsMap hosts;
    insert_unique_ordered(hosts, "10.0.0.1", {"Host"});
    std::vector<engine::FlowMessage> flow = {msg(ep("10.0.0.1", "5060"), ep("10.0.0.1", "5061"))};
    EXPECT_EQ(count_dossier_lanes(backend_test::refs(flow), "port", &hosts), 1u);
    EXPECT_EQ(count_dossier_lanes(backend_test::refs(flow), "port", nullptr), 2u);
}

// Lanes take the order of first appearance, so A is 0, B is 1 and C is 2. Row ids give "s%05d" and
// the "m%05d" anchor, data-mi is the row's position (id 7 sits at 3), and the label is "F" plus
// the frame. B->B puts source and destination on lane 1.
TEST_F(DossierPage, SequenceSectionByteForByte) {
    std::vector<DossierRow> rows = {row(1, 10, "A", "B"), row(2, 11, "B", "C"), row(3, 12, "C", "A"),
                                    row(7, 1234, "B", "B")};
    EXPECT_EQ(count_dossier_lanes(rows, nullptr, "ip"), 3u);
    std::string html = written([&](PageWriter& w) { ASSERT_TRUE(write_html_sequence(w, rows, nullptr, "ip", "failure", nullptr).ok()); });
    EXPECT_EQ(html,
              "<div class=\"sd\">\n"
              "<div class=\"sc\" style=\"--axes:3\" data-result=\"failure\">\n"
              "<div class=\"sh\">\n<span></span>\n"
              "<div class=\"se\" data-axis=\"0\" title=\"A\">A</div>\n"
              "<div class=\"se\" data-axis=\"1\" title=\"B\">B</div>\n"
              "<div class=\"se\" data-axis=\"2\" title=\"C\">C</div>\n"
              "</div>\n"
              "<div class=\"sb\">\n<div class=\"sl\">\n<div></div>\n"
              "<div class=\"sll\"><div class=\"slln\"></div></div>\n"
              "<div class=\"sll\"><div class=\"slln\"></div></div>\n"
              "<div class=\"sll\"><div class=\"slln\"></div></div>\n"
              "</div>\n<div class=\"sm\">\n"
              "<div class=\"sr sr-lazy\" id=\"s00001\" data-mi=\"0\" data-anchor=\"m00001\" data-src-axis=\"0\" "
              "data-dst-axis=\"1\"><span class=\"sid\">F10</span></div>\n"
              "<div class=\"sr sr-lazy\" id=\"s00002\" data-mi=\"1\" data-anchor=\"m00002\" data-src-axis=\"1\" "
              "data-dst-axis=\"2\"><span class=\"sid\">F11</span></div>\n"
              "<div class=\"sr sr-lazy\" id=\"s00003\" data-mi=\"2\" data-anchor=\"m00003\" data-src-axis=\"2\" "
              "data-dst-axis=\"0\"><span class=\"sid\">F12</span></div>\n"
              "<div class=\"sr sr-lazy\" id=\"s00007\" data-mi=\"3\" data-anchor=\"m00007\" data-src-axis=\"1\" "
              "data-dst-axis=\"1\"><span class=\"sid\">F1234</span></div>\n"
              "</div>\n</div>\n</div>\n</div>\n");

    // With no rows, only the fallback paragraph is written and none of the diagram container.
    EXPECT_EQ(written([&](PageWriter& w) { ASSERT_TRUE(write_html_sequence(w, {}, nullptr, "ip", "x", nullptr).ok()); }),
              "<p>No messages to display in sequence diagram.</p>\n");
}

// The key is (hosts index, first-seen position), and a lane missing from the index gets SIZE_MAX
// so it sorts after all listed lanes. Here C is (0,2), A is (1,0) and B is (SIZE_MAX,1), which
// gives the order C, A, B.
TEST_F(DossierPage, SequenceLanesFollowTheHostsOrderAndAreEscaped) {
    HostsLaneOrder order;
    order.index = {{"C", 0}, {"A", 1}};
    std::vector<DossierRow> rows = {row(1, 1, "A", "B"), row(2, 2, "B", "C")};
    std::vector<std::string> lanes = {"A", "B", "C"};
    EXPECT_EQ(lane_order_key(order, lanes, 0), (std::pair<size_t, size_t>{1, 0}));
    EXPECT_EQ(lane_order_key(order, lanes, 1), (std::pair<size_t, size_t>{SIZE_MAX, 1}));
    std::string html = written([&](PageWriter& w) { ASSERT_TRUE(write_html_sequence(w, rows, nullptr, "ip", std::nullopt, &order).ok()); });
    // With no result given, the container has no data-result attribute at all.
    EXPECT_NE(html.find("<div class=\"sc\" style=\"--axes:3\">\n"), std::string::npos) << html;
    auto c = html.find("title=\"C\">C<"), a = html.find("title=\"A\">A<"), b = html.find("title=\"B\">B<");
    EXPECT_TRUE(c < a && a < b) << html;
    // A->B is now lane 1 -> lane 2, B->C lane 2 -> lane 0.
    EXPECT_NE(html.find("data-src-axis=\"1\" data-dst-axis=\"2\""), std::string::npos);
    EXPECT_NE(html.find("data-src-axis=\"2\" data-dst-axis=\"0\""), std::string::npos);

    // A lane name made of markup is escaped both in the title attribute and in the visible text,
    // and the result value is escaped inside its attribute.
    std::vector<DossierRow> hostile = {row(1, 1, "\"><img src=x onerror=alert(4)>", "B")};
    html = written([&](PageWriter& w) {
        ASSERT_TRUE(write_html_sequence(w, hostile, nullptr, "ip", "\"x<", nullptr).ok());
    });
    EXPECT_EQ(html.find("<img"), std::string::npos) << html;
    EXPECT_NE(html.find("title=\"&quot;&gt;&lt;img src=x onerror=alert(4)&gt;\">&quot;&gt;&lt;img"), std::string::npos);
    EXPECT_NE(html.find("data-result=\"&quot;x&lt;\""), std::string::npos);
}

// The table is seeded with a to d, which take ids 0 to 3. Collecting then adds "ip" 4, "x" 5,
// "Internet" 6, "len" 7 and "20" 8, nine entries in all, and a string already present returns its
// old id.
TEST_F(DossierPage, CompactTreeShapes) {
    PageStrings strings;
    for (const char* s : {"a", "b", "c", "d"}) push_unique_label(strings, s);
    // name 4, show 5, showname 6; a showname equal to the name is left out, as is an empty show.
    std::vector<engine::PdmlNode> tree = {node("ip", "x", "Internet"), node("ip", "x", "ip"),
                                          node("ip", "", "Internet", {node("len", "20", "len")}),
                                          node("ip", "", "ip")};
    collect_tree_strings(tree, strings);
    EXPECT_EQ(strings.size(), 9u);
    EXPECT_EQ(strings.at("len"), 7u);
    EXPECT_EQ(strings.at("20"), 8u);
    EXPECT_EQ(push_unique_label(strings, "ip"), 4u);
    // Each node is written as [name,show,showname] with an empty slot for a left-out value, and a
    // fourth element of children appears only when there are children. The child "len" has a
    // showname equal to its name, which gives [7,8,].
    EXPECT_EQ(written([&](PageWriter& w) { write_compact_tree_json(w, tree, strings); }),
              "[4,5,6],[4,5,],[4,,6,[[7,8,]]],[4,,]");
    // An empty name is kept: it is what the node is called.
    PageStrings empty;
    // A node with every field empty still adds its empty name, so the table holds exactly one
    // entry.
    collect_tree_strings(std::vector{node("", "", "")}, empty);
    EXPECT_EQ(empty.size(), 1u);
}

// Empty or blank remarks give nothing, and markdown emphasis and tables become HTML. Raw HTML,
// script tags and links with javascript:, data:, vbscript: or file: schemes (including mixed case
// and a tab splitting the scheme) leave none of their dangerous text behind, while an https link
// is kept.
TEST(RemarkToHtml, MarkdownTablesAndNoScript) {
    EXPECT_EQ(remark_to_html(""), "");
    EXPECT_EQ(remark_to_html(" \n\t "), "");
    EXPECT_EQ(remark_to_html("**late** reply"), "<p><strong>late</strong> reply</p>\n");
    std::string table = remark_to_html("| a | b |\n|---|---|\n| 1 | 2 |\n");
    EXPECT_NE(table.find("<table>"), std::string::npos) << table;
    EXPECT_NE(table.find("<td>2</td>"), std::string::npos) << table;
    for (const char* hostile : {"<img src=x onerror=alert(2)>[a](javascript:alert(3))",
                                "[a](JavaScript:alert(1)) ![i](data:image/png;base64,AAAA)",
                                "[b](<java\tscript:alert(1)>) [c](vbscript:x) [d](file:///etc/passwd)",
                                "<script>alert(1)</script>", "<a href=\"javascript:alert(1)\">x</a>"}) {
        std::string html = remark_to_html(hostile);
        for (const char* bad : {"onerror", "<img src=\"x", "javascript:", "JavaScript:", "data:", "vbscript:",
                                "file:", "<script", "<a href=\"java"})
            EXPECT_EQ(html.find(bad), std::string::npos) << hostile << " -> " << html;
    }
    EXPECT_NE(remark_to_html("[ok](https://example.org/a)").find("href=\"https://example.org/a\""), std::string::npos);
}

TEST_F(DossierPage, PageHeadDataAndCards) {
    std::vector<engine::FlowMessage> flow = flow_of(2);
    flow[0].occurrences[0].label = "</script><img src=x onerror=alert(1)>";
    flow[0].occurrences[0].params = {"Call-ID: abc", "bare"};
    flow[0].remark = "| k | v |\n|---|---|\n| 1 | 2 |";
    flow[1].tree = std::vector{node("frame", "", "Frame 2", {node("len", "60", "Length: 60")})};
    DossierOptions o;
    o.title = "a&b <x>";
    // Only the file name of the capture path is shown, and the backslash counts as a separator
    // too, so "run\a&b.pcap" gives "a&b.pcap".
    o.capture_path = "/caps/run\\a&b.pcap";
    auto [html, err] = page(flow, o);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"auto\">\n<head>\n    <meta charset=\"UTF-8\">\n"));
    EXPECT_NE(html.find("    <title>Message Trace - a&amp;b &lt;x&gt;</title>\n"), std::string::npos);
    EXPECT_EQ(count(html, "    <style>"), 5u);
    EXPECT_NE(html.find("trellisan · explore"), std::string::npos);
    EXPECT_NE(html.find("<header class=\"masthead compact mob-sub\">"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"root-path\">a&amp;b.pcap</span>"), std::string::npos);
    EXPECT_EQ(html.find("<nav class=\"dossier-back\""), std::string::npos);
    EXPECT_NE(html.find("<div class=\"dossier-shell\">\n<aside class=\"dossier-pin\">\n<h2>Sequence Diagram</h2>\n<div class=\"sd\">"),
              std::string::npos);
    // The last card is m00002, and the data script follows right after the shell closes.
    EXPECT_NE(html.find("<div class=\"mc mc-lazy\" id=\"m00002\" data-mi=\"1\"></div>\n</main>\n</div>\n<script>var D=["),
              std::string::npos);
    // The label cannot end the script: only the page's own script tags close one.
    EXPECT_EQ(html.find("<img src=x"), std::string::npos);
    // This cuts out the data script from its start through the first "</script>\n" (ten
    // characters), so count sees only that block.
    auto data = html.substr(html.find("<script>var D=["));
    data = data.substr(0, data.find("</script>\n") + 10);
    EXPECT_EQ(count(data, "</script>"), 1u) << data;
    EXPECT_NE(data.find("\"\\u003c/script>\\u003cimg src=x onerror=alert(1)>\""), std::string::npos) << data;
    // D: label, time, ends, params, remark for row 1; row 2 reuses the ends; then the tree.
    EXPECT_NE(data.find("];var T={};var IS_COMBO=0;var M=[[1,1,0,1,2,3,[[4,5],[6,7]],0,8],[2,2,9,1,2,3,[],1,-1]];"
                        "T[2]=[[10,,11,[[12,13,14]]]];</script>\n"),
              std::string::npos)
        << data;
    // The param "Call-ID: abc" is split into name and value, while "bare" has no separator and
    // gives an empty name with "bare" as value. The remark is stored as rendered HTML with its "<"
    // escaped.
    EXPECT_NE(data.find("\"Call-ID\",\"abc\",\"\",\"bare\",\"\\u003ctable>"), std::string::npos) << data;
    auto scripts = html.substr(html.find("</script>\n") + 10);
    // Seven script blocks follow the data block on the full page.
    EXPECT_EQ(count(scripts, "<script>"), 7u);
    // The live-reload tag sits directly before the status-bar footer.
    EXPECT_NE(html.find(std::string(kLiveReloadTag) + "<footer class=\"statusbar\""), std::string::npos);
    EXPECT_TRUE(html.ends_with("</body>\n</html>\n"));
}

// A flow key makes a session page: a back link to the navigator, a "session" brand and a title
// with no suffix. The row ends ",0,4]]" because the remark is string 4, after label 0, time 1 and
// ends 2 and 3.
TEST_F(DossierPage, SessionPageAndCombinedPane) {
    std::vector<engine::FlowMessage> flow = flow_of(1);
    flow[0].remark = "note";
    DossierOptions o;
    o.flow_key = "call-1";
    auto [session, err] = page(flow, o);
    EXPECT_NE(session.find("<body>\n<nav class=\"dossier-back\"><a href=\"../../index.html\" title=\"Back to Session "
                           "Navigator\">&larr; SESSION NAVIGATOR</a></nav>\n<header class=\"masthead compact mob-title\">"),
              std::string::npos);
    EXPECT_NE(session.find("trellisan · session"), std::string::npos);
    EXPECT_NE(session.find("    <title>Message Trace</title>"), std::string::npos);
    EXPECT_NE(session.find(",0,4]]"), std::string::npos);

    // The combined pane keeps the header and the cards but drops the shell, back link, footer,
    // pinned sequence and diagram. IS_COMBO is 1, and the remark index is -1 even though the
    // message has a remark.
    o.combo = true;
    auto [combo, err2] = page(flow, o);
    for (const char* absent : {"<div class=\"dossier-shell\"", "<nav class=\"dossier-back\"", "<footer",
                               "<aside class=\"dossier-pin\"", "<div class=\"sd\""})
        EXPECT_EQ(combo.find(absent), std::string::npos) << absent;
    EXPECT_NE(combo.find("var IS_COMBO=1;var M=[[1,1,0,1,2,3,[],0,-1]];"), std::string::npos);
    EXPECT_NE(combo.find("</header>\n<div class=\"mc mc-lazy\" id=\"m00001\" data-mi=\"0\"></div>\n<script>var D="),
              std::string::npos);
    EXPECT_EQ(count(combo, "<script>"), 7u);  // data and six scripts: no row script
}

// Each occurrence becomes its own row with the next id and the message's frame, so message 2
// becomes row 4. Only the first occurrence is marked as having the tree, and T is keyed by that
// row's id 1. The new labels take strings 4 to 6, while time and ends reuse 1 to 3.
TEST_F(DossierPage, OccurrencesGetConsecutiveIdsAndTheTreeOnce) {
    std::vector<engine::FlowMessage> flow = flow_of(2);
    flow[0].occurrences.push_back({"second", {}, std::nullopt, std::nullopt});
    flow[0].occurrences.push_back({"third", {}, std::nullopt, std::nullopt});
    flow[0].tree = std::vector{node("frame", "", "")};
    auto [html, err] = page(flow, {});
    EXPECT_NE(html.find("var M=[[1,1,0,1,2,3,[],1,-1],[2,1,4,1,2,3,[],0,-1],[3,1,5,1,2,3,[],0,-1],[4,2,6,1,2,3,[],0,-1]];"
                        "T[1]=[[7,,]];"),
              std::string::npos)
        << html;
    // Cards follow the rows, so the fourth row gets card m00004 at index 3.
    EXPECT_NE(html.find("id=\"m00004\" data-mi=\"3\""), std::string::npos);
}

// An empty flow still yields a whole page, with the fallback paragraph, empty data arrays and no
// cards.
TEST_F(DossierPage, EmptyFlowIsStillAPage) {
    auto [html, err] = page({}, {});
    EXPECT_NE(html.find("<p>No messages to display in sequence diagram.</p>"), std::string::npos);
    EXPECT_NE(html.find("<script>var D=[];var T={};var IS_COMBO=0;var M=[];</script>\n"), std::string::npos);
    EXPECT_EQ(html.find("<div class=\"mc mc-lazy\""), std::string::npos);
}

// A cap keeps only that many cards and prints the truncation notice. With no cap, 6000 messages
// print a slow-page warning whose advice depends on whether a flow key is set. At exactly 5000
// nothing is printed.
TEST_F(DossierPage, CapAndSlowPageNotices) {
    struct Case {
        size_t messages;
        std::optional<size_t> cap;
        std::optional<std::string> key;
        bool trees_over_size;
        size_t cards;
        std::string err;
    };
    const std::string explore = "⚠️  combined HTML output has 6000 messages and may be slow to open and navigate. "
                                "Consider --format pdf, which renders the sequence diagram without the large HTML "
                                "message list.\n";
    const std::string capped = "⚠️  HTML Flow Dossier truncated to the first 5000 of 6000 messages. Use --format lazy "
                               "or a sessions.fxt.xml template to see them all.\n";
    for (const auto& c : std::vector<Case>{
             {6000, 5000, std::nullopt, false, 5000, capped},
             {6000, 5000, std::nullopt, true, 5000, capped},
             {6000, std::nullopt, std::nullopt, false, 6000, explore},
             {6000, std::nullopt, "k", false, 6000,
              "⚠️  combined HTML output has 6000 messages and may be slow to open and navigate. Consider defining "
              "more fine-grained sessions in your sessions.fxt.xml so each session holds fewer messages.\n"},
             {5000, 5000, std::nullopt, true, 5000, ""},
             {5000, std::nullopt, std::nullopt, false, 5000, ""},
         }) {
        DossierOptions o;
        o.max_messages = c.cap;
        o.flow_key = c.key;
        o.trees_over_size = c.trees_over_size;
        auto [html, err] = page(flow_of(c.messages), o);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(count(html, "mc mc-lazy"), c.cards);
        // Truncation is read from the expected counts: fewer cards than messages.
        bool truncated = c.cards < c.messages;
        EXPECT_EQ(html.find("<strong>⚠ Truncated:</strong> showing the first 5000 of 6000 messages, the most one HTML "
                            "page holds") != std::string::npos,
                  truncated);
        // The tree is said to be left out only when the run really left it out for size.
        EXPECT_EQ(html.find("the per-message field tree is omitted because the capture exceeds the 15 MB HTML "
                            "threshold.") != std::string::npos,
                  truncated && c.trees_over_size);
        if (truncated) {
            // "M5001" is the label of message i=5001, beyond the cap, so it must not reach the
            // page data.
            EXPECT_EQ(html.find("M5001"), std::string::npos);
        }
    }
}

TEST_F(DossierPage, TooManyLanesRefusedBeforeAnything) {
    std::vector<engine::FlowMessage> flow;
    // One source and ten distinct destinations make 11 lanes, one over max_lanes.
    for (int i = 0; i < 10; ++i) flow.push_back(msg(ep("10.0.0.1"), ep("10.0.1." + std::to_string(i))));
    DossierOptions o;
    o.max_lanes = 10;
    o.max_messages = 5000;
    ::testing::internal::CaptureStderr();
    auto st = write_flow_dossier(std::span<const engine::FlowMessage>(flow), dir + "/sub/page.html", o);
    // The refusal happens before any output: nothing on stderr, and the "sub" folder is never
    // created.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), (FlowDossierTooWide{11, 10}.message()));
    EXPECT_TRUE(st.error().message().starts_with(
        "📐 HTML flow dossier refused: the sequence diagram has 11 axes, over the 10-axis limit — a grid"));
    EXPECT_TRUE(is_dossier_too_wide(st.error()));
    EXPECT_FALSE(fs::exists(dir + "/sub"));
    flow.pop_back();
    // Dropping one destination leaves exactly 10 lanes, which the limit allows.
    EXPECT_TRUE(write_flow_dossier(std::span<const engine::FlowMessage>(flow), dir + "/sub/page.html", o).ok());
}

// The gzip file must inflate to the same bytes as the plain page, and only the ".gz" name is
// written.
TEST_F(DossierPage, GzipHoldsTheSamePage) {
    std::vector<engine::FlowMessage> flow = flow_of(3000);
    DossierOptions o;
    auto [plain, err] = page(flow, o);
    o.gzip = true;
    ASSERT_TRUE(write_flow_dossier(std::span<const engine::FlowMessage>(flow), dir + "/z.html", o).ok());
    EXPECT_FALSE(fs::exists(dir + "/z.html"));
    std::string packed = read("z.html.gz");
    ASSERT_GT(packed.size(), 10u);
    // RFC 1952 header: magic, deflate, no flags (no name), modification time 0.
    EXPECT_EQ(packed.substr(0, 8), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));
    z_stream zs{};
    // Adding 16 to the window bits of 15 tells zlib to expect a gzip wrapper instead of a zlib
    // one.
    ASSERT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
    // The buffer has room to spare beyond the plain page, so Z_FINISH can inflate everything in
    // one call and reach the stream end.
    std::string out(plain.size() + 1024, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(packed.data());
    zs.avail_in = static_cast<uInt>(packed.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    // No input left over means the stream holds exactly one gzip member with no trailing bytes.
    EXPECT_EQ(zs.avail_in, 0u);
    inflateEnd(&zs);
    EXPECT_TRUE(out == plain);
}

// A write that fails half-way (the file size limit stands in for a full disk) leaves the
// previous page byte for byte and no temporary file.
TEST_F(DossierPage, FailedWriteKeepsTheOldPage) {
    const std::string old = "<html>old page</html>\n";
    ASSERT_TRUE(file_io::write_atomic(dir + "/page.html", old).ok());
    std::vector<engine::FlowMessage> flow = flow_of(2000);
    // The size limit and the closed stderr apply only to the forked child, so the test process
    // keeps writing normally.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // A 64 KiB file size limit; the test expects a 2000-message page to run past it.
        struct rlimit lim{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        ::close(2);
        auto st = write_flow_dossier(std::span<const engine::FlowMessage>(flow), dir + "/page.html", {});
        bool named = !st.ok() && st.error().message() == "Failed to write " + dir + "/page.html" &&
                     st.error().causes().size() == 1 && st.error().causes()[0].find("(os error 27)") != std::string::npos;
        ::_exit(named ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail with the size limit's error";
    EXPECT_EQ(read("page.html"), old);
    size_t entries = 0;
    // Anything besides page.html counts, so a leftover temporary file would make the count
    // non-zero.
    for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename() != "page.html";
    EXPECT_EQ(entries, 0u);
}

TEST_F(DossierPage, UncreatableFolderAndFileAreNamed) {
    ASSERT_TRUE(file_io::write_atomic(dir + "/plain", "x").ok());
    // A plain file sits where a folder is needed, so creating "plain/sub" fails and the error
    // names that folder.
    auto st = write_flow_dossier(std::span<const engine::FlowMessage>(), dir + "/plain/sub/page.html", {});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "Failed to create directory " + dir + "/plain/sub");
    // A non-empty folder occupies the ".gz" target name, so the final rename cannot replace it.
    fs::create_directories(dir + "/page.html.gz/x");
    DossierOptions o;
    o.gzip = true;
    // Renaming over a folder fails at the end; nothing is left behind.
    st = write_flow_dossier(std::span<const engine::FlowMessage>(), dir + "/page.html", o);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "Failed to flush output");
    // The folder and its contents are untouched after the failed write.
    EXPECT_TRUE(fs::is_directory(dir + "/page.html.gz/x"));
}
