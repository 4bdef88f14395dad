#include "fxt/validate.hpp"

namespace trellisan::fxt {

std::vector<FxtIssue> validate_fxt(std::string_view, const std::string&, const FieldRegistry*) { return {}; }

}  // namespace trellisan::fxt
