#include "wireshark/side_file_args.hpp"

#include "common/utf8.hpp"

#include <fmt/format.h>

namespace trellisan {

namespace {

// The item as the notice shows it: hostile files may hold very long words.
std::string shown(std::string_view item) {
    constexpr size_t kMax = 200;
    if (item.size() <= kMax) return std::string(item);
    size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(item[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}… ({} bytes)", item.substr(0, cut), item.size());
}

bool loads_lua(std::string_view word) { return utf8::ascii_lower(word).find("lua_script") != std::string::npos; }

// "-X", or a cluster of short options whose last one is X ("-nX"): it takes the next word.
bool takes_extension_word(std::string_view word) {
    if (word.size() < 2 || word[0] != '-' || word[1] == '-' || word.back() != 'X') return false;
    for (char c : word.substr(1))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

std::string code_notice(std::string_view item, std::string_view source) {
    return fmt::format(
        "⚠️  Ignoring {} from {}: arguments that load code are not taken from files beside captures "
        "(give it with --tshark-arg on the command line to use it)",
        shown(item), source);
}

}  // namespace

std::vector<std::string> drop_code_loading_args(const std::vector<std::string>& words, std::string_view source,
                                                std::vector<std::string>& notices) {
    std::vector<std::string> kept;
    kept.reserve(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (takes_extension_word(w) && i + 1 < words.size() && loads_lua(words[i + 1])) {
            notices.push_back(code_notice(w + " " + words[i + 1], source));
            ++i;
        } else if (loads_lua(w)) {
            notices.push_back(code_notice(w, source));
        } else {
            kept.push_back(w);
        }
    }
    return kept;
}

bool moves_tshark_folders(std::string_view name) {
    std::string n = utf8::ascii_upper(name);
    if (n == "HOME" || n == "GCONV_PATH" || n == "GIO_MODULE_DIR") return true;
    for (std::string_view prefix : {"XDG_", "WIRESHARK_", "LUA_"})
        if (n.starts_with(prefix)) return true;
    return false;
}

std::string folder_variable_notice(std::string_view name, std::string_view source) {
    return fmt::format(
        "⚠️  Ignoring {} from {}: variables that move tshark's configuration, plugin or script folders are not "
        "taken from files beside captures (set it in your own environment, or give options with --tshark-arg on "
        "the command line)",
        shown(name), source);
}

}  // namespace trellisan
