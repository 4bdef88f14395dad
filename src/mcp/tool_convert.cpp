// The convert tool: renders existing flows through the `convert` command, names the
// files it writes for each input and serves the first input's document.
#include "mcp/tool_child_runs.hpp"
#include "mcp/tools.hpp"

#include "cli/console.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "serve/auto_serve.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace trellisan::mcp {

namespace {

std::string_view without_trailing_slashes(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}

// The documents a run writes for the flow `stem`: the PDF, the HTML page, or both with the
// viewer page (combined); pages are gzipped on request.
std::vector<std::string> documents_of(const std::string& dir, const std::string& stem, const std::string& format,
                                      bool gzip) {
    std::vector<std::string> out;
    const std::string page_end = gzip ? ".gz" : "";
    if (format != "html") out.push_back(file_io::join_path(dir, stem + ".pdf"));
    if (format != "pdf") out.push_back(file_io::join_path(dir, stem + ".html" + page_end));
    if (format == "combined") out.push_back(file_io::join_path(dir, stem + "_viewer.html" + page_end));
    return out;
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

std::string flow_stem(std::string_view path) {
    path = without_trailing_slashes(path);
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return "flow";
    size_t dot = name.rfind('.');
    std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
    if (!utf8::is_valid(stem)) return "flow";
    return std::string(stem);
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

    // Each document replaces only a regular file of its name: a link or another entry there
    // ends the call before anything is written.
    for (const auto& input : params.input)
        for (const auto& path : documents_of(output_dir, flow_stem(input), params.format, params.gzip))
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

    std::optional<std::string> document;
    for (const auto& input : params.input) {
        std::string stem = flow_stem(input);
        std::string pdf = file_io::join_path(output_dir, stem + ".pdf");
        std::string html = file_io::join_path(output_dir, stem + ".html");
        std::string viewer = file_io::join_path(output_dir, stem + "_viewer.html");
        if (params.format == "html") {
            result.output_files.push_back(html);
            if (!document) document = html;
            continue;
        }
        result.pdf_paths.push_back(pdf);
        result.output_files.push_back(pdf);
        if (params.format == "combined") {
            result.output_files.push_back(html);
            result.output_files.push_back(viewer);
        }
        if (!document) document = params.format == "combined" ? viewer : pdf;
    }

    if (document) {
        // A server that cannot start leaves only the addresses out: the files are written.
        auto handle = ensure_auto_serve(output_dir);
        if (handle.ok()) {
            result.serve_root_url = fmt::format("http://127.0.0.1:{}/", handle->port);
            result.viewer_url = auto_serve_url(*handle, *document);
            if (result.viewer_url && !std::getenv("TRELLISAN_INTERNAL_SUPPRESS_BROWSER_OPEN"))
                (void)open_in_browser(*result.viewer_url);
        }
    }
    result.success = true;
    return result;
}

}  // namespace trellisan::mcp
