#pragma once
// The one-line JSON summary that `generate --output-mode json` prints; programs that
// drive the command read it back, so key order and null rules are fixed.

#include "common/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trellisan {

struct JsonSessionSummaryEntry {
    std::string session_type;
    std::string outcome;
    uint32_t count = 0;
};

struct JsonSessionFileEntry {
    std::string session_type;
    std::string outcome;
    std::optional<std::string> result_reason;
    std::string output_file;
};

struct SkippedRender {
    std::string path;
    std::string reason;
};

struct JsonGenerateSummary {
    bool success = false;
    std::string command = "generate";
    std::string output_dir;
    std::vector<std::string> inputs;
    std::vector<std::string> formats;
    bool has_session_config = false;
    std::vector<std::string> output_files;
    std::optional<std::vector<JsonSessionSummaryEntry>> session_summary;
    std::optional<std::vector<JsonSessionFileEntry>> session_files;
    std::optional<uint32_t> matched_frames_count;
    std::optional<uint32_t> message_count;  // message rows drawn
    std::optional<uint32_t> total_packets_scanned;
    std::optional<uint32_t> filter_deduplicated_count;
    std::vector<std::string> succeeded_inputs;  // left out when empty
    std::vector<SkippedRender> skipped;         // left out when empty
    std::vector<std::string> errors;
    std::vector<std::string> warnings;  // left out when empty
};

// One compact JSON object, no trailing newline.
Result<std::string> serialize_generate_summary(const JsonGenerateSummary& summary);

// Sessions counted per (type, result text), sorted by type then outcome.
std::vector<JsonSessionSummaryEntry> collect_session_summary(
    const std::map<std::pair<std::string, std::string>, uint32_t>& session_counts);

// The NDJSON files of per-session folders: below `output_dir`, the last three path
// components are type folder, outcome folder and file. Sorted.
std::vector<JsonSessionFileEntry> relative_ndjson_outputs(const std::string& output_dir,
                                                          const std::vector<std::string>& output_files);

// `,"skipped":[...]`
void write_skipped_entry(std::string& out, const std::vector<SkippedRender>& skipped);

// The summary of a command that failed as a whole: the error as one text, and the notices it
// carries as warnings; everything else empty.
JsonGenerateSummary failed_generate_summary(const Error& error);

}  // namespace trellisan
