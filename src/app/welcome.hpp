#pragma once
// The first-run welcome and the manual command.

#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace trellisan::app {

struct PendingWelcome {
    std::string marker_path;
    std::string sample = "sip-rtp";
    bool show_sample_line = true;
};

// Creates the first-run marker when it is missing and returns the welcome to show if
// the command succeeds. Silent; every file-system failure just means no welcome.
std::optional<PendingWelcome> first_run_step(bool is_init_or_new);

std::string welcome_text(std::string_view sample, bool show_sample_line);

// Success: print the welcome. Failure: delete the marker so the next success shows it.
void finish_welcome(std::optional<PendingWelcome>& pending, bool success);

// Opens the installed user manual; fails when there is none, naming where it was looked for.
Status run_manual();

}  // namespace trellisan::app
