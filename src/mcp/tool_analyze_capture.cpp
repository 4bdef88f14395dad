// The analyze_capture tool. Not built yet: every call answers in the tool's failure form.
#include "mcp/tools.hpp"

namespace trellisan::mcp {

AnalyzeCaptureResult analyze_capture(AnalyzeCaptureParams params) {
    (void)params;
    AnalyzeCaptureResult result;
    result.error = tool_not_available("analyze_capture");
    return result;
}

}  // namespace trellisan::mcp
