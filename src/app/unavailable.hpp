#pragma once
// Commands whose subsystems are not part of this build yet. Each fails honestly so that
// nobody mistakes an empty result for a real one.

#include "cli/args.hpp"
#include "common/result.hpp"
#include "config/config.hpp"

#include <string>

namespace trellisan::app {

Error not_available(const std::string& command);


}  // namespace trellisan::app
