#pragma once
// Commands whose subsystems are not part of this build yet. Each fails honestly so that
// nobody mistakes an empty result for a real one.

#include "cli/args.hpp"
#include "common/result.hpp"
#include "config/config.hpp"

#include <string>

namespace trellisan::app {

Error not_available(const std::string& command);

Status run_init(const std::string& samples_dir, const InitArgs&);
Status run_new(const std::string& samples_dir, const NewArgs&);

}  // namespace trellisan::app
