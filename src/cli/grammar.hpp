#pragma once
// The grammar of every trellisan subcommand, as parser tables.

#include "cli/parser.hpp"

namespace trellisan::cli {

inline constexpr const char* kBinName = "trellisan";
inline constexpr const char* kVersion = "9.1.4";

// The top-level command with all sixteen subcommands, in help order.
CommandSpec cli_command();
// The same tree, built once per process and kept.
const CommandSpec& build_command_tree();

}  // namespace trellisan::cli
