// The validate_fxt tool. Not built yet: every call answers in the tool's failure form.
#include "mcp/tools.hpp"

namespace trellisan::mcp {

ValidateFxtResult validate_fxt(ValidateFxtParams params) {
    ValidateFxtResult result;
    result.fxt_file = params.fxt_file;
    const std::string text = tool_not_available("validate_fxt");
    result.issues.push_back(FxtValidationIssue{"error", text, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    result.summary = text;
    return result;
}

}  // namespace trellisan::mcp
