/*
 * Helpers shared by the tools that run this program as a child process. They convert the caller's
 * tshark arguments into the child-run value, name a per-process result file, and parse the child's
 * JSON strictly so that errors cite the document's end position. They also make child output valid
 * UTF-8 and refuse caller-named paths whose existing entry is not a regular file.
 */
#include "mcp/tool_child_runs.hpp"

#include "common/path_guard.hpp"
#include "common/utf8.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trellisan::mcp {

std::optional<TsharkArgsValue> tshark_args_value(const std::optional<TsharkArgs>& args) {
    if (!args) return std::nullopt;
    if (args->kind == TsharkArgs::Kind::Single) return TsharkArgsValue(args->single);
    return TsharkArgsValue(args->items);
}

Result<ResultFile> tool_result_file(std::string_view tool) {
    // For tool "explore" in process 4242 the prefix is "explore_4242_", so result files from
    // different server processes get different names.
    return ResultFile::create(fmt::format("{}_{}_", tool, ::getpid()));
}

Result<ChildJson> ChildJson::parse(std::string text) {
    auto doc = parse_json_strict(text);
    if (!doc.ok()) return std::move(doc).error();
    ChildJson out{std::move(doc).value(), std::move(text)};
    // The object check runs after a successful parse, so a valid non-object document gets a
    // message in the reader's own style, with its end position.
    if (!out.doc.is_object()) return Error(fmt::format("invalid type: expected struct {}", json_end_position(out.text)));
    return out;
}

Error ChildJson::at_end(const Error& e) const {
    return Error(fmt::format("{} {}", e.message(), json_end_position(text)));
}

std::string lossy(std::string_view bytes) { return utf8::to_valid(bytes); }

std::optional<std::string> refused_replacement(const std::string& path) {
    if (path_guard::holds_nul(path))
        return fmt::format("Refusing to write {}: {}; nothing was written.", path_guard::shown(path),
                           path_guard::kNulReason);
    struct stat st {};
    // lstat does not follow links, so a link to a regular file is still refused. Any lstat
    // failure, such as a missing entry, counts as a free name.
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
    return fmt::format("Refusing to write {}: it is a symbolic link or not a regular file; nothing was written.",
                       utf8::to_valid(path));
}

}  // namespace trellisan::mcp
