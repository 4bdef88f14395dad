#pragma once
// The `validate` command: checks one FXT file the way `generate` does before it reads
// a capture, and the printers of validation issues shared with `generate`.

#include "cli/args.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "fxt/validate.hpp"
#include "wireshark/field_registry.hpp"

#include <string>
#include <string_view>

namespace trellisan {

// How the field names of a passing template were checked, for the summary line.
enum class FieldCheckMode : uint8_t { Checked, Unchanged, NotChecked };

Status run_validate(const ValidateArgs& args, const std::string& samples_dir, const Config& config);

// The compiler-style line of one issue, without its notes and line end.
std::string format_fxt_issue(const std::string& path, const fxt::FxtIssue& issue);

// `issue` as a cause of `e`, in format_fxt_issue's form; on the console the issue's text
// keeps its lines (hints, examples) and its location does not.
void add_fxt_issue_cause(Error& e, const std::string& path, const fxt::FxtIssue& issue);

// One compiler-style line per issue (and one per note) on stderr.
void print_fxt_issue(const std::string& path, const fxt::FxtIssue& issue);

// The one-line success summary on stdout; `registry` is read only for Checked.
void print_validation_summary(std::string_view text, FieldCheckMode mode, const FieldRegistry* registry);

}  // namespace trellisan
