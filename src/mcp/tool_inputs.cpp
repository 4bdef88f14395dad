/*
 * Turns a tool's input list into sorted capture paths and chooses run settings for those captures.
 * Entries containing "*", "?" or "[" are expanded as shell-style patterns, where "**" must be a
 * whole component; folders are walked from "/" or ".", and matches that capture_name_unfit rejects
 * are skipped. Formats and axis come from the caller first, then from the generate section of the
 * trellisan.toml found for the first capture. For the axis only, a loopback scan and then "ip"
 * follow. The scan runs the program's own `protocols` command on at most 200 packets, writes to a
 * private file, and checks whether the ip or ipv6 shownames all name one address as both ends.
 */
#include "mcp/tool_inputs.hpp"

#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "mcp/self_cli.hpp"
#include "mcp/tool_child_runs.hpp"
#include "pipeline/inputs.hpp"
#include "project/protocol_knowledge.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace trellisan::mcp {

namespace fs = std::filesystem;

namespace {

bool has_glob_chars(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

// Empty pieces are dropped, so "/a//b/" gives {"a", "b"}; the leading slash is lost, which is why
// expand_input_globs picks the "/" base itself.
std::vector<std::string> split_components(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// Matches one bracket expression at `p` (just after "["); gives the position after "]".
std::optional<size_t> match_bracket(std::string_view pat, size_t p, unsigned char c, bool& matched) {
    bool negate = false;
    if (p < pat.size() && pat[p] == '!') {
        negate = true;
        ++p;
    }
    bool any = false;
    // A "]" as the first member, also just after "!", is literal: "[]a]" matches "]" or "a", and
    // "[!]]" matches anything but "]".
    bool first = true;
    while (p < pat.size() && (pat[p] != ']' || first)) {
        first = false;
        unsigned char lo = static_cast<unsigned char>(pat[p]);
        unsigned char hi = lo;
        // A range needs a character after "-" other than "]": "[a-]" holds 'a' and '-', while a
        // reversed range such as "[z-a]" makes the whole class broken.
        if (p + 2 < pat.size() && pat[p + 1] == '-' && pat[p + 2] != ']') {
            hi = static_cast<unsigned char>(pat[p + 2]);
            if (hi < lo) return std::nullopt;
            p += 3;
        } else {
            ++p;
        }
        if (c >= lo && c <= hi) any = true;
    }
    // A class with no closing "]" is broken.
    if (p >= pat.size()) return std::nullopt;
    matched = any != negate;
    return p + 1;
}

// Greedy matching that falls back only to the most recent "*": a later "*" can take over
// everything an earlier one would have retried, so the time stays linear in the name for
// each pattern character, however many stars a caller writes.
bool match_component(std::string_view pat, std::string_view name) {
    // Trace of "a*b" against "aab": 'a' matches; the "*" sets star_p 2 and star_n 1; 'a' is not
    // 'b', so the star takes it and n becomes 2; 'b' matches and the pattern is used up, so the
    // result is true.
    size_t p = 0, n = 0;
    size_t star_p = std::string_view::npos;  // pattern position just after the last "*"
    size_t star_n = 0;                       // where that "*" currently stops in the name
    while (n < name.size()) {
        if (p < pat.size() && pat[p] == '*') {
            while (p < pat.size() && pat[p] == '*') ++p;
            star_p = p;
            star_n = n;
            continue;
        }
        if (p < pat.size()) {
            char pc = pat[p];
            if (pc == '[') {
                bool matched = false;
                auto next = match_bracket(pat, p + 1, static_cast<unsigned char>(name[n]), matched);
                if (!next) return false;  // a broken class matches nothing, wherever it is tried
                if (matched) {
                    p = *next;
                    ++n;
                    continue;
                }
            } else if (pc == '?' || pc == name[n]) {
                ++p;
                ++n;
                continue;
            }
        }
        // A mismatch with no earlier "*" to widen ends the match.
        if (star_p == std::string_view::npos) return false;
        // Let the last "*" take one more character and try the rest again.
        p = star_p;
        n = ++star_n;
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    // Trailing stars match nothing, so "a*" matches "a"; any other pattern text left over fails.
    return p == pat.size();
}

// `shortage` receives the reason when the server runs out of descriptors while it lists a
// folder: then nothing more is listed, and no match is said to be missing.
void walk_glob(const std::string& base, const std::vector<std::string>& parts, size_t i,
               std::vector<std::string>& found, std::optional<std::string>& shortage) {
    if (shortage) return;
    if (i == parts.size()) {
        // A FIFO or a link that leads nowhere is kept, to be named when the run leaves it out.
        std::error_code ec;
        // Directories are never results, links that lead to one included; a link that leads
        // nowhere still counts, since symlink_status looks at the link itself.
        if (fs::exists(fs::symlink_status(base, ec)) && !fs::is_directory(base, ec))
            found.push_back(base);
        return;
    }
    const std::string& part = parts[i];
    auto unlisted = [&](const std::error_code& ec) {
        // Only a shortage of descriptors is kept; any other failure to list a folder just means
        // nothing is found below it.
        if (file_io::is_descriptor_shortage(ec.value())) shortage = file_io::os_error_cause(ec.value());
    };
    if (part == "**") {
        walk_glob(base, parts, i + 1, found, shortage);
        std::error_code ec;
        fs::directory_iterator it(base.empty() ? "." : base, ec), end;
        if (ec) return unlisted(ec);
        std::vector<std::string> dirs;
        for (; it != end; it.increment(ec)) {
            if (ec) {
                // An error in mid-listing is printed and ends the listing; entries already read
                // are kept.
                fmt::print(stderr, "⚠️  glob error: {}\n", ec.message());
                break;
            }
            std::string name = it->path().filename().string();
            // "**" never enters a hidden folder, whatever the next component is.
            if (name.starts_with(".")) continue;
            std::error_code e2;
            if (it->is_directory(e2) && !it->is_symlink(e2)) dirs.push_back(file_io::join_path(base, name));
        }
        // Sorted so the walk visits folders and matches in byte order, whatever order the listing
        // gave.
        std::sort(dirs.begin(), dirs.end());
        for (const auto& d : dirs) walk_glob(d, parts, i, found, shortage);
        return;
    }
    if (!has_glob_chars(part)) {
        // A literal component is joined without listing the folder; whether it exists is checked
        // only once the path is complete.
        walk_glob(file_io::join_path(base, part), parts, i + 1, found, shortage);
        return;
    }
    std::error_code ec;
    fs::directory_iterator it(base.empty() ? "." : base, ec), end;
    if (ec) return unlisted(ec);
    std::vector<std::string> names;
    for (; it != end; it.increment(ec)) {
        if (ec) {
            fmt::print(stderr, "⚠️  glob error: {}\n", ec.message());
            break;
        }
        std::string name = it->path().filename().string();
        // Like shells, wildcards do not match a leading dot.
        if (name.starts_with(".") && !part.starts_with(".")) continue;
        if (glob_component_matches(part, name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    for (const auto& n : names) walk_glob(file_io::join_path(base, n), parts, i + 1, found, shortage);
}

// Every match was left out: the error names each, since an early failure carries no warnings.
Error no_drawable_match_error(const std::vector<std::string>& skipped) {
    std::string text = no_readable_captures_head(skipped.size()) + ".";
    for (const auto& s : skipped) text += " " + s + ".";
    return Error(text + " Name another capture in `input`, or a pattern that finds one.");
}

}  // namespace

// Checks every "[" class with a dummy character, for syntax only; the position reported is the
// byte index of that "[", so "a[z-a]" reports position 1.
Status check_glob_component(std::string_view pattern) {
    for (size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] != '[') continue;
        bool matched = false;
        auto next = match_bracket(pattern, p + 1, 0, matched);
        if (!next) return Error(fmt::format("Pattern syntax error near position {}: invalid range pattern", p));
        p = *next - 1;
    }
    return {};
}

bool glob_component_matches(std::string_view pattern, std::string_view name) {
    return match_component(pattern, name);
}

// Plain entries are kept as given and unchecked; each pattern is checked, walked and screened by
// capture_name_unfit. A pattern that matches no file fails the whole call, even when other entries
// matched.
Result<ExpandedInputs> expand_input_globs(const std::vector<std::string>& inputs) {
    const std::string none = "No input files specified. Provide file paths or glob patterns.";
    if (inputs.empty()) return Error(none);
    std::vector<std::pair<std::string, bool>> paths;
    std::vector<std::string> skipped;
    for (const auto& entry : inputs) {
        if (!has_glob_chars(entry)) {
            paths.emplace_back(entry, false);
            continue;
        }
        auto parts = split_components(entry);
        // "**" must be a whole component: "a**" or "**.pcap" is refused, and the position given is
        // that of the first "**" anywhere in the entry.
        if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) {
                return p.find("**") != std::string::npos && p != "**";
            }))
            return Error(fmt::format("Invalid glob pattern: Pattern syntax error near position {}: "
                                     "recursive wildcards must form a single path component",
                                     entry.find("**")));
        for (const auto& part : parts)
            if (auto ok = check_glob_component(part); !ok)
                return Error("Invalid glob pattern: " + ok.error().message());
        // Absolute patterns walk from "/"; relative ones walk from "." and then lose any leading
        // "./" on their matches.
        std::string base = entry.starts_with("/") ? "/" : ".";
        std::vector<std::string> found;
        std::optional<std::string> shortage;
        walk_glob(base, parts, 0, found, shortage);
        if (shortage) return Error(*shortage);
        if (!entry.starts_with("/"))
            for (auto& f : found)
                if (f.starts_with("./")) f.erase(0, 2);
        if (found.empty()) return Error(fmt::format("No files matched pattern '{}' in '{}'", entry, "."));
        for (auto& f : found) {
            // A match that capture_name_unfit rejects is skipped with a notice rather than failing
            // the call.
            if (auto why = capture_name_unfit(f)) {
                // A file two patterns match is named once.
                auto notice = skipped_capture_notice(f, *why);
                if (std::find(skipped.begin(), skipped.end(), notice) == skipped.end())
                    skipped.push_back(std::move(notice));
                continue;
            }
            paths.emplace_back(std::move(f), true);
        }
    }
    // If every match was skipped and no plain name was given, the error lists the skipped files.
    if (paths.empty() && !skipped.empty()) return no_drawable_match_error(skipped);
    if (paths.empty()) return Error(none);
    ExpandedInputs out;
    out.skipped = std::move(skipped);
    // several is counted after expansion, so one pattern matching two files sets it.
    out.several = paths.size() > 1;
    // The stable sort keeps input order among equal paths; a file named twice is kept twice, each
    // with its own found flag.
    std::stable_sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [path, found] : paths) {
        out.paths.push_back(std::move(path));
        out.found.push_back(found);
    }
    return out;
}

Result<HeldCaptures> check_capture_paths(const std::vector<std::string>& paths) { return hold_captures(paths); }

// An existing path is returned as given. Otherwise the name is looked up under the samples folder
// with backslashes as separators, so "dir\x.fxt" is tried as "<samples>/dir/x.fxt"; a "." or ".."
// piece, an empty name or a missing sample leaves the input unchanged.
std::string resolve_fxt_path(const std::string& fxt_file) {
    std::error_code ec;
    if (!fxt_file.empty() && fs::exists(fs::symlink_status(fxt_file, ec))) return fxt_file;
    // No longer text names a file; joining its millions of pieces one by one would not end.
    if (fxt_file.size() > PATH_MAX) return fxt_file;
    std::string text = fxt_file;
    std::replace(text.begin(), text.end(), '\\', '/');
    std::string path = find_data_dir("samples");
    bool plain = false;
    for (const auto& piece : split_components(text)) {
        if (piece == "." || piece == "..") return fxt_file;
        path = file_io::join_path(path, piece);
        plain = true;
    }
    if (plain && fs::exists(path, ec)) return path;
    return fxt_file;
}

std::string fxt_syntax_reference_path() {
    return utf8::to_valid(file_io::join_path(find_data_dir("documents"), "FXT_SYNTAX_REFERENCE.md"));
}

// A config that cannot be parsed is reported on stderr and gives nullopt; a parsed config with no
// generate section gives a default GenerateConfig.
std::optional<GenerateConfig> read_capture_toml(const std::string& capture) {
    auto config = discover_project_config({capture});
    if (!config) {
        fmt::print(stderr, "⚠️  ignoring unparseable trellisan.toml: {}\n", utf8::visible(config.error().joined()));
        return std::nullopt;
    }
    return config->generate.value_or(GenerateConfig{});
}

// A non-empty caller list is used as is. Otherwise the toml formats are de-duplicated in order and
// "ndjson" is added unless "lazy" or "ndjson" is already there, so a toml list of only "lazy"
// stays ["lazy"]. With no toml formats the choice is auto plus ndjson.
FormatChoice resolve_formats_from_toml(const std::optional<std::vector<std::string>>& requested,
                                       const std::string& first_capture) {
    if (requested && !requested->empty()) return {*requested, std::nullopt};
    auto section = read_capture_toml(first_capture);
    if (section && section->format && !section->format->empty()) {
        std::vector<std::string> names;
        for (OutputFormat f : *section->format) {
            std::string name(enum_name(f));
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
        bool structured = std::find(names.begin(), names.end(), "lazy") != names.end() ||
                          std::find(names.begin(), names.end(), "ndjson") != names.end();
        if (!structured) names.push_back("ndjson");
        std::string list = "[";
        for (size_t i = 0; i < names.size(); ++i) list += (i ? ", \"" : "\"") + names[i] + "\"";
        list += "]";
        std::string notice =
            structured ? fmt::format("Applied format {} from trellisan.toml.", list)
                       : fmt::format("Applied format {} from trellisan.toml (merged \"ndjson\" so structured output "
                                     "stays available for analysis).",
                                     list);
        return {names, notice};
    }
    return {{"auto", "ndjson"}, std::nullopt};
}

Result<OutputFormat> parse_output_format_name(std::string_view name) {
    if (name == "ktl") return Error("KTL output requested but this build was compiled without the 'ktl' feature");
    if (auto f = enum_from_text<OutputFormat>(name)) return *f;
    return Error(fmt::format("Unknown output format: {}", name));
}

Result<std::vector<OutputFormat>> parse_output_formats(const std::vector<std::string>& names) {
    std::vector<OutputFormat> formats;
    // The first unknown name fails the call; the combination is checked only once every name has
    // parsed.
    for (const auto& n : names) formats.push_back(TRY(parse_output_format_name(n)));
    if (auto refusal = validate_format_combination(formats)) return Error(*refusal);
    return formats;
}

namespace {

// detect_loopback_axis, failing when the scan could not read the capture.
Result<std::optional<AxisRecommendation>> scan_loopback_axis(const std::string& capture,
                                                             const std::vector<std::string>& tshark_args);

// Scans captures in order. A scan that read its capture decides, even when it found nothing; a
// capture the scan could not read is passed over only when it came from a pattern, while a plain
// name that fails ends the search.
std::optional<AxisRecommendation> first_loopback_scan(const ExpandedInputs& captures) {
    for (size_t i = 0; i < captures.paths.size(); ++i) {
        auto scan = scan_loopback_axis(captures.paths[i], {});
        if (scan) return *scan;
        if (!captures.found[i]) break;
    }
    return std::nullopt;
}

}  // namespace

// The caller's axis wins, then the toml axis for the first capture, then a loopback
// recommendation, then "ip"; source records which, and note explains the toml and loopback choices
// or warns when a caller's "ip" meets loopback traffic.
AxisChoice resolve_axis(const std::optional<std::string>& requested, const ExpandedInputs& captures) {
    AxisChoice choice;
    if (requested) {
        choice.axis = *requested;
        choice.source = "caller";
        if (*requested == "ip")
            if (auto rec = first_loopback_scan(captures))
                choice.note = fmt::format("{}. Re-run with axis=\"port\" to distinguish endpoints by IP:port.",
                                          rec->detected_pattern);
        return choice;
    }
    if (auto section = read_capture_toml(captures.paths.front()); section && section->axis) {
        choice.axis = *section->axis == Axis::Port ? "port" : "ip";
        choice.source = "toml";
        choice.note =
            fmt::format("Applied axis=\"{}\" from trellisan.toml. Pass an explicit axis to override.", choice.axis);
        return choice;
    }
    if (auto rec = first_loopback_scan(captures)) {
        choice.axis = rec->recommended_axis;
        choice.source = "auto-loopback";
        choice.note = fmt::format("Auto-applied axis=\"{}\": {}. Pass an explicit axis to override.", choice.axis,
                                  rec->detected_pattern);
        return choice;
    }
    choice.axis = "ip";
    choice.source = "default";
    return choice;
}

// ---- loopback detection ----

bool is_loopback_host(std::string_view host) {
    // "127." must be followed by more text; for IPv6 only the exact "::1" counts.
    return (host.size() > 3 && host.starts_with("127.")) || host == "::1";
}

namespace {

// Trailing dots are trimmed from the prefix, so "abc." becomes "abc".
std::string knowledge_protocol_name(const ProtocolKnowledge& row) {
    if (row.layer_name_override) return std::string(*row.layer_name_override);
    std::string_view prefix = row.field_prefix;
    while (!prefix.empty() && prefix.back() == '.') prefix.remove_suffix(1);
    return std::string(prefix);
}

}  // namespace

// No recommendation when the scan shows mac-lte or mac-nr, or when the first knowledge row that is
// a message protocol or uses non-IP addressing and appears in the scan has neither tcp nor sctp
// beside it. Then the first ip or ipv6 entry must name one address as both source and destination.
std::optional<AxisRecommendation> recommend_axis_from_endpoints(const std::vector<ScannedProtocol>& scan) {
    for (const auto& p : scan)
        if (p.name == "mac-lte" || p.name == "mac-nr") return std::nullopt;
    if (!scan.empty()) {
        std::set<std::string_view> names;
        for (const auto& p : scan) names.insert(p.name);
        for (const auto& row : PROTOCOL_KNOWLEDGE) {
            if (row.message_element != "message" && !row.non_ip_addressing) continue;
            if (!names.count(knowledge_protocol_name(row))) continue;
            if (!names.count("tcp") && !names.count("sctp")) return std::nullopt;
            break;
        }
    }
    const ScannedProtocol* entry = nullptr;
    // Takes "ip" before "ipv6" because the scan lists protocols in key order.
    for (const auto& p : scan)
        if (p.name == "ip" || p.name == "ipv6") {
            entry = &p;
            break;
        }
    if (!entry || entry->shownames.empty()) return std::nullopt;
    std::set<std::string> sources, destinations;
    size_t counted = 0, same = 0;
    for (const std::string& s : entry->shownames) {
        size_t src = s.find("Src: "), dst = s.find("Dst: ");
        if (src == std::string::npos || dst == std::string::npos) continue;
        ++counted;
        size_t src_end = s.find(", ", src);
        if (src_end == std::string::npos) src_end = dst;
        if (src_end < src + 5) continue;
        std::string source(utf8::trim(std::string_view(s).substr(src + 5, src_end - src - 5)));
        size_t dst_end = s.find(',', dst + 5);
        std::string destination(utf8::trim(std::string_view(s).substr(
            dst + 5, dst_end == std::string::npos ? std::string::npos : dst_end - dst - 5)));
        if (source == destination) ++same;
        sources.insert(std::move(source));
        destinations.insert(std::move(destination));
    }
    // All parsed lines must share exactly one source and one destination, and those must be the
    // same address.
    if (counted == 0 || sources.size() != 1 || destinations.size() != 1 || *sources.begin() != *destinations.begin())
        return std::nullopt;
    const std::string& host = *sources.begin();
    AxisRecommendation rec;
    rec.recommended_axis = "port";
    rec.reason =
        "Traffic has identical source and destination IP addresses. Using axis=\"port\" will distinguish endpoints "
        "by IP:port pairs instead of collapsing them into a single endpoint.";
    rec.detected_pattern = is_loopback_host(host) || same == counted
                               ? fmt::format("Loopback traffic detected ({})", host)
                               : fmt::format("Same-host traffic detected (all packets: {} → {})", host, host);
    return rec;
}

std::optional<AxisRecommendation> detect_loopback_axis(const std::string& capture,
                                                       const std::vector<std::string>& tshark_args) {
    auto scan = scan_loopback_axis(capture, tshark_args);
    return scan ? *scan : std::nullopt;
}

namespace {

// Only a child that ran and failed is an error; a missing result file, a run that could not start,
// unreadable output or JSON that is not an object give no recommendation.
Result<std::optional<AxisRecommendation>> scan_loopback_axis(const std::string& capture,
                                                             const std::vector<std::string>& tshark_args) {
    const std::optional<AxisRecommendation> none;
    // A private file per call: tool calls run side by side.
    auto file = tool_result_file("trellisan_loopback_detect");
    if (!file) return none;
    // Values joined to their options: a capture named "-lo.pcap" must not read as an option.
    std::vector<std::string> args = {"protocols", "--input=" + capture, "--output=" + file->path(), "--compact",
                                     "--tshark-arg=-c", "--tshark-arg=200"};
    for (const auto& a : tshark_args) args.push_back("--tshark-arg=" + a);
    auto run = run_self_cli(args);
    if (!run) return none;
    if (!run->success()) return Error("the scan could not read the capture");
    auto text = file->read();
    file->remove();
    if (!text) return none;
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return none;
    // Keys in byte order, so "ip" comes before "ipv6".
    std::map<std::string, const nlohmann::json*> ordered;
    for (auto it = doc.begin(); it != doc.end(); ++it) ordered[it.key()] = &it.value();
    std::vector<ScannedProtocol> scan;
    for (const auto& [name, value] : ordered) {
        // A protocol whose value is not an array gets no shownames; non-string entries are
        // skipped.
        ScannedProtocol p{name, {}};
        if (value->is_array())
            for (const auto& v : *value)
                if (v.is_string()) p.shownames.push_back(v.get<std::string>());
        scan.push_back(std::move(p));
    }
    return recommend_axis_from_endpoints(scan);
}

}  // namespace

}  // namespace trellisan::mcp
