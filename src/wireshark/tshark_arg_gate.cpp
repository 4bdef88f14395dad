#include "wireshark/tshark_arg_gate.hpp"

#include "common/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>

namespace trellisan {

namespace {

// What an argument does, for the gate: decoding and output passes, the rest is refused.
enum class Does { Decodes, WritesFiles, StartsPrograms, LoadsCode, MovesConfig, CapturesLive, OtherTable, Unknown };

std::string_view why(Does d) {
    switch (d) {
        case Does::Decodes: return "";
        case Does::WritesFiles: return "it writes files";
        case Does::StartsPrograms: return "it starts programs";
        case Does::LoadsCode: return "it loads code";
        case Does::MovesConfig: return "it reads tshark's configuration from elsewhere";
        case Does::CapturesLive: return "it captures live traffic";
        case Does::OtherTable:
            return "of the uat: tables only the decoding tables user_dlts, protobuf_search_paths, rsa_keys, "
                   "pdcp_lte_ue_keys and pdcp_nr_ue_keys are taken";
        case Does::Unknown: return "it is not a tshark option this program knows";
    }
    return "";
}

// ---------------------------------------------------------------- options

// How the gate looks further at an option's value.
enum class Look { No, Preference, Extension, Profile };

struct OptionRow {
    std::string_view name;  // a letter, or a long option without "--"
    bool takes_value;
    Does does;
    Look look = Look::No;
    std::string_view note = {};
};

// Every option of tshark 4.0.17: the short ones of its getopt string
// "+2a:b:B:c:Df:i:ILps:y:d:K:nN:t:u:M:C:e:E:F:gG:hH:j:J:lo:O:PqQr:R:S:T:U:vVw:W:xX:Y:z:",
// the long ones of its option table (read out of the binary, "selected-frame" and
// "compress-type" are undocumented), and the log options it takes before getopt. A letter
// or name not listed is refused: a newer tshark's new option is not waved through.
// -F, -P, -g, -W and -U only shape what -w writes, so they write nothing of their own.
constexpr std::array<OptionRow, 49> kShortOptions = {{
    {"2", false, Does::Decodes, Look::No, "two-pass analysis"},
    {"a", true, Does::WritesFiles, Look::No, "autostop: capture files"},
    {"b", true, Does::WritesFiles, Look::No, "ring buffer files"},
    {"B", true, Does::CapturesLive, Look::No, "capture buffer size"},
    {"c", true, Does::Decodes, Look::No, "packet count"},
    {"D", false, Does::StartsPrograms, Look::No, "lists interfaces: runs dumpcap and every extcap program"},
    {"f", true, Does::CapturesLive, Look::No, "capture filter"},
    {"i", true, Does::StartsPrograms, Look::No, "live capture: runs dumpcap and extcap programs"},
    {"I", false, Does::CapturesLive, Look::No, "monitor mode"},
    {"L", false, Does::StartsPrograms, Look::No, "lists link types: runs dumpcap"},
    {"p", false, Does::CapturesLive, Look::No, "no promiscuous mode"},
    {"s", true, Does::CapturesLive, Look::No, "snapshot length"},
    {"y", true, Does::CapturesLive, Look::No, "capture link type"},
    {"d", true, Does::Decodes, Look::No, "Decode As"},
    {"K", true, Does::Decodes, Look::No, "keytab, read"},
    {"n", false, Does::Decodes, Look::No, "no name resolution"},
    {"N", true, Does::Decodes, Look::No, "name resolution flags"},
    {"t", true, Does::Decodes, Look::No, "time format"},
    {"u", true, Does::Decodes, Look::No, "seconds format"},
    {"M", true, Does::Decodes, Look::No, "session auto reset"},
    {"C", true, Does::Decodes, Look::Profile, "configuration profile"},
    {"e", true, Does::Decodes, Look::No, "field to print"},
    {"E", true, Does::Decodes, Look::No, "field output options"},
    {"F", true, Does::Decodes, Look::No, "file type for -w"},
    {"g", false, Does::Decodes, Look::No, "group-readable -w files"},
    {"G", true, Does::Decodes, Look::No, "glossary report"},
    {"h", false, Does::Decodes, Look::No, "help"},
    {"H", true, Does::Decodes, Look::No, "hosts file, read"},
    {"j", true, Does::Decodes, Look::No, "protocol filter"},
    {"J", true, Does::Decodes, Look::No, "protocol filter"},
    {"l", false, Does::Decodes, Look::No, "flush output"},
    {"o", true, Does::Decodes, Look::Preference, "preference"},
    {"O", true, Does::Decodes, Look::No, "protocols to detail"},
    {"P", false, Does::Decodes, Look::No, "summary while writing"},
    {"q", false, Does::Decodes, Look::No, "quiet"},
    {"Q", false, Does::Decodes, Look::No, "quieter"},
    {"r", true, Does::Decodes, Look::No, "capture to read"},
    {"R", true, Does::Decodes, Look::No, "read filter"},
    {"S", true, Does::Decodes, Look::No, "line separator"},
    {"T", true, Does::Decodes, Look::No, "output format"},
    {"U", true, Does::Decodes, Look::No, "PDU export tap for -w"},
    {"v", false, Does::Decodes, Look::No, "version"},
    {"V", false, Does::Decodes, Look::No, "packet details"},
    {"w", true, Does::WritesFiles, Look::No, "writes packets to a file"},
    {"W", true, Does::Decodes, Look::No, "extra information for -w"},
    {"x", false, Does::Decodes, Look::No, "hex dump"},
    {"X", true, Does::Decodes, Look::Extension, "extension option"},
    {"Y", true, Does::Decodes, Look::No, "display filter"},
    {"z", true, Does::Decodes, Look::No, "statistics, printed"},
}};

constexpr std::array<OptionRow, 29> kLongOptions = {{
    {"help", false, Does::Decodes},
    {"version", false, Does::Decodes},
    {"autostop", true, Does::WritesFiles},
    {"ring-buffer", true, Does::WritesFiles},
    {"buffer-size", true, Does::CapturesLive},
    {"list-interfaces", false, Does::StartsPrograms},
    {"interface", true, Does::StartsPrograms},
    {"monitor-mode", false, Does::CapturesLive},
    {"list-data-link-types", false, Does::StartsPrograms},
    {"no-promiscuous-mode", false, Does::CapturesLive},
    {"snapshot-length", true, Does::CapturesLive},
    {"linktype", true, Does::CapturesLive},
    {"list-time-stamp-types", false, Does::StartsPrograms},
    {"time-stamp-type", true, Does::CapturesLive},
    {"compress-type", true, Does::WritesFiles, Look::No, "compression of -w files"},
    {"temp-dir", true, Does::WritesFiles, Look::No, "folder for temporary files"},
    {"disable-protocol", true, Does::Decodes},
    {"enable-heuristic", true, Does::Decodes},
    {"disable-heuristic", true, Does::Decodes},
    {"enable-protocol", true, Does::Decodes},
    {"print", false, Does::Decodes},
    {"export-objects", true, Does::WritesFiles, Look::No, "writes objects into a folder"},
    {"export-tls-session-keys", true, Does::WritesFiles, Look::No, "writes a key file"},
    {"color", false, Does::Decodes},
    {"no-duplicate-keys", false, Does::Decodes},
    {"elastic-mapping-filter", true, Does::Decodes},
    {"capture-comment", true, Does::CapturesLive},
    {"hexdump", true, Does::Decodes},
    {"selected-frame", true, Does::Decodes},
}};

// Taken by the log code before getopt, by exact name only, from any word, even one that
// getopt reads as another option's value ("-Y --log-file x" still opens x).
constexpr std::array<OptionRow, 6> kLogOptions = {{
    {"log-level", true, Does::Decodes},
    {"log-fatal", true, Does::Decodes},
    {"log-domains", true, Does::Decodes},
    {"log-debug", true, Does::Decodes},
    {"log-noisy", true, Does::Decodes},
    {"log-file", true, Does::WritesFiles, Look::No, "copies tshark's messages into a file"},
}};

const OptionRow* short_row(char letter) {
    for (const auto& row : kShortOptions)
        if (row.name[0] == letter) return &row;
    return nullptr;
}

// As getopt_long resolves a name: an exact name, else the one option it abbreviates.
const OptionRow* long_row(std::string_view name) {
    for (const auto& row : kLogOptions)
        if (row.name == name) return &row;
    const OptionRow* found = nullptr;
    for (const auto& row : kLongOptions) {
        if (row.name == name) return &row;
        if (!name.empty() && row.name.starts_with(name)) {
            if (found) return nullptr;  // ambiguous: tshark refuses it too
            found = &row;
        }
    }
    return found;
}

// ---------------------------------------------------------------- preferences

// How a preference row matches the name before the value's ":" (ASCII case folded, as
// tshark finds modules in any case).
enum class Match { Name, Module, Setting, SettingSuffix };

struct PreferenceRow {
    Match match;
    std::string_view text;
    Does does;
    std::string_view note;
};

// Drawn up from `tshark -G defaultprefs` of tshark 4.0.17: all 18 preferences whose value
// is a file or folder, classified by what tshark does with the path (seen with strace: the
// written ones are opened O_WRONLY|O_CREAT|O_TRUNC as soon as the preference is set), and
// the modules whose preferences start programs. The first matching row decides; a
// preference no row matches is a decoding setting (a port, a flag, a heuristic, a key),
// and passes. The rows by setting name hold under every module alias ("ssl." is "tls.").
constexpr std::array<PreferenceRow, 18> kPreferences = {{
    // Read as decoding data.
    {Match::Setting, "keylog_file", Does::Decodes, "tls., ssh., wg.: key logs, read"},
    {Match::Name, "kerberos.file", Does::Decodes, "keytab, read"},
    {Match::Name, "kip.key_file", Does::Decodes, "KNX keyring, read"},
    {Match::Name, "giop.ior_txt", Does::Decodes, "IOR list, read"},
    {Match::Name, "isobus.vt.object_ids", Does::Decodes, "object id names, read"},
    {Match::Name, "mate.config", Does::Decodes, "MATE configuration, read"},
    {Match::Name, "epl.default_profile", Does::Decodes, "XDD device profile, read"},
    {Match::Name, "etch.file", Does::Decodes, "folder of Etch symbol files, read"},
    {Match::Name, "pn_io.pnio_ps_networkpath", Does::Decodes, "folder of GSD files, read"},
    {Match::Name, "gui.fileopen.dir", Does::Decodes, "the GUI's file dialog folder; tshark never opens it"},
    // Written.
    {Match::Setting, "debug_file", Does::WritesFiles, "tls., ssl., dtls., ssh.: debug log, truncated and written"},
    {Match::Setting, "key_info_file", Does::WritesFiles, "kip.: keys taken from the keyring, written"},
    // Run.
    {Match::Module, "snort", Does::StartsPrograms, "runs snort.binary with snort.config"},
    {Match::Module, "extcap", Does::StartsPrograms, "options, proxy and remote commands of extcap programs"},
    // What another tshark may call a written log.
    {Match::SettingSuffix, "debug_file", Does::WritesFiles, "a debug log"},
    {Match::SettingSuffix, "log_file", Does::WritesFiles, "a log"},
    {Match::SettingSuffix, "logfile", Does::WritesFiles, "a log"},
    {Match::SettingSuffix, "info_file", Does::WritesFiles, "an output file"},
}};

// The "uat:" tables that pass: the decoding tables that the samples, the protocol
// knowledge and the MCP texts use, by file name and by the display name tshark also
// finds them by. Every other table is refused: some load libraries (pkcs11_libs, "PKCS #11
// Provider Libraries") or start helpers (maxmind_db_paths, "MaxMind Database Paths").
struct TableRow {
    std::string_view file_name;
    std::string_view display_name;
};
constexpr std::array<TableRow, 5> kDecodingTables = {{
    {"user_dlts", "User DLTs Table"},
    {"protobuf_search_paths", "Protobuf Search Paths"},
    {"rsa_keys", "RSA Private Keys"},
    {"pdcp_lte_ue_keys", "PDCP UE security keys"},
    {"pdcp_nr_ue_keys", "PDCP UE security keys"},
}};

// Names compared with case, spaces and underscores folded away.
std::string folded(std::string_view name) {
    std::string out;
    for (char c : utf8::ascii_lower(name))
        if (c != ' ' && c != '_' && c != '\t') out += c;
    return out;
}

bool decoding_table(std::string_view table) {
    std::string t = folded(table);
    return std::any_of(kDecodingTables.begin(), kDecodingTables.end(), [&](const TableRow& row) {
        return t == folded(row.file_name) || t == folded(row.display_name);
    });
}

// What an "-o" value does, and how to name it: "-o " and the preference's name, or "uat:"
// and the table's name, never the value.
std::pair<Does, std::string> preference(std::string_view value) {
    size_t colon = value.find(':');
    std::string_view name = utf8::trim(value.substr(0, colon));
    std::string lower = utf8::ascii_lower(name);
    if (lower == "uat") {
        std::string_view rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
        std::string_view table = utf8::trim(rest.substr(0, rest.find(':')));
        return {decoding_table(table) ? Does::Decodes : Does::OtherTable, fmt::format("-o uat:{}", table)};
    }
    std::string_view module = std::string_view(lower).substr(0, lower.find('.'));
    std::string_view setting = lower.find('.') == std::string::npos ? std::string_view()
                                                                     : std::string_view(lower).substr(lower.rfind('.') + 1);
    for (const auto& row : kPreferences) {
        bool hit = false;
        switch (row.match) {
            case Match::Name: hit = lower == row.text; break;
            case Match::Module: hit = module == row.text; break;
            case Match::Setting: hit = setting == row.text; break;
            case Match::SettingSuffix: hit = setting.ends_with(row.text); break;
        }
        if (hit) return {row.does, fmt::format("-o {}", name)};
    }
    return {Does::Decodes, fmt::format("-o {}", name)};
}

// ---------------------------------------------------------------- -X and -C

// tshark 4.0's extension keys: lua_script and lua_script<N> run Lua; read_format and
// stdin_descr only pick how the capture is read. Any other key is refused.
Does extension(std::string_view value) {
    std::string key = utf8::ascii_lower(utf8::trim(value.substr(0, value.find(':'))));
    if (key.starts_with("lua_script")) return Does::LoadsCode;
    if (key == "read_format" || key == "stdin_descr") return Does::Decodes;
    return Does::Unknown;
}

// A profile named by a path would load another folder's preferences and tables.
Does profile(std::string_view name) {
    name = utf8::trim(name);
    bool path = name.find('/') != std::string_view::npos || name == "." || name == "..";
    return path ? Does::MovesConfig : Does::Decodes;
}

// The item as notices show it: hostile files may hold very long words.
std::string shown(std::string_view item) {
    constexpr size_t kMax = 200;
    if (item.size() <= kMax) return std::string(item);
    size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(item[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}… ({} bytes)", item.substr(0, cut), item.size());
}

}  // namespace

std::vector<TsharkOption> tshark_options(const std::vector<std::string>& words) {
    std::vector<TsharkOption> out;
    for (size_t i = 0; i < words.size(); ++i) {
        std::string_view w = words[i];
        TsharkOption o;
        o.index = i;
        if (w.starts_with("--") && w.size() > 2) {
            std::string_view body = w.substr(2);
            size_t eq = body.find('=');
            o.long_name = body.substr(0, eq);
            const OptionRow* row = long_row(o.long_name);
            if (eq != std::string_view::npos) {
                o.value = body.substr(eq + 1);
            } else if (row && row->takes_value && i + 1 < words.size()) {
                o.value = words[i + 1];
                o.words = 2;
            } else {
                o.missing_value = row && row->takes_value;
            }
            out.push_back(o);
            i += o.words - 1;
            continue;
        }
        if (w.size() < 2 || w[0] != '-') {
            o.value = w;
            out.push_back(o);
            continue;
        }
        for (size_t k = 1; k < w.size(); ++k) {
            o.letter = w[k];
            const OptionRow* row = short_row(w[k]);
            bool takes_value = row && row->takes_value;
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

std::vector<RefusedTsharkArg> gate_tshark_args(const std::vector<std::string>& words) {
    std::vector<RefusedTsharkArg> found;
    auto refuse = [&](size_t index, size_t n, std::string item, Does does) {
        found.push_back({index, n, std::move(item), why(does)});
    };
    for (const auto& o : tshark_options(words)) {
        std::string_view word = words[o.index];
        if (!o.long_name.empty()) {
            const OptionRow* row = long_row(o.long_name);
            Does does = row ? row->does : Does::Unknown;
            if (does != Does::Decodes) refuse(o.index, o.words, fmt::format("--{}", o.long_name), does);
            continue;
        }
        if (o.letter == 0) {
            // A bare word that an option at the end of another source would take as its value.
            if (extension(o.value) == Does::LoadsCode) refuse(o.index, 1, std::string(o.value), Does::LoadsCode);
            else if (auto [does, item] = preference(o.value); does != Does::Decodes && o.value.find(':') != std::string_view::npos)
                refuse(o.index, 1, item.substr(3), does);
            continue;
        }
        const OptionRow* row = short_row(o.letter);
        std::string option = fmt::format("-{}", o.letter);
        // A value given with the option, as tshark reads it: "-X v" or "-Xv" shown as written.
        std::string as_written = o.words == 2 ? fmt::format("{} {}", word, words[o.index + 1]) : std::string(word);
        if (!row) {
            refuse(o.index, o.words, option, Does::Unknown);
            continue;
        }
        switch (row->look) {
            case Look::No:
                if (row->does != Does::Decodes) refuse(o.index, o.words, option, row->does);
                break;
            case Look::Preference:
                if (auto [does, item] = preference(o.value); does != Does::Decodes)
                    refuse(o.index, o.words, std::move(item), does);
                break;
            case Look::Extension:
                if (Does does = extension(o.value); does != Does::Decodes) refuse(o.index, o.words, as_written, does);
                break;
            case Look::Profile:
                if (Does does = profile(o.value); does != Does::Decodes) refuse(o.index, o.words, as_written, does);
                break;
        }
    }
    // The log options, wherever they stand ("--log-file" was also met above when getopt
    // reads it as an option of its own).
    for (size_t i = 0; i < words.size(); ++i) {
        std::string_view w = words[i];
        if (!w.starts_with("--")) continue;
        size_t eq = w.find('=');
        std::string_view name = w.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
        for (const auto& row : kLogOptions) {
            if (row.name != name || row.does == Does::Decodes) continue;
            bool separate = eq == std::string_view::npos && i + 1 < words.size();
            bool seen = std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.index == i; });
            if (!seen) refuse(i, separate ? 2 : 1, fmt::format("--{}", name), row.does);
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const RefusedTsharkArg& a, const RefusedTsharkArg& b) { return a.index < b.index; });
    return found;
}

std::vector<std::string> drop_refused_tshark_args(const std::vector<std::string>& words, std::string_view source,
                                                  std::vector<std::string>& notices) {
    auto found = gate_tshark_args(words);
    std::set<size_t> dropped;
    for (const auto& f : found)
        for (size_t k = 0; k < f.words; ++k) dropped.insert(f.index + k);
    std::vector<std::string> kept;
    kept.reserve(words.size());
    for (size_t i = 0; i < words.size(); ++i)
        if (!dropped.count(i)) kept.push_back(words[i]);
    // A last option that takes a value would take the next source's first word.
    auto options = tshark_options(kept);
    if (!options.empty() && options.back().missing_value) {
        found.push_back({kept.size(), 1, kept.back(), "it would take its value from elsewhere"});
        kept.pop_back();
    }
    std::set<std::string> told;
    for (const auto& f : found) {
        std::string notice = fmt::format(
            "⚠️  Ignoring {} from {}: {}; tshark arguments that write files, start programs or load code are not taken "
            "from files beside captures (give it with --tshark-arg on the command line to use it)",
            shown(f.item), source, f.why);
        if (told.insert(notice).second) notices.push_back(std::move(notice));
    }
    return kept;
}

// ---------------------------------------------------------------- environment

namespace {

enum class EnvKind { Loader, Folders, Files };

struct EnvRow {
    std::string_view name;
    bool prefix;
    EnvKind kind;
    std::string_view note;
};

// Names that point tshark or its libraries at files, folders, programs or libraries. Found
// with getenv traced on a PDML run of tshark 4.0.17 (glibc, GLib, GnuTLS, nettle, p11-kit,
// Kerberos, libxml2, Lua and Wireshark's own), the libraries it links (libsmi, ICU), and
// glibc's list of variables it drops for setuid programs.
constexpr std::array<EnvRow, 33> kEnvironment = {{
    {"LD_", true, EnvKind::Loader, "dynamic loader: preloads, library paths, audit modules, debug output"},
    {"HOME", false, EnvKind::Folders, "tshark's personal configuration, plugins and scripts"},
    {"XDG_", true, EnvKind::Folders, "configuration and data folders"},
    {"WIRESHARK_", true, EnvKind::Folders, "configuration, data and plugin folders, debug switches"},
    {"LUA_", true, EnvKind::Folders, "Lua module paths and init code"},
    {"GIO_", true, EnvKind::Folders, "GLib modules loaded from a folder"},
    {"GSETTINGS_", true, EnvKind::Folders, "GLib settings backends and schema folders"},
    {"PATH", false, EnvKind::Files, "where programs are looked up"},
    // glibc's setuid-unsafe list.
    {"GCONV_PATH", false, EnvKind::Files, "character set modules, loaded as code"},
    {"GETCONF_DIR", false, EnvKind::Files, "getconf's folder"},
    {"GLIBC_TUNABLES", false, EnvKind::Files, "allocator and loader tunables"},
    {"HOSTALIASES", false, EnvKind::Files, "host alias file"},
    {"LOCALDOMAIN", false, EnvKind::Files, "resolver search list"},
    {"LOCPATH", false, EnvKind::Files, "locale folder"},
    {"MALLOC_TRACE", false, EnvKind::Files, "allocation trace, written"},
    {"NIS_PATH", false, EnvKind::Files, "NIS+ search path"},
    {"NLSPATH", false, EnvKind::Files, "message catalogues"},
    {"RESOLV_HOST_CONF", false, EnvKind::Files, "resolver configuration file"},
    {"RES_OPTIONS", false, EnvKind::Files, "resolver options"},
    {"TMPDIR", false, EnvKind::Files, "where temporary files are written"},
    {"TZDIR", false, EnvKind::Files, "time zone folder"},
    // Kerberos: configuration, trace (written), keytabs, credential caches, replay caches.
    {"KRB5", true, EnvKind::Files, "Kerberos configuration, trace, keytab and cache files"},
    // TLS libraries and PKCS #11 modules.
    {"GNUTLS_", true, EnvKind::Files, "GnuTLS priority file and switches"},
    {"OPENSSL_", true, EnvKind::Files, "OpenSSL configuration, modules and engines"},
    {"SSL_CERT_", true, EnvKind::Files, "certificate file and folder"},
    {"SSLKEYLOGFILE", false, EnvKind::Files, "TLS key log, written"},
    {"P11_KIT_", true, EnvKind::Files, "PKCS #11 module configuration"},
    // libsmi (SNMP MIBs), libxml2, ICU.
    {"SMIPATH", false, EnvKind::Files, "MIB folders"},
    {"SMICONFIG", false, EnvKind::Files, "libsmi configuration file"},
    {"XML_CATALOG_FILES", false, EnvKind::Files, "XML catalogues"},
    {"ICU_DATA", false, EnvKind::Files, "ICU data folder"},
    {"ICU_TIMEZONE_FILES_DIR", false, EnvKind::Files, "ICU time zone folder"},
    {"GMON_OUT_PREFIX", false, EnvKind::Files, "profile output, written"},
}};

// Locale names are read as paths when they hold a "/"; a time zone names a file outside
// the zone folder when it is absolute or climbs out of it.
bool names_a_path(std::string_view name, std::string_view value) {
    if (name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_")) return value.find('/') != std::string_view::npos;
    if (name != "TZ") return false;
    if (value.starts_with(':')) value.remove_prefix(1);
    return value.starts_with('/') || value.find("..") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> refused_tshark_env_notice(std::string_view name, std::string_view value,
                                                     std::string_view source) {
    std::string upper = utf8::ascii_upper(utf8::trim(name));
    const EnvRow* hit = nullptr;
    for (const auto& row : kEnvironment)
        if (row.prefix ? std::string_view(upper).starts_with(row.name) : upper == row.name) {
            hit = &row;
            break;
        }
    if (!hit && !names_a_path(upper, value)) return std::nullopt;
    EnvKind kind = hit ? hit->kind : EnvKind::Files;
    switch (kind) {
        case EnvKind::Loader:
            return fmt::format("⚠️  Ignoring {} from {}: loader variables are not passed to tshark", shown(name), source);
        case EnvKind::Folders:
            return fmt::format(
                "⚠️  Ignoring {} from {}: variables that move tshark's configuration, plugin or script folders are "
                "not taken from files beside captures (set it in your own environment, or give options with "
                "--tshark-arg on the command line)",
                shown(name), source);
        case EnvKind::Files:
            break;
    }
    return fmt::format(
        "⚠️  Ignoring {} from {}: variables that point tshark or its libraries at files, programs or libraries are "
        "not taken from files beside captures (set it in your own environment to use it)",
        shown(name), source);
}

}  // namespace trellisan
