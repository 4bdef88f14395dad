#include "fxt/validate_command.hpp"

namespace trellisan {

Status run_validate(const ValidateArgs&, const std::string&, const Config&) {
    return Error("validate is not available yet");
}

}  // namespace trellisan
