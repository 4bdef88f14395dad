/*
 * Checks TreeSpool, a temporary file that stores packet tree texts addressed by TreeRef. It also
 * checks the PDML pass that fills the spool when trees are requested. The spool tests append and
 * read back texts on both sides of the write buffer. They also check that the file never shows in
 * its folder, and that create and write failures name the folder and carry the OS error as a
 * cause. The pass tests check which top-level nodes of a matched packet are kept as JSON, and that
 * only packets giving messages are spooled. They also check that a parse error or an unwritable
 * folder ends the pass and leaves no files.
 */
#include "engine/tree_spool.hpp"
#include "engine_support.hpp"

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

using namespace trellisan;
using namespace trellisan::engine;
using namespace trellisan::engine::testing;

namespace {

// Owns a fresh directory made by mkdtemp and removes it with all its contents on destruction,
// ignoring errors.
struct Folder {
    std::string path;
    Folder() {
        char t[] = "/tmp/trellisan-spool-XXXXXX";
        path = ::mkdtemp(t);
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // Every entry, hidden ones included.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        // The walk is recursive, so a file anywhere under the folder is seen.
        for (const auto& e : std::filesystem::recursive_directory_iterator(path)) out.push_back(e.path().string());
        return out;
    }
};

// One udp template whose opcode is x.op.
const char* kOp = "<udp-message><opcode display=\"brief\">x.op</opcode></udp-message>";
// The ip and udp layers every test packet carries.
std::string base() { return ip_udp("10.0.0.1", "5060", "10.0.0.2", "5062"); }

}  // namespace

TEST(TreeSpool, TextsComeBackAsAppendedOnEitherSideOfTheBuffer) {
    Folder dir;
    auto spool = TreeSpool::create(dir.path);
    ASSERT_TRUE(spool.ok()) << spool.error().joined();
    EXPECT_TRUE(dir.entries().empty()) << "the spool has no name while in use";

    std::vector<std::string> texts;
    // Lengths run from 1 to 9000 via i × 97 mod 9000 + 1. A 3 MiB text at index 150 forces a write
    // larger than the buffer.
    for (int i = 0; i < 300; ++i) texts.push_back(std::string(size_t(i) * 97 % 9000 + 1, char('a' + i % 26)));
    texts.insert(texts.begin() + 150, std::string(size_t{3} << 20, 'L'));  // larger than the write buffer
    std::vector<TreeRef> refs;
    std::string back;
    for (const auto& t : texts) {
        auto ref = (*spool)->append(t);
        ASSERT_TRUE(ref.ok());
        refs.push_back(*ref);
        // A tree still in the buffer reads back as well as a flushed one.
        ASSERT_TRUE((*spool)->read(refs.front(), back).ok());
        ASSERT_EQ(back, texts.front());
    }
    // Reading in reverse order checks that refs do not depend on read order.
    for (size_t i = refs.size(); i-- > 0;) {
        ASSERT_TRUE((*spool)->read(refs[i], back).ok());
        ASSERT_EQ(back, texts[i]) << i;
    }
    // A ref starting at the last byte with length 2 runs one byte past size(), and the error names
    // the folder.
    auto outside = (*spool)->read(TreeRef{(*spool)->size() - 1, 2}, back);
    ASSERT_FALSE(outside.ok());
    EXPECT_NE(outside.error().message().find(dir.path), std::string::npos) << outside.error().message();
    // Dropping the spool must leave the folder empty.
    spool->reset();
    EXPECT_TRUE(dir.entries().empty());
}

TEST(TreeSpool, FailuresNameTheFolder) {
    auto missing = TreeSpool::create("/nonexistent-trellisan-folder");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              "Failed to create a temporary file for packet trees in /nonexistent-trellisan-folder");
    // The cause carries the OS text and errno (2, ENOENT).
    EXPECT_EQ(missing.error().causes().at(0), "No such file or directory (os error 2)");

    // A disk that fills up: the file size limit makes the spool's writes fail.
    Folder dir;
    auto spool = TreeSpool::create(dir.path);
    ASSERT_TRUE(spool.ok());
    // With SIGXFSZ ignored, going past the file size limit makes writes fail with errno 27 instead
    // of ending the process. The 64 KiB limit is well below the 2 MiB text.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 1 << 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto ref = (*spool)->append(std::string(size_t{2} << 20, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(ref.ok());
    EXPECT_EQ(ref.error().message(), "Failed to write packet trees to a temporary file in " + dir.path);
    EXPECT_EQ(ref.error().causes().at(0), "File too large (os error 27)");
}

TEST(PdmlPassTrees, TopLevelNodesOfMatchedPacketsAreKept) {
    auto f = load(fxt_doc(kOp));
    // Runs one packet with trees enabled and renders the first message's tree as JSON, or "?" when
    // nothing matched.
    auto tree = [&](const std::string& body) {
        auto t = run(f, pdml_doc({"<packet>" + body + "</packet>"}), true);
        EXPECT_EQ(t.messages.size(), 1u) << body;
        return t.messages.empty() ? std::string("?") : tree_json(t, t.messages[0]);
    };
    // A leaf repeats show as showname; a protocol has an empty show and its name as showname.
    auto leaf = [](const std::string& name, const std::string& show) {
        return "{\"name\":\"" + name + "\",\"show\":\"" + show + "\",\"showname\":\"" + show + "\",\"children\":[]}";
    };
    auto proto = [](const std::string& name, const std::string& children) {
        return "{\"name\":\"" + name + "\",\"show\":\"\",\"showname\":\"" + name + "\",\"children\":[" + children +
               "]}";
    };
    std::string ip = proto("ip", leaf("ip.src", "10.0.0.1") + "," + leaf("ip.dst", "10.0.0.2"));
    std::string udp = proto("udp", leaf("udp.srcport", "5060") + "," + leaf("udp.dstport", "5062"));
    std::string x = proto("x", leaf("x.op", "A"));
    struct Case {
        std::string body;
        std::string want;
    };
    const Case cases[] = {
        // geninfo is left out only at the top; nested, it is an ordinary node.
        {P("geninfo", F("num", "1") + P("inner", F("i", "1"))) + base() + P("x", F("x.op", "A") + F("geninfo", "g")),
         "[" + ip + "," + udp + "," + proto("x", leaf("x.op", "A") + "," + leaf("geninfo", "g")) + "]"},
        // A field outside any protocol is a top-level node like a protocol.
        {F("lone", "v") + base() + P("x", F("x.op", "A")), "[" + leaf("lone", "v") + "," + ip + "," + udp + "," + x + "]"},
    };
    for (const auto& c : cases) EXPECT_EQ(tree(c.body), c.want) << c.body;

    // Only packets that give messages are spooled, each once however many messages share it.
    const std::string two = std::string(kOp) + "<udp-message><opcode display=\"brief\">y.op</opcode></udp-message>";
    std::string matched = packet(2, "2.0", base() + P("x", F("x.op", "A")) + P("y", F("y.op", "B")));
    // multi-match lets both templates match packet 2, which is the only packet with x and y.
    // Packets 1 and 3 match nothing and so are not spooled.
    auto t = run(load(fxt_doc(two, "multi-match=\"true\"")),
                 pdml_doc({packet(1, "1.0", base()), matched, packet(3, "3.0", base())}), true);
    ASSERT_EQ(t.messages.size(), 1u);
    ASSERT_TRUE(t.messages[0].tree_ref.has_value());
    // Every message from packet 2 shares one tree_ref.
    for (const auto& m : t.implicit->messages) EXPECT_EQ(m.tree_ref, t.messages[0].tree_ref);
    // The spool holds exactly that one tree.
    EXPECT_EQ(t.trees->size(), t.messages[0].tree_ref->length);
    // The tree JSON starts with the frame node right after the opening "[".
    EXPECT_EQ(tree_json(t, t.messages[0]).find("{\"name\":\"frame\""), 1u);
}

TEST(PdmlPassTrees, TheSpoolLeavesNothingInItsFolderAndItsFailureEndsThePass) {
    auto f = load(fxt_doc(kOp));
    Folder dir;
    std::string good = pdml_doc({packet(1, "1.0", base() + P("x", F("x.op", "A")))});
    // Even a successful run with an explicit folder leaves nothing behind.
    auto t = run(f, good, true, dir.path);
    EXPECT_FALSE(tree_json(t, t.messages.at(0)).empty());
    EXPECT_TRUE(dir.entries().empty());

    auto p = build_filter_pipeline(f);
    p.emit_trees = true;
    p.trees_dir = dir.path;
    // Cutting the last 30 characters breaks the XML, so the pass fails with a parse error and the
    // spool still leaves no file.
    auto cut = run_text(p, f, good.substr(0, good.size() - 30));
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().message().rfind("Error parsing XML: ", 0), 0u) << cut.error().message();
    EXPECT_TRUE(dir.entries().empty());

    // A folder that does not exist makes spool creation fail, and the pass returns that error
    // unchanged.
    p.trees_dir = dir.path + "/missing";
    auto unwritable = run_text(p, f, good);
    ASSERT_FALSE(unwritable.ok());
    EXPECT_EQ(unwritable.error().message(), "Failed to create a temporary file for packet trees in " + p.trees_dir);
}
