#include "wireshark/side_file_args.hpp"

#include "common/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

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

// tshark 4.0's getopt string is "+2a:b:B:c:Df:i:ILps:y:d:K:nN:t:u:M:C:e:E:F:gG:hH:j:J:lo:O:PqQ
// r:R:S:T:U:vVw:W:xX:Y:z:"; these are its letters with a ":".
constexpr std::string_view kShortWithValue = "abBcfisydKNtuMCeEFGHjJoOrRSTUwWXYz";

// Options that capture live or list interfaces: each runs dumpcap and the extcap programs
// (-i and --interface are refused with their value).
// getopt takes any unambiguous abbreviation of a long option, so a prefix counts as well.
constexpr std::string_view kShortStartsPrograms = "iDL";
constexpr std::array<std::string_view, 4> kLongStartsPrograms = {"interface", "list-interfaces",
                                                                 "list-data-link-types", "list-time-stamp-types"};

// Preferences that start programs or load code. Drawn up from `tshark -G defaultprefs` of
// tshark 4.0.17 (`-G currentprefs` gives the same list without a profile): every preference
// whose type is a file path, a folder or a free string was read. Two modules run programs:
// snort (runs snort.binary on snort.config when snort.alerts_source is "From running
// Snort") and extcap (options, proxy and remote commands of the extcap programs). The other
// paths and strings are read as decoding data (keys, key logs, keytabs, dictionaries, MATE
// and XDD files, GSD folders) or name debug logs, which MCP refuses as files written. -G
// does not list the "uat:" tables; of those, pkcs11_libs loads the shared libraries it
// names and maxmind_db_paths starts mmdbresolve on the databases it finds. tshark matches
// module names in any case. The -z statistics, the -X keys other than lua_script
// (read_format, stdin_descr) and --enable-*/--disable-* start nothing and stay allowed.
constexpr std::array<std::string_view, 2> kProgramModules = {"snort", "extcap"};
constexpr std::array<std::string_view, 2> kCodeLoadingTables = {"pkcs11_libs", "maxmind_db_paths"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view name) {
    return std::find(table.begin(), table.end(), name) != table.end();
}

// The preference an "-o" `value` sets, when it starts programs or loads code: "uat:" and
// the table's name, or the preference's name as given.
std::optional<std::string> program_preference(std::string_view value) {
    size_t colon = value.find(':');
    std::string_view name = utf8::trim(value.substr(0, colon));
    std::string lower = utf8::ascii_lower(name);
    if (lower == "uat") {
        std::string_view rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
        std::string_view table = utf8::trim(rest.substr(0, rest.find(':')));
        if (listed(kCodeLoadingTables, utf8::ascii_lower(table))) return fmt::format("uat:{}", table);
        return std::nullopt;
    }
    if (listed(kProgramModules, std::string_view(lower).substr(0, lower.find('.')))) return std::string(name);
    return std::nullopt;
}

// A profile named by a path would load another folder's preferences and tables.
bool profile_path(std::string_view name) {
    name = utf8::trim(name);
    return name.find('/') != std::string_view::npos || name == "." || name == "..";
}

std::string code_notice(std::string_view item, std::string_view source) {
    return fmt::format(
        "⚠️  Ignoring {} from {}: arguments that start programs or load code are not taken from files beside "
        "captures (give it with --tshark-arg on the command line to use it)",
        shown(item), source);
}

}  // namespace

std::string TsharkOption::as_given(const std::vector<std::string>& all) const {
    if (words == 2) return fmt::format("{} {}", all[index], all[index + 1]);
    return all[index];
}

std::vector<TsharkOption> tshark_options(const std::vector<std::string>& words) {
    std::vector<TsharkOption> out;
    for (size_t i = 0; i < words.size(); ++i) {
        std::string_view w = words[i];
        TsharkOption o;
        o.index = i;
        if (w.starts_with("--") && w.size() > 2) {
            // A long option's separate value is read as a word of its own: if it looks like
            // an option, a check can only refuse more.
            o.long_name = w.substr(2, w.substr(2).find('='));
            out.push_back(o);
            continue;
        }
        if (w.size() < 2 || w[0] != '-') {
            o.value = w;
            out.push_back(o);
            continue;
        }
        for (size_t k = 1; k < w.size(); ++k) {
            o.letter = w[k];
            bool takes_value = kShortWithValue.find(w[k]) != std::string_view::npos;
            if (takes_value && k + 1 < w.size()) {
                o.value = w.substr(k + 1);
            } else if (takes_value && i + 1 < words.size()) {
                o.value = words[i + 1];
                o.words = 2;
            } else {
                o.missing_value = takes_value;
            }
            out.push_back(o);
            if (takes_value) {
                i += o.words - 1;
                break;
            }
        }
    }
    return out;
}

std::vector<ProgramStartingArg> find_program_starting_args(const std::vector<std::string>& words) {
    std::vector<ProgramStartingArg> found;
    for (const auto& o : tshark_options(words)) {
        bool refused = false;
        std::string item = o.as_given(words);
        if (!o.long_name.empty()) {
            refused = std::any_of(kLongStartsPrograms.begin(), kLongStartsPrograms.end(),
                                  [&](std::string_view full) { return full.starts_with(o.long_name); });
        } else if (o.letter == 0) {
            refused = loads_lua(o.value);  // an "-X" at the end of another source would take it
        } else if (kShortStartsPrograms.find(o.letter) != std::string_view::npos) {
            refused = true;
            item = words[o.index];
        } else if (o.letter == 'X' || o.letter == 'C') {
            refused = o.letter == 'X' ? loads_lua(o.value) : profile_path(o.value);
        } else if (auto pref = o.letter == 'o' ? program_preference(o.value) : std::nullopt) {
            // Named without its value, which may be a password (extcap.sshdump.remotepassword).
            refused = true;
            item = fmt::format("-o {}", *pref);
        }
        if (!refused) continue;
        if (!found.empty() && found.back().index == o.index) found.back().words = std::max(found.back().words, o.words);
        else found.push_back({o.index, o.words, std::move(item)});
    }
    return found;
}

std::vector<std::string> drop_code_loading_args(const std::vector<std::string>& words, std::string_view source,
                                                std::vector<std::string>& notices) {
    auto found = find_program_starting_args(words);
    // A last "-o", "-X" or "-C" would take the next source's first word as its value.
    auto options = tshark_options(words);
    if (!options.empty() && options.back().missing_value && std::string_view("oXC").find(options.back().letter) != std::string_view::npos &&
        (found.empty() || found.back().index != options.back().index))
        found.push_back({options.back().index, 1, words[options.back().index]});

    std::vector<std::string> kept;
    kept.reserve(words.size());
    auto next = found.begin();
    for (size_t i = 0; i < words.size(); ++i) {
        if (next != found.end() && next->index == i) {
            notices.push_back(code_notice(next->item, source));
            i += next->words - 1;
            ++next;
        } else {
            kept.push_back(words[i]);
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
