#include "project/clean.hpp"

namespace trellisan {

Status run_clean(const CleanArgs&) { return Error("clean is not available yet"); }

}  // namespace trellisan
