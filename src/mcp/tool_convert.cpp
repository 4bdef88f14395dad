// The convert tool: renders existing flows through the `convert` command, names the
// files it writes for each input and serves the first input's document.
#include "mcp/tool_child_runs.hpp"
#include "mcp/tools.hpp"

#include "cli/console.hpp"
#include "cli/value_types.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "pipeline/convert.hpp"
#include "serve/auto_serve.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace trellisan::mcp {

namespace {

std::string_view without_trailing_slashes(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}

// One input's files in the order the command writes them, each under every name it may
// be given: with gzip left to the project file, a page may be written plain or compressed.
// The input's document to show is the last one it writes.
struct InputFiles {
    std::optional<std::string> pdf;
    std::vector<std::vector<std::string>> slots;
};

// Nothing for an input the command refuses.
std::optional<InputFiles> input_files(const std::string& out, const std::string& input, ConvertFormat format,
                                      const CallerFlag& gzip) {
    InputFiles f;
    for (bool form : gzip.given ? std::vector<bool>{gzip.value} : std::vector<bool>{false, true}) {
        auto d = convert_documents(out, input, format, form);
        if (!d) return std::nullopt;
        f.pdf = d->pdf;
        auto files = d->written();
        f.slots.resize(files.size());
        for (size_t i = 0; i < files.size(); ++i)
            if (std::find(f.slots[i].begin(), f.slots[i].end(), files[i]) == f.slots[i].end())
                f.slots[i].push_back(std::move(files[i]));
    }
    return f;
}

// The name the command reported writing a slot's file under, if it wrote it.
std::optional<std::string> reported_name(const std::vector<std::string>& slot, std::string_view stdout_text) {
    for (const auto& name : slot)
        if (convert_reported_writing(stdout_text, name)) return name;
    return std::nullopt;
}

}  // namespace

std::string_view flow_parent_dir(std::string_view path) {
    path = without_trailing_slashes(path);
    if (path.empty() || path == "/") return {};
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return without_trailing_slashes(path.substr(0, slash));
}

ConvertResult convert(ConvertParams params) {
    ConvertResult result;
    std::string output_dir;
    if (params.output) {
        output_dir = *params.output;
    } else {
        std::string_view parent = params.input.empty() ? std::string_view() : flow_parent_dir(params.input.front());
        output_dir = parent.empty() ? std::string(".") : utf8::to_valid(parent);
    }

    // Every value travels as one "--name=value" word and the inputs follow "--", so no
    // value can be taken for an option of its own.
    std::vector<std::string> args = {"convert", "--format=" + params.format, "--output=" + output_dir,
                                     "--frame-numbers"};
    auto value = [&](std::string_view name, const std::optional<std::string>& v) {
        if (v) args.push_back(fmt::format("--{}={}", name, *v));
    };
    if (params.gzip.value) args.push_back("--gzip");
    value("paper-size", params.paper_size);
    value("axis", params.axis);
    value("axis-order", params.axis_order);
    value("hosts-file", params.hosts_file);
    value("fonts-dir", params.fonts_dir);
    if (params.multilingual_line_height) args.push_back("--multilingual-line-height");
    if (params.monochrome) args.push_back("--monochrome");
    value("footer", params.footer);
    if (params.max_params) args.push_back(fmt::format("--max-params={}", *params.max_params));
    value("remark-width", params.remark_width);
    if (params.filter_hosts) args.push_back("--filter-hosts");
    args.push_back("--");
    args.insert(args.end(), params.input.begin(), params.input.end());

    // A caller's explicit false outweighs the project file's gzip for this run.
    ChildEnv env;
    if (params.gzip.given && !params.gzip.value) env.emplace_back(kCallerGzipOffVariable, "1");

    // The files the command may write, named as it names them; a format or an input it
    // refuses fails the run before anything is written.
    std::vector<InputFiles> inputs;
    if (auto format = parse_convert_format(params.format))
        for (const auto& input : params.input)
            if (auto f = input_files(output_dir, input, *format, params.gzip)) inputs.push_back(std::move(*f));
    // Each file replaces only a regular file of its name: a link or another entry there ends
    // the call before anything is written.
    for (const auto& f : inputs)
        for (const auto& slot : f.slots)
            for (const auto& path : slot)
                if (auto refused = refused_replacement(path)) {
                    result.error = std::move(*refused);
                    return result;
                }

    auto run = run_self_cli(args, env);
    if (!run.ok()) {
        result.error = run.error().message();
        return result;
    }
    if (!run->success()) {
        result.error = lossy(run->stderr_bytes);
        return result;
    }

    // Only the files the command reported writing are named: a flow with nothing to draw
    // gets no PDF, and the project file may have chosen compressed pages.
    for (const auto& f : inputs)
        for (const auto& slot : f.slots)
            if (auto name = reported_name(slot, run->stdout_bytes)) {
                if (name == f.pdf) result.pdf_paths.push_back(*name);
                result.output_files.push_back(std::move(*name));
            }
    result.warnings = collect_child_warnings(lossy(run->stderr_bytes));

    if (!inputs.empty()) {
        // The first input's viewer, else its page, else its PDF, when it was written.
        auto document = reported_name(inputs.front().slots.back(), run->stdout_bytes);
        // A server that cannot start leaves only the addresses out: the files are written.
        auto handle = ensure_auto_serve(output_dir);
        if (handle.ok()) {
            result.serve_root_url = fmt::format("http://127.0.0.1:{}/", handle->port);
            if (document) result.viewer_url = auto_serve_url(*handle, *document);
            // The server answers for a page by its own name with the compressed file.
            if (result.viewer_url && document->ends_with(".html.gz") && result.viewer_url->ends_with(".gz"))
                result.viewer_url->resize(result.viewer_url->size() - 3);
            if (result.viewer_url && !std::getenv("TRELLISAN_INTERNAL_SUPPRESS_BROWSER_OPEN"))
                (void)open_in_browser(*result.viewer_url);
        }
    }
    result.success = true;
    return result;
}

}  // namespace trellisan::mcp
