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
Status register_with_claude_code(const std::string& scope);
Status unregister_from_claude_code(const std::string& scope);
Status print_mcp_client_config();

}  // namespace trellisan::app
