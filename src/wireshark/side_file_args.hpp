#pragma once
// What files found beside captures (tshark.env, trellisan.toml) may not pass to tshark.
// A folder unpacked from an archive must not be able to run code: such files cannot make
// tshark start programs, load scripts or libraries, or move the folders it loads plugins
// and scripts from. MCP callers are held to the same check. The command line is the
// user's own word and is never filtered.

#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// One option of a tshark argument list as tshark's getopt reads it (tshark 4.0's option
// letters). A cluster ("-nX v") gives one per letter; a word that is no option gives one
// with neither a letter nor a long name.
struct TsharkOption {
    size_t index = 0;            // its word
    size_t words = 1;            // 2 when its value is the next word
    char letter = 0;             // a short option
    std::string_view long_name;  // a long option, without "--" and "=value"; its value is not followed
    std::string_view value;      // a short option's value, or the word that is no option
    bool missing_value = false;  // a short option that takes a value, at the end of the list
    // The option as given: its word, and its separate value after a space.
    std::string as_given(const std::vector<std::string>& words) const;
};
std::vector<TsharkOption> tshark_options(const std::vector<std::string>& words);

// One argument among tshark words that makes tshark start a program or load code:
// "-X lua_script…", a preference of a module that runs programs or a table that loads
// libraries ("-o snort.binary:…", "-o uat:pkcs11_libs:…"), a "-C" profile given as a
// path, and the options that capture live or list interfaces (they run dumpcap and the
// extcap programs).
struct ProgramStartingArg {
    size_t index = 0;  // its first word
    size_t words = 1;  // 2 when its value is the next word
    std::string item;  // how notices and refusals name it; never a preference's value
};
std::vector<ProgramStartingArg> find_program_starting_args(const std::vector<std::string>& words);

// `words` without the arguments find_program_starting_args names, a bare "lua_script…"
// word that an "-X" of another source would take, and a last "-o", "-X" or "-C" that
// would take its value from the next source. `notices` receives one line per item left
// out, naming the item and `source`.
std::vector<std::string> drop_code_loading_args(const std::vector<std::string>& words, std::string_view source,
                                                std::vector<std::string>& notices);

// True for an environment name that moves tshark's configuration, plugin or script
// folders, or makes it load modules: HOME, XDG_*, WIRESHARK_*, LUA_*, GCONV_PATH,
// GIO_MODULE_DIR.
bool moves_tshark_folders(std::string_view name);

// The notice for such a name from `source`.
std::string folder_variable_notice(std::string_view name, std::string_view source);

}  // namespace trellisan
