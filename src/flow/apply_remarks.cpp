/*
 * Implements the apply-remarks command. It reads the NDJSON flow lines and the remarks file,
 * parses the remark sections and header, and prepares a warning when the header's session key
 * differs from the flow's key. It then patches the lines and writes them atomically to the output
 * path, which by default lies beside the input. Finally it reports one JSON line on stdout or a
 * human summary, with any warning on stderr.
 */
#include "flow/apply_remarks.hpp"

#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "flow/json_tree.hpp"
#include "flow/line_reader.hpp"
#include "flow/remarks.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>

namespace trellisan {

namespace fs = std::filesystem;

namespace {

// Enforces the remarks size limit. On failure only the first cause is kept, when there is one, so
// the caller's "Failed to read remarks file" prefix is not repeated. Text that is not valid UTF-8
// is refused.
Result<std::string> read_remarks(const std::string& path) {
    auto text = file_io::read_side_file(path, file_io::kRemarksSideFileLimit);
    if (!text) {
        const auto& causes = text.error().causes();
        return Error(causes.empty() ? text.error().message() : causes.front());
    }
    if (!utf8::is_valid(*text)) return Error("stream did not contain valid UTF-8");
    return std::move(*text);
}

// "{stem}.annotated.ndjson" beside the input ("." when it has no folder part).
std::string default_output(const std::string& input) {
    fs::path in(input);
    std::string stem = "flow";
    // The stem falls back to "flow" for a missing filename, "." or "..", or a name that is not
    // valid UTF-8. For example, "caps/a.ndjson" gives "caps/a.annotated.ndjson" and "x" gives
    // "./x.annotated.ndjson".
    if (in.has_filename()) {
        std::string name = in.filename().string();
        if (name != "." && name != ".." && utf8::is_valid(name)) stem = in.stem().string();
    }
    fs::path dir = in.parent_path();
    if (dir.empty()) dir = ".";
    return (dir / (stem + ".annotated.ndjson")).string();
}

}  // namespace

// Names of two bytes or fewer never match. One trailing ".gz" is removed before the suffix test,
// so "a.annotated.pdf.gz" is true.
bool is_annotated_artifact(std::string_view name) {
    if (name.size() <= 2) return false;
    if (name.ends_with(".gz")) name.remove_suffix(3);
    for (std::string_view end : {".annotated.ndjson", ".annotated.html", ".annotated.pdf", ".annotated_viewer.html"})
        if (name.ends_with(end)) return true;
    return false;
}

Status run_apply_remarks(const ApplyRemarksArgs& args) {
    auto flow_lines = read_all_lines(args.input);
    if (!flow_lines)
        return Error(fmt::format("Failed to read NDJSON input {}: {}", args.input, flow_lines.error().message()));
    std::vector<std::string> lines = std::move(*flow_lines);

    auto remarks_text = read_remarks(args.remarks);
    if (!remarks_text)
        return Error(fmt::format("Failed to read remarks file {}: {}", args.remarks, remarks_text.error().message()));
    RemarkMap remarks = TRY(parse_remarks_sections(*remarks_text));

    std::optional<std::string> warning;
    RemarksHeader header = parse_remarks_header(*remarks_text);
    if (header.session_key) {
        // The warning is raised only when the flow's key can be read and differs from the header's
        // key; a flow without a key raises nothing.
        auto flow_key = read_flow_key(lines);
        if (flow_key && *flow_key != *header.session_key)
            warning = fmt::format(
                "session-key mismatch: remarks header says '{}' but the NDJSON flow.key is '{}' — this remarks file "
                "may belong to a different session",
                *header.session_key, *flow_key);
    }

    // A patch failure returns here, before any output path is checked or written.
    RemarkPatchResult patched = TRY(patch_ndjson_remarks(lines, remarks));

    std::string output = args.output ? *args.output : default_output(args.input);
    // The twin replaces only a regular file: a link or anything else stays untouched, and
    // nothing (not even its folder) is made when it is refused.
    struct stat st {};
    // lstat does not follow links, so a symlink is refused. An output that does not exist yet
    // passes.
    if (::lstat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return Error(fmt::format("Failed to write annotated NDJSON {}: not a regular file", output));
    {
        // Errors creating the folder are ignored here; write_atomic then reports the failure
        // itself.
        std::error_code ec;
        fs::path parent = fs::path(output).parent_path();
        if (!parent.empty()) fs::create_directories(parent, ec);
    }
    // An empty flow still gets its one line feed.
    std::string body = patched.lines.empty() ? std::string("\n") : std::string();
    for (const auto& line : patched.lines) {
        body += line;
        body.push_back('\n');
    }
    if (auto written = file_io::write_atomic(output, body); !written) {
        const auto& causes = written.error().causes();
        std::string why = causes.empty() ? written.error().message() : causes.front();
        return Error(fmt::format("Failed to write annotated NDJSON {}: {}", output, why));
    }

    // In JSON mode the warning goes into the "warnings" array, which holds at most one entry,
    // instead of stderr.
    if (args.json) {
        std::string line = "{\"output\":";
        json_tree::append_string(line, output);
        line += fmt::format(",\"patched\":{},\"total_messages\":{},\"unmatched\":[", patched.patched,
                            patched.total_messages);
        for (size_t i = 0; i < patched.unmatched.size(); ++i) {
            if (i) line.push_back(',');
            json_tree::append_string(line, patched.unmatched[i].text());
        }
        line.append("],\"warnings\":[");
        if (warning) json_tree::append_string(line, *warning);
        line.append("]}\n");
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
        return {};
    }
    if (warning) {
        // Flushing stdout first keeps earlier output ahead of the warning when both streams reach
        // the same terminal.
        std::fflush(stdout);
        fmt::print(stderr, "⚠️  {}\n", utf8::visible(*warning));
    }
    std::string suffix;
    if (!patched.unmatched.empty()) {
        std::string keys;
        for (size_t i = 0; i < patched.unmatched.size(); ++i) {
            if (i) keys += ", ";
            keys += patched.unmatched[i].text();
        }
        suffix = fmt::format(" ({} unmatched: {})", patched.unmatched.size(), keys);
    }
    // The count is measured against the number of parsed remark sections, not total_messages.
    fmt::print("✅ Patched {} of {} remark(s){}; wrote {}\n", patched.patched, remarks.size(), utf8::visible(suffix),
               utf8::visible(output));
    std::fflush(stdout);
    return {};
}

}  // namespace trellisan
