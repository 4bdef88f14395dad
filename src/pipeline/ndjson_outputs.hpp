#pragma once
// The NDJSON flow files of one parsed input: one file per session, or one for the
// whole flow, with packet-tree sidecars and, for lazy output, the session list that
// the navigator needs.

#include "common/result.hpp"
#include "engine/session.hpp"
#include "flow/render_context.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// The files written, in writing order, packet-tree sidecars included.
Result<std::vector<std::string>> write_ndjson_outputs(std::string_view input_path,
                                                      const engine::SessionTracker& tracker,
                                                      const RenderContext& context);

// Where lazy output puts the whole flow of an explore run: the one implicit session.
std::string lazy_explore_flow_path(const std::string& output_dir);

// One flow file; `result_text` goes on the last line. The number of lines written.
Result<size_t> write_ndjson_file(const std::string& path, std::span<const engine::FlowMessage> messages,
                         const engine::SessionTracker& tracker, const RenderContext& context,
                         const std::optional<std::string>& flow_key, const std::optional<std::string>& result_text);

}  // namespace trellisan
