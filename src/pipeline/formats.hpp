#pragma once
// Which formats a `generate` run writes: "auto" replaced from the input size and the
// template's mode, the HTML size rules, and whether packet trees are kept.

#include "cli/args.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trellisan {

inline constexpr uint64_t kHtmlSizeThreshold = 15728640;  // 15 MiB, inclusive
inline constexpr size_t kHtmlRowCap = 5000;
inline constexpr size_t kCombinedSessionCap = 1000;

struct FormatPlan {
    std::vector<OutputFormat> requested;  // as given; [auto] when nothing was
    std::optional<size_t> first_auto;
    std::vector<OutputFormat> resolved;   // the run-wide list
    bool trees = false;
    bool per_capture = false;  // auto over several independent captures
};

struct CaptureFormats {
    std::vector<OutputFormat> formats;
    bool trees = false;
};

bool has_format(const std::vector<OutputFormat>& list, OutputFormat f);

// Run-wide resolution; prints its decisions on stderr in text mode.
Result<FormatPlan> resolve_formats(const GenerateArgs& args, bool sessions, size_t input_count,
                                   uint64_t total_size);

// One independent capture of an auto run, from its own size; prints nothing.
CaptureFormats resolve_capture_formats(const FormatPlan& plan, bool sessions, uint64_t capture_size);

// After the parse: auto's combined becomes lazy over the session cap. True when it switched.
bool apply_session_rule(const FormatPlan& plan, bool sessions, size_t session_count,
                        std::vector<OutputFormat>& formats, bool text_mode);

// "pdf", "ndjson", ...
std::string format_name(OutputFormat f);

}  // namespace trellisan
