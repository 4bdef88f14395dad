#pragma once
// The render settings of one input, built once by the render step and read unchanged by
// every writer.

#include "cli/value_types.hpp"
#include "flow/hosts.hpp"
#include "pdf/paper_size.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace trellisan {

struct RenderContext {
    std::optional<size_t> message_cap;
    std::optional<size_t> axis_limit;
    std::string axis = "ip";  // "ip" or "port"
    std::string output_dir;
    std::optional<HostsMap> hosts;
    std::optional<HostsLaneOrder> lane_order;
    std::optional<std::string> input_file;  // the capture path, shown in document headers
    std::optional<std::string> footer;
    std::optional<std::string> remarks_dir;
    std::optional<uint32_t> max_params;
    std::optional<float> remark_width;  // points
    std::optional<pdf::PaperSize> paper_size;
    bool sessions_mode = false;  // one output per session
    bool monochrome = false;
    bool json_output = false;  // no console summaries
    bool lazy = false;
    bool gzip = false;
    bool emit_trees = false;
    bool remarks_only = false;
    TimestampFormat timestamp_format = TimestampFormat::Absolute;
};

}  // namespace trellisan
