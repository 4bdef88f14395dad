// The extract_sessions tool. Not built yet: every call answers in the tool's failure form.
#include "mcp/tools.hpp"

namespace trellisan::mcp {

ExtractSessionsResult extract_sessions(ExtractSessionsParams params) {
    ExtractSessionsResult result;
    result.output_dir = params.output_dir;
    result.error = tool_not_available("extract_sessions");
    return result;
}

}  // namespace trellisan::mcp
