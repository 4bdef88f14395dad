#pragma once
// The set of protocol and field names the installed tshark knows ("-G fields"), used
// to check the field names templates refer to.

#include "common/result.hpp"

#include <string>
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

}  // namespace trellisan
