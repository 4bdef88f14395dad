#pragma once
// What the tools that run a child command and read back its JSON share: the caller's
// tshark arguments in the child-run form, and typed reads of the child's JSON.

#include "mcp/catalogue.hpp"
#include "mcp/self_cli.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace trellisan::mcp {

std::optional<TsharkArgsValue> tshark_args_value(const std::optional<TsharkArgs>& args);

// A result file named "{tool}_{pid}_XXXXXX.json"; the error is one line.
Result<ResultFile> tool_result_file(std::string_view tool);

// A JSON object document read strictly; member errors carry the document's end
// position like the reader's own messages ("missing field `x` at line 1 column 9").
struct ChildJson {
    nlohmann::json doc;
    std::string text;
    static Result<ChildJson> parse(std::string text);
    Error at_end(const Error& e) const;
};

// query_fields: the next field name tshark reported as invalid in its stderr (the
// indented lines after "Some fields aren't valid"); `in_list` starts false.
std::optional<std::string_view> next_invalid_field_name(std::string_view text, size_t& pos, bool& in_list);

// convert: the folder holding a flow, or "" when it has none ("a.ndjson", "/", "").
std::string_view flow_parent_dir(std::string_view path);

// The child's stdout or stderr as text, invalid UTF-8 replaced.
std::string lossy(std::string_view bytes);

// Why a tool may not write the file `path` that its caller named: an existing entry there is
// replaced only when it is a regular file, never a symbolic link or anything else. Nothing
// when the name is free or holds a regular file.
std::optional<std::string> refused_replacement(const std::string& path);

}  // namespace trellisan::mcp
