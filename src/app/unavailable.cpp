#include "app/unavailable.hpp"

#include <fmt/format.h>

namespace trellisan::app {

Error not_available(const std::string& command) {
    return Error(fmt::format("The '{}' command is not available in this build.", command));
}

Status run_init(const std::string&, const InitArgs&) { return not_available("init"); }
Status run_new(const std::string&, const NewArgs&) { return not_available("new"); }

}  // namespace trellisan::app
