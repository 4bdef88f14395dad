// The apply_remarks tool: overlays a remarks file on a flow through `apply-remarks --json`
// and relays the summary line it prints.
#include "mcp/tool_child_runs.hpp"
#include "mcp/tools.hpp"

#include "common/utf8.hpp"

#include <fmt/format.h>

namespace trellisan::mcp {

namespace {

// The first line that starts with "{" (the banner comes before it).
std::optional<std::string_view> first_json_line(std::string_view text) {
    size_t pos = 0;
    while (auto next = next_output_line(text, pos)) {
        std::string_view line = *next;
        std::string_view trimmed = utf8::trim(line);
        if (trimmed.starts_with('{')) return trimmed;
    }
    return std::nullopt;
}

Status read_summary(std::string_view line, ApplyRemarksResult& out) {
    auto doc = TRY(parse_json_strict(line));
    if (!doc.is_object()) return Error("not an object");
    out.patched = TRY(json_u32(doc, "patched"));
    out.unmatched = TRY(json_string_list(doc, "unmatched"));
    out.total_messages = TRY(json_u32(doc, "total_messages"));
    out.output = TRY(json_string(doc, "output"));
    out.warnings.clear();
    if (doc.contains("warnings")) out.warnings = TRY(json_string_list(doc, "warnings"));
    return {};
}

// Why an MCP caller may not have the annotated flow written at `output`: only an annotated
// twin's name is written, and an existing entry there is replaced only when it is a regular
// file, so a caller can never overwrite an arbitrary file or write through a link.
std::optional<std::string> refused_output(const std::string& output) {
    std::string_view name = output;
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (!name.ends_with(".annotated.ndjson") || name == ".annotated.ndjson")
        return fmt::format("Refusing to write {}: an annotated flow's name ends in \".annotated.ndjson\" "
                           "(for example flow.annotated.ndjson); nothing was written.",
                           utf8::to_valid(output));
    return refused_replacement(output);
}

}  // namespace

ApplyRemarksResult apply_remarks(ApplyRemarksParams params) {
    auto fail = [](std::string error) {
        ApplyRemarksResult r;
        r.error = std::move(error);
        return r;
    };
    if (params.output)
        if (auto refused = refused_output(*params.output)) return fail(std::move(*refused));
    std::vector<std::string> args = {"apply-remarks", "--input=" + params.ndjson, "--remarks=" + params.remarks,
                                     "--json"};
    if (params.output) args.push_back("--output=" + *params.output);

    auto run = run_self_cli(args);
    if (!run.ok()) return fail(run.error().message());
    if (!run->success()) return fail(lossy(run->stderr_bytes));

    std::string out = lossy(run->stdout_bytes);
    ApplyRemarksResult result;
    auto line = first_json_line(out);
    if (!line || !read_summary(*line, result).ok())
        return fail(fmt::format("could not parse apply-remarks summary:\n{}", out));
    result.success = true;
    return result;
}

}  // namespace trellisan::mcp
