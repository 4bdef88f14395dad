// Checks many templates against the real tshark in this process: the field registry is
// loaded once per set of registry-changing decode arguments instead of once per template,
// which is what keeps sweeps over every shipped template short. The command line's own
// validate path is covered by the Validate tests.
#pragma once

#include "config/sample_catalog.hpp"
#include "fxt/validate.hpp"
#include "fxt/validate_command.hpp"
#include "wireshark/field_registry.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace e2e {

class TemplateChecker {
public:
    // The issues `trellisan validate` would print for the template at `path` (read from
    // disk), with the decode arguments of the sample it belongs to under `samples_dir`.
    std::vector<std::string> issues(const std::string& path, const std::string& text, const std::string& samples_dir) {
        auto args = trellisan::filter_registry_tshark_args(trellisan::sample_decode_args_for_fxt(path, samples_dir));
        auto found = registries_.find(args);
        if (found == registries_.end()) {
            auto loaded = trellisan::load_field_registry(args);
            if (!loaded.ok()) {
                ADD_FAILURE() << "tshark field registry: " << loaded.error().message();
                return {"no field registry"};
            }
            found = registries_.emplace(args, std::move(loaded).value()).first;
        }
        std::vector<std::string> out;
        for (const auto& issue : trellisan::fxt::validate_fxt(text, path, &found->second))
            out.push_back(trellisan::format_fxt_issue(path, issue));
        return out;
    }

private:
    std::map<std::vector<std::string>, trellisan::FieldRegistry> registries_;
};

}  // namespace e2e
