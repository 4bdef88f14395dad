#pragma once
// The tool registry: the eleven tool entries as "tools/list" shows them, and the call
// handler of each (decode "arguments", run the tool method, encode the result).

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan::mcp {

struct JsonRpcError {
    int code = 0;
    std::string message;
};

// A finished "tools/call": either a protocol error or the call result's JSON text.
struct CallOutcome {
    std::optional<JsonRpcError> error;
    std::string result_text;
};

struct ToolAnnotations {
    std::optional<bool> read_only;
    std::optional<bool> destructive;
    std::optional<bool> idempotent;
    std::optional<bool> open_world;
};

struct ToolRoute {
    std::string name;
    std::string description;
    std::shared_ptr<const nlohmann::json> input_schema;
    std::shared_ptr<const nlohmann::json> output_schema;
    ToolAnnotations annotations;
    // `arguments` is null when the request carried none.
    CallOutcome (*call)(const nlohmann::json* arguments) = nullptr;
};

class ToolRegistry {
public:
    explicit ToolRegistry(std::vector<ToolRoute> routes);
    const ToolRoute* find(std::string_view name) const;
    // Routes in registration order.
    const std::vector<ToolRoute>& routes() const { return routes_; }
    // The "tools/list" result object, serialised once: entries sorted by name.
    const std::string& list_result_text() const { return list_text_; }

private:
    std::vector<ToolRoute> routes_;
    std::string list_text_;
};

// Builds the registry once; fails only when a result schema's root is not an object.
Result<std::shared_ptr<const ToolRegistry>> build_tool_router();

// The description text of a tool ("" for an unknown name).
const char* tool_description(std::string_view tool);

// The schema of a link-type (DLT) number field.
nlohmann::json dlt_user_schema();

// The output-schema root check: nothing when the root type is "object", else the message.
std::optional<std::string> check_output_schema_root(const nlohmann::json& schema);

}  // namespace trellisan::mcp
