// convert --format html as a user runs it: one Message Trace page per flow file.
#include "e2e_support.hpp"

#include <filesystem>
#include <fstream>

using e2e::QuietScratch;
namespace fs = std::filesystem;

namespace {

const std::string kRoot = TRELLISAN_SOURCE_DIR;

struct Line {
    int frame = 1;
    std::string src = "10.0.0.1";
    std::string dst = "10.0.0.2";
    std::string label = "INVITE";
    std::string extra;  // further members, each with a leading comma
};

// Builds one NDJSON object per line. Frame supplies both id and frame, and extra is spliced in
// just before the closing brace. Label and addresses are pasted in unescaped, so a quote inside
// src closes the addr string; HostileTextsStayText relies on this to add a name member.
std::string flow_line(const Line& l) {
    return "{\"id\":" + std::to_string(l.frame) + ",\"timestamp\":\"2023-11-14T22:13:20Z\",\"frame\":" +
           std::to_string(l.frame) + ",\"src\":{\"kind\":\"ip\",\"addr\":\"" + l.src +
           "\"},\"dst\":{\"kind\":\"ip\",\"addr\":\"" + l.dst + "\"},\"label\":\"" + l.label +
           "\",\"params\":[]" + l.extra + "}\n";
}

// Overlapping matches are counted too, because each search restarts one byte after the last hit.
// For example, "aaa" holds "aa" twice.
size_t count(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The "✅ Wrote" lines of a run's stdout.
std::string wrote_lines(const std::string& out) {
    // Each hit is taken up to and including its newline. On a last line with no newline, npos + 1
    // wraps to 0, so substr takes the rest of the text.
    std::string lines;
    for (size_t at = out.find("✅ Wrote "); at != std::string::npos; at = out.find("✅ Wrote ", at + 1))
        lines += out.substr(at, out.find('\n', at) + 1 - at);
    return lines;
}

// Binary mode keeps the page's bytes unchanged. A missing file yields an empty string, so a later
// find fails the check instead of throwing.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

class ConvertHtml : public QuietScratch {
protected:
    // Message i gets frame i + 1 before edit runs, so edit sees a zero-based index and may
    // override any field, frame included. An empty edit is skipped.
    void write_flow(const std::string& name, size_t messages, const std::function<void(size_t, Line&)>& edit = {}) {
        std::ofstream out(work() + "/" + name);
        for (size_t i = 0; i < messages; ++i) {
            Line l;
            l.frame = static_cast<int>(i + 1);
            if (edit) edit(i, l);
            out << flow_line(l);
        }
    }
};

// With 7 messages the last card's id carries the frame number padded to five digits (m00007),
// while data-mi holds its zero-based index, 6.
TEST_F(ConvertHtml, SevenMessagesMakeOnePage) {
    write_flow("flow.ndjson", 7);
    auto r = run({"convert", "--format", "html", "flow.ndjson", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(wrote_lines(r.out), "✅ Wrote out/flow.html\n");
    EXPECT_EQ(r.err, "");
    std::string page = slurp(work() + "/out/flow.html");
    for (const char* expected :
         {"    <title>Message Trace - flow</title>\n", "];var T={};var IS_COMBO=0;var M=[",
          "<div class=\"mc mc-lazy\" id=\"m00007\" data-mi=\"6\"></div>", "<div class=\"sc\" style=\"--axes:2\">",
          "trellisan · explore", "<footer class=\"statusbar\""})
        EXPECT_NE(page.find(expected), std::string::npos) << expected;
    // One lazy message card per input line, so the card count must equal the seven messages
    // written.
    EXPECT_EQ(count(page, "class=\"mc mc-lazy\""), 7u);
    // Nothing but the page is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(work() + "/out"), fs::directory_iterator()), 1);
}

// Without -o each page lands beside the current folder as ./NAME.html. The second message's
// session_result "failure::x" must reach the diagram as data-result="failure", the part before
// "::". The empty file still gets a page, with empty data arrays and the no-messages notice.
TEST_F(ConvertHtml, ResultCategoryAndEmptyFlow) {
    write_flow("call.ndjson", 2, [](size_t i, Line& l) {
        if (i == 1) l.extra = ",\"session_result\":\"failure::x\"";
    });
    std::ofstream(work() + "/empty.ndjson") << "";
    auto r = run({"convert", "--format", "html", "call.ndjson", "empty.ndjson"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(wrote_lines(r.out), "✅ Wrote ./call.html\n✅ Wrote ./empty.html\n");
    EXPECT_NE(slurp(work() + "/call.html").find("<div class=\"sc\" style=\"--axes:2\" data-result=\"failure\">"),
              std::string::npos);
    std::string empty = slurp(work() + "/empty.html");
    EXPECT_NE(empty.find("<p>No messages to display in sequence diagram.</p>"), std::string::npos);
    EXPECT_NE(empty.find("<script>var D=[];var T={};var IS_COMBO=0;var M=[];</script>"), std::string::npos);
}

// 6000 messages exceed the 5000-message cap. Both the message cards and their rows are counted,
// and the stderr warning must name both numbers.
TEST_F(ConvertHtml, SixThousandMessagesAreCutToFiveThousand) {
    write_flow("big.ndjson", 6000);
    auto r = run({"convert", "--format", "html", "big.ndjson", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "⚠️  HTML Flow Dossier truncated to the first 5000 of 6000 messages. Use --format lazy or a "
              "sessions.fxt.xml template to see them all.\n");
    std::string page = slurp(work() + "/out/big.html");
    EXPECT_EQ(count(page, "class=\"mc mc-lazy\""), 5000u);
    EXPECT_EQ(count(page, "class=\"sr sr-lazy\""), 5000u);
    EXPECT_NE(page.find("showing the first 5000 of 6000 messages, the most one HTML page holds. "), std::string::npos);
    // The size notice is absent, so the cut came from the message count alone.
    EXPECT_EQ(page.find("15 MB"), std::string::npos) << "nothing was left out for size";
}

TEST_F(ConvertHtml, TooManyLanesAreRefusedWithoutAFile) {
    write_flow("wide.ndjson", 2, [](size_t i, Line& l) {
        if (i == 1) l.dst = "10.0.0.3";
    });
    env.emplace_back("TRELLISAN_MAX_AXIS", "2");
    auto r = run({"convert", "--format", "html", "wide.ndjson", "-o", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(wrote_lines(r.out), "");
    EXPECT_NE(r.err.find("Error: 📐 HTML flow dossier refused: the sequence diagram has 3 axes, over the 2-axis limit "
                         "— a grid this wide is unreadable and sluggish to scroll."),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(work() + "/out/wide.html"));
    EXPECT_TRUE(!fs::exists(work() + "/out") || fs::is_empty(work() + "/out"));
}

// Capture texts reach the page only as text: escaped in markup, literals in the data.
TEST_F(ConvertHtml, HostileTextsStayText) {
    // Message one's label closes a script tag, and its remark mixes raw HTML with a javascript
    // link. Message two's src breaks out of addr and adds a name member that carries markup.
    write_flow("evil.ndjson", 2, [](size_t i, Line& l) {
        if (i == 0) {
            l.label = "</script><img src=x onerror=alert(1)>";
            l.extra = ",\"remark\":\"<img src=x onerror=alert(2)>[a](javascript:alert(3))\"";
        } else {
            l.src = "10.0.0.9\",\"name\":\"\\\"><img src=x onerror=alert(4)>";
        }
    });
    auto r = run({"convert", "--format", "html", "evil.ndjson", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string page = slurp(work() + "/out/evil.html");
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("javascript:"), std::string::npos);
    EXPECT_EQ(page.find("onerror=alert(2)"), std::string::npos);  // the remark's raw HTML is dropped
    // That injected name surfaces only as an escaped title attribute.
    EXPECT_NE(page.find("title=\"&quot;&gt;&lt;img src=x onerror=alert(4)&gt;\""), std::string::npos);
    EXPECT_NE(page.find("\"\\u003c/script>\\u003cimg src=x onerror=alert(1)>\""), std::string::npos);
}

// A flow that generate wrote with its packet-tree sidecar: the trees travel in the page.
TEST_F(ConvertHtml, SessionFlowCarriesItsPacketTrees) {
    // --emit-trees writes the packet-tree sidecar that convert then picks up for the session flow.
    auto g = run({"generate", "--input", kRoot + "/tests/fixtures/captures/sip_call_udp.pcap", "--fxt",
                  kRoot + "/tests/fixtures/engine/sip_calls.fxt.xml", "--output", "out", "--format", "ndjson",
                  "--emit-trees"});
    ASSERT_EQ(g.status, 0) << g.err;
    auto r = run({"convert", "--format", "html", "out/sip_call_udp/call/success/00001.ndjson", "-o", "pages"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(wrote_lines(r.out), "✅ Wrote pages/00001.html\n");
    std::string page = slurp(work() + "/pages/00001.html");
    // An entry in the page's T table, holding the protocol name from the tree text, shows the
    // trees were embedded.
    EXPECT_NE(page.find("T[1]=[["), std::string::npos);
    EXPECT_NE(page.find("\"Session Initiation Protocol"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"sc\" style=\"--axes:2\" data-result=\"success\">"), std::string::npos);
}
