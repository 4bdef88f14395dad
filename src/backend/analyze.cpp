// The analyze command: fields of a capture, as a Field Navigator page beside it.

#include "backend/field_navigator.hpp"
#include "backend/page_kit.hpp"
#include "cli/console.hpp"
#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "wireshark/fields.hpp"
#include "wireshark/tools.hpp"

#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>

namespace trellisan {

namespace fs = std::filesystem;

namespace {

// Where the last component starts once trailing "/" and "/." are set aside, and its end.
std::pair<size_t, size_t> last_component(std::string_view path) {
    // Drops trailing slashes and "/." pairs until neither is left. For "a/b/./" end goes 6→5→4→3,
    // then the search back from index 2 finds the slash at 1, giving the range of "b".
    size_t end = path.size();
    while (true) {
        while (end > 1 && path[end - 1] == '/') --end;
        if (end >= 2 && path[end - 1] == '.' && path[end - 2] == '/') {
            --end;
            continue;
        }
        break;
    }
    size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    // Keeps the range non-negative so the caller's length end - start cannot wrap.
    if (start > end) start = end;
    return {start, end};
}

std::vector<std::string> split_protocols(std::string_view text) {
    std::vector<std::string> out;
    size_t pos = 0;
    // The <= makes one more pass after the last comma so the final piece is kept; blank pieces are
    // dropped, so " tcp, ,udp" gives tcp and udp.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view piece = utf8::trim(text.substr(pos, comma - pos));
        if (!piece.empty()) out.emplace_back(piece);
        pos = comma + 1;
    }
    return out;
}

}  // namespace

std::string field_navigator_page_name(std::string_view input) {
    auto [start, end] = last_component(input);
    std::string_view name = input.substr(start, end - start);
    // A path with no file component ("/", "..") or one that is not UTF-8 names the page "unknown";
    // "/tmp/caps/" gives "caps".
    if (name.empty() || name == "." || name == ".." || name == "/" || !utf8::is_valid(name)) return "unknown";
    return std::string(name);
}

std::string default_field_navigator_path(std::string_view input) {
    std::string file = output_base_name(input) + "_fields.html";
    auto [start, end] = last_component(input);
    std::string_view name = input.substr(start, end - start);
    // A path that ends in no file name ("..", "/") gets the page inside it.
    if (name.empty() || name == "." || name == ".." || name == "/") return file_io::join_path(input, file);
    // Otherwise the page sits beside the input: the directory prefix up to the last component is
    // kept and the file name appended.
    return std::string(input.substr(0, start)) + file;
}

Status run_analyze(const AnalyzeArgs& args) {
    struct stat st {};
    // Only existence is checked here; a capture tshark cannot read fails in the collection step.
    if (::stat(args.input.c_str(), &st) != 0)
        return Error(fmt::format("🛑 Input file does not exist: {}", args.input));

    std::string tshark = tshark_program();
    fmt::print("   Extracting fields from PCAP...\n");
    std::fflush(stdout);

    std::vector<std::string> extra = build_tshark_args(args.tshark_args, args.tshark_arg);
    auto collected = collect_fields_from_tshark_pdml(args.input, tshark, args.full_scan, 0, extra);
    if (!collected) return std::move(collected).error().context(fmt::format("Failed to extract fields from {}", args.input));
    FieldCollection& c = *collected;
    // The protocol filter only narrows c.fields, so packets_scanned still counts every packet
    // tshark scanned.
    if (args.protocols) c.fields = filter_fields_by_protocols(std::move(c.fields), split_protocols(*args.protocols));

    auto tree = build_blueprint_tree(c.fields);
    if (!tree) return std::move(tree).error().context("Failed to build field tree");
    StringTable strings;
    // strings is filled by the derivation and read by the page builder through its pointer, so it
    // must stay alive until build_field_navigator_page returns.
    std::vector<DerivedNode> nodes = derive_regexes_for_tree(*tree, c.fields, strings);

    std::string page_name = field_navigator_page_name(args.input);
    std::string page = build_field_navigator_page({.page_name = page_name,
                                                   .field_count = c.fields.size(),
                                                   .packet_count = c.packets_scanned,
                                                   .strings = &strings,
                                                   .nodes = &nodes});

    std::string output = args.output ? *args.output : default_field_navigator_path(args.input);
    fs::path parent = fs::path(output).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        struct stat pst {};
        // A creation error is ignored when the parent exists as a directory anyway; only otherwise
        // does the run stop with the OS cause.
        if (ec && !(::stat(parent.c_str(), &pst) == 0 && S_ISDIR(pst.st_mode)))
            return Error(fmt::format("Failed to create output directory: {}", parent.string()))
                .with_cause(file_io::os_error_cause(ec.value()));
    }
    if (auto written = write_page_file(output, page, false); !written)
        return std::move(written).error().context(fmt::format("Failed to write HTML to {}", output));

    fmt::print("   {} fields from {} packets\n", c.fields.size(), c.packets_scanned);
    fmt::print("   Output: {}\n", utf8::visible(output));
    std::fflush(stdout);
    // The browser result is discarded: the page is already written and the command succeeds
    // whether or not it opens.
    if (!args.no_open) (void)open_in_browser(utf8::to_valid(output));
    return {};
}

}  // namespace trellisan
