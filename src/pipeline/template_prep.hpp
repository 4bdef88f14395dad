#pragma once
// Reading, checking and compiling the template of a `generate` run, with the
// field-check stamp that spares a registry load when nothing relevant changed.

#include "cli/args.hpp"
#include "common/result.hpp"
#include "engine/filter_pipeline.hpp"
#include "fxt/model.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

inline constexpr const char* kStampVersionPrefix = "9.1.4-";
inline constexpr size_t kStampKeep = 500;

uint64_t siphash13(std::string_view data);

// The --tshark-arg items, then the --tshark-args words, reduced to registry-changing ones.
std::vector<std::string> registry_tshark_args(const GenerateArgs& args);

// The tshark program resolved through PATH, remembered for the life of the process.
std::string resolve_program_for_hash(const std::string& program);

uint64_t field_check_stamp_hash(std::string_view fxt_text, const std::vector<std::string>& registry_args,
                                const std::string& resolved_tshark);

// "9.1.4-{:016x}.ok"
std::string field_check_stamp_name(uint64_t hash);

struct StampEntry {
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    bool current_version = false;
    std::string path;
};

// ".ok" files of the stamp directory whose metadata can be read.
Result<std::vector<StampEntry>> list_field_check_stamps(const std::string& dir, std::string_view prefix);

// Keeps the current version's stamps first, then the newest; deletes the rest.
void prune_field_check_stamps(const std::string& dir);

// The two-pass warning text for the field names found.
std::string two_pass_message(const std::vector<std::string>& names);

struct PreparedTemplate {
    fxt::Fxt fxt;
    bool sessions = false;
    engine::FilterPipeline pipeline;
};

Result<PreparedTemplate> prepare_template(const GenerateArgs& args);

// Whether every template of a list can be read and passes every check, field names against
// tshark's field list included (loaded once for them all), and whether any two of them
// would write the same output files for `captures`, the run's captures as listed: run before
// the first of them draws anything.
Status judge_templates(const GenerateArgs& args, const std::vector<std::string>& paths,
                       const std::vector<std::string>& captures);

}  // namespace trellisan
