// The materialize_config tool. Not built yet: every call answers in the tool's failure form.
#include "mcp/tools.hpp"

namespace trellisan::mcp {

MaterializeConfigResult materialize_config(MaterializeConfigParams params) {
    (void)params;
    MaterializeConfigResult result;
    result.error = tool_not_available("materialize_config");
    return result;
}

}  // namespace trellisan::mcp
