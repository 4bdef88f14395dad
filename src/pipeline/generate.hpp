#pragma once
// One complete `generate` pass with one argument record.

#include "cli/args.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellisan {

// Said, in text mode, of a capture whose templates matched no frame (and by new and init
// of a run that matched nothing).
inline constexpr std::string_view kNoMessagesMatched = "No messages matched the FXT template";

struct GenerateOutcome {
    std::vector<std::pair<std::string, std::string>> skipped;  // capture path, reason
    size_t files_generated = 0;
    size_t sessions_rendered = 0;
    uint32_t matched_frame_count = 0;  // frames rendered, counted per capture
};

Result<GenerateOutcome> run_generate(GenerateArgs args);

// The output folder a run writes to; a run without one fails with this error before it
// reads anything.
Result<std::string> required_output(const GenerateArgs& args);

}  // namespace trellisan
