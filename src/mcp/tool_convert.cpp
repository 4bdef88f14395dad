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

#include <cstdlib>

namespace trellisan::mcp {

namespace {

std::string_view without_trailing_slashes(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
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
    if (params.gzip) args.push_back("--gzip");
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

    // The files the command writes, named as it names them; a format or an input it refuses
    // fails the run before anything is written.
    std::vector<ConvertDocuments> documents;
    if (auto format = parse_convert_format(params.format))
        for (const auto& input : params.input)
            if (auto d = convert_documents(output_dir, input, *format, params.gzip)) documents.push_back(std::move(*d));
    // Each file replaces only a regular file of its name: a link or another entry there ends
    // the call before anything is written.
    for (const auto& d : documents)
        for (const auto& path : d.written())
            if (auto refused = refused_replacement(path)) {
                result.error = std::move(*refused);
                return result;
            }

    auto run = run_self_cli(args);
    if (!run.ok()) {
        result.error = run.error().message();
        return result;
    }
    if (!run->success()) {
        result.error = lossy(run->stderr_bytes);
        return result;
    }

    for (const auto& d : documents) {
        if (d.pdf) result.pdf_paths.push_back(*d.pdf);
        for (auto& file : d.written()) result.output_files.push_back(std::move(file));
    }

    if (!documents.empty()) {
        // The first input's viewer, else its page, else its PDF, on disk as written.
        const ConvertDocuments& first = documents.front();
        std::string document = first.viewer ? first.page_file(*first.viewer)
                               : first.page ? first.page_file(*first.page)
                                            : *first.pdf;
        // A server that cannot start leaves only the addresses out: the files are written.
        auto handle = ensure_auto_serve(output_dir);
        if (handle.ok()) {
            result.serve_root_url = fmt::format("http://127.0.0.1:{}/", handle->port);
            result.viewer_url = auto_serve_url(*handle, document);
            // The server answers for a page by its own name with the compressed file.
            if (result.viewer_url && first.gzip_pages && result.viewer_url->ends_with(".gz"))
                result.viewer_url->resize(result.viewer_url->size() - 3);
            if (result.viewer_url && !std::getenv("TRELLISAN_INTERNAL_SUPPRESS_BROWSER_OPEN"))
                (void)open_in_browser(*result.viewer_url);
        }
    }
    result.success = true;
    return result;
}

}  // namespace trellisan::mcp
