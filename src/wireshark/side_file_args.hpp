#pragma once
// What files found beside captures (tshark.env, trellisan.toml) may not pass to tshark.
// A folder unpacked from an archive must not be able to run code: such files cannot make
// tshark load scripts or move the folders it loads plugins and scripts from. The command
// line is the user's own word and is never filtered.

#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// `words` without the arguments that make tshark load code ("-X lua_script:…",
// "-X lua_script1:…", "-Xlua_script:…", and a bare "lua_script…" word that an "-X"
// of another source would take). `notices` receives one line per item left out,
// naming the item and `source`.
std::vector<std::string> drop_code_loading_args(const std::vector<std::string>& words, std::string_view source,
                                                std::vector<std::string>& notices);

// True for an environment name that moves tshark's configuration, plugin or script
// folders, or makes it load modules: HOME, XDG_*, WIRESHARK_*, LUA_*, GCONV_PATH,
// GIO_MODULE_DIR.
bool moves_tshark_folders(std::string_view name);

// The notice for such a name from `source`.
std::string folder_variable_notice(std::string_view name, std::string_view source);

}  // namespace trellisan
