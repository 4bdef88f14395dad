/*
 * Reads Markdown remarks files and applies them to NDJSON flows. parse_remarks_header takes the
 * pcap, session-key and session comments above the first frame marker. parse_remarks_sections
 * collects the text under each frame marker into a RemarkMap keyed by frame and sub.
 * patch_ndjson_remarks numbers NDJSON lines the same way and rewrites only the lines that have a
 * remark. find_remarks_sidecar decides whether a capture has a remarks folder; in all parsing,
 * white space means any Unicode white space decoded from UTF-8.
 */
#include "flow/remarks.hpp"

#include "cli/paths.hpp"
#include "common/utf8.hpp"
#include "flow/json_message.hpp"
#include "flow/json_tree.hpp"
#include "flow/ndjson_reader.hpp"

#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace trellisan {

namespace jt = json_tree;
namespace fs = std::filesystem;

namespace {

std::string_view trim_start(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        size_t at = pos;
        // decode moves pos past one character, while at keeps that character's start so the
        // returned view begins there.
        if (!utf8::is_white_space(utf8::decode(s, pos))) return s.substr(at);
    }
    return {};
}

std::string_view trim_end(std::string_view s) {
    size_t pos = 0, end = 0;
    while (pos < s.size()) {
        // end lands just after the last non-white character, so trailing white space of any byte
        // width is dropped.
        if (!utf8::is_white_space(utf8::decode(s, pos))) end = pos;
    }
    return s.substr(0, end);
}

bool consume(std::string_view& s, std::string_view prefix) {
    if (s.substr(0, prefix.size()) != prefix) return false;
    s.remove_prefix(prefix.size());
    return true;
}

// ASCII digits; `overflow` set when they do not fit 32 bits.
std::optional<std::string_view> take_digits(std::string_view& s) {
    size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    auto d = s.substr(0, n);
    s.remove_prefix(n);
    return d;
}

// Digits above 4294967295, such as "4294967296", give nothing. take_digits itself accepts digits
// of any length.
std::optional<uint32_t> to_u32(std::string_view digits) {
    uint64_t v = 0;
    for (char c : digits) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

// `<!--\s*frame:\s*\d+` at the start of the line (complete marker or not).
bool starts_frame_marker(std::string_view line) {
    // No closing "-->" is needed, so even a malformed frame line ends the header area.
    if (!consume(line, "<!--")) return false;
    line = trim_start(line);
    if (!consume(line, "frame:")) return false;
    line = trim_start(line);
    return take_digits(line).has_value();
}

struct SectionMarker {
    std::string_view frame;
    std::optional<std::string_view> sub;
};

// `<!--\s*frame:\s*(\d+)\s*(?:sub:\s*(\d+)\s*)?-->\s*$`
std::optional<SectionMarker> section_marker(std::string_view line) {
    if (!consume(line, "<!--")) return std::nullopt;
    line = trim_start(line);
    if (!consume(line, "frame:")) return std::nullopt;
    line = trim_start(line);
    SectionMarker m;
    auto frame = take_digits(line);
    if (!frame) return std::nullopt;
    m.frame = *frame;
    line = trim_start(line);
    if (consume(line, "sub:")) {
        line = trim_start(line);
        m.sub = take_digits(line);
        if (!m.sub) return std::nullopt;
        line = trim_start(line);
    }
    if (!consume(line, "-->")) return std::nullopt;
    if (!trim_start(line).empty()) return std::nullopt;
    return m;
}

// `<!--\s*(pcap|session-key|session):\s*(.+?)\s*-->\s*$`
std::optional<std::pair<std::string_view, std::string>> header_marker(std::string_view line) {
    if (!consume(line, "<!--")) return std::nullopt;
    line = trim_start(line);
    std::string_view key;
    for (std::string_view k : {"pcap", "session-key", "session"}) {
        std::string_view probe = line;
        if (consume(probe, k) && consume(probe, ":")) {
            key = k;
            line = probe;
            break;
        }
    }
    if (key.empty()) return std::nullopt;
    line = trim_end(line);
    // The closing "-->" must end the line once trailing white space is dropped.
    if (line.size() < 3 || line.substr(line.size() - 3) != "-->") return std::nullopt;
    std::string_view inner = line.substr(0, line.size() - 3);
    // "<!-- pcap:-->" has no value and is not a marker.
    if (inner.empty()) return std::nullopt;
    std::string_view value = trim_end(trim_start(inner));
    if (value.empty()) {
        // Only white space: the lazy group still takes its last character.
        size_t pos = 0, last = 0;
        while (pos < inner.size()) {
            last = pos;
            utf8::decode(inner, pos);
        }
        // For example, "<!-- pcap:  -->" gives the value " ".
        value = inner.substr(last);
    }
    return std::pair{key, std::string(value)};
}

// Lines at line feeds; carriage returns ending a line are not part of it.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

std::string RemarkKey::text() const { return fmt::format("{}.{}", frame, sub); }

RemarksHeader parse_remarks_header(std::string_view text) {
    RemarksHeader h;
    for (auto line : split_lines(text)) {
        // Header scanning stops at the first frame marker. When a key repeats above it, the last
        // value wins.
        if (starts_frame_marker(line)) break;
        auto marker = header_marker(line);
        if (!marker) continue;
        if (marker->first == "pcap") h.pcap = std::move(marker->second);
        else if (marker->first == "session-key") h.session_key = std::move(marker->second);
        else h.session = std::move(marker->second);
    }
    return h;
}

Result<RemarkMap> parse_remarks_sections(std::string_view text) {
    RemarkMap map;
    std::set<RemarkKey> seen;
    std::optional<RemarkKey> open;
    std::string collected;
    bool first_line = true;
    auto close = [&]() {
        if (!open) return;
        auto t = utf8::trim(collected);
        // Blank sections are left out of the map, but their key is still in seen, so a second
        // marker with that key is still a duplicate.
        if (!t.empty()) map.emplace(*open, std::string(t));
    };
    size_t line_no = 0;
    for (auto line : split_lines(text)) {
        ++line_no;
        if (auto marker = section_marker(line)) {
            auto frame = to_u32(marker->frame);
            // A marker without a sub number stands for sub 1.
            auto sub = marker->sub ? to_u32(*marker->sub) : std::optional<uint32_t>(1);
            if (!frame || !sub)
                return Error(fmt::format("line {}: frame or sub number out of range in remarks file", line_no));
            close();
            RemarkKey key{*frame, *sub};
            if (!seen.insert(key).second)
                return Error(fmt::format("duplicate remark for frame {} sub {} in remarks file", key.frame, key.sub));
            open = key;
            collected.clear();
            first_line = true;
            continue;
        }
        // Lines before the first marker belong to no section and are ignored.
        if (!open) continue;
        if (!first_line) collected.push_back('\n');
        collected.append(line);
        first_line = false;
    }
    close();
    return map;
}

std::optional<std::string> read_flow_key(std::span<const std::string> lines) {
    for (const auto& raw : lines) {
        auto text = utf8::trim(raw);
        if (text.empty()) continue;
        auto root = jt::parse(text);
        // Lines that do not parse, or that have no flow key, are skipped; the first key found is
        // returned.
        if (!root) continue;
        std::optional<JsonFlow> flow;
        auto seen = jt::read_record(*root, {"flow"}, "struct FlowKeyProbe", [&](size_t, const jt::Node& v) -> Status {
            flow = TRY(read_json_flow(&v));
            return {};
        });
        if (!seen || !flow || !flow->key) continue;
        return *flow->key;
    }
    return std::nullopt;
}

Result<RemarkPatchResult> patch_ndjson_remarks(std::span<const std::string> lines, const RemarkMap& remarks) {
    RemarkPatchResult out;
    out.lines.reserve(lines.size());
    std::set<RemarkKey> present;
    std::optional<RemarkKey> previous;
    for (size_t i = 0; i < lines.size(); ++i) {
        size_t line_no = i + 1;
        auto text = utf8::trim(lines[i]);
        if (text.empty()) {
            // Blank lines are kept as given and are not counted as messages. previous is left
            // unchanged across them, so they do not break a frame's run.
            out.lines.push_back(lines[i]);
            continue;
        }
        auto invalid = [&](const Error& cause) {
            return Error(fmt::format("line {}: not a valid NDJSON message", line_no)).with_cause(cause.message());
        };
        auto root = jt::parse(text);
        if (!root) return invalid(root.error());
        uint32_t frame = 0;
        std::string timestamp;
        auto seen = jt::read_record(*root, {"frame", "timestamp"}, "struct FrameProbe",
                                    [&](size_t member, const jt::Node& v) -> Status {
                                        if (member == 0) frame = TRY(jt::as_u32(v));
                                        else timestamp = TRY(jt::as_string(v));
                                        return {};
                                    });
        if (!seen) return invalid(seen.error());
        if (!(*seen)[0]) return invalid(jt::missing_field("frame", *root));
        // A missing timestamp leaves the string empty, which the check accepts.
        if (auto bad = check_absolute_timestamp("", line_no, timestamp)) return *bad;

        // Numbering matches ndjson_reader's grouping: frames 7, 7, 9 give 7.1, 7.2, 9.1. A frame
        // that returns after another frame starts again at sub 1.
        RemarkKey key{frame, previous && previous->frame == frame ? previous->sub + 1 : 1};
        present.insert(key);
        previous = key;
        ++out.total_messages;

        auto remark = remarks.find(key);
        // Lines without a remark are copied byte for byte; only patched lines are parsed in full
        // and serialized again.
        if (remark == remarks.end()) {
            out.lines.push_back(lines[i]);
            continue;
        }
        auto message = parse_json_message(text);
        if (!message) return invalid(message.error());
        message->remark = remark->second;
        auto serialized = serialize_json_message(*message);
        if (!serialized)
            return Error(fmt::format("line {}: failed to re-serialize message", line_no))
                .with_cause(serialized.error().message());
        out.lines.push_back(std::move(*serialized));
        ++out.patched;
    }
    for (const auto& [key, _] : remarks)
        if (!present.count(key)) out.unmatched.push_back(key);
    return out;
}

std::optional<RemarksSidecar> find_remarks_sidecar(std::string_view capture_path,
                                                   std::span<const OutputFormat> formats, bool no_annotate) {
    if (no_annotate) return std::nullopt;
    fs::path capture{std::string(capture_path)};
    fs::path dir = capture.parent_path();
    // A bare file name has no parent, so the folder is looked for in the current directory:
    // "a.pcap" leads to "./a.remarks" if output_base_name gives "a".
    if (dir.empty()) dir = ".";
    fs::path folder = dir / (output_base_name(capture_path) + ".remarks");
    if (!is_dir(folder)) return std::nullopt;

    bool found = false;
    struct stat st {};
    // Of any kind: the annotation pass reports one it cannot read rather than skip it unseen.
    if (::lstat((folder / "explore.remarks.md").c_str(), &st) == 0) found = true;
    std::error_code ec;
    for (fs::directory_iterator types(folder, ec), end; !found && !ec && types != end; types.increment(ec)) {
        if (!is_dir(types->path())) continue;
        std::error_code ec2;
        for (fs::directory_iterator outcomes(types->path(), ec2); !found && !ec2 && outcomes != end;
             outcomes.increment(ec2)) {
            if (!is_dir(outcomes->path())) continue;
            std::error_code ec3;
            for (fs::directory_iterator files(outcomes->path(), ec3); !ec3 && files != end; files.increment(ec3)) {
                std::string name = files->path().filename().string();
                // Any valid UTF-8 name ending in ".remarks.md" two levels down counts, regardless
                // of file kind.
                if (utf8::is_valid(name) && name.size() >= 11 && name.ends_with(".remarks.md")) {
                    found = true;
                    break;
                }
            }
        }
    }
    if (!found) return std::nullopt;
    bool has_ndjson = false;
    for (auto f : formats) has_ndjson = has_ndjson || f == OutputFormat::Ndjson || f == OutputFormat::Lazy;
    // The second member is true when neither NDJSON nor Lazy output is among the requested
    // formats.
    return RemarksSidecar{folder.string(), !has_ndjson};
}

}  // namespace trellisan
