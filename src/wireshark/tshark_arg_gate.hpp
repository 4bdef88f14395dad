#pragma once
// The one gate for tshark arguments and environment that do not come from the user's own
// command line: a tshark.env or trellisan.toml found beside captures (a folder unpacked
// from an archive), and MCP callers. Nothing they pass may make tshark write a file, start
// a program, load code or read its configuration from elsewhere; decoding passes. The
// command line is the user's own word and is never filtered.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// One option of a tshark argument list as tshark reads it (tshark 4.0's option letters,
// long options and log options). A cluster ("-nX v") gives one per letter; a word that is
// no option gives one with neither a letter nor a long name.
struct TsharkOption {
    size_t index = 0;            // its word
    size_t words = 1;            // 2 when its value is the next word
    char letter = 0;             // a short option
    std::string_view long_name;  // a long option as written, without "--" and "=value"
    std::string_view value;      // its value, or the word that is no option
    bool missing_value = false;  // an option that takes a value, at the end of the list
};
std::vector<TsharkOption> tshark_options(const std::vector<std::string>& words);

// An argument the gate refuses.
struct RefusedTsharkArg {
    size_t index = 0;        // its first word
    size_t words = 1;        // 2 when its value is the next word
    std::string item;        // how notices and refusals name it; never a preference's value
    std::string_view why;    // "it writes files", "it starts programs", …
};

// Every argument of `words` the gate refuses, in order.
std::vector<RefusedTsharkArg> gate_tshark_args(const std::vector<std::string>& words);

// `words` without what the gate refuses, nor a last option that would take its value from
// the next source's first word. `notices` receives one line per item left out, naming the
// item and `source`.
std::vector<std::string> drop_refused_tshark_args(const std::vector<std::string>& words, std::string_view source,
                                                  std::vector<std::string>& notices);

// The notice for an environment variable of a tshark.env that points tshark or its
// libraries at files, folders, programs or libraries, or nothing when it may pass.
std::optional<std::string> refused_tshark_env_notice(std::string_view name, std::string_view value,
                                                     std::string_view source);

}  // namespace trellisan
