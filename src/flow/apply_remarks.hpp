#pragma once
// The `apply-remarks` command: overlays a remarks file onto an NDJSON flow and writes
// the flow's annotated twin.

#include "cli/args.hpp"
#include "common/result.hpp"

#include <string_view>

namespace trellisan {

Status run_apply_remarks(const ApplyRemarksArgs& args);

// True for the annotated twin and the documents rendered from it
// ("x.annotated.ndjson", ".annotated.pdf", ".annotated.html", ".annotated_viewer.html",
// each optionally followed by ".gz").
bool is_annotated_artifact(std::string_view file_name);

}  // namespace trellisan
