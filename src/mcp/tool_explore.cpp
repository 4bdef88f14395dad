// The explore tool. Not built yet: every call answers in the tool's failure form.
#include "mcp/tools.hpp"

namespace trellisan::mcp {

ExploreResult explore(ExploreParams params) {
    ExploreResult result;
    result.output_dir = params.output_dir;
    result.fxt_file = params.fxt_file;
    result.error = tool_not_available("explore");
    return result;
}

}  // namespace trellisan::mcp
