#pragma once
// `trellisan mcp server`: an MCP server speaking JSON-RPC 2.0 over stdin and stdout.

#include "common/result.hpp"
#include "mcp/tool_router.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace trellisan::mcp {

inline constexpr std::string_view kLatestProtocolVersion = "2025-06-18";

// The versions we speak: a client asking for one of them gets it, any other gets the latest.
std::string negotiate_protocol_version(std::string_view requested);

// The "initialize" result: version, capabilities, identity and the instructions.
nlohmann::ordered_json get_server_info();

// The "initialize" result as compact text, with `version` as its protocol version.
std::string initialize_result_text(std::string_view version);

// The instructions text with the three guide paths filled in.
std::string server_instructions();
// The guide's path in the installed documents, or "documents/FILE" when it is not a
// regular file there.
std::string guide_path(const std::string& documents, const char* file);

// One request's answer: a result object's JSON text, or an error.
struct Answer {
    std::optional<JsonRpcError> error;
    std::string result_text;
};

// Answers one request (the initialize of the handshake included). Never throws.
Answer handle_mcp_request(const ToolRegistry& registry, std::string_view method, const nlohmann::json* params);

// Serves one session on stdin/stdout. Returns only when the registry cannot be built;
// otherwise ends the process with status 0 once the session is over.
Status run_mcp_server();

}  // namespace trellisan::mcp
