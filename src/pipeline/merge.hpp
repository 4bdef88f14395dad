#pragma once
// A capture series rendered as one capture: its name, its folder and the check that
// its files follow each other in time.

#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

inline constexpr double kMergeGapThreshold = 300.0;

// The common prefix of the base names without trailing digits, "-" and "_".
std::string merged_output_stem(const std::vector<std::string>& paths);

// The directory itself when its last component is `name`, else the directory joined with it.
std::string output_subdir_for(const std::string& dir, const std::string& name);

Error merge_dir_error(const std::string& folder, const std::string& os_error);

std::vector<std::string> collect_output_base_names(const std::vector<std::string>& paths);

struct CaptureSpan {
    double start = 0;
    double end = 0;
};

// First and last packet times from capinfos' "-a -e -S -M" report.
Result<CaptureSpan> parse_capinfos_times(std::string_view report);

// Runs capinfos on each input in turn; refuses reversed order and gaps over the threshold.
// `descriptors`, when given, holds per input a descriptor open on it for capinfos to read
// in place of the path, or -1.
Status check_merge_continuity(const std::vector<std::string>& inputs, bool text_mode,
                              const std::vector<int>& descriptors = {});

}  // namespace trellisan
