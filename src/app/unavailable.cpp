/*
 * Builds the error returned by a command this build cannot run, naming the command.
 */
#include "app/unavailable.hpp"

#include <fmt/format.h>

namespace trellisan::app {

Error not_available(const std::string& command) {
    return Error(fmt::format("The '{}' command is not available in this build.", command));
}

}  // namespace trellisan::app
