#pragma once
// The Markdown output: a header block, an index of all messages, then one section per
// message; one file for a whole flow, or one per session sorted by type and outcome.

#include "common/result.hpp"
#include "engine/session.hpp"
#include "flow/json_message.hpp"
#include "flow/render_context.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// The files written, in writing order.
Result<std::vector<std::string>> write_markdown(std::string_view capture_path, const engine::SessionTracker& tracker,
                                                const RenderContext& options);

std::string escape_markdown(std::string_view text);
std::string escape_markdown_cell(std::string_view text);
std::string markdown_endpoint_label(const JsonEndpoint& end, const HostsMap* hosts, std::string_view axis);

}  // namespace trellisan
