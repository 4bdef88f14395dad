#pragma once
// The set of protocol and field names the installed tshark knows ("-G fields"), used
// to check the field names templates refer to.

#include "common/result.hpp"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace trellisan {

struct FieldRegistry {
    std::string tshark;
    std::unordered_set<std::string> names;
};

// Fewer names than this means the report was not what we expect; it is refused.
inline constexpr size_t kFieldRegistryMinimum = 5000;

// The configured arguments that change which fields exist: preferences, custom
// dissectors and protocol switches, each with its value.
std::vector<std::string> filter_registry_tshark_args(const std::vector<std::string>& args);

// Runs `tshark -G fields <registry_args>`, reading its report as it streams.
Result<FieldRegistry> load_field_registry(const std::vector<std::string>& registry_args);

// `name` as the registry spells it: itself when known, else with "-" and "_" swapped in its
// protocol part when that form is known (tshark 4.0 has "nas_5gs.", later ones "nas-5gs."),
// else `name` unchanged.
std::string registry_spelling(const std::unordered_set<std::string>& names, std::string_view name);

}  // namespace trellisan
