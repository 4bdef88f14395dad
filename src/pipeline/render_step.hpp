#pragma once
// Writing every requested format of one parsed input into its output folder, with the
// hosts file, --filter-hosts and --axis-order hosts applied, and the run's counts kept.

#include "cli/args.hpp"
#include "common/result.hpp"
#include "engine/session.hpp"
#include "flow/remarks.hpp"
#include "flow/render_context.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trellisan {

using SessionCounts = std::map<std::pair<std::string, std::string>, uint32_t>;

struct RenderAccumulators {
    std::vector<std::string> output_files;
    SessionCounts session_counts;
    // Frames that became messages, counted per capture: frame numbers start again in every
    // capture of a run, and the run's packet count covers every capture.
    uint64_t matched_frames = 0;
    // Message rows drawn (one per occurrence), as the NDJSON flows hold them.
    uint64_t matched_messages = 0;
};

Status render_outputs(const engine::SessionTracker& tracker, const std::string& input_path,
                      const std::string& output_dir, const std::vector<OutputFormat>& formats,
                      const std::optional<std::string>& hosts_path, bool sessions_mode, const GenerateArgs& args,
                      RenderAccumulators& acc, const std::optional<RemarksSidecar>& remarks);

// The render settings of one input; fails on a paper size that does not parse.
Result<RenderContext> build_render_context(const std::string& input_path, const std::string& output_dir,
                                           const std::vector<OutputFormat>& formats, bool sessions_mode,
                                           const GenerateArgs& args, std::optional<HostsMap> hosts,
                                           const std::optional<RemarksSidecar>& remarks);

// A copy holding only messages whose two ends are listed, and only sessions left non-empty.
engine::SessionTracker filter_tracker_by_hosts(const engine::SessionTracker& tracker, const HostsMap& hosts);

}  // namespace trellisan
