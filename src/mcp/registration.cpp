/*
 * Registers, unregisters and describes the MCP server entry for Claude Code. It does this by
 * running the `claude` command-line tool as a child process. When `claude --version` cannot be run
 * successfully, it instead prints the equivalent command and a JSON block to edit by hand. Both
 * paths build the entry from server_path, the resolved executable, launched with the arguments
 * `mcp server`. Normal results go to stdout; the child's output on an unexpected failure goes to
 * stderr.
 */
#include "mcp/registration.hpp"

#include "cli/paths.hpp"
#include "mcp/server.hpp"

#include "cli/console.hpp"
#include "common/file_io.hpp"
#include "common/subprocess.hpp"
#include "common/utf8.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace trellisan::mcp {

namespace {

// The entry's key under mcpServers and the name passed to `claude mcp`; the duplicate check in
// register_with_claude_code also searches the child's output for it.
constexpr const char* kServerName = "trellisan";

// Only the two exact strings pass, so case variants are refused before any child runs.
Status check_scope(const std::string& scope) {
    if (scope == "user" || scope == "project") return {};
    return Error::format("🛑 Invalid scope '{}'. Must be 'user' or 'project'.", scope);
}

// Any scope other than "user" maps to the project file; callers reach this only after check_scope
// accepted the value.
const char* scope_config_file(const std::string& scope) {
    return scope == "user" ? "~/.claude.json" : ".mcp.json (in project directory)";
}

// Shared by the registration record and the hand-edited block, so both launch the same command
// with the same arguments.
nlohmann::json server_entry(const std::string& path) {
    return nlohmann::json{{"args", {"mcp", "server"}}, {"command", path}};
}

// POSIX single quotes: everything literal, a quote itself closed, escaped and reopened.
std::string single_quoted(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        // Example: the word it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

void print_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

std::string other_clients_guide() {
    return fmt::format("\"Registering the server\" in {}", guide_path(find_data_dir("documents"), "MCP_USAGE_GUIDE.md"));
}

Result<std::string> server_path() {
    char buf[PATH_MAX + 1];
    // readlink adds no terminator and writes at most PATH_MAX bytes, so the string is built from
    // the returned length n.
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n < 0) return Error(file_io::os_error_cause(errno));
    std::string raw(buf, static_cast<size_t>(n));
    // If realpath fails, the readlink path is kept as is; on success the buffer realpath allocated
    // is copied and then freed.
    if (char* resolved = ::realpath(raw.c_str(), nullptr)) {
        raw = resolved;
        std::free(resolved);
    }
    return utf8::to_valid(raw);
}

std::string registration_record(const std::string& path) {
    nlohmann::json record = server_entry(path);
    // Added here rather than in server_entry, so "type" stays out of the hand-edited block.
    record["type"] = "stdio";
    return record.dump();
}

std::string manual_config_block(const std::string& path) {
    nlohmann::json block{{"mcpServers", {{kServerName, server_entry(path)}}}};
    return block.dump(2);
}

bool claude_cli_available() {
    SpawnOptions o;
    o.argv = {"claude", "--version"};
    o.out = Stdio::Null;
    o.err = Stdio::Null;
    // A spawn failure, a wait failure or a nonzero exit all count as the CLI being unavailable.
    auto child = Subprocess::spawn(o);
    if (!child.ok()) return false;
    auto status = child->wait();
    return status.ok() && status->success();
}

Status register_with_claude_code(const std::string& scope) {
    TRY(check_scope(scope));
    std::string path = TRY(server_path());
    std::string record = registration_record(path);

    // Without the CLI, the call prints manual steps and still returns success.
    if (!claude_cli_available()) {
        std::string text = "Claude Code CLI not found in PATH.\n\nTo register manually, run:\n";
        // Both values are quoted so the printed command can be pasted into a POSIX shell; the
        // record holds double quotes, and the path inside it may hold any character.
        text += fmt::format("  claude mcp add-json --scope {} {} {}\n", single_quoted(scope), kServerName,
                            single_quoted(record));
        text += fmt::format("\nOr add to {}:\n", scope_config_file(scope));
        std::string block = manual_config_block(path);
        size_t start = 0;
        // Indents each line of the block by two spaces; the condition start <= size lets a last
        // line without a newline print. Example: "a\nb" (size 3) prints a, then b with end 3, then
        // start becomes 4 and the loop stops.
        while (start <= block.size()) {
            size_t end = block.find('\n', start);
            if (end == std::string::npos) end = block.size();
            text += fmt::format("  {}\n", std::string_view(block).substr(start, end - start));
            start = end + 1;
        }
        text += fmt::format("\nFor other MCP clients (Cursor, VS Code, Codex, …) see {}\n", other_clients_guide());
        print_out(text);
        return {};
    }

    SpawnOptions o;
    // Each argument is its own argv word, so no shell is involved and the record needs no quoting
    // here.
    o.argv = {"claude", "mcp", "add-json", "--scope", scope, kServerName, record};
    auto run = run_captured(o);
    if (!run.ok()) return std::move(run).error();
    // stdout and stderr are joined, both for the text shown on success and for the duplicate check
    // below.
    std::string combined = utf8::to_valid(run->out) + utf8::to_valid(run->err);

    if (run->status.success()) {
        std::string text = combined;
        if (scope == "user") {
            text += "Registered Trellisan MCP server with Claude Code (user scope).\n";
        } else {
            text += "Registered Trellisan MCP server with Claude Code (project scope).\n";
            text += "   Config written to .mcp.json in current directory.\n";
        }
        text += "   Restart Claude Code to activate.\n";
        text += fmt::format("   Using another MCP client? Run {}.\n", style_command("trellisan mcp config"));
        print_out(text);
        return {};
    }

    // Lowercased so the match ignores case. Adding 9, the length of "trellisan", requires "already
    // exists" to begin after the server name ends.
    std::string lower = utf8::ascii_lower(combined);
    size_t name_at = lower.find(kServerName);
    if (name_at != std::string::npos && lower.find("already exists", name_at + 9) != std::string::npos) {
        print_out(fmt::format(
            "Trellisan MCP server is already registered with Claude Code ({} scope) — nothing to do.\n"
            "   To re-point it at a different binary, remove it first: {}.\n",
            scope, style_command(fmt::format("claude mcp remove --scope {} trellisan", scope))));
        return {};
    }
    // Flushed first so text already written to stdout is not printed after the child's output on
    // stderr.
    std::fflush(stdout);
    const std::string shown = utf8::visible_keeping_lines(combined);
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    return Error::format("🛑 claude mcp add-json exited with status {}", run->status.to_string());
}

Status unregister_from_claude_code(const std::string& scope) {
    TRY(check_scope(scope));
    if (!claude_cli_available()) {
        print_out(fmt::format(
            "Claude Code CLI not found in PATH.\n\n"
            "To remove manually, delete the \"trellisan\" entry from mcpServers in {}.\n",
            scope_config_file(scope)));
        return {};
    }
    SpawnOptions o;
    o.argv = {"claude", "mcp", "remove", "--scope", scope, kServerName};
    // Flushed before spawning, so text already buffered here is not written after anything the
    // child prints.
    std::fflush(stdout);
    auto child = TRY(Subprocess::spawn(o));
    auto status = TRY(child.wait());
    if (!status.success())
        return Error::format("🛑 claude mcp remove exited with status {}", status.to_string());
    print_out(scope == "user" ? "Removed Trellisan MCP server from Claude Code.\n"
                              : "Removed Trellisan MCP server from Claude Code (project scope).\n");
    return {};
}

// Needs only server_path; it prints the command and arguments for any client without running
// `claude`.
Status print_mcp_client_config() {
    std::string path = TRY(server_path());
    print_out(fmt::format(
        "Trellisan MCP server\n\n  command: {}\n  args:    [\"mcp\", \"server\"]\n\n"
        "Claude Code:   {}   (or --scope project)\n"
        "Other clients: enter the command and args above in the client's MCP settings (stdio);\n"
        "               where each client keeps them: {}\n"
        "               (Cursor, Windsurf, VS Code, Codex, Gemini CLI, Claude Desktop, Zed)\n",
        path, style_command("trellisan mcp install --scope user"), other_clients_guide()));
    return {};
}

}  // namespace trellisan::mcp
