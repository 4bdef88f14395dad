// clean through the built binary: configuration, printed report, refusals, exit status.

#include "e2e/e2e_support.hpp"

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

class CleanCommand : public e2e::Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        env.emplace_back("TRELLISAN_NO_WELCOME", "1");
    }
    // Maps a relative name into the work folder.
    std::string work(const std::string& rel) const { return dir + "/work/" + rel; }
    void put(const std::string& rel, const std::string& text = "x") const {
        fs::create_directories(fs::path(work(rel)).parent_path());
        std::ofstream(work(rel)) << text;
    }
    // symlink_status makes a dangling link count as present.
    bool has(const std::string& rel) const { return fs::exists(fs::symlink_status(work(rel))); }
    void output_tree() const {
        // Five of these seven files count as output: those named after their folder, the numbered
        // outcome file and the _tree_data entry. my-notes.md and paper.pdf are kept. Removing the
        // five empties SIP/success, SIP and _tree_data, which gives the three pruned folders.
        for (auto f : {"out/cap/cap.pdf", "out/cap/cap_viewer.html", "out/cap/cap.ndjson", "out/cap/SIP/success/00001.pdf",
                       "out/cap/_tree_data/1.json", "out/cap/my-notes.md", "out/paper.pdf"})
            put(f);
    }
};

TEST_F(CleanCommand, CleansTheConfiguredOutputDirectory) {
    output_tree();
    put("trellisan.toml", "[generate]\noutput = \"out\"\n");
    auto dry = run({"clean", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    // the configured path is taken relative to the configuration file
    EXPECT_NE(dry.out.find("Dry run: would remove 5 file(s) and prune 3 directory(ies) under " + work("out") +
                           ".\nPreserved 2 non-artifact file(s):\n"),
              std::string::npos)
        << dry.out;
    EXPECT_TRUE(has("out/cap/cap.pdf"));
    // Relative forms on the command line are named whole: never a full stop, the folder above or a trailing "/".
    for (const auto& [cwd, given] : {std::pair{"out", "."}, std::pair{"out/cap", ".."}, std::pair{"", "out/"},
                                     std::pair{"", "./out/."}}) {
        auto here = run({"clean", "--output", given, "--dry-run"}, work(cwd));
        EXPECT_EQ(here.status, 0) << here.err;
        EXPECT_NE(here.out.find("Dry run: would remove 5 file(s) and prune 3 directory(ies) under " + work("out") + ".\n"),
                  std::string::npos)
            << given << "\n" << here.out;
    }

    // The dry run deleted nothing, so this run finds the same five files through the
    // configuration.
    auto real = run({"clean"});
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_NE(real.out.find("Cleaned " + work("out") +
                            ": removed 5 file(s), pruned 3 directory(ies).\nPreserved 2 non-artifact file(s):\n"),
              std::string::npos)
        << real.out;
    EXPECT_NE(real.out.find("  cap/my-notes.md\n"), std::string::npos) << real.out;
    EXPECT_NE(real.out.find("  paper.pdf\n"), std::string::npos) << real.out;
    EXPECT_FALSE(has("out/cap/cap.pdf"));
    EXPECT_FALSE(has("out/cap/SIP"));
    EXPECT_FALSE(has("out/cap/_tree_data"));
    EXPECT_TRUE(has("out/cap/my-notes.md"));
    EXPECT_TRUE(has("out/paper.pdf"));
}

TEST_F(CleanCommand, RefusalsAndMissingDirectoryEndWithStatusOne) {
    put("docs/paper.pdf");
    // docs holds only a PDF not named after its folder, so the check finds no output and refuses.
    // With --force the run succeeds but still keeps paper.pdf, since that file is not output.
    auto refused = run({"clean", "-o", "docs"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Refusing to clean " + work("docs") + " — it does not appear to contain Trellisan output.\n"
                               "  (Looking for any of: "
                               "session_tree.json, .trellisan.json, _bucket_data/, _tree_data/, _timeline_data/, or a PDF, HTML, NDJSON, "
                               "Markdown or KTL file named after the folder that holds it (call/call.pdf), after a capture or flow beside it "
                               "(call.pdf next to call.pcap), or numbered in a session outcome folder (success/00001.pdf), anywhere in the "
                               "tree; other PDF, HTML and Markdown files do not count.)\n"
                               "  Use --force to clean anyway.\n"
                               "Error: Aborted by safety check\n"),
              std::string::npos)
        << refused.err;
    auto forced = run({"clean", "-o", "docs", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(has("docs/paper.pdf"));

    // There is no trellisan.toml and no --output here, so there is nothing to clean.
    auto none = run({"clean"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("Error: No directory to clean. Pass -o/--output <DIR>, or set [clean].output (or "
                            "[generate].output) in trellisan.toml.\n"),
              std::string::npos)
        << none.err;
    // --force does not excuse a folder that does not exist.
    auto missing = run({"clean", "-o", "gone", "--force"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Error: Directory does not exist: " + work("gone") + "\n"), std::string::npos)
        << missing.err;
}

// A downloaded project's file must not aim clean at the user's other files: the folder it
// names has to lie in the file's own folder, wherever links and ".." lead.
TEST_F(CleanCommand, AProjectFileCleansOnlyInsideItsOwnFolder) {
    // report.pdf sits beside report.pcap, so it counts as output. proj/out is a link to docs.
    put("docs/report.pdf");
    put("docs/report.pcap");
    put("proj/output/cap/cap.pdf");
    fs::create_directory_symlink("../docs", work("proj/out"));
    const std::string docs = fs::canonical(work("docs")), proj = fs::canonical(work("proj"));
    const std::string file = proj + "/trellisan.toml";
    // Builds the tail of the expected refusal. The caller wraps it between "Refusing to clean "
    // and " to clean it.".
    auto refusal = [&](const std::string& named, const std::string& key, const std::string& where) {
        return named + ": " + key + " in " + file + " names it, and it " + where + " that file's folder; pass --output " +
               named;
    };
    struct Case {
        std::string toml;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"[generate]\noutput = \"" + docs + "\"\n", {"clean"}, refusal(docs, "[generate] output", "lies outside")},
        {"[clean]\noutput = \"../docs\"\nforce = true\n", {"clean"}, refusal(docs, "[clean] output", "lies outside")},
        {"[clean]\noutput = \"out\"\n", {"clean", "--dry-run"},
         refusal(proj + "/out", "[clean] output", "leads to " + docs + ", outside")},
    };
    for (const auto& c : cases) {
        put("proj/trellisan.toml", c.toml);
        auto r = run(c.args, work("proj"));
        EXPECT_EQ(r.status, 1) << c.toml;
        EXPECT_EQ(r.out.find("remove"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("Error: Refusing to clean " + c.message + " to clean it.\n"), std::string::npos) << r.err;
        EXPECT_TRUE(has("docs/report.pdf")) << c.toml;
    }

    // The same folder given on the command line is accepted. The PDF named after the capture
    // beside it is removed, and the capture itself stays.
    auto given = run({"clean", "--output", "../docs"}, work("proj"));
    EXPECT_EQ(given.status, 0) << given.err;
    EXPECT_FALSE(has("docs/report.pdf"));
    EXPECT_TRUE(has("docs/report.pcap"));
    put("proj/trellisan.toml", "[clean]\noutput = \"output\"\n");
    auto inside = run({"clean"}, work("proj"));
    EXPECT_EQ(inside.status, 0) << inside.err;
    EXPECT_FALSE(has("proj/output/cap/cap.pdf"));

    // The root and the home folder are never cleaned, whoever names them.
    fs::create_directories(home + "/cap");
    std::ofstream(home + "/cap/cap.pdf") << "x";
    put("proj/trellisan.toml", "[clean]\noutput = \"" + home + "\"\nforce = true\n");
    // Refused whether named with a trailing slash, as the root, or only through the configuration,
    // even with --force and --dry-run. The message shows the home folder without its slash.
    for (const auto& [named, shown] : {std::pair{home + "/", home}, std::pair{std::string("/"), std::string("/")},
                                       std::pair{std::string(), home}}) {
        std::vector<std::string> args = {"clean", "--force", "--dry-run"};
        if (!named.empty()) args.insert(args.end(), {"--output", named});
        auto r = run(args, work("proj"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Error: Refusing to clean " + shown +
                             ": the file-system root and the home directory are never cleaned.\n"),
                  std::string::npos)
            << r.err;
    }
    // The refusal also holds from the default working folder, without --dry-run.
    auto home_forced = run({"clean", "--output", home, "--force"});
    EXPECT_EQ(home_forced.status, 1);
    EXPECT_TRUE(fs::exists(home + "/cap/cap.pdf"));
}

// Root lists every directory, so the unreadable case runs the binary as an unprivileged user.
TEST_F(CleanCommand, UnreadableDirectoryFailsInsteadOfLookingEmpty) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
    put("locked/cap.pdf");
    // The outer folders are opened to all users so user 65534 can reach the work folder, while
    // "locked" grants no access at all.
    for (const auto& p : {dir, home, dir + "/work"}) fs::permissions(p, fs::perms(0777));
    fs::permissions(work("locked"), fs::perms::none);
    trellisan::SpawnOptions o;
    o.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", TRELLISAN_BINARY, "clean", "-o",
              "locked"};
    o.env_set = env;
    o.env_remove = env_remove;
    o.cwd = dir + "/work";
    auto r = trellisan::run_captured(o);
    // Permissions are restored before any assertion, because a failing ASSERT returns early and
    // would otherwise leave a folder that cannot be removed.
    fs::permissions(work("locked"), fs::perms(0700));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status.code, 1);
    EXPECT_NE(r->err.find("Error: Failed to read directory: " + work("locked") + "\n\nCaused by:\n    Permission denied (os error 13)"),
              std::string::npos)
        << r->err;
    EXPECT_TRUE(has("locked/cap.pdf"));
}

}  // namespace
