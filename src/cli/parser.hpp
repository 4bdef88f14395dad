#pragma once
// A small table-driven command-line parser: the grammar is data (one CommandSpec per
// subcommand), from which it parses arguments and renders help and usage errors.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trellisan::cli {

struct EnumChoice {
    std::string name;
    std::vector<std::string> aliases;
    std::string help;
};

// What a value parser produced: text, an unsigned number, a truth value, or the index
// of an enumeration value.
using Value = std::variant<std::string, uint64_t, bool, int>;

// A custom parser: the value, or nothing with the reason in `error`.
using ValueFn = std::function<std::optional<std::string>(std::string_view, std::string& error)>;

enum class ValueKind { Text, Path, U16, U32, U64, Usize, Bool, Enum, Custom };
enum class Occurs { Single, Flag, List, Repeatable };

struct ArgSpec {
    std::string id;
    char short_flag = 0;
    std::string long_flag;  // empty for a positional argument
    std::string value_name;
    ValueKind kind = ValueKind::Text;
    Occurs occurs = Occurs::Single;
    bool required = false;
    std::optional<std::string> default_value;
    std::string heading;
    std::string help;
    std::string long_help;  // empty: same as help
    bool allow_hyphen_values = false;
    bool split_commas = false;
    std::vector<EnumChoice> choices;  // ValueKind::Enum
    ValueFn custom;                   // ValueKind::Custom
    std::string conflicts_with;       // id of an argument that may not be given too

    bool positional() const { return long_flag.empty() && short_flag == 0; }
    bool takes_value() const { return occurs != Occurs::Flag; }
};

struct ArgGroup {
    std::string id;
    std::vector<std::string> args;
    bool required = false;  // exactly one of the arguments must be given
};

struct CommandSpec {
    std::string name;
    std::string about;
    std::string long_about;  // empty: same as about
    std::string after_help;
    std::string version;     // non-empty only where -V/--version exists
    std::vector<ArgSpec> args;
    std::vector<CommandSpec> subcommands;
    std::vector<ArgGroup> groups;
    bool subcommand_required = false;
    bool help_when_empty = false;              // no arguments at all shows help (as an error)
    bool args_exclude_subcommands = false;     // once an argument is given, words are not subcommands

    const CommandSpec* find_subcommand(std::string_view name) const;
    const ArgSpec* find_arg(std::string_view id) const;
};

struct ArgMatches {
    std::map<std::string, std::vector<Value>> values;  // given or defaulted, in command-line order
    std::map<std::string, bool> explicit_ids;          // given on the command line
    std::string subcommand_name;
    std::unique_ptr<ArgMatches> subcommand;

    bool contains(const std::string& id) const { return values.count(id) != 0; }
};

enum class Outcome { Matches, Help, Version, Error };

struct ParseResult {
    Outcome outcome = Outcome::Error;
    ArgMatches matches;
    std::string text;  // help, version or rendered error (always ends with a line feed)
};

// `bin_name` is the program name used in usage lines ("trellisan").
ParseResult parse(const CommandSpec& root, const std::string& bin_name, const std::vector<std::string>& args);

// Rendered help of the command at `path` below `root` (empty path: root itself).
std::string render_help(const CommandSpec& root, const std::string& bin_name, const std::vector<std::string>& path,
                        bool long_form);

// The help of the `help` subcommand itself; `bin_path` is the program and command path
// it belongs to ("trellisan", "trellisan mcp").
std::string render_help_command_help(const std::string& bin_path);

// A usage error in the parser's standard form, with the usage line of the command at `path`.
std::string render_error(const CommandSpec& root, const std::string& bin_name, const std::vector<std::string>& path,
                         const std::string& message);

}  // namespace trellisan::cli
