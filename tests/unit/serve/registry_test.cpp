// The PID file and registry of running servers: names, line rules, the private folder
// and who may be signalled.
#include "serve/registry.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn needs the environment to pass to the child, declared here by hand.
extern char** environ;

namespace trellisan::serve {
namespace {

namespace fs = std::filesystem;

// Sets (or with nullptr unsets) an environment variable for one scope.
class EnvVar {
public:
    // Saves any earlier value, then sets or unsets; only the name pointer is kept, so it must
    // outlive the object.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Restores the earlier value, or unsets when there was none, so cases do not leak into each
    // other.
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Reads the whole file as bytes.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

// lstat reports a link's own mode rather than its target's; the mask keeps permission and special
// bits.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// serve_namespace tries TRELLISAN_SERVE_NAMESPACE, then USER, then USERNAME, then "default"; a
// blank or non-UTF-8 value passes to the next. A kept value has each character other than ASCII
// letters, digits, "-" and "_" turned into one "_", spaces included: " team a " gives "_team_a_",
// "alice.smith" gives "alice_smith".
TEST(ServeRegistry, Namespace) {
    struct Case {
        const char* ns;
        const char* user;
        const char* username;
        std::string expected;
    };
    const Case cases[] = {
        {" \t ", "bob", nullptr, "bob"},
        {" team a ", "bob", nullptr, "_team_a_"},
        {"t", "bob", "carol", "t"},
        {nullptr, nullptr, nullptr, "default"},
        {nullptr, "José", nullptr, "Jos_"},
        {nullptr, "alice.smith", nullptr, "alice_smith"},
        {nullptr, "", "carol", ""},
        {nullptr, nullptr, "carol/../x", "carol____x"},
        {"\xff\xfe", "bob", nullptr, "bob"},       // not UTF-8: the next variable decides
        {nullptr, "\xff", "carol", "carol"},
        {"a😀-b_9", nullptr, nullptr, "a_-b_9"},  // four bytes, one "_"
    };
    for (const auto& c : cases) {
        EnvVar ns("TRELLISAN_SERVE_NAMESPACE", c.ns), user("USER", c.user), username("USERNAME", c.username);
        EXPECT_EQ(serve_namespace(), c.expected) << (c.ns ? c.ns : "-") << " / " << (c.user ? c.user : "-");
    }
}

// Lines are key=value, CRLF allowed, spaces around values trimmed and a leading "+" allowed. pid
// must fit 32 bits, port 16 bits and root must be non-blank; spawned_at is optional and is 0 when
// absent or unparsable. The last pid line decides, blank root lines are skipped, unknown keys are
// ignored.
TEST(ServeRegistry, PidFileLineRules) {
    struct Case {
        std::string text;
        std::optional<AutoServePidRecord> expected;
    };
    // Expected records list fields in order pid, port, spawned_at, root.
    auto rec = [](uint32_t pid, uint16_t port, uint64_t at, std::string root) {
        return std::optional<AutoServePidRecord>(AutoServePidRecord{pid, port, at, std::move(root)});
    };
    const Case cases[] = {
        {"pid=42\nport=8080\nroot=/srv/out\n", rec(42, 8080, 0, "/srv/out")},
        {"pid=42\r\nport=8080\r\nspawned_at=1700000000\r\nroot=/srv/out", rec(42, 8080, 1700000000, "/srv/out")},
        {"  pid= +7 \nport=65535\nroot=  /a b  \nextra=1\n", rec(7, 65535, 0, "/a b")},
        {"pid=-1\nport=8080\nroot=/srv\n", std::nullopt},
        {"pid=42\nport=8080\n", std::nullopt},
        {"pid=42\nport=8080\nroot=\n", std::nullopt},
        {"pid=42\nport=8080\nroot=   \n", std::nullopt},
        {"pid=42\nport=70000\nroot=/srv\n", std::nullopt},
        {"pid=4294967296\nport=1\nroot=/srv\n", std::nullopt},
        {"pid=42\npid=x\nport=1\nroot=/srv\n", std::nullopt},  // a later bad line undoes a good one
        {"pid=x\npid=43\nport=1\nroot=/srv\n", rec(43, 1, 0, "/srv")},
        {"pid=1\nport=1\nroot=/a\nroot=\nroot=/b\nroot=\n", rec(1, 1, 0, "/b")},
        {"pid=1\nport=1\nspawned_at=soon\nroot=/a\n", rec(1, 1, 0, "/a")},
        {"pid=+\nport=1\nroot=/a\n", std::nullopt},
        {std::string("pid=1\nport=1\nroot=/a\0/x\n", 24), std::nullopt},  // the file system would see "/a"
        {"pid=1 2\nport=1\nroot=/a\n", std::nullopt},
        {"", std::nullopt},
    };
    // The case with a length of 24 keeps the NUL and the "/x" after it, which a plain literal
    // would cut off.
    for (const auto& c : cases) {
        auto got = parse_auto_serve_pid_text(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->pid, c.expected->pid) << c.text;
        EXPECT_EQ(got->port, c.expected->port) << c.text;
        EXPECT_EQ(got->spawned_at, c.expected->spawned_at) << c.text;
        EXPECT_EQ(got->root, c.expected->root) << c.text;
    }
}

// user_serve_entry_pid accepts only a decimal pid, optional "+", that fits 32 bits, followed by
// exactly ".serve".
TEST(ServeRegistry, EntryNames) {
    const std::pair<std::string, std::optional<uint32_t>> cases[] = {
        {"123.serve", 123u}, {"+9.serve", 9u}, {"abc.serve", std::nullopt}, {"124.txt", std::nullopt},
        {"124", std::nullopt}, {".serve", std::nullopt}, {"1.2.serve", std::nullopt}, {"-1.serve", std::nullopt},
        {"4294967296.serve", std::nullopt}, {"5.serve.tmp-ab12cd", std::nullopt}, {"7.SERVE", std::nullopt},
    };
    for (const auto& [name, pid] : cases) EXPECT_EQ(user_serve_entry_pid(name), pid) << name;
}

// Each test gets its own temporary directory and namespace.
class RegistryFiles : public testing::Test {
protected:
    // The private folder is trellisan-<euid> under TMPDIR, so a fresh TMPDIR and namespace "t"
    // isolate each test and fix the file names.
    void SetUp() override {
        char t[] = "/tmp/registry_test_XXXXXX";
        ASSERT_NE(::mkdtemp(t), nullptr);
        tmp_ = t;
        tmpdir_.emplace("TMPDIR", tmp_.c_str());
        ns_.emplace("TRELLISAN_SERVE_NAMESPACE", "t");
        priv_ = tmp_ / fmt::format("trellisan-{}", ::geteuid());
    }
    void TearDown() override {
        // The environment is restored before the folder is removed.
        ns_.reset();
        tmpdir_.reset();
        std::error_code ec;
        fs::remove_all(tmp_, ec);
    }

    fs::path tmp_, priv_;
    std::optional<EnvVar> tmpdir_, ns_;
};

// Paths come from the private folder and the namespace. Reading creates nothing; writing creates
// the folder as 0700 and the file as 0600 even under umask 022, and a root that is not UTF-8 is
// written with U+FFFD in place of the bad byte.
TEST_F(RegistryFiles, PidFileRoundTripIsPrivate) {
    EXPECT_EQ(auto_serve_pid_path(), (priv_ / "trellisan-mcp-serve-t.pid").string());
    EXPECT_EQ(serve_registry_dir(), (priv_ / "trellisan-serve-t.d").string());
    EXPECT_EQ(user_serve_entry_path(77), (priv_ / "trellisan-serve-t.d" / "77.serve").string());
    EXPECT_FALSE(read_auto_serve_pid_file().has_value());
    EXPECT_FALSE(fs::exists(priv_));  // reading creates nothing

    ::umask(022);
    // The literal is split so the hex escape does not swallow the "x" that follows it.
    ASSERT_TRUE(write_auto_serve_pid_file(4242, 8123, "/srv/w\xff" "x").ok());
    EXPECT_EQ(mode_of(priv_), 0700u);
    const fs::path pid_file = auto_serve_pid_path();
    EXPECT_EQ(mode_of(pid_file), 0600u);
    std::string text = slurp(pid_file);
    EXPECT_TRUE(text.starts_with("pid=4242\nport=8123\nspawned_at=")) << text;
    EXPECT_TRUE(text.ends_with("\nroot=/srv/w\uFFFDx\n")) << text;
    auto rec = read_auto_serve_pid_file();
    ASSERT_TRUE(rec.has_value());
    EXPECT_EQ(rec->pid, 4242u);
    EXPECT_EQ(rec->port, 8123);
    // spawned_at comes from the clock, so only a lower bound is checked.
    EXPECT_GT(rec->spawned_at, 1700000000u);

    // A second write replaces the whole record and leaves no temporary file.
    ASSERT_TRUE(write_auto_serve_pid_file(5, 6, "/r").ok());
    EXPECT_EQ(read_auto_serve_pid_file()->pid, 5u);
    // One entry in the folder: the record itself, no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(priv_), fs::directory_iterator()), 1);
    EXPECT_TRUE(remove_auto_serve_pid_file());
    EXPECT_FALSE(fs::exists(pid_file));
    // A second removal returns false since nothing is left.
    EXPECT_FALSE(remove_auto_serve_pid_file());

    // On reading, a root that is not UTF-8 rejects the record instead of being replaced.
    put(pid_file, "pid=1\nport=2\nroot=/\xff\n");  // not UTF-8
    EXPECT_FALSE(read_auto_serve_pid_file().has_value());
}

// A real folder holds good records; each case then puts at the private path a link to it, a copy
// with group or other bits, a copy owned by another user, or a plain file. In each, reads find
// nothing, writes fail with a fixed message, and stderr gets exactly one warning.
TEST_F(RegistryFiles, PrivateFolderMustBeOursAndClosed) {
    // A good record in a folder we own, reached in each case through the checked path.
    const fs::path real = tmp_ / "real";
    fs::create_directory(real);
    fs::permissions(real, fs::perms::owner_all, fs::perm_options::replace);
    put(real / "trellisan-mcp-serve-t.pid", "pid=1\nport=2\nroot=/r\n");
    fs::create_directory(real / "trellisan-serve-t.d");
    put(real / "trellisan-serve-t.d" / "123.serve", "port=1\nroot=/r\n");

    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"symbolic link", [&] { fs::create_directory_symlink(real, priv_); }},
        {"mode 0777",
         [&] {
             fs::copy(real, priv_, fs::copy_options::recursive);
             ::chmod(priv_.c_str(), 0777);
         }},
        {"mode 0750",
         [&] {
             fs::copy(real, priv_, fs::copy_options::recursive);
             ::chmod(priv_.c_str(), 0750);
         }},
        {"another owner",
         [&] {
             fs::copy(real, priv_, fs::copy_options::recursive);
             ::chmod(priv_.c_str(), 0700);
             ASSERT_EQ(::chown(priv_.c_str(), ::geteuid() + 1, ::getegid()), 0);
         }},
        {"a regular file", [&] { put(priv_, "x"); }},
    };
    for (const auto& c : cases) {
        // Changing a file's owner to another uid needs root, so that case is skipped otherwise.
        if (std::string_view(c.what) == "another owner" && ::geteuid() != 0) continue;  // chown needs root
        std::error_code ec;
        fs::remove_all(priv_, ec);
        c.make();
        // The warning comes once per folder and process; each case gets a folder name of
        // its own by way of its own temporary directory.
        const fs::path sub = tmp_ / fmt::format("case{}", &c - cases);
        fs::create_directory(sub);
        // Moves the prepared path under the case's own TMPDIR so serve_private_dir resolves to it
        // there.
        fs::rename(priv_, sub / priv_.filename());
        EnvVar tmpdir("TMPDIR", sub.c_str());
        const std::string dir = serve_private_dir();

        testing::internal::CaptureStderr();
        auto rec = read_auto_serve_pid_file();
        auto entries = list_user_serves();
        auto write = write_auto_serve_pid_file(9, 9, "/x");
        auto entry = write_user_serve_entry(9, 9, "/x");
        std::string err = testing::internal::GetCapturedStderr();

        EXPECT_FALSE(rec.has_value()) << c.what;
        EXPECT_TRUE(entries.empty()) << c.what;
        ASSERT_FALSE(write.ok()) << c.what;
        EXPECT_EQ(write.error().message(),
                  fmt::format("failed to write PID file at {}/trellisan-mcp-serve-t.pid: not a private directory of this user", dir))
            << c.what;
        EXPECT_FALSE(entry.ok()) << c.what;
        EXPECT_EQ(err, fmt::format("⚠️  Ignoring server records in {}: not a private directory of this user\n", dir)) << c.what;
    }
    // The real folder behind the link was neither read into nor written.
    EXPECT_EQ(slurp(real / "trellisan-mcp-serve-t.pid"), "pid=1\nport=2\nroot=/r\n");
    // Writing 9.serve through the link would have put it here.
    EXPECT_FALSE(fs::exists(real / "trellisan-serve-t.d" / "9.serve"));
}

// A link at the record path reads as absent, writing replaces the link and leaves its target,
// removing deletes the link alone, a record owned by another user is ignored, and a FIFO is
// neither waited on nor parsed.
TEST_F(RegistryFiles, RecordFilesAreNotFollowedNorTakenFromOthers) {
    ASSERT_TRUE(write_auto_serve_pid_file(1, 2, "/r").ok());
    const fs::path pid_file = auto_serve_pid_path();
    const fs::path elsewhere = tmp_ / "elsewhere.pid";
    put(elsewhere, "pid=5\nport=6\nroot=/planted\n");
    fs::remove(pid_file);
    fs::create_symlink(elsewhere, pid_file);
    // The linked target holds a well-formed record, so absence comes from the link itself.
    EXPECT_FALSE(read_auto_serve_pid_file().has_value());
    // Writing replaces the link, never its target.
    ASSERT_TRUE(write_auto_serve_pid_file(7, 8, "/mine").ok());
    EXPECT_FALSE(fs::is_symlink(pid_file));
    EXPECT_EQ(slurp(elsewhere), "pid=5\nport=6\nroot=/planted\n");
    EXPECT_EQ(read_auto_serve_pid_file()->root, "/mine");
    // Removing a linked record removes the link alone.
    fs::remove(pid_file);
    fs::create_symlink(elsewhere, pid_file);
    // Returns true: the link counted as the record and was removed.
    EXPECT_TRUE(remove_auto_serve_pid_file());
    EXPECT_TRUE(fs::exists(elsewhere));

    // Only root can give the file another owner.
    if (::geteuid() == 0) {
        put(pid_file, "pid=5\nport=6\nroot=/theirs\n");
        ASSERT_EQ(::chown(pid_file.c_str(), ::geteuid() + 1, ::getegid()), 0);
        EXPECT_FALSE(read_auto_serve_pid_file().has_value());
    }
    // A FIFO in its place neither hangs the reader nor counts.
    fs::remove(pid_file);
    // With no writer, a blocking open of this FIFO for reading would wait forever, so returning at
    // all shows the reader does not do that.
    ASSERT_EQ(::mkfifo(pid_file.c_str(), 0600), 0);
    EXPECT_FALSE(read_auto_serve_pid_file().has_value());
}

// An entry file holds port and root lines; address defaults to 127.0.0.1. Listing skips bad names,
// a missing or overflowing port, a root that is not UTF-8, links, folders, dotted temporary files
// and, under root, files of other owners. In 126 later non-blank port, root and addr lines win and
// blank ones are skipped.
TEST_F(RegistryFiles, ListUserServes) {
    EXPECT_TRUE(list_user_serves().empty());  // no folder yet
    ASSERT_TRUE(write_user_serve_entry(123, 8080, "/srv/a").ok());
    const fs::path reg = serve_registry_dir();
    EXPECT_EQ(mode_of(reg), 0700u);
    EXPECT_EQ(mode_of(reg / "123.serve"), 0600u);
    EXPECT_EQ(slurp(reg / "123.serve"), "port=8080\nroot=/srv/a\n");

    put(reg / "abc.serve", "port=1\nroot=/x\n");
    put(reg / "124.txt", "port=1\nroot=/x\n");
    put(reg / "125.serve", "root=/only-root\n");
    put(reg / "126.serve", "\r\n  port = 9 \r\nport=  7001 \r\nroot=/b\r\nroot=\r\naddr= ::1 \r\naddr=\r\nxyz\n");
    put(reg / "127.serve", "port=99999\nroot=/overflow\n");
    put(reg / "128.serve", "port=1\nroot=/\xff\n");
    put(tmp_ / "target", "port=2\nroot=/linked\n");
    fs::create_symlink(tmp_ / "target", reg / "129.serve");
    fs::create_directory(reg / "130.serve");
    put(reg / ".131.serve.tmp-abcdef", "port=3\nroot=/temp\n");
    put(reg / "+132.serve", "port=4\nroot=/plus\n");
    if (::geteuid() == 0) {
        put(reg / "133.serve", "port=5\nroot=/theirs\n");
        ASSERT_EQ(::chown((reg / "133.serve").c_str(), ::geteuid() + 1, ::getegid()), 0);
    }

    auto entries = list_user_serves();
    // Sorted by pid so the checks do not rest on listing order.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].pid, 123u);
    EXPECT_EQ(entries[0].port, 8080);
    EXPECT_EQ(entries[0].root, "/srv/a");
    EXPECT_EQ(entries[0].address, "127.0.0.1");  // an entry without an address line
    EXPECT_EQ(entries[1].pid, 126u);
    EXPECT_EQ(entries[1].port, 7001);
    EXPECT_EQ(entries[1].root, "/b");
    EXPECT_EQ(entries[1].address, "::1");
    EXPECT_EQ(entries[2].pid, 132u);

    EXPECT_TRUE(remove_user_serve_entry(123));
    EXPECT_FALSE(fs::exists(reg / "123.serve"));
    // A second removal returns false since the file is gone.
    EXPECT_FALSE(remove_user_serve_entry(123));

    // A registry folder that is a link is not listed.
    fs::rename(reg, tmp_ / "moved.d");
    fs::create_directory_symlink(tmp_ / "moved.d", reg);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(list_user_serves().empty());
    EXPECT_FALSE(write_user_serve_entry(5, 5, "/x").ok());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not a private directory of this user"), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp_ / "moved.d" / "5.serve"));
}

// A child started with an argument array of our choosing.
struct Child {
    // Stays -1 until the spawn fills it in.
    pid_t pid = -1;
    // The char pointers point into `argv`'s strings, which outlive the spawn call; argv[0] is
    // passed as given, so the child's cmdline starts with the name each case chose, whatever
    // program runs.
    explicit Child(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // perl keeps the command line it was given (argv[0] included); sleep stands for
        // any other program.
        const char* program = argv.size() > 1 && argv[1] == "-e" ? "/usr/bin/perl" : "/bin/sleep";
        // posix_spawn does no PATH search, so the program paths are absolute.
        EXPECT_EQ(::posix_spawn(&pid, program, nullptr, nullptr, args.data(), environ), 0);
        // posix_spawn returns before the exec; wait until the new image shows.
        for (int i = 0; i < 200; ++i) {
            // Polls /proc/<pid>/cmdline up to 200 times at 10 ms until it starts with argv[0],
            // which shows the exec has happened.
            std::ifstream in(fmt::format("/proc/{}/cmdline", pid));
            std::string cmd(std::istreambuf_iterator<char>(in), {});
            if (cmd.starts_with(argv[0])) break;
            ::usleep(10'000);
        }
    }
    // With WNOHANG waitpid returns 0 while the child lives; once it has exited this call reaps it.
    bool running() const {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) == 0;
    }
    // Kills and reaps so no child outlives its case or stays a zombie.
    ~Child() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// Only a process whose first argument names "trellisan" (any folder) and whose last argument is
// "serve" counts as ours and is killed; another subcommand, another name, or "trellisan" later on
// the line do not, and such a child must still be running.
TEST(ServeProcess, SignalsOnlyThisProgram) {
    const std::string perl_sleep = "sleep 30";
    struct Case {
        std::vector<std::string> argv;
        bool ours;
    };
    const Case cases[] = {
        {{"sleep", "30"}, false},
        {{"/opt/x/trellisan", "-e", perl_sleep, "serve"}, true},  // an upgraded binary's server
        {{"trellisan", "-e", perl_sleep, "generate"}, false},
        {{"trellisan-old", "-e", perl_sleep, "serve"}, false},
        {{"/usr/bin/perl", "-e", perl_sleep, "trellisan", "serve"}, false},
    };
    // Perl keeps the given arguments, so one program can wear each case's command line.
    for (const auto& c : cases) {
        Child child(c.argv);
        EXPECT_EQ(is_own_program_process(static_cast<uint32_t>(child.pid)), c.ours) << c.argv[0] << " " << c.argv.back();
        EXPECT_EQ(kill_process(static_cast<uint32_t>(child.pid)), c.ours) << c.argv[0];
        if (!c.ours) {
            EXPECT_TRUE(child.running()) << c.argv[0];
        }
    }

    // A copy of this very program is ours: same executable.
    pid_t forked = ::fork();
    // The forked child runs this test's own executable and waits in pause() until signalled.
    if (forked == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(forked, 0);
    EXPECT_TRUE(is_own_program_process(static_cast<uint32_t>(forked)));
    EXPECT_TRUE(kill_process(static_cast<uint32_t>(forked)));
    int status = 0;
    ASSERT_EQ(::waitpid(forked, &status, 0), forked);
    // The status shows kill_process ended the copy with SIGKILL.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // Never this process, a process group or every process.
    for (uint32_t pid : {0u, static_cast<uint32_t>(::getpid()), 0xFFFFFFFFu, 0x80000000u}) {
        // As pid_t, 0xFFFFFFFF is -1 (every process) and 0x80000000 is negative (a process group),
        // just as 0 is the caller's group; all of them and the own pid are refused.
        EXPECT_FALSE(is_own_program_process(pid)) << pid;
        EXPECT_FALSE(kill_process(pid)) << pid;
    }
    // The copy was reaped above, so its pid no longer names a process.
    EXPECT_FALSE(kill_process(static_cast<uint32_t>(forked)));  // gone now
}

}  // namespace
}  // namespace trellisan::serve
