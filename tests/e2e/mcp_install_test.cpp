// Registering the MCP server with Claude Code through a stand-in `claude` that logs its
// arguments and answers by CLAUDE_MODE, and the manual steps when `claude` is missing.
#include "e2e_support.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Every command's stdout starts with this exact banner, and the tests compare whole outputs as
// kBanner plus the command's text.
const std::string kBanner = "\n💼 Trellisan 9.1.4 — Wireshark PCAP Analysis for Humans and AI\n\n";

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Resolves symlinks, so this is the path the program is expected to report even when it is started
// through a link.
std::string real_binary() { return fs::canonical(TRELLISAN_BINARY).string(); }

// The record passed to "claude mcp add-json": keys args, command, type in that order. The path is
// inserted without JSON escaping, which suits paths like "it's here" because a single quote needs
// no escape in JSON.
std::string record_for(const std::string& path) {
    return "{\"args\":[\"mcp\",\"server\"],\"command\":\"" + path + "\",\"type\":\"stdio\"}";
}

// bin_dir holds the scripted claude, empty_dir is a PATH on which no claude is found, and log
// receives the script's arguments through CLAUDE_LOG.
class McpInstall : public e2e::QuietScratch {
protected:
    std::string bin_dir, empty_dir, log;

    void SetUp() override {
        QuietScratch::SetUp();
        bin_dir = dir + "/bin";
        empty_dir = dir + "/empty";
        log = dir + "/claude.log";
        fs::create_directories(bin_dir);
        fs::create_directories(empty_dir);
        write_claude(bin_dir);
        // Tests pick whether claude is found by choosing PATH with set_path.
        env.emplace_back("CLAUDE_LOG", log);
    }

    // Logs each argument on a line of its own; `--version` always works.
    static void write_claude(const std::string& where) {
        // "--version" answers before logging, so a version probe never touches the log. Any other
        // call truncates the log, which therefore shows only the last call. Unless CLAUDE_MODE
        // says otherwise, the script prints "Added …" and succeeds, even for remove.
        std::string path = where + "/claude";
        std::ofstream(path) << "#!/bin/sh\n"
                               "[ \"$1\" = --version ] && { echo 2.0.0; exit 0; }\n"
                               "printf '%s\\n' \"$@\" > \"$CLAUDE_LOG\"\n"
                               "case \"$CLAUDE_MODE\" in\n"
                               "  exists) echo 'MCP server TRELLISAN Already Exists in user config' >&2; exit 1;;\n"
                               "  boom) echo boom; exit 1;;\n"
                               "esac\n"
                               "echo 'Added stdio MCP server trellisan'\n";
        ::chmod(path.c_str(), 0755);
    }

    // Drops any earlier PATH entry so that exactly one PATH is set, and a later call replaces it.
    void set_path(const std::string& p) {
        std::erase_if(env, [](const auto& kv) { return kv.first == "PATH"; });
        env.emplace_back("PATH", p);
    }
};

}  // namespace

TEST_F(McpInstall, RegistersThroughClaudePerScope) {
    set_path(bin_dir + ":/usr/bin:/bin");
    auto project = run({"mcp", "install", "--scope", "project"});
    EXPECT_EQ(project.status, 0) << project.err;
    // Only the project scope mentions .mcp.json. The first line is claude's own stdout, passed
    // through.
    EXPECT_EQ(project.out, kBanner +
                               "Added stdio MCP server trellisan\n"
                               "Registered Trellisan MCP server with Claude Code (project scope).\n"
                               "   Config written to .mcp.json in current directory.\n"
                               "   Restart Claude Code to activate.\n"
                               "   Using another MCP client? Run trellisan mcp config.\n");
    EXPECT_EQ(read_text(log),
              "mcp\nadd-json\n--scope\nproject\ntrellisan\n" + record_for(real_binary()) + "\n");

    auto user = run({"mcp", "install", "--scope", "user"});
    EXPECT_EQ(user.status, 0);
    EXPECT_NE(user.out.find("(user scope).\n   Restart Claude Code"), std::string::npos);
    EXPECT_EQ(user.out.find("Config written"), std::string::npos);
}

// The "exists" mode fails with a message in different case, yet install succeeds with exit 0,
// prints its own note, and leaves stderr empty.
TEST_F(McpInstall, AlreadyRegisteredAndFailingClaude) {
    set_path(bin_dir + ":/usr/bin:/bin");
    env.emplace_back("CLAUDE_MODE", "exists");
    auto exists = run({"mcp", "install", "--scope", "user"});
    EXPECT_EQ(exists.status, 0);
    EXPECT_EQ(exists.out, kBanner +
                              "Trellisan MCP server is already registered with Claude Code (user scope) — nothing to do.\n"
                              "   To re-point it at a different binary, remove it first: "
                              "claude mcp remove --scope user trellisan.\n");
    EXPECT_EQ(exists.err, "");

    // Relies on CLAUDE_MODE being the last env entry, pushed just above.
    env.back().second = "boom";
    auto boom = run({"mcp", "install", "--scope", "project"});
    EXPECT_EQ(boom.status, 1);
    EXPECT_EQ(boom.out, kBanner);
    // claude's stdout "boom" ends up on stderr ahead of the error, and stdout holds only the
    // banner.
    EXPECT_EQ(boom.err, "boom\nError: 🛑 claude mcp add-json exited with status exit status: 1\n");
}

// Scope is case-sensitive. The log never existing shows that no call other than "--version"
// reached the script.
TEST_F(McpInstall, BadScopeRunsNothing) {
    set_path(bin_dir + ":/usr/bin:/bin");
    for (const char* cmd : {"install", "uninstall"}) {
        auto r = run({"mcp", cmd, "--scope", "User"});
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_EQ(r.err, "Error: 🛑 Invalid scope 'User'. Must be 'user' or 'project'.\n") << cmd;
    }
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(McpInstall, UninstallThroughClaudeAndByHand) {
    set_path(bin_dir + ":/usr/bin:/bin");
    auto removed = run({"mcp", "uninstall", "--scope", "project"});
    EXPECT_EQ(removed.status, 0);
    // The script prints "Added …" for remove as well, and uninstall passes it through.
    EXPECT_EQ(removed.out, kBanner + "Added stdio MCP server trellisan\n"
                                     "Removed Trellisan MCP server from Claude Code (project scope).\n");
    EXPECT_EQ(read_text(log), "mcp\nremove\n--scope\nproject\ntrellisan\n");

    env.emplace_back("CLAUDE_MODE", "boom");
    auto failed = run({"mcp", "uninstall", "--scope", "user"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("Error: 🛑 claude mcp remove exited with status exit status: 1"), std::string::npos);

    // Removes CLAUDE_MODE, which was the last entry, before switching to a PATH that has no
    // claude.
    env.pop_back();
    set_path(empty_dir);
    auto manual = run({"mcp", "uninstall", "--scope", "project"});
    EXPECT_EQ(manual.status, 0);
    EXPECT_EQ(manual.out, kBanner + "Claude Code CLI not found in PATH.\n\n"
                                    "To remove manually, delete the \"trellisan\" entry from mcpServers in "
                                    ".mcp.json (in project directory).\n");
}

// The printed command must hand `claude` the exact record, even for a path holding a quote.
TEST_F(McpInstall, ManualStepsSurviveTheShell) {
    // A single quote in the path tests the shell quoting of the printed add-json line.
    std::string odd_dir = dir + "/it's here";
    fs::create_directories(odd_dir);
    std::string odd_bin = odd_dir + "/trellisan";
    // A copy rather than a link, so the resolved path stays inside the quoted directory.
    fs::copy_file(TRELLISAN_BINARY, odd_bin);
    set_path(empty_dir);

    for (const std::string& bin : {real_binary(), odd_bin}) {
        e2e::Outcome r;
        {
            trellisan::SpawnOptions o;
            o.argv = {bin, "mcp", "install", "--scope", "user"};
            o.env_set = env;
            o.env_remove = env_remove;
            o.cwd = work();
            auto run = trellisan::run_captured(o);
            ASSERT_TRUE(run.ok());
            r = {run->status.code, run->out, run->err};
        }
        EXPECT_EQ(r.status, 0) << r.err;
        // Strips the banner by length, which assumes the output starts with exactly kBanner.
        std::istringstream lines(r.out.substr(kBanner.size()));
        std::vector<std::string> got;
        for (std::string l; std::getline(lines, l);) got.push_back(l);
        ASSERT_GE(got.size(), 16u) << r.out;
        EXPECT_EQ(got[0], "Claude Code CLI not found in PATH.");
        EXPECT_EQ(got[1], "");
        EXPECT_EQ(got[2], "To register manually, run:");
        // rfind with position 0 is a prefix test.
        ASSERT_EQ(got[3].rfind("  claude mcp add-json", 0), 0u);
        EXPECT_EQ(got[4], "");
        EXPECT_EQ(got[5], "Or add to ~/.claude.json:");
        std::vector<std::string> block = {"  {",
                                          "    \"mcpServers\": {",
                                          "      \"trellisan\": {",
                                          "        \"args\": [",
                                          "          \"mcp\",",
                                          "          \"server\"",
                                          "        ],",
                                          "        \"command\": \"" + bin + "\"",
                                          "      }",
                                          "    }",
                                          "  }"};
        for (size_t i = 0; i < block.size(); ++i) EXPECT_EQ(got[6 + i], block[i]);
        EXPECT_EQ(got[17], "");
        EXPECT_EQ(got[18].rfind("For other MCP clients (Cursor, VS Code, Codex, …) see \"Registering the server\" in ", 0), 0u);
        EXPECT_TRUE(got[18].ends_with("/MCP_USAGE_GUIDE.md")) << got[18];

        // The line, run by sh with a stand-in claude first on PATH, passes the exact record.
        trellisan::SpawnOptions sh;
        // Runs the printed line as sh would. The log must match record_for(bin) exactly, so the
        // quoting has to keep the record as one argument with its quote intact.
        sh.argv = {"/bin/sh", "-c", got[3]};
        sh.env_set = {{"PATH", bin_dir + ":/usr/bin:/bin"}, {"CLAUDE_LOG", log}};
        auto ran = trellisan::run_captured(sh);
        ASSERT_TRUE(ran.ok());
        EXPECT_EQ(ran->status.code, 0) << ran->err;
        EXPECT_EQ(read_text(log), "mcp\nadd-json\n--scope\nuser\ntrellisan\n" + record_for(bin) + "\n");
    }
}

// Started through a symlink, config must print the resolved target, not the link.
TEST_F(McpInstall, ConfigShowsTheResolvedBinary) {
    std::string link = dir + "/linked-trellisan";
    fs::create_symlink(TRELLISAN_BINARY, link);
    trellisan::SpawnOptions o;
    o.argv = {link, "mcp", "config"};
    o.env_set = env;
    o.env_remove = env_remove;
    auto r = trellisan::run_captured(o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status.code, 0);
    // Only the start and the end are checked, so the guide's location in the middle can vary.
    EXPECT_EQ(r->out.rfind(kBanner + "Trellisan MCP server\n\n  command: " + real_binary() +
                               "\n  args:    [\"mcp\", \"server\"]\n\n"
                               "Claude Code:   trellisan mcp install --scope user   (or --scope project)\n"
                               "Other clients: enter the command and args above in the client's MCP settings (stdio);\n"
                               "               where each client keeps them: \"Registering the server\" in ",
                           0),
              0u)
        << r->out;
    EXPECT_TRUE(r->out.ends_with("/MCP_USAGE_GUIDE.md\n"
                                 "               (Cursor, Windsurf, VS Code, Codex, Gemini CLI, Claude Desktop, Zed)\n"))
        << r->out;
}
