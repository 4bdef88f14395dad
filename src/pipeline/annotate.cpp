/*
 * Pairs remarks files found under a remarks folder with the NDJSON flows this run wrote, patches
 * the remarks into each flow, writes an .annotated.ndjson twin beside it and re-renders the twin
 * through convert. run_annotate_pass finds one explore.remarks.md in explore mode, or
 * type/outcome/number.remarks.md files keyed to session flows. For each pair it reads both files,
 * checks any declared session key, parses and applies sections, keeps the path inside the output
 * folder, writes atomically and renders. auto_remark_width picks the remark column from the
 * remarks text, and annotated_convert_args carries the run's rendering options over. A failure
 * skips only that pair, with a warning on stderr in text mode.
 */
#include "pipeline/annotate.hpp"

#include "common/file_io.hpp"
#include "common/path_guard.hpp"
#include "common/utf8.hpp"
#include "flow/line_reader.hpp"
#include "flow/remarks.hpp"
#include "pipeline/convert.hpp"
#include "pipeline/ndjson_outputs.hpp"

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>

namespace trellisan {

namespace fs = std::filesystem;
using file_io::join_path;

namespace {

// One remarks file, the flow it patches and the label used in messages.
struct Pair {
    std::string remarks;
    std::string flow;
    std::string display;
};

// A remarks file without a flow, kept to report its reason after all pairs are processed.
struct Unmatched {
    std::string remarks;
    std::string display;
    std::string reason;
};

// stat follows symlinks, so a link to a regular file counts as regular.
bool is_regular(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// UTF-8 entry names of a directory; nothing when it cannot be read.
std::vector<std::string> names(const std::string& dir) {
    // Names that are not valid UTF-8 are skipped; the order is whatever readdir returns.
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == ".." || !utf8::is_valid(n)) continue;
        out.emplace_back(n);
    }
    ::closedir(d);
    return out;
}

// Splits on '\n' and drops a '\r' before it; a trailing newline adds no empty line, so "a\r\nb\n"
// gives a and b.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Counts code points, not bytes, so "é" counts as 1.
size_t char_count(std::string_view s) {
    size_t n = 0, p = 0;
    while (p < s.size()) {
        utf8::decode(s, p);
        ++n;
    }
    return n;
}

// Outer "|" removed, split at "|", pieces trimmed.
std::vector<std::string_view> table_cells(std::string_view row) {
    while (!row.empty() && row.front() == '|') row.remove_prefix(1);
    while (!row.empty() && row.back() == '|') row.remove_suffix(1);
    std::vector<std::string_view> cells;
    size_t pos = 0;
    while (true) {
        size_t bar = row.find('|', pos);
        cells.push_back(utf8::trim(row.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos)));
        if (bar == std::string_view::npos) break;
        pos = bar + 1;
    }
    return cells;
}

// Every cell must hold only '-', ':' and spaces with at least one dash, so "|---|:--:|" qualifies
// and "| a |" does not.
bool is_separator_row(std::string_view line) {
    if (line.empty() || line.front() != '|') return false;
    for (auto cell : table_cells(line)) {
        if (cell.empty() || cell.find('-') == std::string_view::npos) return false;
        if (cell.find_first_not_of("-: ") != std::string_view::npos) return false;
    }
    return true;
}

const char* width_name(RemarkWidth w) {
    switch (w) {
        case RemarkWidth::None: return "none";
        case RemarkWidth::Small: return "small";
        case RemarkWidth::Medium: return "medium";
        case RemarkWidth::Large: return "large";
        case RemarkWidth::Xlarge: return "xlarge";
    }
    // Reached only for a value outside the listed cases.
    return "small";
}

// The annotated twin goes through the convert render, in the form the run chose. What it
// wrote, even when it failed part way, is added to `written`; pages are named as the run's
// other pages are, without the ".gz" that gzip adds on disk.
Status render_annotated(const ConvertArgs& convert, std::vector<std::string>& written) {
    std::vector<std::string> files;
    auto rendered = run_convert_without_trees_note(convert, files);
    for (auto& f : files) {
        // For example, x.annotated.html.gz is recorded as x.annotated.html.
        if (f.ends_with(".html.gz")) f.resize(f.size() - 3);
        written.push_back(std::move(f));
    }
    return rendered;
}

}  // namespace

// Any Markdown table means Large, or Xlarge when a separator row has four or more columns or a
// cell in the table has 32 or more characters.
RemarkWidth auto_remark_width(std::string_view text) {
    std::vector<std::string> raw = split_lines(text);
    std::vector<std::string_view> lines;
    for (const auto& l : raw) lines.push_back(utf8::trim(l));

    bool table = false, wide = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!is_separator_row(lines[i])) continue;
        table = true;
        if (table_cells(lines[i]).size() >= 4) wide = true;
        auto is_row = [&](size_t k) { return !lines[k].empty() && lines[k].front() == '|'; };
        auto measure = [&](size_t k) {
            for (auto cell : table_cells(lines[k]))
                if (char_count(cell) >= 32) wide = true;
        };
        // Measures the run of '|' rows directly above and below each separator, stopping at the
        // first line that is not a row.
        for (size_t k = i; k-- > 0 && is_row(k);) measure(k);
        for (size_t k = i + 1; k < lines.size() && is_row(k); ++k) measure(k);
    }
    if (table) return wide ? RemarkWidth::Xlarge : RemarkWidth::Large;

    // Without a table, each `<!-- ... frame:` line starts a section; text before the first one is
    // ignored, and trimmed lines are counted without newlines.
    size_t largest = 0, current = 0;
    bool in_section = false;
    for (auto l : lines) {
        if (l.size() >= 4 && l.starts_with("<!--") && l.find("frame:") != std::string_view::npos) {
            largest = std::max(largest, current);
            current = 0;
            in_section = true;
            continue;
        }
        if (in_section) current += char_count(l);
    }
    largest = std::max(largest, current);
    // For example, sections of 100 and 300 characters give 300, so Medium; under 240 gives Small.
    return largest < 240 ? RemarkWidth::Small : RemarkWidth::Medium;
}

ConvertArgs annotated_convert_args(const std::string& annotated_path, const std::string& output_folder,
                                   const std::vector<OutputFormat>& formats, RemarkWidth width,
                                   const GenerateArgs& args) {
    auto has = [&](OutputFormat f) { return std::find(formats.begin(), formats.end(), f) != formats.end(); };
    ConvertArgs c;
    c.input = {utf8::to_valid(annotated_path)};
    std::string parent = fs::path(annotated_path).parent_path().string();
    // The twin renders into its own folder, or into output_folder when its path has no folder
    // part.
    c.output = parent.empty() ? output_folder : parent;
    // Combined wins over Html, and Lazy alone renders as Pdf; anything else falls back to
    // Combined.
    c.format = has(OutputFormat::Combined) ? ConvertFormat::Combined
               : has(OutputFormat::Html)   ? ConvertFormat::Html
               : has(OutputFormat::Lazy)   ? ConvertFormat::Pdf
                                           : ConvertFormat::Combined;
    c.remark_width = width;
    c.gzip = args.gzip;
    c.paper_size = args.paper_size;
    c.axis = args.axis;
    c.axis_order = args.axis_order;
    c.hosts_file = args.hosts_file;
    c.fonts_dir = args.fonts_dir;
    c.multilingual_line_height = args.multilingual_line_height;
    c.monochrome = args.monochrome;
    c.footer = args.footer;
    c.max_params = args.max_params;
    c.filter_hosts = args.filter_hosts;
    c.frame_numbers = false;
    c.quiet = args.output_mode == OutputMode::Json;
    return c;
}

std::vector<std::string> run_annotate_pass(const std::string& remarks_dir, const std::string& output_folder,
                                           const std::string& base_name, bool sessions,
                                           const std::vector<OutputFormat>& formats, const GenerateArgs& args) {
    bool text = args.output_mode == OutputMode::Text;
    std::vector<std::string> written;
    // A missing remarks folder means no annotation and an empty list.
    if (!is_dir(remarks_dir)) return written;

    std::vector<Pair> pairs;
    std::vector<Unmatched> unmatched;
    if (!sessions) {
        std::string remarks = join_path(remarks_dir, "explore.remarks.md");
        // Any entry of that name is taken up: one that is not a regular file then fails its
        // read with a warning naming it, instead of being passed over in silence.
        struct stat st {};
        // lstat does not follow links, so a dangling link or a directory with this name still
        // counts as present.
        if (::lstat(remarks.c_str(), &st) != 0) return written;
        // Lazy output keeps the whole flow as its one implicit session.
        bool lazy = std::find(formats.begin(), formats.end(), OutputFormat::Lazy) != formats.end();
        // A lazy run annotates the lazy explore flow; otherwise the flow is base_name.ndjson in
        // the output folder.
        std::string flow = lazy ? lazy_explore_flow_path(output_folder) : join_path(output_folder, base_name + ".ndjson");
        std::string display = fmt::format("{} (explore)", base_name);
        if (is_regular(flow)) pairs.push_back({remarks, flow, display});
        else unmatched.push_back({remarks, display, "no explore flow was rendered for this capture"});
    } else {
        // The key type/outcome/number mirrors the session flow's path under output_folder, so key
        // + ".ndjson" locates it.
        std::vector<std::pair<std::string, std::string>> keyed;  // key, remarks path
        for (const auto& type : names(remarks_dir)) {
            std::string type_dir = join_path(remarks_dir, type);
            if (!is_dir(type_dir)) continue;
            for (const auto& outcome : names(type_dir)) {
                std::string outcome_dir = join_path(type_dir, outcome);
                if (!is_dir(outcome_dir)) continue;
                for (const auto& file : names(outcome_dir)) {
                    if (!file.ends_with(".remarks.md")) continue;
                    std::string number = file.substr(0, file.size() - std::string_view(".remarks.md").size());
                    keyed.emplace_back(fmt::format("{}/{}/{}", type, outcome, number), join_path(outcome_dir, file));
                }
            }
        }
        // Sorting fixes the processing order, independent of readdir.
        std::sort(keyed.begin(), keyed.end());
        for (auto& [key, remarks] : keyed) {
            std::string flow = join_path(output_folder, key + ".ndjson");
            if (is_regular(flow)) pairs.push_back({remarks, flow, key});
            else
                unmatched.push_back(
                    {remarks, key, "no matching session was rendered (FXT changed, or the session is gone)"});
        }
    }

    size_t annotated = 0;
    for (const auto& pair : pairs) {
        auto failed = [&](const Error& e) {
            if (text)
                fmt::print(stderr, "⚠️  Annotation failed for {}: {}\n", utf8::visible(pair.display),
                           utf8::visible(e.joined()));
        };
        auto skipped = [&](const std::string& reason) {
            if (text)
                fmt::print(stderr, "⚠️  Annotation skipped for {}: {}\n", utf8::visible(pair.display),
                           utf8::visible(reason));
        };
        // Found beside the capture, not named by the user: bounded, and only a regular file.
        auto remarks_text = file_io::read_side_file(pair.remarks, file_io::kRemarksSideFileLimit);
        if (!remarks_text) {
            failed(Error(fmt::format("Failed to read remarks file {}", pair.remarks), remarks_text.error().causes()));
            continue;
        }
        auto flow_lines = read_all_lines(pair.flow);
        if (!flow_lines) {
            failed(Error(fmt::format("Failed to read flow {}", pair.flow)).with_cause(flow_lines.error().message()));
            continue;
        }
        std::vector<std::string> lines = std::move(*flow_lines);
        auto header = parse_remarks_header(*remarks_text);
        // The key check runs only when the remarks header declares a key; a flow with no key or a
        // different key is skipped, not patched.
        if (header.session_key) {
            auto key = read_flow_key(lines);
            if (!key) {
                skipped(fmt::format("remarks declare session-key {} but the flow carries no key", *header.session_key));
                continue;
            }
            if (*key != *header.session_key) {
                skipped(fmt::format(
                    "remarks declare session-key {} but this flow is {} — the session was renumbered; re-pair the "
                    "remarks by hand",
                    *header.session_key, *key));
                continue;
            }
        }
        auto sections = parse_remarks_sections(*remarks_text);
        if (!sections) {
            failed(std::move(sections).error().context(fmt::format("Failed to parse {}", pair.remarks)));
            continue;
        }
        // A remarks file with no frame sections is skipped rather than producing an unchanged
        // twin.
        if (sections->empty()) {
            skipped("remarks file has no `<!-- frame: N -->` sections");
            continue;
        }
        auto patched = patch_ndjson_remarks(lines, *sections);
        if (!patched) {
            failed(std::move(patched).error().context(fmt::format("Failed to apply {}", pair.remarks)));
            continue;
        }
        fs::path flow_path(pair.flow);
        std::string dir = flow_path.parent_path().string();
        if (dir.empty()) dir = ".";
        std::string stem = flow_path.stem().string();
        // For example, out/login/ok/7.ndjson gives out/login/ok/7.annotated.ndjson; a stem that is
        // not valid UTF-8 becomes "flow".
        if (!utf8::is_valid(stem)) stem = "flow";
        std::string annotated_path = join_path(dir, stem + ".annotated.ndjson");
        std::string body;
        for (const auto& l : patched->lines) {
            body += l;
            body += '\n';
        }
        // The twin's path is built from folder and file names found in the remarks folder.
        if (auto st = path_guard::check_inside(output_folder, annotated_path, "write"); !st) {
            failed(st.error());
            continue;
        }
        // Written atomically, so a failed write does not leave a half-written twin.
        if (auto st = file_io::write_atomic(annotated_path, body); !st) {
            failed(std::move(st).error().context(fmt::format("Failed to write annotated flow {}", annotated_path)));
            continue;
        }
        // An explicit remark width from the arguments wins over the detected one.
        RemarkWidth width = args.remark_width ? *args.remark_width : auto_remark_width(*remarks_text);
        auto convert = annotated_convert_args(annotated_path, output_folder, formats, width, args);
        // The twin is listed before rendering, so it is returned even when the render fails.
        written.push_back(annotated_path);
        auto rendered = render_annotated(convert, written);
        if (!rendered) {
            if (text)
                fmt::print(stderr, "⚠️  Annotated render failed for {}: {}\n", utf8::visible(pair.display),
                           utf8::visible(rendered.error().joined()));
            continue;
        }
        ++annotated;
        // Reports how many messages received a remark out of the flow's total.
        if (text)
            fmt::print("   ✎ {} — {}/{} remark(s), {} remark column\n", utf8::visible(pair.display),
                       patched->patched, patched->total_messages, width_name(width));
    }
    if (text) {
        // Unmatched remarks are reported only after every pair has been processed.
        for (const auto& u : unmatched)
            fmt::print(stderr, "⚠️  Remarks with no flow to annotate: {} — {}\n", utf8::visible(u.display),
                       utf8::visible(u.reason));
        if (annotated > 0) fmt::print("✎ Annotated {} flow(s) from {}\n", annotated, utf8::visible(remarks_dir));
    }
    return written;
}

}  // namespace trellisan
