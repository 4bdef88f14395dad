#pragma once
// Turns the parser's matches into the typed argument record of the chosen subcommand.

#include "cli/args.hpp"
#include "cli/parser.hpp"
#include "common/result.hpp"

namespace trellisan::cli {

// Consumes the matches. Fails with the parser's wording when a subcommand or a
// required value is missing (which the grammar normally rules out first).
Result<Commands> extract_command(ArgMatches& matches);

// Parses `args` (without the program name) against the full grammar and extracts the
// record; the error is the rendered usage error. For tests and the MCP tools.
Result<Commands> parse_command_line(const std::vector<std::string>& args);

}  // namespace trellisan::cli
