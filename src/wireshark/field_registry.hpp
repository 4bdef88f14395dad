#pragma once
// The set of protocol and field names the installed tshark knows ("-G fields"), used
// to check the field names templates refer to.

#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// How the registry spells the protocol part of field names that changed between tshark
// versions: tshark 4.0 names most NAS-5GS fields "nas_5gs." (a few "nas-5gs.") and the
// NAS-EPS ones "nas_eps.", later versions "nas-5gs." and "nas-eps.". Keeps only a field
// count per protocol part, not the registry itself.
class RegistrySpelling {
public:
    explicit RegistrySpelling(const FieldRegistry& registry);

    // `prefix` (a protocol part, a trailing "." allowed) itself, or with "-" and "_" swapped,
    // whichever the registry has more fields under; itself on a tie.
    std::string protocol(std::string_view prefix) const;
    // `name` with its protocol part spelled as `protocol` does.
    std::string field(std::string_view name) const;

private:
    size_t fields_under(const std::string& part) const;
    std::unordered_map<std::string, size_t> fields_per_protocol_;
};

// The spelling of the installed tshark's registry, loaded once per tshark program (the
// report is large and slow to list); nothing when it cannot be loaded.
std::optional<RegistrySpelling> installed_registry_spelling();

}  // namespace trellisan
