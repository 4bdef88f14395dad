/*
 * Checks the capture atlas: scan_capture_atlas walks a folder and picks each folder's output
 * pages, and build_atlas_tree sorts those entries by label and nests them by label segment. Each
 * AtlasScan test builds a fresh tree of folders, files and symbolic links under root with make,
 * then compares scan's sorted (url, label) pairs. A sibling "outside" folder gives links a target
 * beyond the root. The manifest tests feed parse_session_tree_manifest texts it must accept or
 * refuse, and round-trip serialize_session_tree_manifest. The last test scans the output of a real
 * generate run.
 */
#include "serve/capture_atlas.hpp"

#include "backend/session_index.hpp"
#include "e2e/e2e_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace trellisan;
using namespace trellisan::serve;

namespace {

// Object form of the session-tree manifest with two buckets. NavigatorBucketsComeFromTheManifest
// expects both buckets, in this order, under the index page of the folder that holds this file.
const std::string kManifest =
    R"({"schema": 1, "input_file": "capA.pcap", "total": 3, "buckets": [)"
    R"({"type": "SIP Call", "result": "success", "count": 2}, {"type": "SIP Call", "result": "failure", "count": 1}]})";

// Each test gets its own mkdtemp folder, with "root" (what scan walks) and "outside" (a sibling
// that links from root point to) side by side inside it.
class AtlasScan : public ::testing::Test {
protected:
    std::string root;
    std::string outside;

    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
        // string literal.
        char t[] = "/tmp/atlas-scan-XXXXXX";
        std::string base = ::mkdtemp(t);
        root = base + "/root";
        outside = base + "/outside";
        fs::create_directories(root);
        fs::create_directories(outside);
    }
    void TearDown() override {
        std::error_code ec;
        // Removing the parent drops root and outside together. The error_code overload keeps
        // teardown from throwing.
        fs::remove_all(fs::path(root).parent_path(), ec);
    }

    // "a/b/" makes a folder, "a/b.pdf" a file (with `text`), "x -> target" a link.
    void make(const std::string& spec, const std::string& text = "x") {
        // The arrow is checked first, so a link spec is never taken as a folder or file. The link
        // target is stored as written, so a relative target resolves from the link's own folder:
        // "runs/up -> .." points at root.
        auto arrow = spec.find(" -> ");
        if (arrow != std::string::npos) {
            fs::path link = root + "/" + spec.substr(0, arrow);
            // create_symlink does not create missing parents, so they are made first.
            fs::create_directories(link.parent_path());
            fs::create_symlink(spec.substr(arrow + 4), link);
        } else if (spec.back() == '/') {
            fs::create_directories(root + "/" + spec);
        } else {
            fs::path file = root + "/" + spec;
            fs::create_directories(file.parent_path());
            std::ofstream(file) << text;
        }
    }

    // Passes root as both the folder to walk and the URL base, starting at depth 0.
    // build_atlas_tree runs too because it reorders entries in place. The bucket map is copied out
    // only when a pointer is given.
    std::vector<std::pair<std::string, std::string>> scan(AtlasBucketMap* buckets_out = nullptr) {
        std::vector<AtlasEntry> entries;
        AtlasBucketMap buckets;
        scan_capture_atlas(root, root, 0, entries, buckets);
        build_atlas_tree(entries);
        if (buckets_out) *buckets_out = buckets;
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& e : entries) out.emplace_back(e.url, e.label);
        // Equal labels keep walk order, which the file system decides: make it fixed here.
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            // Sorting by label and then URL makes ties fixed: two "explore" labels from "/r.pdf"
            // and "/q.pdf" always come out with q before r.
            return std::tie(a.second, a.first) < std::tie(b.second, b.first);
        });
        return out;
    }
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One table row: a name for SCOPED_TRACE, make specs for the tree, and the pairs scan must return.
struct ScanCase {
    const char* name;
    std::vector<std::string> tree;
    Pairs expected;  // (url, label), sorted by label
};

TEST_F(AtlasScan, TreesGiveTheirEntries) {
    const std::string ten_deep = "l1/l2/l3/l4/l5/l6/l7/l8/l9/l10/deep.pdf";
    // Labels are the folder path plus a kind: "sessions" for index.html, "annotated" for an
    // .annotated_viewer.html, and "explore" otherwise. URLs percent-encode each segment and drop
    // ".gz".
    const std::vector<ScanCase> cases = {
        {"empty root", {}, {}},
        {"folders without outputs", {"runs/b/", "runs/notes.txt", "runs/b/readme.md"}, {}},
        {"the example tree",
         {"capA/index.html", "capA/session_tree.json", "capA/capA_viewer.html", "runs/b/b.pdf"},
         {{"/capA/capA_viewer.html", "capA/explore"}, {"/capA/index.html", "capA/sessions"},
          {"/runs/b/b.pdf", "runs/b/explore"}}},
        {"a folder with entries is not descended", {"cap/index.html", "cap/sub/x.pdf", "cap/sub/deeper/y_viewer.html"},
         {{"/cap/index.html", "cap/sessions"}}},
        {"viewer wins over PDF, HTML over PDF",
         {"v/v_viewer.html", "v/v.pdf", "v/v.html", "h/page.html", "h/page.pdf"},
         {{"/h/page.html", "h/explore"}, {"/v/v_viewer.html", "v/explore"}}},
        {"annotated and plain viewer",
         {"c/c.annotated_viewer.html", "c/c_viewer.html"},
         {{"/c/c.annotated_viewer.html", "c/annotated"}, {"/c/c_viewer.html", "c/explore"}}},
        {"compressed files keep the plain URL",
         {"n/index.html.gz", "p/x.pdf.gz"},
         {{"/n/index.html", "n/sessions"}, {"/p/x.pdf", "p/explore"}}},
        {"hidden folders", {".cache/x/x.pdf", "_x/y.pdf", "cap/_bucket_data/z.pdf", "cap_/z.pdf"},
         {{"/cap_/z.pdf", "cap_/explore"}}},
        {"a bare .html stem counts, index.* pages do not",
         {"p/.html", "q/index.backup.html", "q/index.pdf.txt"},
         {{"/p/.html", "p/explore"}}},
        {"nine levels down is found, ten is not",
         {"l1/l2/l3/l4/l5/l6/l7/l8/l9/nine.pdf", "k1/k2/k3/k4/k5/k6/k7/k8/k9/k10/ten.pdf"},
         {{"/l1/l2/l3/l4/l5/l6/l7/l8/l9/nine.pdf", "l1/l2/l3/l4/l5/l6/l7/l8/l9/explore"}}},
        {"names are percent-encoded per segment, labels kept",
         {"a&b #1/q.pdf", "x y/100%?/r_viewer.html"},
         {{"/a%26b%20%231/q.pdf", "a&b #1/explore"}, {"/x%20y/100%25%3F/r_viewer.html", "x y/100%?/explore"}}},
        {"a folder name that is not UTF-8 is neither hidden nor part of the URL",
         {"_\xff/q.pdf", "ok/\xfe/r.pdf"},
         {{"/q.pdf", "explore"}, {"/r.pdf", "explore"}}},
        {"a linked file does not count, a linked index page does",
         {"files/real.pdf", "f/l.pdf -> ../files/real.pdf", "g/index.html -> ../files/real.pdf"},
         {{"/files/real.pdf", "files/explore"}, {"/g/index.html", "g/sessions"}}},
        // Each folder is walked once: loops end at once instead of at the depth limit, and a
        // folder the walk reaches without a link keeps its own name.
        {"links loop back to the root, to the folder itself and between siblings",
         {"runs/cap/c.pdf", "runs/up -> ..", "runs/self -> .", "loops/l1 -> ..", "loops/l2 -> ../loops",
          "loops/l3 -> ../runs", "loops/l4 -> ../loops/l1"},
         {{"/runs/cap/c.pdf", "runs/cap/explore"}}},
        {"links give a second name to a folder the walk reaches itself",
         {"a -> z/cap", "m/b -> ../z/cap", "z/cap/c.pdf"},
         {{"/z/cap/c.pdf", "z/cap/explore"}}},
        {"a folder only a link reaches is shown through it",
         {"_store/cap/c.pdf", "latest -> _store/cap"},
         {{"/latest/c.pdf", "latest/explore"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Root is wiped and remade so that no case sees files left by the one before it.
        fs::remove_all(root);
        fs::create_directories(root);
        for (const auto& spec : c.tree) make(spec);
        EXPECT_EQ(scan(), c.expected);
    }
}

// Only capA has a well-formed manifest, so only its index URL gets buckets. nomani, broken and
// fifo still list their index pages, which makes four entries. Opening a FIFO for reading blocks
// until a writer comes, so the test only finishes if the walk never waits on one. "pipe" is a FIFO
// standing where a folder could be.
TEST_F(AtlasScan, NavigatorBucketsComeFromTheManifest) {
    make("capA/index.html");
    make("capA/session_tree.json", kManifest);
    make("nomani/index.html");
    make("broken/index.html");
    make("broken/session_tree.json", "{\"schema\": 1, \"total\": 0,");
    // A FIFO in place of the manifest or of a folder must not stall the walk.
    make("fifo/index.html");
    ASSERT_EQ(::mkfifo((root + "/fifo/session_tree.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
    AtlasBucketMap buckets;
    auto entries = scan(&buckets);
    ASSERT_EQ(entries.size(), 4u);
    ASSERT_EQ(buckets.size(), 1u);
    // Buckets are keyed by the entry's URL. at() throws if the key is missing, which fails the
    // test.
    const auto& list = buckets.at("/capA/index.html");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].type, "SIP Call");
    EXPECT_EQ(list[0].result, "success");
    EXPECT_EQ(list[0].count, 2u);
    EXPECT_EQ(list[1].result, "failure");
}

// Which of two plain PDFs wins depends on directory listing order. The test therefore reads the
// first name from the listing itself and expects that file alone.
TEST_F(AtlasScan, TwoPlainPdfsGiveTheFirstInListingOrder) {
    make("cap/one.pdf");
    make("cap/two.pdf");
    std::string first;
    for (const auto& item : fs::directory_iterator(root + "/cap")) {
        first = item.path().filename().string();
        break;
    }
    // find_index_html returns bare file names, not paths.
    EXPECT_EQ(find_index_html(root + "/cap"), std::vector<std::string>{first});
}

// The expected order is index.html, then the annotated viewer, then the plain viewer. The
// compressed viewer is listed without ".gz", and the PDF is left out when HTML pages exist. A
// missing folder gives an empty list, not an exception.
TEST_F(AtlasScan, FindIndexHtmlPutsTheNavigatorFirstAndAnnotatedBeforePlain) {
    make("cap/cap_viewer.html.gz");
    make("cap/index.html");
    make("cap/cap.annotated_viewer.html");
    make("cap/cap.pdf");
    EXPECT_EQ(find_index_html(root + "/cap"),
              (std::vector<std::string>{"index.html", "cap.annotated_viewer.html", "cap_viewer.html"}));
    EXPECT_TRUE(find_index_html(root + "/missing").empty());
}

// ext and extcap point outside root, and up points at root's parent. None of them is entered, so
// only real/r.pdf is listed.
TEST_F(AtlasScan, LinksLeavingTheRootAreNeverEntered) {
    fs::create_directories(outside + "/cap");
    std::ofstream(outside + "/cap/cap.pdf") << "x";
    std::ofstream(outside + "/top.pdf") << "x";
    make("ext -> " + outside);
    make("extcap -> " + outside + "/cap");
    make("up -> ..");
    make("real/r.pdf");
    EXPECT_EQ(scan(), (Pairs{{"/real/r.pdf", "real/explore"}}));
}

// A folder only links reach is shown once, through whichever link the listing gives first.
TEST_F(AtlasScan, TwoLinksToOneFolderShowItOnce) {
    make("_store/cap/c.pdf");
    make("latest -> _store/cap");
    make("m/other -> ../_store/cap");
    auto entries = scan();
    ASSERT_EQ(entries.size(), 1u);
    // Either pair is accepted, because the listing order decides which link shows the folder.
    EXPECT_TRUE(entries[0] == Pairs::value_type("/latest/c.pdf", "latest/explore") ||
                entries[0] == Pairs::value_type("/m/other/c.pdf", "m/other/explore"))
        << entries[0].first;
}

// build_atlas_tree sorts the entries in place, stably, by the byte order of their labels. It makes
// one node per label segment, and only the node for the last segment carries the URL. Both
// "explore" labels map to the same node, so "/second.pdf", coming later, overwrites "/first.pdf".
TEST_F(AtlasScan, TreeSortsStablyAndNestsBySegment) {
    std::vector<AtlasEntry> entries = {
        {"/runs/b/b.pdf", "runs/b/explore"},
        {"/capA/index.html", "capA/sessions"},
        {"/capA/capA_viewer.html", "capA/explore"},
        {"/first.pdf", "explore"},
        {"/second.pdf", "explore"},
        {"/B/x.pdf", "B/explore"},
    };
    AtlasNode tree = build_atlas_tree(entries);
    std::vector<std::string> labels;
    for (auto& e : entries) labels.push_back(e.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"B/explore", "capA/explore", "capA/sessions", "explore", "explore",
                                                "runs/b/explore"}));
    // Equal labels keep walk order; the later one owns the node.
    EXPECT_EQ(entries[3].url, "/first.pdf");
    EXPECT_EQ(tree.children.at("explore").url, "/second.pdf");
    // The root and inner nodes such as capA carry no URL; only leaves do.
    EXPECT_FALSE(tree.url);
    std::vector<std::string> top;
    for (auto& [name, node] : tree.children) top.push_back(name);
    // Children iterate in byte order: 'B' (0x42) sorts before 'c' (0x63).
    EXPECT_EQ(top, (std::vector<std::string>{"B", "capA", "explore", "runs"}));  // byte order: upper case first
    const auto& capA = tree.children.at("capA");
    EXPECT_FALSE(capA.url);
    EXPECT_EQ(capA.children.at("sessions").url, "/capA/index.html");
    EXPECT_EQ(tree.children.at("runs").children.at("b").children.at("explore").url, "/runs/b/b.pdf");
}

// valid tells whether parse_session_tree_manifest must return a value for text.
struct ManifestCase {
    const char* name;
    std::string text;
    bool valid;
};

// Both the object form and the four-element array [schema, input_file, total, buckets] are
// accepted. input_file may be absent or null, schema is not compared, and unknown members are
// skipped. Refused: duplicate members at any level, non-space text after the value, missing total,
// buckets or count, a count that is negative or text, NUL inside strings, and nesting 400000 deep.
TEST(SessionTreeManifestRead, AcceptsTheTwoFormsAndRefusesTheRest) {
    const std::string bucket = R"({"type": "call", "result": "success", "count": 1})";
    const std::vector<ManifestCase> cases = {
        {"object", kManifest, true},
        {"no input_file", R"({"schema": 1, "total": 0, "buckets": []})", true},
        {"null input_file", R"({"schema": 1, "input_file": null, "total": 0, "buckets": []})", true},
        {"unknown members ignored", R"({"schema": 1, "x": [1, {"y": 2}], "total": 1, "buckets": [)" + bucket + "]}",
         true},
        {"schema not checked", R"({"schema": 7, "total": 0, "buckets": []})", true},
        {"four-element array", R"([1, "a.pcap", 1, [)" + bucket + "]]", true},
        {"array with null input", R"([1, null, 0, []])", true},
        {"trailing whitespace", kManifest + "\n \t", true},
        {"bucket with slug", R"({"schema": 1, "total": 1, "buckets": [{"type": "a b", "result": "late", "count": 1, "slug": "a_b~2"}]})", true},
        {"duplicate member", R"({"schema": 1, "total": 0, "total": 0, "buckets": []})", false},
        {"duplicate bucket member", R"({"schema": 1, "total": 0, "buckets": [{"type": "a", "type": "b", "result": "x", "count": 1}]})", false},
        {"trailing text", kManifest + " x", false},
        {"two values", kManifest + kManifest, false},
        {"missing total", R"({"schema": 1, "buckets": []})", false},
        {"missing buckets", R"({"schema": 1, "total": 0})", false},
        {"bucket without count", R"({"schema": 1, "total": 0, "buckets": [{"type": "a", "result": "b"}]})", false},
        {"negative count", R"({"schema": 1, "total": 0, "buckets": [{"type": "a", "result": "b", "count": -1}]})", false},
        {"count as text", R"({"schema": 1, "total": 0, "buckets": [{"type": "a", "result": "b", "count": "1"}]})", false},
        {"three-element array", R"([1, null, 0])", false},
        {"a number", "1", false},
        {"empty file", "", false},
        // A text holding a NUL byte would name another folder than the one read.
        {"NUL in a slug", R"({"schema": 1, "total": 1, "buckets": [{"type": "a", "result": "b", "count": 1, "slug": "..\u0000/x"}]})", false},
        {"NUL in input_file", R"([1, "a.pcap\u0000/x", 0, []])", false},
        {"nested far too deep", std::string(400000, '[') + std::string(400000, ']'), false},
        {"objects nested far too deep",
         [] {
             std::string s;
             // Builds 400000 nested {"a": openers around a 1, then closes them all.
             for (int i = 0; i < 400000; ++i) s += "{\"a\":";
             return s + "1" + std::string(400000, '}');
         }(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_session_tree_manifest(c.text).has_value(), c.valid);
    }
    // In the array form, positions map to fields: "a.pcap" becomes input_file. A bucket without
    // "slug" reads back as an empty optional.
    auto m = parse_session_tree_manifest(R"([1, "a.pcap", 1, [)" + bucket + "]]");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->input_file, "a.pcap");
    ASSERT_EQ(m->buckets.size(), 1u);
    EXPECT_EQ(m->buckets[0].type, "call");
    EXPECT_FALSE(m->buckets[0].slug);
}

// The round trip keeps an input_file with '&', a result with "::", and a slug that is present on
// one bucket only. serialize returns a value that must be checked with ok() before it is
// dereferenced.
TEST(SessionTreeManifestRead, ReadsWhatTheNavigatorWrites) {
    SessionTreeManifest written;
    written.input_file = "a&b.pcap";
    written.total = 5;
    written.buckets = {{"a b", "success", 3, std::nullopt}, {"a_b", "failure::bad", 2, "a_b~2"}};
    auto text = serialize_session_tree_manifest(written);
    ASSERT_TRUE(text.ok());
    auto read = parse_session_tree_manifest(*text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->input_file, written.input_file);
    EXPECT_EQ(read->total, 5u);
    ASSERT_EQ(read->buckets.size(), 2u);
    EXPECT_EQ(read->buckets[1].result, "failure::bad");
    EXPECT_EQ(read->buckets[1].slug, "a_b~2");
    EXPECT_EQ(read->buckets[0].slug, std::nullopt);
}

class AtlasOfRealOutputs : public e2e::QuietScratch {};

// Generates PDFs from a fixture capture into "out" under the scratch folder, then scans work() as
// both root and URL base. After sorting, the Navigator's index page is the last entry. Its folder
// is not descended, so no per-session "/call/" PDF is listed. The manifest that generate writes
// gives one bucket: call, success, 1.
TEST_F(AtlasOfRealOutputs, ListsTheNavigatorOfAGeneratedRun) {
    const std::string src = TRELLISAN_SOURCE_DIR;
    auto r = run({"generate", "--input", src + "/tests/fixtures/captures/sip_call_udp.pcap", "--fxt",
                  src + "/tests/fixtures/engine/sip_calls.fxt.xml", "--output", "out", "--format", "pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<AtlasEntry> entries;
    AtlasBucketMap buckets;
    scan_capture_atlas(work(), work(), 0, entries, buckets);
    build_atlas_tree(entries);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().url, "/out/sip_call_udp/index.html");
    EXPECT_EQ(entries.back().label, "out/sip_call_udp/sessions");
    // The per-session PDFs below the Navigator's folder are not listed on their own.
    for (const auto& e : entries) EXPECT_EQ(e.url.find("/call/"), std::string::npos) << e.url;
    ASSERT_EQ(buckets.count("/out/sip_call_udp/index.html"), 1u);
    const auto& list = buckets.at("/out/sip_call_udp/index.html");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type, "call");
    EXPECT_EQ(list[0].result, "success");
    EXPECT_EQ(list[0].count, 1u);
}

}  // namespace
