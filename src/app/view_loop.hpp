#pragma once
// `generate` without a template renders once per view file found in the working
// directory (explore.fxt.xml, then sessions.fxt.xml), then serves and summarises.

#include "cli/args.hpp"
#include "common/result.hpp"
#include "pipeline/generate.hpp"

#include <functional>
#include <string>

namespace trellisan::app {

using GenerateRunner = std::function<Result<GenerateOutcome>(GenerateArgs)>;
// Judges a list of templates (the second argument) for the captures the run takes (the third).
using TemplateJudge =
    std::function<Status(const GenerateArgs&, const std::vector<std::string>&, const std::vector<std::string>&)>;

// Runs every view. In JSON output mode a failure prints the JSON summary and exits the
// process with status 1 (`exit_process` is replaceable for tests). When there are several
// views, `judge` is asked about them all before the first view runs.
Status run_template_views(const GenerateArgs& merged, const GenerateRunner& runner,
                          const std::function<void(int)>& exit_process, const TemplateJudge& judge);

// An independent copy for one view: every text and list is its own.
GenerateArgs clone_generate_args(const GenerateArgs& args);

// The fallback line when the JSON summary itself cannot be written.
std::string json_error_line(const Error& error);

// A failed run's JSON summary line on stdout, for callers that read stdout only.
void print_json_failure(const Error& error);

}  // namespace trellisan::app
