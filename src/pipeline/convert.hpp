#pragma once
// `convert`: renders NDJSON flows written by an earlier run back into diagrams and pages,
// without tshark or templates. The one-flow PDF render is shared with on-demand rendering.

#include "cli/args.hpp"
#include "common/result.hpp"
#include "engine/flow_message.hpp"
#include "flow/hosts.hpp"
#include "flow/lazy_manifest.hpp"
#include "pdf/paper_size.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trellisan {

Status run_convert(const ConvertArgs& args);

}  // namespace trellisan
