/*
 * Tests the clean command. Name tables decide which files belong to the user, which are generated,
 * and which the program writes in a given folder. clean_output_dir walks a folder, removes program
 * output and whole data folders, prunes folders it emptied, and reports counts and kept files;
 * run_clean prints that report. A safety check refuses a folder that shows no sign of program
 * output unless forced, and a dry run must report exactly what the real run does. Some tests make
 * a removal fail through an immutable flag, a bind mount or an unprivileged child, and skip where
 * the system does not allow the setup.
 */
#include "project/clean.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace trellisan;

namespace {

// This fixture never changes the working directory. Its has() uses symlink_status, so a dangling
// link counts as present.
class CleanTest : public ::testing::Test {
protected:
    std::string root;  // the scratch folder; trees are built in root + "/" + name

    void SetUp() override {
        char tmpl[] = "/tmp/trellisan-clean-XXXXXX";
        root = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string path(const std::string& rel) const { return root + "/" + rel; }
    void touch(const std::string& rel) const {
        fs::create_directories(fs::path(path(rel)).parent_path());
        std::ofstream(path(rel)) << "x";
    }
    void mkdir(const std::string& rel) const { fs::create_directories(path(rel)); }
    bool has(const std::string& rel) const { return fs::exists(fs::symlink_status(path(rel))); }
    // Kept files are compared as a set, so the order in which the walk lists them does not matter.
    std::set<std::string> kept(const CleanReport& r) const {
        return std::set<std::string>(r.kept_files.begin(), r.kept_files.end());
    }
};

// README.md, readme.md and Readme.md belong to the user, but README.MD and ReadMe.md fall to the
// artifact side. Capture endings match in any case and with .gz. Some names, such as notes.txt,
// Hosts.txt and a.json, are neither.
TEST(CleanNames, TableKindsFoldOnlyEndings) {
    struct Case {
        const char* name;
        bool user, artifact;
    } cases[] = {
        {"trellisan.toml", true, false}, {"README.md", true, false},   {"readme.md", true, false},
        {"Readme.md", true, false},      {"README.MD", false, true},   {"ReadMe.md", false, true},
        {"hosts.txt", true, false},      {"Hosts.txt", false, false},  {"notes.txt", false, false},
        {"Capture.PCAPNG", true, false}, {"a.pcap.gz", true, false},   {"calls.Remarks.md", true, false},
        {"sip.fxt.xml", true, false},    {"x.pdml", true, false},      {"session_tree.json", false, true},
        {".trellisan.json", false, true}, {"Session_Tree.json", false, false}, {"a.HTML.GZ", false, true},
        {"a.ktl", false, true},          {"a.ndjson", false, true},    {"a.json", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_user_file(c.name), c.user) << c.name;
        EXPECT_EQ(is_generated_artifact(c.name), c.artifact) << c.name;
    }
}

// is_written_output judges a name by its folder and the names beside it. session_tree.json and
// .trellisan.json count anywhere, and index.html counts only beside session_tree.json. A number of
// five or more digits counts in success, failure_timeout, late or timeout but not in
// success-criteria. Otherwise the name must match the folder (cap, or cap_2 but not cap_x) or a
// sibling capture or output.
TEST(CleanNames, OnlyNamesTheProgramWrites) {
    struct Case {
        const char* folder;
        std::vector<std::string> siblings;
        const char* name;
        bool written;
    } cases[] = {
        {"docs", {}, "session_tree.json", true},
        {"docs", {}, ".trellisan.json", true},
        {"SIP", {"session_tree.json"}, "index.html", true},
        {"SIP", {"session_tree.json"}, "index.html.gz", true},
        {"docs", {}, "index.html", false},
        {"success", {}, "00001.pdf", true},
        {"failure_timeout", {}, "123456_viewer.html.gz", true},
        {"late", {}, "00004.annotated_viewer.html", true},
        {"timeout", {}, "00004.trees.ndjson", true},
        {"success", {}, "0001.pdf", false},
        {"success", {}, "plan.md", false},
        {"success", {}, "00001_fields.html", false},
        {"success-criteria", {}, "plan.md", false},
        {"cap", {}, "cap.pdf", true},
        {"cap_2", {}, "cap.ndjson", true},
        {"cap_x", {}, "cap.ndjson", false},
        {"cap", {}, "cap.annotated.annotated.pdf", true},
        {"cap", {}, "cap_fields.html", true},
        {"cap", {}, "cap.trees.ndjson", true},
        {"cap", {}, "cap.PDF", false},
        {"out", {"flow.ndjson"}, "flow_viewer.html", true},
        {"out", {"flow_viewer.html"}, "flow.md", true},
        {"out", {"trace.pcapng.gz"}, "trace.html", true},
        {"out", {"trace.cap"}, "trace.annotated.ndjson", true},
        // a file does not vouch for itself
        {"out", {"flow.ndjson"}, "flow.ndjson", false},
        {"docs", {}, "paper.pdf", false},
        {"notes", {}, "plan.md", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_written_output(c.folder, c.siblings, c.name), c.written) << c.folder << "/" << c.name;
}

// Four files go: cap.pdf and cap.ndjson, named after their folder; 00001.pdf, numbered in an
// outcome folder; and a.json, removed with _tree_data. Files with no such match are kept and
// reported.
TEST_F(CleanTest, RemovesOnlyProgramOutputAndDataFolders) {
    for (auto f : {"notes/plan.md", "docs/paper.pdf", "cap/cap.pdf", "cap/cap.ndjson", "cap/SIP/success/00001.pdf",
                   "_tree_data/a.json"})
        touch(f);
    auto r = clean_output_dir(root, false, false);
    ASSERT_TRUE(r.ok()) << r.error().report();
    EXPECT_TRUE(has("notes/plan.md"));
    EXPECT_TRUE(has("docs/paper.pdf"));
    EXPECT_FALSE(has("cap"));
    EXPECT_FALSE(has("_tree_data"));
    EXPECT_EQ(r->files_removed, 4u);
    // cap, SIP, success pruned; _tree_data removed whole
    EXPECT_EQ(r->dirs_pruned, 4u);
    EXPECT_EQ(kept(*r), (std::set<std::string>{path("notes/plan.md"), path("docs/paper.pdf")}));
}

TEST_F(CleanTest, UserPdfAloneIsRefusedAndForceStillKeepsIt) {
    touch("out/docs/paper.pdf");
    // Neither out/a.pdf nor docs/paper.pdf is named after the folder that holds it, so nothing
    // counts as output.
    touch("out/a.pdf");  // a PDF of ours lies in a folder named after it: out/a/a.pdf
    auto r = clean_output_dir(path("out"), false, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "Refusing to clean " + path("out") +
                  " — it does not appear to contain Trellisan output. Looking for any of: "
                  "session_tree.json, .trellisan.json, _bucket_data/, _tree_data/, _timeline_data/, or a PDF, HTML, NDJSON, "
                  "Markdown or KTL file named after the folder that holds it (call/call.pdf), after a capture or flow beside it "
                  "(call.pdf next to call.pcap), or numbered in a session outcome folder (success/00001.pdf), anywhere in the "
                  "tree; other PDF, HTML and Markdown files do not count. Pass force=true to "
                  "clean anyway.");
    // Force skips the refusal but not the name rules, so both PDFs still stay and are reported as
    // kept.
    auto forced = clean_output_dir(path("out"), false, true);
    ASSERT_TRUE(forced.ok());
    EXPECT_TRUE(has("out/docs/paper.pdf"));
    EXPECT_TRUE(has("out/a.pdf"));
    EXPECT_EQ(forced->files_removed, 0u);
    EXPECT_EQ(kept(*forced), (std::set<std::string>{path("out") + "/docs/paper.pdf", path("out") + "/a.pdf"}));
}

TEST_F(CleanTest, CaptureFolderKeepsUserFilesAndStrangers) {
    const std::vector<std::string> gone = {"cap.pdf",       "cap.html",          "cap_viewer.html", "cap.ndjson",
                                           "cap.trees.ndjson", "cap.md",         "session_tree.json", ".trellisan.json",
                                           "index.html"};
    const std::vector<std::string> stay = {"cap.pcapng", "hosts.txt", "trellisan.toml", "notes.txt", "other.pdf",
                                           "README.md"};
    for (const auto& f : gone) touch("out/cap/" + f);
    for (const auto& f : stay) touch("out/cap/" + f);
    // The capture folder itself is cleaned. Each gone name is named after cap or is a marker file,
    // and index.html counts because session_tree.json lies beside it. The root folder is never
    // removed, so nothing is pruned.
    auto r = clean_output_dir(path("out/cap"), false, false);
    ASSERT_TRUE(r.ok()) << r.error().report();
    EXPECT_EQ(r->files_removed, gone.size());
    EXPECT_EQ(r->dirs_pruned, 0u);
    std::set<std::string> want;
    for (const auto& f : stay) want.insert(path("out/cap/" + f));
    EXPECT_EQ(kept(*r), want);
    for (const auto& f : gone) EXPECT_FALSE(has("out/cap/" + f)) << f;
    EXPECT_TRUE(has("out/cap"));
}

TEST_F(CleanTest, DataFolderGoesWholeAndIsCounted) {
    for (int i = 0; i < 5; ++i) touch("out/_tree_data/t" + std::to_string(i) + ".json");
    touch("out/_tree_data/sub/a.json");
    touch("out/_tree_data/sub/capture.pcap");
    fs::create_symlink("/etc", path("out/_tree_data/link"));
    auto r = clean_output_dir(path("out"), false, false);
    ASSERT_TRUE(r.ok()) << r.error().report();
    // Eight files are counted: the five t*.json, sub/a.json, sub/capture.pcap and the link. Inside
    // a data folder, even a capture goes.
    EXPECT_EQ(r->files_removed, 8u);  // the link goes with the folder and is counted
    EXPECT_EQ(r->dirs_pruned, 2u);
    EXPECT_FALSE(has("out/_tree_data"));
    // The link pointed at /etc; /etc/passwd still existing shows the link was removed rather than
    // followed.
    EXPECT_TRUE(fs::exists("/etc/passwd"));
    EXPECT_TRUE(has("out"));  // the root stays even when emptied
}

TEST_F(CleanTest, LinksAreNeverFollowedAndKeepTheirFolder) {
    touch("elsewhere/elsewhere.pdf");
    touch("elsewhere/x.ndjson");
    touch("out/out.pdf");
    mkdir("out/sub");
    fs::create_directory_symlink(path("elsewhere"), path("out/sub/elsewhere"));
    fs::create_symlink(path("elsewhere/x.ndjson"), path("out/out.ndjson"));
    // Only out/out.pdf is removed. The linked folder is never entered, and out.ndjson stays
    // although it is named after its folder because it is a link. sub still holds its link, so it
    // is not pruned.
    auto r = clean_output_dir(path("out"), false, false);
    ASSERT_TRUE(r.ok()) << r.error().report();
    EXPECT_EQ(r->files_removed, 1u);
    EXPECT_EQ(r->dirs_pruned, 0u);
    EXPECT_TRUE(has("out/sub/elsewhere"));
    EXPECT_TRUE(has("out/out.ndjson"));
    EXPECT_TRUE(has("elsewhere/elsewhere.pdf"));
    EXPECT_TRUE(has("elsewhere/x.ndjson"));
}

TEST_F(CleanTest, DryRunReportsWhatTheRealRunDoes) {
    for (auto f : {"out/cap/cap.pdf", "out/cap/cap.ndjson", "out/cap/SIP/success/00001.pdf",
                   "out/cap/SIP/success/00001_viewer.html", "out/cap/SIP/failure/00002.md", "out/cap/SIP/failure/keep.txt",
                   "out/cap/_tree_data/1.json", "out/cap/_timeline_data/x/2.json", "out/deep/a/b/deep.html",
                   "out/notes/plan.md", "out/out.md"})
        touch(f);
    mkdir("out/empty/inner");
    mkdir("out/only_data/_bucket_data/x");
    mkdir("out/linked");
    fs::create_symlink("nowhere", path("out/linked/dangling"));
    // The dry run changes nothing on disk, as the three checks below show.
    auto dry = clean_output_dir(path("out"), true, false);
    ASSERT_TRUE(dry.ok()) << dry.error().report();
    EXPECT_TRUE(has("out/cap/cap.pdf"));
    EXPECT_TRUE(has("out/cap/_tree_data/1.json"));
    EXPECT_TRUE(has("out/empty/inner"));
    auto real = clean_output_dir(path("out"), false, false);
    ASSERT_TRUE(real.ok()) << real.error().report();
    // The dry run must report the same counts and kept list as the real run that follows.
    EXPECT_EQ(dry->files_removed, real->files_removed);
    EXPECT_EQ(dry->dirs_pruned, real->dirs_pruned);
    EXPECT_EQ(dry->kept_files, real->kept_files);
    // cap.pdf, cap.ndjson, 00001.pdf, 00001_viewer.html, 00002.md, 1.json, 2.json, out.md
    EXPECT_EQ(real->files_removed, 8u);
    // _tree_data, _timeline_data, _timeline_data/x, SIP/success, empty/inner, empty,
    // _bucket_data, _bucket_data/x, only_data
    EXPECT_EQ(real->dirs_pruned, 9u);
    // keep.txt is an unknown file, so it stays and keeps SIP/failure from being pruned.
    EXPECT_TRUE(has("out/cap/SIP/failure/keep.txt"));
    EXPECT_TRUE(has("out/deep/a/b/deep.html"));  // not a name written in folder b
    // A dangling link stays, so out/linked is not pruned either.
    EXPECT_TRUE(has("out/linked/dangling"));
    EXPECT_FALSE(has("out/empty"));
    EXPECT_FALSE(has("out/only_data"));
}

TEST_F(CleanTest, OnlyUserFilesIsNothingToCleanUnlessForced) {
    touch("out/capture.pcap");
    touch("out/hosts.txt");
    mkdir("out/empty");
    // Only user files and no output markers: this is reported as nothing to clean, not refused.
    // The report lists no kept files and the empty folder stays.
    auto r = clean_output_dir(path("out"), false, false);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->nothing_to_clean);
    EXPECT_TRUE(r->kept_files.empty());
    EXPECT_TRUE(has("out/empty"));
    auto forced = clean_output_dir(path("out"), false, true);
    ASSERT_TRUE(forced.ok());
    EXPECT_FALSE(forced->nothing_to_clean);
    EXPECT_EQ(forced->files_removed, 0u);
    // Forcing runs the walk, which prunes out/empty and reports the two user files as kept.
    EXPECT_EQ(forced->dirs_pruned, 1u);
    EXPECT_EQ(kept(*forced), (std::set<std::string>{path("out/capture.pcap"), path("out/hosts.txt")}));
    EXPECT_FALSE(has("out/empty"));

    mkdir("bare");
    // A folder with nothing in it is also nothing to clean, not a refusal.
    auto bare = clean_output_dir(path("bare"), false, false);
    ASSERT_TRUE(bare.ok());
    EXPECT_TRUE(bare->nothing_to_clean);
}

TEST_F(CleanTest, MissingPathOrFileFailsWithAndWithoutForce) {
    touch("file.pdf");
    // Whether the path exists and is a folder is checked before the safety check, with or without
    // force or dry run.
    for (bool force : {false, true}) {
        auto missing = clean_output_dir(path("nope"), false, force);
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error().message(), "Directory does not exist: " + path("nope"));
        auto file = clean_output_dir(path("file.pdf"), true, force);
        ASSERT_FALSE(file.ok());
        EXPECT_EQ(file.error().message(), "Not a directory: " + path("file.pdf"));
    }
}

// Root lists any directory; an immutable folder refuses the unlink even to root.
TEST_F(CleanTest, FailedRemovalNamesTheFileAndTheSystemError) {
    touch("out/out.pdf");
    // The immutable flag goes on the folder, so unlinking any file inside it is refused.
    int fd = ::open(path("out").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        ::close(fd);
        GTEST_SKIP() << "no file flags here";
    }
    int immutable = flags | FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &immutable) != 0) {
        ::close(fd);
        GTEST_SKIP() << "cannot make a folder immutable here";
    }
    // The flags are restored before any assertion so TearDown can delete the folder.
    auto r = clean_output_dir(path("out"), false, false);
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to remove " + path("out/out.pdf"));
    // The cause is the system's message followed by "(os error N)".
    EXPECT_EQ(r.error().causes(), std::vector<std::string>{"Operation not permitted (os error 1)"});
    EXPECT_TRUE(has("out/out.pdf"));
}

// A busy data folder (here a mount point) is reported like any other failed removal,
// naming it and the system error, not as a file another program holds open.
TEST_F(CleanTest, BusyDataFolderIsAFailedRemoval) {
    touch("out/cap/_tree_data/1.json");
    mkdir("elsewhere");
    // A bind mount over _tree_data makes removing that folder fail as busy. Without the right to
    // mount, the test is skipped.
    if (::mount(path("elsewhere").c_str(), path("out/cap/_tree_data").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here";
    auto r = clean_output_dir(path("out"), false, false);
    ::umount(path("out/cap/_tree_data").c_str());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to remove " + path("out/cap/_tree_data"));
    EXPECT_EQ(r.error().causes(), std::vector<std::string>{"Device or resource busy (os error 16)"});
}

// An unlistable root must fail rather than look empty. Root lists anything, so the clean
// runs in a child that has dropped to an unprivileged user.
TEST_F(CleanTest, UnreadableRootFails) {
    touch("out/locked/a.pdf");
    // The parent folders are made traversable so the child can reach out and data. out/locked and
    // data/_tree_data have every permission removed.
    fs::permissions(root, fs::perms(0755));
    fs::permissions(path("out"), fs::perms(0755));
    fs::permissions(path("out/locked"), fs::perms::none);
    mkdir("data/_tree_data");
    fs::permissions(path("data"), fs::perms(0777));
    fs::permissions(path("data/_tree_data"), fs::perms::none);
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipefd[0]);
        // As root, the child switches to a non-root uid and gid; if either call fails it exits
        // with 3, which fails the status check below.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        std::string out;
        for (bool force : {false, true}) {
            auto r = clean_output_dir(path("out/locked"), false, force);
            // Each line is "ok" or the error message, a bar, and the first cause if there is one.
            out += r.ok() ? "ok" : r.error().message() + "|" + (r.error().causes().empty() ? "" : r.error().causes()[0]);
            out += "\n";
        }
        // An unlistable folder below the root is silent to the safety check.
        auto below = clean_output_dir(path("out"), false, false);
        // Run from out, the unreadable out/locked is skipped without error, and nothing else there
        // is output.
        out += below.ok() && below->nothing_to_clean ? "nothing\n" : "other\n";
        // A data folder that cannot be opened still goes whole: the dry run counts it.
        auto data = clean_output_dir(path("data"), true, true);
        // A dry, forced run on data prints files then folders removed. It counts _tree_data as one
        // pruned folder and no files, since the folder cannot be listed.
        out += data.ok() ? fmt::format("{} {}\n", data->files_removed, data->dirs_pruned) : "failed\n";
        (void)!::write(pipefd[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipefd[1]);
    std::string got;
    char buf[512];
    // Reads until the child's end of the pipe closes when it exits.
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) got.append(buf, n);
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Access to out/locked is restored before the assertions so TearDown can remove it.
    fs::permissions(path("out/locked"), fs::perms(0700));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string line = "Failed to read directory: " + path("out/locked") + "|Permission denied (os error 13)\n";
    fs::permissions(path("data/_tree_data"), fs::perms(0700));
    // Both force values give the same listing failure, so force does not get past an unreadable
    // root.
    EXPECT_EQ(got, line + line + "nothing\n" + "0 1\n");
    EXPECT_TRUE(has("out/locked/a.pdf"));
}

struct Printed {
    std::string out, err;
};

// Captures stdout and stderr around run_clean and hands the status back through the reference.
Printed run_printed(const CleanArgs& args, Status& status) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    status = run_clean(args);
    Printed p;
    p.out = ::testing::internal::GetCapturedStdout();
    p.err = ::testing::internal::GetCapturedStderr();
    return p;
}

TEST_F(CleanTest, CommandPrintsReportAndKeepsListShort) {
    touch("out/out.pdf");
    touch("out/sub/sub.html");
    // Eleven unknown files are kept, more than the printed list shows.
    for (int i = 0; i < 11; ++i) touch("out/keep/k" + std::to_string(i) + ".txt");
    Status st;
    auto dry = run_printed({.output = path("out"), .dry_run = true}, st);
    ASSERT_TRUE(st.ok());
    // out.pdf and sub/sub.html are named after their folders and removed, and the emptied sub is
    // pruned.
    EXPECT_TRUE(dry.out.starts_with("Dry run: would remove 2 file(s) and prune 1 directory(ies) under " + path("out") +
                                    ".\nPreserved 11 non-artifact file(s):\n"));
    auto real = run_printed({.output = path("out")}, st);
    ASSERT_TRUE(st.ok());
    EXPECT_TRUE(real.out.starts_with("Cleaned " + path("out") +
                                     ": removed 2 file(s), pruned 1 directory(ies).\nPreserved 11 non-artifact file(s):\n  keep/k"));
    // Eight kept files are listed, then a line counting the other three.
    EXPECT_TRUE(real.out.ends_with("\n  … 3 more\n")) << real.out;
    // Two header lines, eight listed files and the "more" line.
    EXPECT_EQ(std::count(real.out.begin(), real.out.end(), '\n'), 2 + 8 + 1);
    EXPECT_EQ(real.err, "");

    auto again = run_printed({.output = path("out")}, st);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "Aborted by safety check");
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "Refusing to clean " + path("out") +
                             " — it does not appear to contain Trellisan output.\n"
                             "  (Looking for any of: "
                             "session_tree.json, .trellisan.json, _bucket_data/, _tree_data/, _timeline_data/, or a PDF, HTML, NDJSON, "
                             "Markdown or KTL file named after the folder that holds it (call/call.pdf), after a capture or flow beside it "
                             "(call.pdf next to call.pcap), or numbered in a session outcome folder (success/00001.pdf), anywhere in the "
                             "tree; other PDF, HTML and Markdown files do not count.)\n"
                             "  Use --force to clean anyway.\n");

    mkdir("empty");
    auto nothing = run_printed({.output = path("empty")}, st);
    ASSERT_TRUE(st.ok());
    // An empty folder is reported on stdout and the run succeeds.
    EXPECT_EQ(nothing.out, "Nothing to clean: " + path("empty") + " contains no Trellisan artifacts.\n");

    // With no output folder in the arguments, run_clean fails without printing anything.
    auto none = run_printed({}, st);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(),
              "No directory to clean. Pass -o/--output <DIR>, or set [clean].output (or [generate].output) in "
              "trellisan.toml.");
    EXPECT_EQ(none.out + none.err, "");
}

}  // namespace

// Temporary files a killed run left behind are ours to clean when they name an output.
TEST_F(CleanTest, LeftoverTemporaryFilesOfOutputsGo) {
    // Leftover temporaries of output names go, including index.html's, because session_tree.json
    // is written beside it.
    const std::vector<std::string> gone = {"out/cap/SIP/success/.00001.pdf.tmp-a1B2c3", "out/cap/.cap.ndjson.tmp-xYz123",
                                           "out/cap/.index.html.tmp-000000", "out/cap/cap.pdf"};
    // These stay: temporaries of a capture or of notes.txt, a suffix of three or seven characters,
    // and a name without the leading dot.
    const std::vector<std::string> stay = {"out/cap/.cap.pcap.tmp-a1B2c3", "out/cap/.notes.txt.tmp-a1B2c3",
                                           "out/cap/SIP/success/.00001.pdf.tmp-abc", "out/cap/cap.pdf.tmp-a1B2c3",
                                           "out/cap/SIP/success/.00001.pdf.tmp-a1B2c3d"};
    for (const auto& f : gone) touch(f);
    for (const auto& f : stay) touch(f);
    touch("out/cap/session_tree.json");
    auto r = clean_output_dir(path("out"), false, false);
    ASSERT_TRUE(r.ok()) << r.error().report();
    for (const auto& f : gone) EXPECT_FALSE(has(f)) << f;
    for (const auto& f : stay) EXPECT_TRUE(has(f)) << f;
    // The five gone files are the four listed and session_tree.json.
    EXPECT_EQ(r->files_removed, gone.size() + 1);
}
