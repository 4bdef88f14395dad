#include "flow/apply_remarks.hpp"

namespace trellisan {

Status run_apply_remarks(const ApplyRemarksArgs&) { return Error("apply-remarks is not available yet"); }

bool is_annotated_artifact(std::string_view) { return false; }

}  // namespace trellisan
