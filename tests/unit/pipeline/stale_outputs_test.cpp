/*
 * Tests how output files left by an earlier run are cleared, in two modes. Session mode walks the
 * type folders under a capture folder and their outcome folders. Explore mode matches files in one
 * folder by stem. remove_stale_outputs finds and deletes in one call and returns how many files it
 * removed; find_stale_outputs and remove_stale split those two steps so a run can write in
 * between. The tests cover which names count as outputs, leftover temporary files, symlinks, and a
 * deletion the system refuses.
 */
#include "pipeline/stale_outputs.hpp"
#include "scratch_dir.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace trellisan;

class StaleOutputsTest : public pipeline_test::ScratchDir {};

// Session mode is given the types SIP and implicit, and the files are spread so that some match
// those rules and some do not.
TEST_F(StaleOutputsTest, SessionsRerunRemovesProgramFilesOnly) {
    const std::string o = "cap/SIP/success/";
    for (auto f : {"00004.pdf", "00004.html", "00004_viewer.html", "00004.ndjson", "00004.md", "00004.result",
                   "00004.trees.ndjson", "00004.annotated.pdf", "00004.annotated_viewer.html.gz", "plan.md"})
        touch(o + f);
    touch("cap/SIP/failure/00001.pdf");
    for (auto f : {"cap/index.html", "cap/.trellisan.json", "cap/index.html.gz", "cap/session_tree.json"}) touch(f);
    touch("cap/notes/success-criteria/plan.md");  // not a session folder of this template
    touch("cap/OLD/failure/00002.ndjson");        // another template's type folder
    touch("cap/OLD/failure/readme.md");
    touch("cap/LATE/late/00003.pdf");  // no success/failure/incomplete folder: not recognised

    // The second argument selects session mode, the third lists the current types and the fourth
    // is the explore stems, empty here.
    auto r = remove_stale_outputs(path("cap"), true, {"SIP", "implicit"}, {});
    ASSERT_TRUE(r.ok()) << r.error().message();
    for (auto gone : {"00004.pdf", "00004.html", "00004_viewer.html", "00004.ndjson", "00004.md", "00004.result",
                      "00004.trees.ndjson"})
        EXPECT_FALSE(has(o + gone)) << gone;
    // Annotated outputs and plan.md stay even inside an outcome folder.
    for (auto kept : {"00004.annotated.pdf", "00004.annotated_viewer.html.gz", "plan.md"}) EXPECT_TRUE(has(o + kept));
    EXPECT_FALSE(has("cap/SIP/failure"));  // emptied and removed
    EXPECT_FALSE(has("cap/index.html"));
    EXPECT_FALSE(has("cap/.trellisan.json"));
    EXPECT_TRUE(has("cap/index.html.gz"));
    EXPECT_TRUE(has("cap/session_tree.json"));
    EXPECT_TRUE(has("cap/notes/success-criteria/plan.md"));
    EXPECT_FALSE(has("cap/OLD/failure/00002.ndjson"));
    EXPECT_TRUE(has("cap/OLD/failure/readme.md"));
    EXPECT_TRUE(has("cap/LATE/late/00003.pdf"));
    // Eleven files go: the seven plain outputs in SIP/success, SIP/failure/00001.pdf, index.html,
    // .trellisan.json, and OLD/failure/00002.ndjson. OLD is not a listed type, yet its numbered
    // output still went.
    EXPECT_EQ(*r, 11u);
}

// With stem "capture", the stem must match exactly, so CAPTURE.pdf stays, while the extension may
// differ in case, so capture.PDF goes. The six removed are capture.pdf, .html, _viewer.html,
// .ndjson, .md and .PDF. Compound endings, index.html and .trellisan.json all stay in this mode.
TEST_F(StaleOutputsTest, ExploreRerunMatchesStemsExactlyAndExtensionsInAnyCase) {
    for (auto f : {"capture.pdf", "capture.html", "capture_viewer.html", "capture.ndjson", "capture.md", "capture.PDF",
                   "capture.trees.ndjson", "capture.html.gz", "capture.annotated.ndjson", "other.pdf", "CAPTURE.pdf",
                   "index.html", ".trellisan.json"})
        touch("out/" + std::string(f));
    auto r = remove_stale_outputs(path("out"), false, {}, {"capture"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 6u);
    for (auto kept : {"capture.trees.ndjson", "capture.html.gz", "capture.annotated.ndjson", "other.pdf",
                      "CAPTURE.pdf", "index.html", ".trellisan.json"})
        EXPECT_TRUE(has("out/" + std::string(kept))) << kept;
}

TEST_F(StaleOutputsTest, MissingFolderIsNoErrorAndRefusedDeletionStopsTheRun) {
    // A folder that does not exist is not an error; nothing is removed.
    auto first = remove_stale_outputs(path("nothing"), true, {"x"}, {});
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, 0u);

    touch("ro/capture.pdf");
    Result<size_t> r = size_t{0};
    // As an ordinary user, making the folder read-only makes unlinking its file fail. The mode is
    // restored straight after so TearDown can delete it.
    if (::geteuid() != 0) {
        ::chmod(path("ro").c_str(), 0555);
        r = remove_stale_outputs(path("ro"), false, {}, {"capture"});
        ::chmod(path("ro").c_str(), 0755);
    } else {
        // Root ignores directory permissions; an immutable file is refused even to root.
        int fd = ::open(path("ro/capture.pdf").c_str(), O_RDONLY);
        int flags = 0;
        // Skips where the file cannot be opened or the filesystem has no inode flags.
        if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no file flags here";
        int immutable = flags | FS_IMMUTABLE_FL;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &immutable) != 0) {
            ::close(fd);
            GTEST_SKIP() << "cannot make a file immutable here";
        }
        // The flags are put back after the call so TearDown can remove the file.
        r = remove_stale_outputs(path("ro"), false, {}, {"capture"});
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
    }
    ASSERT_FALSE(r.ok());
    // A refusal is not a busy file: no viewer hint, the system's reason as cause.
    EXPECT_EQ(r.error().message(), "Failed to remove " + path("ro/capture.pdf"));
    // The refusal carries no hint about the file being open in another program.
    EXPECT_EQ(r.error().joined().find("open in another program"), std::string::npos);
}

// Links are set up so that following any of them would reach files in "outside" that would
// otherwise count as stale.
TEST_F(StaleOutputsTest, OnlyOutcomeFoldersAreCleanedAndLinksAreNeverFollowed) {
    // A folder holding a success* folder does not make its other folders session folders.
    touch("cap/notes/success-criteria/plan.md");
    touch("cap/notes/drafts/00001.pdf");
    touch("cap/SIP/success/00004.pdf");
    touch("cap/SIP/drafts/00005.pdf");
    touch("cap/SIP/00006.pdf");

    const char* outside[] = {"outside/success/00001.pdf", "outside/x/00002.ndjson", "outside/call/success/00003.ndjson",
                             "outside/index.html", "outside/file.pdf"};
    for (auto f : outside) touch(f);
    struct Link {
        const char* at;
        const char* target;
    };
    const Link links[] = {
        {"cap/ext", "../outside"},                               // a stale type folder through a link
        {"cap/SIP/failure", "../../outside/success"},            // an outcome folder through a link
        {"cap/call", "../outside/call"},                         // a current type folder through a link
        {"cap/SIP/success/00007.pdf", "../../../outside/file.pdf"},  // a session file that is a link
        {"cap/index.html", "../outside/index.html"},
    };
    // Each target is relative to the link's own folder, so "../outside" from cap/ext reaches the
    // scratch folder's outside.
    for (const auto& l : links) ASSERT_EQ(::symlink(l.target, path(l.at).c_str()), 0) << l.at;

    auto r = remove_stale_outputs(path("cap"), true, {"SIP", "call", "implicit"}, {});
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Only SIP/success/00004.pdf is removed. Numbered files in drafts or directly under SIP are
    // not in an outcome folder, and notes holds no type's outcome folders.
    EXPECT_EQ(*r, 1u);
    EXPECT_FALSE(has("cap/SIP/success/00004.pdf"));
    for (auto kept : {"cap/notes/success-criteria/plan.md", "cap/notes/drafts/00001.pdf", "cap/SIP/drafts/00005.pdf",
                      "cap/SIP/00006.pdf"})
        EXPECT_TRUE(has(kept)) << kept;
    for (auto f : outside) EXPECT_TRUE(has(f)) << f;
    // The links themselves remain, even where the name looks like an output, such as index.html or
    // 00007.pdf in an outcome folder.
    for (const auto& l : links) EXPECT_TRUE(std::filesystem::is_symlink(path(l.at))) << l.at;
}

// Temporary files a killed run left beside outputs go with the outputs; look-alikes stay.
TEST_F(StaleOutputsTest, LeftoverTemporaryFilesOfOutputsGo) {
    const std::string o = "cap/SIP/success/";
    // A leftover counts only as a dot, an output name, ".tmp-" and exactly six characters. Both
    // names here qualify.
    for (auto f : {".00004.pdf.tmp-a1B2c3", ".00004.ndjson.tmp-zzzzzz"}) touch(o + f);
    // These stay: "abc" has three characters, "abcdefg" has seven, one lacks the leading dot, and
    // plan.md is not an output.
    for (auto f : {".00004.pdf.tmp-abc", ".plan.md.tmp-abcdef", "00004.pdf.tmp-abcdef", ".00004.pdf.tmp-abcdefg"})
        touch(o + f);
    auto r = remove_stale_outputs(path("cap"), true, {"SIP"}, {});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, 2u);
    for (auto f : {".00004.pdf.tmp-abc", ".plan.md.tmp-abcdef", "00004.pdf.tmp-abcdef", ".00004.pdf.tmp-abcdefg"})
        EXPECT_TRUE(has(o + f)) << f;

    // In explore mode only .capture.pdf.tmp-Qw3rty goes. "other" is not the stem, and capture.pcap
    // is not an output name.
    for (auto f : {".capture.pdf.tmp-Qw3rty", ".other.pdf.tmp-Qw3rty", ".capture.pcap.tmp-Qw3rty"}) touch("out/" + std::string(f));
    auto e = remove_stale_outputs(path("out"), false, {}, {"capture"});
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(*e, 1u);
    EXPECT_FALSE(has("out/.capture.pdf.tmp-Qw3rty"));
}

// Found before a run, removed after it: what the run wrote again in between stays.
TEST_F(StaleOutputsTest, FilesRewrittenSinceTheyWereFoundStay) {
    const std::string o = "cap/SIP/success/";
    for (auto f : {"00001.pdf", "00002.ndjson", "00003.pdf"}) touch(o + f);
    // Finding only builds a plan; the files stay until remove_stale runs.
    auto plan = find_stale_outputs(path("cap"), true, {"SIP"}, {});
    ASSERT_TRUE(plan.ok());
    EXPECT_TRUE(has(o + "00001.pdf"));  // nothing goes while finding
    ::unlink(path(o + "00001.pdf").c_str());
    touch(o + "00001.pdf");              // replaced: a new file
    {
        // Truncating and writing again keeps the same path but changes the file's content and
        // size.
        std::ofstream again(path(o + "00002.ndjson"), std::ios::trunc);  // rewritten in place
        again << "{\"longer\":true}\n";
    }
    auto r = remove_stale(*plan);
    ASSERT_TRUE(r.ok());
    // Only 00003.pdf, untouched since it was found, is removed. The replaced file and the
    // rewritten file both stay.
    EXPECT_EQ(*r, 1u);
    EXPECT_TRUE(has(o + "00001.pdf"));
    EXPECT_TRUE(has(o + "00002.ndjson"));
    EXPECT_FALSE(has(o + "00003.pdf"));
}
