#include "pipeline/convert.hpp"

namespace trellisan {

Status run_convert(const ConvertArgs&) { return Error("convert is not available yet"); }

}  // namespace trellisan
