#pragma once
// Running tshark (behind mergecap for a series) and feeding its PDML to the pass.

#include "common/result.hpp"
#include "engine/filter_pipeline.hpp"
#include "engine/session.hpp"
#include "fxt/model.hpp"
#include "wireshark/tools.hpp"

#include <string>
#include <vector>

namespace trellisan::engine {

// One capture through one tshark.
Result<SessionTracker> parse_capture(const TsharkInput& input, FilterPipeline& pipeline, const fxt::Fxt& fxt);

// A series joined by mergecap and dissected as one stream; its messages carry
// `source_label` as their source file.
Result<SessionTracker> parse_merged(const std::vector<std::string>& captures, const std::string& tshark,
                                    const std::string& mergecap, std::vector<std::string> tshark_args,
                                    FilterPipeline& pipeline, const fxt::Fxt& fxt, const std::string& source_label);

}  // namespace trellisan::engine
