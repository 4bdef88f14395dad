#include "common/excerpt.hpp"
#include "common/held_captures.hpp"
#include "common/path_guard.hpp"
#include "common/subprocess.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace trellisan;
namespace fs = std::filesystem;

TEST(PathGuard, LexicalFormAndLinksBelowTheRoot) {
    char tmpl[] = "/tmp/trellisan-guard-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    fs::create_directories(root + "/out/cap/call");
    fs::create_directories(root + "/elsewhere");
    fs::create_symlink(root + "/elsewhere", root + "/out/cap/linked");
    fs::create_symlink("../elsewhere/f.ndjson", root + "/out/file-link.ndjson");
    fs::create_symlink(root + "/out", root + "/out-link");  // the root itself may be reached through a link
    const std::string out = root + "/out";

    struct Case {
        std::string root, path;
        const char* refusal;  // nullptr: accepted
    };
    const Case cases[] = {
        {out, out, nullptr},
        {out, out + "/cap/call/success/00001.pdf", nullptr},  // need not exist yet
        {out + "/", out + "//cap/./call", nullptr},
        {root + "/out-link", root + "/out-link/cap/x.pdf", nullptr},
        {out, out + "/..", "is not inside the output folder"},
        {out, out + "/../index.html", "is not inside the output folder"},
        {out, out + "/cap/../cap/x.pdf", "is not inside the output folder"},  // ".." could climb through a link
        {out, root + "/outside/x.pdf", "is not inside the output folder"},
        {out, root + "/out2/x.pdf", "is not inside the output folder"},
        {out, out + "/cap/linked/success/00001.pdf", "/out/cap/linked is a symbolic link"},
        {out, out + "/file-link.ndjson", "/out/file-link.ndjson is a symbolic link"},
    };
    for (const auto& c : cases) {
        auto s = path_guard::check_inside(c.root, c.path, "write");
        if (!c.refusal) {
            EXPECT_TRUE(s.ok()) << c.path << ": " << s.error().message();
            continue;
        }
        ASSERT_FALSE(s.ok()) << c.path;
        EXPECT_TRUE(s.error().message().starts_with("Refusing to write " + c.path + ": ")) << s.error().message();
        EXPECT_NE(s.error().message().find(c.refusal), std::string::npos) << s.error().message();
    }

    // Relative forms are taken from the working directory.
    auto cwd = fs::current_path();
    fs::current_path(root);
    EXPECT_TRUE(path_guard::check_inside("out", out + "/cap/x.md", "remove").ok());
    EXPECT_FALSE(path_guard::check_inside("out", "out/../x.md", "remove").ok());
    EXPECT_EQ(path_guard::normal_absolute("./out//cap/../x"), root + "/out/x");
    // Resolved on disk: links followed, and a missing rest taken from its nearest existing ancestor.
    const std::string real = fs::canonical(root);
    EXPECT_EQ(path_guard::resolved_absolute("out-link/cap/.."), real + "/out");
    EXPECT_EQ(path_guard::resolved_absolute("out/cap/linked/new/../x/"), real + "/elsewhere/x");
    // A link whose target is missing still leads there, and a chain of them is followed to its end.
    fs::create_symlink("../elsewhere/later.json", out + "/dangling.json");
    fs::create_symlink("dangling.json", out + "/chain.json");
    EXPECT_EQ(path_guard::resolved_absolute("out/chain.json"), real + "/elsewhere/later.json");
    // Climbing back out of a missing folder finds the link again.
    EXPECT_EQ(path_guard::resolved_absolute("out/none/../chain.json"), real + "/elsewhere/later.json");
    fs::current_path(cwd);
    EXPECT_EQ(path_guard::normal_absolute("/.."), "/");
    fs::remove_all(root);
}

// The shared checks refuse a text holding a NUL byte themselves, whoever hands it on: the
// system call would see only "/tmp" or "..", which each check would have judged otherwise.
TEST(PathGuard, NulBytesAreRefusedByEveryCheck) {
    using namespace std::string_literals;
    const std::string out = "/tmp/trellisan-out", nul = "..\0/x"s, home = std::string(std::getenv("HOME")) + "\0/x"s;
    const std::string why = "it holds a NUL byte, which no file name or argument can hold";
    auto refused = [&](const Status& s, const std::string& wanted) {
        ASSERT_FALSE(s.ok()) << wanted;
        EXPECT_EQ(s.error().message(), wanted);
    };
    refused(path_guard::check_inside(out, out + "/a\0/../../x"s, "write"),
            "Refusing to write " + out + "/a\\0/../../x: " + why);
    refused(path_guard::check_inside(out + "\0/.."s, out + "/x", "remove"), "Refusing to remove " + out + "/x: " + why);
    refused(path_guard::refuse_root_or_home(home), "Refusing to clean " + path_guard::shown(home) + ": " + why + ".");
    refused(check_named_capture(nul), "Cannot read capture ..\\0/x: " + why);
    refused(check_named_capture(nul, nullptr, "flow"), "Cannot read flow ..\\0/x: " + why);

    SpawnOptions o;
    o.argv = {"true", "..\0/x"s};
    auto spawned = Subprocess::spawn(o);
    ASSERT_FALSE(spawned.ok());
    EXPECT_EQ(spawned.error().joined(), "Cannot start true: Its argument 1 " + why.substr(3));
    o.argv = {"true"};
    o.env_set = {{"TZ", "UTC\0/x"s}};
    spawned = Subprocess::spawn(o);
    ASSERT_FALSE(spawned.ok());
    EXPECT_NE(spawned.error().joined().find("Its environment variable TZ holds a NUL byte"), std::string::npos);
}

TEST(Excerpt, LongTextIsCutAndItsLengthGiven) {
    EXPECT_EQ(excerpt("short"), "short");
    EXPECT_EQ(excerpt(std::string(200, 'a')), std::string(200, 'a'));
    EXPECT_EQ(excerpt(std::string(10 << 20, 'a')), std::string(200, 'a') + "… (10485760 characters)");
    // Characters, not bytes, and never half a character.
    std::string greek;
    for (int i = 0; i < 300; ++i) greek += "λ";
    std::string head;
    for (int i = 0; i < 200; ++i) head += "λ";
    EXPECT_EQ(excerpt(greek), head + "… (300 characters)");
    EXPECT_EQ(excerpt("a\xFF" "b", 2), "a\xEF\xBF\xBD… (3 characters)");
}
