// The atlas page: its answer for a served tree, its markup and its ETag.
#include "serve/atlas_page.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace trellisan;
using namespace trellisan::serve;

namespace {

// Builds the text of a session_tree.json whose one bucket holds all of `count`, so total and
// bucket agree. The type is pasted in as it stands, so a caller that wants a quote or backslash in
// it must pass them already JSON-escaped, as the markup test does. The default "SIP Call" is what
// the example test expects to see as "SIP_Call" in the bucket file name.
std::string manifest_with(uint64_t count, const std::string& type = "SIP Call") {
    return R"({"schema": 1, "input_file": "capA.pcap", "total": )" + std::to_string(count) +
           R"(, "buckets": [{"type": ")" + type + R"(", "result": "success", "count": )" + std::to_string(count) +
           "}]}";
}

// Counts occurrences that do not overlap, because each search resumes just past the previous hit.
// For example, "aaaa" holds "aa" twice, not three times.
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
    return n;
}

// Each test gets a fresh `root` inside its own mkdtemp folder. `base` also holds an "outside"
// folder, next to the root, with a PDF that must never reach the page; only example_tree links it
// in.
class AtlasPage : public ::testing::Test {
protected:
    std::string base, root;

    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array and not
        // a string literal.
        char t[] = "/tmp/atlas-page-XXXXXX";
        base = ::mkdtemp(t);
        root = base + "/root";
        fs::create_directories(root);
        fs::create_directories(base + "/outside/cap");
        std::ofstream(base + "/outside/cap/secret.pdf") << "x";
    }
    // remove_all does not follow the "ext" symlink, and its target lies under `base` anyway, so
    // everything goes in one call.
    void TearDown() override { fs::remove_all(base); }

    // Writes `text` at root/rel and creates any missing parent folders. The default one-byte
    // content matters only where the file's name alone decides what the page shows.
    void file(const std::string& rel, const std::string& text = "x") {
        fs::path p = root + "/" + rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }

    // The tree of the example: a Navigator with its viewer, a PDF two levels down, and
    // what must stay out of the page.
    void example_tree(uint64_t count = 4) {
        // index.html together with session_tree.json in one folder is what the page treats as a
        // Navigator with buckets.
        file("capA/index.html");
        file("capA/session_tree.json", manifest_with(count));
        file("capA/capA_viewer.html");
        // The PDF two levels down, which the page must list under runs/b.
        file("runs/b/b.pdf");
        // A folder starting with '.' and one starting with '_' whose PDFs the test expects to stay
        // hidden.
        file(".cache/x/x.pdf");
        file("_x/y.pdf");
        // Ten folders deep. The test expects deep.pdf to be absent, so the walk stops before this
        // depth.
        file("d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/deep.pdf");
        // The symlink leads out of the root to secret.pdf, which must not appear under "ext".
        fs::create_symlink(base + "/outside", root + "/ext");
    }

    // Flattens a Response into plain values so whole header lists can be compared, in order,
    // between GET and HEAD. header() returns the first exact-case match, or an empty string when
    // the header is absent. The tests use that empty value to mean "not sent".
    struct Page {
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::string header(const std::string& name) const {
            for (auto& [n, v] : headers)
                if (n == name) return v;
            return {};
        }
    };

    // headers_only true stands for a HEAD request. The fields are copied in the order the response
    // holds them, and the header-order check relies on that.
    Page get(bool headers_only = false) {
        Response res = capture_atlas_page(root, headers_only);
        Page p{static_cast<int>(res.result_int()), {}, res.body().text()};
        for (const auto& field : res) p.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        return p;
    }
};

// First an empty root, then a root with only hidden folders and a .txt file. None of these is an
// entry, so both answers are a 404 with no body and no Content-Type.
TEST_F(AtlasPage, NothingToShowIs404WithAnEmptyBody) {
    EXPECT_EQ(get().status, 404);
    file(".cache/x/x.pdf");
    file("_x/y.pdf");
    file("notes/readme.txt");
    Page p = get();
    EXPECT_EQ(p.status, 404);
    EXPECT_EQ(p.body, "");
    EXPECT_EQ(p.header("Content-Type"), "");
}

// The three entries are the Navigator and the viewer in capA and the PDF in runs/b.
TEST_F(AtlasPage, ExampleTreeListsItsThreeEntries) {
    example_tree();
    Page p = get();
    ASSERT_EQ(p.status, 200);
    std::vector<std::string> names;
    // Content-Length is left out so the check pins the order of the remaining three headers.
    for (auto& [n, v] : p.headers)
        if (n != "Content-Length") names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "ETag", "Cache-Control"}));
    EXPECT_EQ(p.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(p.header("Cache-Control"), "no-store");
    EXPECT_EQ(p.header("Content-Length"), std::to_string(p.body.size()));
    // Worked out by an independent SipHash-1-3 over the listing's byte sequence.
    EXPECT_EQ(p.header("ETag"), "\"qz-42a88125726c0c44\"");

    const std::string& b = p.body;
    // rfind(x, 0) == 0 is a prefix test: the page must begin with this doctype and html tag.
    EXPECT_EQ(b.rfind("<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"auto\">", 0), 0u);
    EXPECT_NE(b.find("<title>Trellisan — Zarizur Ozadi</title>"), std::string::npos);
    EXPECT_NE(b.find("<span class=\"count\" id=\"count\">3 entries</span>"), std::string::npos);
    // The bucket URL is derived from the manifest: type "SIP Call" with result "success" becomes
    // SIP_Call_success.json under capA/_bucket_data.
    EXPECT_NE(b.find("data-sessions-url=\"/capA/_bucket_data/SIP_Call_success.json\""), std::string::npos);
    EXPECT_NE(b.find("href=\"/capA/capA_viewer.html\""), std::string::npos);
    EXPECT_NE(b.find("href=\"/runs/b/b.pdf\""), std::string::npos);
    // "{{" stands for any template placeholder left unfilled in the markup.
    for (const char* hidden : {"x.pdf", "y.pdf", "deep.pdf", "secret.pdf", "\"/ext", "\"ext\"", ".cache", "\"_x", "{{"})
        EXPECT_EQ(b.find(hidden), std::string::npos) << hidden;
    // The page brings its own script and the live-reload script, last.
    EXPECT_NE(b.find("qz.atlas.theme"), std::string::npos);
    EXPECT_NE(b.find("<script src=\"/__qzreload.js\" defer></script>\n</body>"), std::string::npos);
    // Exactly two scripts: the page's own inline one and the live-reload one.
    EXPECT_EQ(count_of(b, "</script>"), 2u);

    // HEAD: the same headers, the length of the page included, without building it.
    Page head = get(true);
    EXPECT_EQ(head.status, 200);
    // The lists must match field by field, Content-Length included, so a HEAD answer must report
    // the same byte count as the built page.
    EXPECT_EQ(head.headers, p.headers);
    EXPECT_EQ(head.body, "");
}

// The ETag stays the same across identical reads. It changes when only a bucket count changes (4
// to 5) with the same three entries, and again when a new viewer entry appears.
TEST_F(AtlasPage, EtagFollowsTheListing) {
    example_tree();
    std::string first = get().header("ETag");
    EXPECT_EQ(get().header("ETag"), first);
    file("capA/session_tree.json", manifest_with(5));
    std::string recount = get().header("ETag");
    EXPECT_NE(recount, first);
    file("capB/capB_viewer.html");
    EXPECT_NE(get().header("ETag"), recount);
    EXPECT_NE(get().body.find("2 entries"), std::string::npos) << "capB/explore is counted";
}

// With one entry the count text uses the singular word "entry".
TEST_F(AtlasPage, OneEntryIsCountedInTheSingular) {
    file("only/one.pdf");
    EXPECT_NE(get().body.find(">1 entry<"), std::string::npos);
}

// Folder names carry '&', '#', spaces, angle brackets and braces. One manifest type carries a
// script tag and a quote that is escaped in the JSON.
TEST_F(AtlasPage, NamesFromTheDiskStayText) {
    file("a&b #1/q.pdf");
    file("<img src=x onerror=alert(1)>/p_viewer.html");
    file("{{COUNT_TEXT}}/c.pdf");
    file("nav/index.html");
    file("nav/session_tree.json", manifest_with(2, "<script>alert(1)</script>\\\" x"));
    Page p = get();
    ASSERT_EQ(p.status, 200);
    const std::string& b = p.body;
    EXPECT_NE(b.find("<span class=\"name\">a&amp;b #1</span>"), std::string::npos);
    EXPECT_NE(b.find("data-label=\"a&amp;b #1\""), std::string::npos);
    // Inside the href the same name is percent-encoded: & becomes %26, space %20 and # %23. In
    // text and attributes it is entity-escaped instead.
    EXPECT_NE(b.find("href=\"/a%26b%20%231/q.pdf\""), std::string::npos);
    EXPECT_NE(b.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_EQ(b.find("<img"), std::string::npos);
    // The JSON text \" decodes to a plain quote, which the markup then shows as &quot;.
    EXPECT_NE(b.find("<span class=\"stype\">&lt;script&gt;alert(1)&lt;/script&gt;&quot; x</span>"), std::string::npos);
    // Only the page's own bare "<script>" tag, since the reload script opens with "<script src=".
    // The type's script tag must therefore be escaped.
    EXPECT_EQ(count_of(b, "<script>"), 1u);
    // The HEAD answer must give the byte count of the page after escaping, not the raw names.
    EXPECT_EQ(get(true).header("Content-Length"), std::to_string(b.size())) << "escapes are counted in a HEAD answer";
    // A folder named like a placeholder keeps its name.
    EXPECT_NE(b.find("<span class=\"name\">{{COUNT_TEXT}}</span>"), std::string::npos);
}

// The first argument is the served root and the second the folder walked. Walking from root/runs
// still yields URLs and labels measured from the root. A PDF's label ends in the kind word
// "explore", in place of the file name.
TEST_F(AtlasPage, AWalkFromAFolderBelowTheRootKeepsPathsFromTheRoot) {
    file("runs/b/b.pdf");
    file("runs/c/d/d_viewer.html");
    std::vector<AtlasEntry> entries;
    AtlasBucketMap buckets;
    scan_capture_atlas(root, root + "/runs", 0, entries, buckets);
    // The entries are read back after the tree is built, in the order b then c.
    build_atlas_tree(entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].url, "/runs/b/b.pdf");
    EXPECT_EQ(entries[0].label, "runs/b/explore");
    EXPECT_EQ(entries[1].url, "/runs/c/d/d_viewer.html");
    // A folder that is not below the root has no path from it: bare names and kind words.
    entries.clear();
    // The arguments are swapped: root is now the walk's starting folder, which is not below the
    // served folder "runs".
    scan_capture_atlas(root + "/runs", root, 0, entries, buckets);
    build_atlas_tree(entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].url, "/b.pdf");
    EXPECT_EQ(entries[0].label, "explore");
}

// Markup of hand-made trees: prefixes, badges, self entries and buckets.
TEST(AtlasTreeMarkup, PrefixesBadgesAndSelfEntries) {
    // Each label splits on '/' into folders and a final leaf name. "explore" for /odd.pdf and
    // "explore/x/explore" make the folder "explore" both a leaf and a parent, which the markup
    // shows as a "(this folder)" self entry.
    std::vector<AtlasEntry> entries = {
        {"/nav/index.html", "nav/sessions"},
        {"/runs/a/a.pdf", "runs/a/explore"},
        {"/runs/b/b_viewer.html", "runs/b/explore"},
        {"/odd.pdf", "explore"},
        {"/explore/x/x.pdf", "explore/x/explore"},
    };
    AtlasBucketMap buckets;
    // Buckets are keyed by the entry's URL, so only the Navigator at /nav/index.html gets a bucket
    // list.
    buckets["/nav/index.html"] = {{"call", "success", 2, std::nullopt}};
    AtlasNode tree = build_atlas_tree(entries);
    // All five entries are counted, self entry included.
    EXPECT_EQ(count_atlas_entries(tree), 5u);
    EXPECT_EQ(render_atlas_tree(AtlasNode{}, "", buckets), "");
    std::string html = render_atlas_tree(tree, "", buckets);

    // Top level: explore (self entry), nav, runs (last).
    EXPECT_NE(html.find("<li class=\"folder\" role=\"treeitem\" aria-expanded=\"true\" data-label=\"explore\"><span "
                        "class=\"row folder-row\" tabindex=\"-1\"><span class=\"prefix\">├── </span><span class=\"chev\" "
                        "aria-hidden=\"true\">▾</span><span class=\"icon\" aria-hidden=\"true\">▣</span><span "
                        "class=\"name\">explore</span><span class=\"badge\" aria-label=\"2 entries\">2</span></span>"),
              std::string::npos);
    // The self entry is the last child of explore, drawn first in its own group and titled with
    // the PDF description.
    EXPECT_NE(html.find("<ul class=\"tree self-entry\" role=\"group\"><li class=\"leaf self\" role=\"treeitem\" "
                        "data-label=\"(this folder)\"><a class=\"row\" href=\"/odd.pdf\" title=\"Standalone PDF — "
                        "sequence diagram only, no packet tree\" tabindex=\"-1\"><span class=\"prefix\">│   └── "
                        "</span><span class=\"icon\" aria-hidden=\"true\">📄</span><span class=\"name self-name\">(this "
                        "folder)</span></a></li></ul>"),
              std::string::npos);
    // A folder holding only a Navigator: badge 1 and one leaf "sessions", buckets under it.
    EXPECT_NE(html.find("<span class=\"name\">nav</span><span class=\"badge\" aria-label=\"1 entries\">1</span>"),
              std::string::npos);
    EXPECT_NE(html.find("<li class=\"leaf\" role=\"treeitem\" data-label=\"sessions\"><a class=\"row\" "
                        "href=\"/nav/index.html\" title=\"Session Navigator — outcome-grouped index of every session "
                        "in this capture\" tabindex=\"-1\"><span class=\"prefix\">│   └── </span><span class=\"icon\" "
                        "aria-hidden=\"true\">📊</span><span class=\"name\">sessions</span></a><ul class=\"tree "
                        "session-summary\""),
              std::string::npos);
    // The one bucket type under "sessions" is drawn two levels below nav, with the type icon ▤.
    EXPECT_NE(html.find("<span class=\"prefix\">│       └── </span><span class=\"chev\" aria-hidden=\"true\">▾</span>"
                        "<span class=\"icon\" aria-hidden=\"true\">▤</span>"),
              std::string::npos);
    // The last top-level folder continues with four spaces.
    EXPECT_NE(html.find("<span class=\"prefix\">└── </span><span class=\"chev\" aria-hidden=\"true\">▾</span><span "
                        "class=\"icon\" aria-hidden=\"true\">▣</span><span class=\"name\">runs</span>"),
              std::string::npos);
    EXPECT_NE(html.find("<span class=\"prefix\">    ├── </span><span class=\"chev\" aria-hidden=\"true\">▾</span>"
                        "<span class=\"icon\" aria-hidden=\"true\">▣</span><span class=\"name\">a</span>"),
              std::string::npos);
    // b_viewer.html is the last leaf under runs/b, below the last top-level folder, so its prefix
    // is eight spaces and "└── ".
    EXPECT_NE(html.find("<span class=\"prefix\">        └── </span><span class=\"icon\" aria-hidden=\"true\">🎬</span>"),
              std::string::npos);
}

// Buckets are grouped by type. "late" gets result-late; "Late" and "failure::bad reply" both get
// result-incomplete, so the outcome class is matched exactly. Per-type sums: SIP Call 1+1=2, a_b
// 4, sip 3+2=5.
TEST(AtlasTreeMarkup, BucketsByTypeWithOutcomeClassesAndSlugs) {
    std::vector<SessionTreeBucket> list = {
        {"sip", "success", 3, std::nullopt},
        {"SIP Call", "late", 1, std::nullopt},
        {"sip", "failure::bad reply", 2, std::nullopt},
        {"a_b", "timeout", 4, "a_b~2"},
        {"SIP Call", "Late", 1, std::nullopt},
    };
    // An empty bucket list renders nothing at all.
    EXPECT_EQ(render_session_buckets({}, "", "/x/index.html"), "");
    std::string html = render_session_buckets(list, "    ", "/capA/index.html");
    EXPECT_EQ(html.rfind("<ul class=\"tree session-summary\" role=\"group\">", 0), 0u);
    // Type order is byte order: "SIP Call" < "a_b" < "sip"; counts add up per type.
    size_t upper = html.find("data-label=\"SIP Call 2\""), ab = html.find("data-label=\"a_b 4\""),
           lower = html.find("data-label=\"sip 5\"");
    ASSERT_NE(upper, std::string::npos);
    ASSERT_NE(ab, std::string::npos);
    ASSERT_NE(lower, std::string::npos);
    EXPECT_LT(upper, ab);
    EXPECT_LT(ab, lower);
    EXPECT_NE(html.find("<span class=\"badge\" aria-label=\"5 sessions\">5</span>"), std::string::npos);
    // The prefix is the passed indent "    ", then "│   " because SIP Call is not the last type,
    // then "├── " because "late" is not its last bucket. Buckets start collapsed with
    // data-bucket-loaded="false".
    EXPECT_NE(html.find("<li class=\"summary bucket folder result-late\" role=\"treeitem\" aria-expanded=\"false\" "
                        "data-label=\"late 1\" data-sessions-url=\"/capA/_bucket_data/SIP_Call_late.json\" "
                        "data-bucket-loaded=\"false\"><span class=\"row summary-row folder-row bucket-row\" "
                        "tabindex=\"-1\"><span class=\"prefix\">    │   ├── </span><span class=\"chev\" "
                        "aria-hidden=\"true\">▾</span><span class=\"icon\" aria-hidden=\"true\">●</span><span "
                        "class=\"name\"><span class=\"result\">1 late</span></span></span></li>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("folder result-incomplete\" role=\"treeitem\" aria-expanded=\"false\" data-label=\"Late 1\""),
              std::string::npos);
    // In the slug, each ':' and the space become '_', which gives sip_failure__bad_reply.
    EXPECT_NE(html.find("result-incomplete\" role=\"treeitem\" aria-expanded=\"false\" data-label=\"failure::bad reply "
                        "2\" data-sessions-url=\"/capA/_bucket_data/sip_failure__bad_reply.json\""),
              std::string::npos);
    // A recorded folder slug wins over the slug of the type name.
    EXPECT_NE(html.find("data-sessions-url=\"/capA/_bucket_data/a_b~2_timeout.json\""), std::string::npos);
    // Outcomes whose slugs meet get the later file names the Navigator gives them.
    std::string twins = render_session_buckets(
        {{"t", "a b", 1, std::nullopt}, {"t", "a_b", 1, std::nullopt}, {"t_a", "b", 1, std::nullopt}}, "", "/n/index.html");
    EXPECT_NE(twins.find("data-sessions-url=\"/n/_bucket_data/t_a_b.json\""), std::string::npos) << twins;
    EXPECT_NE(twins.find("data-sessions-url=\"/n/_bucket_data/t_a_b~2.json\""), std::string::npos) << twins;
    EXPECT_NE(twins.find("data-sessions-url=\"/n/_bucket_data/t_a_b~3.json\""), std::string::npos) << twins;
    // Last type: its buckets continue under four spaces.
    EXPECT_NE(html.find("<span class=\"prefix\">        └── </span><span class=\"chev\" aria-hidden=\"true\">▾</span>"
                        "<span class=\"icon\" aria-hidden=\"true\">●</span><span class=\"name\"><span "
                        "class=\"result\">2 failure::bad reply</span>"),
              std::string::npos);
}

// The file name is percent-encoded so it cannot open a new path segment: the '/' of a recorded
// slug "../x/y" becomes %2F. In "Ä #" the two UTF-8 bytes of Ä are encoded and the space and '#'
// become '_', giving "%C3%84__" before the "_r" suffix.
TEST(AtlasTreeMarkup, BucketFileNamesAreOneUrlSegment) {
    std::string html = render_session_buckets({{"t", "ok", 1, "../x/y"}, {"Ä #", "r", 1, std::nullopt}}, "", "/n/index.html");
    EXPECT_NE(html.find("data-sessions-url=\"/n/_bucket_data/..%2Fx%2Fy_ok.json\""), std::string::npos) << html;
    EXPECT_NE(html.find("data-sessions-url=\"/n/_bucket_data/%C3%84___r.json\""), std::string::npos) << html;
    // A Navigator whose URL is only "/index.html" has its bucket folder at the top.
    EXPECT_NE(render_session_buckets({{"t", "ok", 1, std::nullopt}}, "", "/index.html")
                  .find("data-sessions-url=\"/_bucket_data/t_ok.json\""),
              std::string::npos);
}

// The icon and description are chosen from the URL's ending, case-sensitively: ".PDF" and an empty
// URL fall back to the generic link icon and "Open entry". Only the start of each description is
// checked.
TEST(AtlasTreeMarkup, IconsAndDescriptionsByUrl) {
    struct Case {
        const char* url;
        const char* icon;
        const char* description_start;
    };
    const Case cases[] = {
        {"/a/index.html", "📊", "Session Navigator"},
        {"/a/x_viewer.html", "🎬", "Combined Viewer"},
        {"/a/x.pdf", "📄", "Standalone PDF"},
        {"/a/x.annotated.html", "🌐", "Standalone HTML"},
        {"/a/x.PDF", "🔗", "Open entry"},
        {"", "🔗", "Open entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(entry_icon(c.url), c.icon);
        EXPECT_EQ(atlas_entry_description(c.url).rfind(c.description_start, 0), 0u);
    }
}

}  // namespace
