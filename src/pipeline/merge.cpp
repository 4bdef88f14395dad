/*
 * Derives the name and folder of a merged capture series, and checks that its files follow one
 * another in time by running capinfos on each file in turn. merged_output_stem reduces the inputs'
 * base names to a shared code-point prefix. read_times captures the capinfos report,
 * parse_capinfos_times pulls the start and end times out of it, and check_merge_continuity
 * compares each file's start with the end of the file before it.
 */
#include "pipeline/merge.hpp"

#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/subprocess.hpp"
#include "common/utf8.hpp"
#include "wireshark/tools.hpp"
#include "wireshark/tool_words.hpp"

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

namespace trellisan {

// Worked example: "ring-01" and "ring-02" share "ring-0", and the trailing digit and dash are then
// stripped, giving "ring". A single input returns its base name unchanged, trailing digits
// included.
std::string merged_output_stem(const std::vector<std::string>& paths) {
    if (paths.empty()) return "merged";
    auto bases = collect_output_base_names(paths);
    if (bases.size() == 1) return bases[0];
    // The names are compared as decoded code points rather than bytes, so the prefix cannot end
    // inside a multi-byte UTF-8 sequence.
    std::u32string prefix;
    {
        size_t p = 0;
        while (p < bases[0].size()) prefix.push_back(utf8::decode(bases[0], p));
    }
    for (size_t i = 1; i < bases.size(); ++i) {
        std::u32string other;
        size_t p = 0;
        while (p < bases[i].size()) other.push_back(utf8::decode(bases[i], p));
        size_t n = 0;
        while (n < prefix.size() && n < other.size() && prefix[n] == other[n]) ++n;
        prefix.resize(n);
        // When the names share no first code point, the first input's base name is used for the
        // series.
        if (prefix.empty()) return bases[0];
    }
    while (!prefix.empty()) {
        char32_t c = prefix.back();
        if ((c >= '0' && c <= '9') || c == '-' || c == '_') prefix.pop_back();
        else break;
    }
    // A prefix made only of digits, dashes or underscores empties here. For example, "01a" and
    // "01b" share "01", which strips to nothing, so the result is "01a".
    if (prefix.empty()) return bases[0];
    std::string out;
    for (char32_t c : prefix) utf8::append(out, c);
    // The first base name is the fallback handed to folder_name_or along with the derived stem.
    return folder_name_or(out, bases[0]);
}

// Trailing slashes are ignored for the comparison only. So "out/ring/" with name "ring" comes back
// as given, rather than as "out/ring/ring".
std::string output_subdir_for(const std::string& dir, const std::string& name) {
    std::string_view d = dir;
    while (d.size() > 1 && d.back() == '/') d.remove_suffix(1);
    auto slash = d.rfind('/');
    std::string_view last = slash == std::string_view::npos ? d : d.substr(slash + 1);
    if (last == name) return dir;
    return file_io::join_path(dir, name);
}

Error merge_dir_error(const std::string& folder, const std::string& os_error) {
    return Error(fmt::format("Failed to create merge output directory: {}", folder)).with_cause(os_error);
}

std::vector<std::string> collect_output_base_names(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(output_base_name(p));
    return out;
}

// Reads the report line by line, accepting CRLF endings, and splits each line at its first colon.
// Labels are trimmed and lower-cased, and either spelling of each time is accepted. A later match
// overwrites an earlier one.
Result<CaptureSpan> parse_capinfos_times(std::string_view report) {
    std::optional<double> start, end;
    std::string text = utf8::to_valid(report);
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name = utf8::ascii_lower(utf8::trim(line.substr(0, colon)));
        std::string value(utf8::trim(line.substr(colon + 1)));
        // Empty values are dropped here because strtod on "" consumes nothing and leaves endp at
        // the terminator, which the check below would accept as 0.
        if (value.empty()) continue;
        char* endp = nullptr;
        double v = std::strtod(value.c_str(), &endp);
        // A value is kept only when the whole text parses as a number; "1.5 s" stops at the space
        // and the line is passed over.
        if (!endp || *endp != '\0') continue;
        if (name == "first packet time" || name == "earliest packet time") start = v;
        else if (name == "last packet time" || name == "latest packet time") end = v;
    }
    if (!start || !end) return Error("capinfos output did not include both first and last packet times");
    return CaptureSpan{*start, *end};
}

namespace {

// When a descriptor is given, the path argument becomes descriptor_path(descriptor) and the
// descriptor is passed to the child, so capinfos reads the already opened file. Any error text is
// then handed to name_descriptor with the input's absolute path.
Result<CaptureSpan> read_times(const std::string& capinfos, const std::string& input, int descriptor) {
    SpawnOptions o;
    o.argv = {capinfos, "-a", "-e", "-S", "-M", absolute_tool_path(input)};
    if (descriptor >= 0) {
        o.argv.back() = descriptor_path(descriptor);
        o.pass_descriptors = {descriptor};
    }
    o.in = Stdio::Null;
    o.out = Stdio::Pipe;
    o.err = Stdio::Pipe;
    auto run = run_captured(o);
    if (!run) return capinfos_spawn_error(spawn_os_error(run.error()));
    if (!run->status.success())
        return Error(fmt::format("capinfos exited with {}: {}", run->status.to_string(),
                                 name_descriptor(std::string(utf8::trim(utf8::to_valid(run->err))), descriptor,
                                                 absolute_tool_path(input))));
    return parse_capinfos_times(run->out);
}

}  // namespace

// Descriptors pair with inputs by position, and inputs past the end of the vector are read by
// path. A file whose times cannot be read is skipped, with a warning in text mode only.
Status check_merge_continuity(const std::vector<std::string>& inputs, bool text_mode,
                              const std::vector<int>& descriptors) {
    std::string capinfos = locate_capinfos();
    std::optional<double> previous_end;
    size_t at = 0;
    for (const auto& input : inputs) {
        auto span = read_times(capinfos, input, at < descriptors.size() ? descriptors[at] : -1);
        ++at;
        if (!span) {
            if (text_mode)
                fmt::print(stderr,
                           "  ⚠️  Could not read timestamps from '{}' for the merge continuity check: {}\n",
                           utf8::visible(input), utf8::visible(span.error().message()));
            // Resetting means the next file is not compared across the unreadable one, so no gap
            // or order error can be raised over it.
            previous_end.reset();
            continue;
        }
        if (previous_end) {
            // Order is checked before the gap, because a file that starts early would give a
            // negative gap that always passes the threshold.
            if (span->start < *previous_end)
                return Error(fmt::format(
                    "🛑 --merge-inputs: '{}' starts before the previous file ended (reverse chronological order). "
                    "A series is merged in the order its file names sort, whatever order --input gives them in: name "
                    "the files so that they sort in capture order (ring-01.pcap, ring-02.pcap, …), or drop "
                    "--merge-inputs to process them independently.",
                    input));
            double gap = span->start - *previous_end;
            // Example: a previous end of 1000.0 and a start of 1400.0 give 400 s, which is over
            // the 300 s threshold and refused. A start of 1200.0 (200 s) passes.
            if (gap > kMergeGapThreshold)
                return Error(fmt::format(
                    "🛑 --merge-inputs: '{}' has a {:.0f}s gap from the previous file (threshold {:.0f}s). Files do "
                    "not appear to be a continuous capture. Drop --merge-inputs to process them independently.",
                    input, gap, kMergeGapThreshold));
        }
        // Each file is compared only with its immediate readable predecessor.
        previous_end = span->end;
    }
    return {};
}

}  // namespace trellisan
