#pragma once
// Registering the MCP server with MCP clients: through Claude Code's own command-line
// tool when it is installed, else by printing the steps to do it by hand.

#include "common/result.hpp"

#include <string>

namespace trellisan::mcp {

// Where other MCP clients' setup is explained, in the installed MCP guide; printed by
// `mcp config` and by `mcp install` when `claude` is missing.
std::string other_clients_guide();

// The running executable, resolved without symbolic links, as text (invalid UTF-8 replaced).
Result<std::string> server_path();
// `{"args":["mcp","server"],"command":PATH,"type":"stdio"}`, compact.
std::string registration_record(const std::string& server_path);
// The hand-edited form: {"mcpServers":{"trellisan":{args, command}}}, two-space indent.
std::string manual_config_block(const std::string& server_path);

// `claude --version` runs and exits with 0.
bool claude_cli_available();

Status register_with_claude_code(const std::string& scope);
Status unregister_from_claude_code(const std::string& scope);
Status print_mcp_client_config();

}  // namespace trellisan::mcp
