#pragma once
// Telling the user about decoding the program chose by itself, and applying it.

#include "wireshark/dlt_user.hpp"

#include <optional>
#include <string>
#include <vector>

namespace trellisan {

// The one-line notice of a decision, without its line end.
std::string dlt_decision_notice(const DltDecision& decision);

// With a decision: its notice on stderr, then its arguments appended to `target`.
// Without one: nothing.
void report_dlt_auto_apply(std::vector<std::string>& target, std::optional<DltDecision> decision);

}  // namespace trellisan
