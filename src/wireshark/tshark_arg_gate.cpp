#include "wireshark/tshark_arg_gate.hpp"

#include "common/file_io.hpp"
#include "common/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <functional>

namespace trellisan {

namespace {

// What a preference's value names.
enum class PathKind { Plain, File, Folder };

struct PreferenceFact {
    std::string_view name;
    PathKind kind;
};

struct TableFact {
    std::string_view file_name;
    std::string_view display_name;
    std::string_view fields;  // one letter per field: 'F' a file, 'D' a folder
};

// What a decode-as table takes as its selector: a number or range of numbers, any text,
// nothing at all, or nothing tshark can read (it stops on an assertion).
enum class SelectorKind { Integer, Text, None, Unsupported };

struct DecodeTableFact {
    std::string_view name;
    SelectorKind selector;
    std::string_view protocols;  // the protocols -d takes for the table, each between spaces
};

#include "wireshark/tshark_gate_facts.inc"

constexpr std::string_view kLoadsCode = "it loads code";
constexpr std::string_view kStartsPrograms = "it starts programs";
constexpr std::string_view kWritesFiles = "it writes files";
constexpr std::string_view kQueriesNetwork = "it queries the network";
constexpr std::string_view kNotDecoding = "it is not a decoding option";

// ---------------------------------------------------------------- reading as tshark reads

// tshark 4.0.17's long options (its getopt table), and whether each takes a value. The log
// options are not among them: the log code takes those out before getopt runs.
struct LongOption {
    std::string_view name;
    bool takes_value;
    std::string_view why;  // empty: decoding, taken
};
constexpr std::array<LongOption, 29> kLongOptions = {{
    {"help", false, kNotDecoding},
    {"version", false, kNotDecoding},
    {"autostop", true, kWritesFiles},
    {"ring-buffer", true, kWritesFiles},
    {"buffer-size", true, "it captures live traffic"},
    {"list-interfaces", false, kStartsPrograms},
    {"interface", true, kStartsPrograms},
    {"monitor-mode", false, "it captures live traffic"},
    {"list-data-link-types", false, kStartsPrograms},
    {"no-promiscuous-mode", false, "it captures live traffic"},
    {"snapshot-length", true, "it captures live traffic"},
    {"linktype", true, "it captures live traffic"},
    {"list-time-stamp-types", false, kStartsPrograms},
    {"time-stamp-type", true, "it captures live traffic"},
    {"compress-type", true, kWritesFiles},
    {"temp-dir", true, kWritesFiles},
    {"disable-protocol", true, {}},
    {"enable-heuristic", true, {}},
    {"disable-heuristic", true, {}},
    {"enable-protocol", true, {}},
    {"print", false, kNotDecoding},
    {"export-objects", true, kWritesFiles},
    {"export-tls-session-keys", true, kWritesFiles},
    {"color", false, kNotDecoding},
    {"no-duplicate-keys", false, kNotDecoding},
    {"elastic-mapping-filter", true, kNotDecoding},
    {"capture-comment", true, "it captures live traffic"},
    {"hexdump", true, kNotDecoding},
    {"selected-frame", true, kNotDecoding},
}};

// tshark 4.0.17's getopt string; '+' stops at the first word that is no option.
constexpr std::string_view kShortOptions = "2a:b:B:c:Df:i:ILps:y:d:K:nN:t:u:M:C:e:E:F:gG:hH:j:J:lo:O:PqQr:R:S:T:U:vVw:W:xX:Y:z:";

// The short options that are not decoding, and what they do instead; any other letter of
// the getopt string that is not taken below is simply not decoding.
std::string_view short_option_why(char letter) {
    switch (letter) {
        case 'a': case 'b': case 'w': return kWritesFiles;
        case 'D': case 'i': case 'L': return kStartsPrograms;
        case 'B': case 'f': case 'I': case 'p': case 's': case 'y': return "it captures live traffic";
        case 'C': return "it reads tshark's configuration from another profile";
        case 'G': return "it prints tshark's glossaries and starts every extcap program";
        case 'r': return "it reads another capture";
        default: return kNotDecoding;
    }
}

// The options the log code takes, wherever they stand (even as another option's value):
// the word begins with the name, and its value is attached after "=" or is the next word.
constexpr std::array<std::string_view, 6> kLogOptions = {"--log-level", "--log-domain", "--log-file",
                                                         "--log-fatal", "--log-debug",  "--log-noisy"};

// One option as tshark reads it, or the word where its reading stops.
struct ReadOption {
    char letter = 0;             // a short option
    std::string_view long_name;  // a long option's full name
    std::string_view written;    // a long option as written, or a word that is no option
    std::string_view value;
    bool missing_value = false;
    bool unknown = false;  // no option of tshark's, or an ambiguous abbreviation
    bool stops = false;    // a word that is no option, or "--": tshark reads no further options
    std::string_view log_option;
};

const LongOption* long_option(std::string_view name) {
    const LongOption* found = nullptr;
    for (const auto& o : kLongOptions) {
        if (o.name == name) return &o;
        if (o.name.starts_with(name)) {
            if (found) return nullptr;  // ambiguous: getopt refuses it
            found = &o;
        }
    }
    return found;
}

// The log options first, taken out of the words as tshark's log code does; then the rest
// as getopt_long reads it.
std::vector<ReadOption> read_options(const std::vector<std::string>& all) {
    std::vector<ReadOption> out;
    std::vector<std::string_view> words;
    for (size_t i = 0; i < all.size(); ++i) {
        std::string_view w = all[i];
        std::string_view log;
        for (std::string_view prefix : kLogOptions) {
            if (!w.starts_with(prefix)) continue;
            std::string_view rest = w.substr(prefix.size());
            if (prefix == "--log-domain" && rest.starts_with('s')) rest.remove_prefix(1);
            if (rest.empty() || rest.starts_with('=')) log = prefix;
            if (!log.empty()) {
                // Its value is the next word unless that looks like an option (tshark then stops).
                if (rest.empty() && i + 1 < all.size() && !all[i + 1].empty() && all[i + 1][0] != '-') ++i;
                break;
            }
        }
        if (!log.empty()) {
            ReadOption o;
            o.log_option = log;
            out.push_back(o);
        } else {
            words.push_back(w);
        }
    }
    for (size_t i = 0; i < words.size(); ++i) {
        std::string_view w = words[i];
        ReadOption o;
        if (w == "--" || w.size() < 2 || w[0] != '-') {
            o.written = w;
            o.stops = true;
            out.push_back(o);
            break;
        }
        if (w.starts_with("--")) {
            std::string_view body = w.substr(2);
            size_t eq = body.find('=');
            o.written = body.substr(0, eq);
            const LongOption* known = long_option(o.written);
            if (!known || (eq != std::string_view::npos && !known->takes_value)) {
                o.unknown = true;
                out.push_back(o);
                break;  // getopt's error ends tshark
            }
            o.long_name = known->name;
            if (eq != std::string_view::npos) o.value = body.substr(eq + 1);
            else if (known->takes_value && i + 1 < words.size()) o.value = words[++i];
            else o.missing_value = known->takes_value;
            out.push_back(o);
            continue;
        }
        bool stop = false;
        for (size_t k = 1; k < w.size() && !stop; ++k) {
            ReadOption c;
            c.letter = w[k];
            size_t at = c.letter == ':' || c.letter == '+' ? std::string_view::npos : kShortOptions.find(c.letter);
            if (at == std::string_view::npos) {
                c.unknown = true;
                out.push_back(c);
                return out;
            }
            bool takes_value = at + 1 < kShortOptions.size() && kShortOptions[at + 1] == ':';
            if (takes_value) {
                if (k + 1 < w.size()) c.value = w.substr(k + 1);
                else if (i + 1 < words.size()) c.value = words[++i];
                else c.missing_value = true;
                stop = true;
            }
            out.push_back(c);
        }
    }
    return out;
}

// ---------------------------------------------------------------- naming

// Hostile files may hold very long words: notices show the start only.
std::string shown(std::string_view item) {
    constexpr size_t kMax = 200;
    if (item.size() <= kMax) return std::string(item);
    size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(item[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}… ({} bytes)", item.substr(0, cut), item.size());
}

// A word that is no option may be a preference's value ("tls.keylog_file:…"): up to its
// first ":" only.
std::string shown_word(std::string_view word) {
    size_t colon = word.find(':');
    if (colon == std::string_view::npos) return shown(word);
    return shown(word.substr(0, colon)) + ":…";
}

// ---------------------------------------------------------------- files

// A path (or any text from a file) as notices show it: cut like any item, with control
// characters shown as "?" so a hostile name cannot forge lines of its own.
std::string shown_path(std::string_view path) {
    std::string out = shown(path);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

// The refusal for a file the gate reads itself, to see what further files it names, when
// that read fails: the reason alone, without the reader's own headline.
std::string unreadable(std::string_view path, const Error& error) {
    return fmt::format("tshark would read {}: {}", shown_path(path),
                       error.causes().empty() ? error.message() : error.causes().back());
}

// Why tshark must not be given the file or folder a value names, checked as tshark will
// open it: a regular file (of any size) or a folder of such files, never a FIFO, a device
// or a file of the kernel's own. Folders are read entry by entry by the preferences that
// name them.
std::optional<std::string> path_refusal(std::string_view path, PathKind kind) {
    if (kind == PathKind::Plain) return std::nullopt;
    if (path.empty()) return std::string(kind == PathKind::Folder ? "it names no folder" : "it names no file");
    std::string p(path);
    auto why = kind == PathKind::Folder ? file_io::unfit_folder_for_reader(p) : file_io::unfit_for_reader(p);
    if (!why) return std::nullopt;
    return fmt::format("tshark would read {}: {}", shown_path(path), *why);
}

// The file a keytab name makes Kerberos open, read as MIT Kerberos resolves it: a name
// with no type before a ":", whose "type" is one letter (a drive) or that starts with "/",
// is a file; "FILE:" and "WRFILE:" name one. Nothing for any other type: such a keytab is
// no file, and is not taken.
std::optional<std::string_view> keytab_file(std::string_view name) {
    size_t colon = name.find(':');
    if (colon == std::string_view::npos || name.starts_with('/')) return name;
    if (colon == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) return name;
    std::string_view type = name.substr(0, colon);
    if (type == "FILE" || type == "WRFILE") return name.substr(colon + 1);
    return std::nullopt;
}

std::optional<std::string> keytab_refusal(std::string_view name) {
    auto file = keytab_file(name);
    if (!file) return fmt::format("it names a keytab of type {}, not a keytab file", shown_path(name.substr(0, name.find(':'))));
    return path_refusal(*file, PathKind::File);
}

// The key file of each entry of a key list, as tshark splits the list: entries at ";",
// fields at ",", the file the fourth field (an entry of fewer fields is skipped).
std::vector<std::string_view> keys_list_files(std::string_view list) {
    std::vector<std::string_view> files;
    for (size_t start = 0; start <= list.size();) {
        size_t end = std::min(list.find(';', start), list.size());
        std::string_view field = list.substr(start, end - start);
        start = end + 1;
        size_t commas = 0;
        for (; commas < 3 && field.find(',') != std::string_view::npos; ++commas) field.remove_prefix(field.find(',') + 1);
        if (commas == 3) files.push_back(field.substr(0, field.find(',')));
    }
    return files;
}

// The old RSA key list of TLS and DTLS: entries separated by ";", fields by "," (the fifth
// keeps any further commas), the fourth a key file. tshark rewrites each entry into a table
// row by pasting the fields between quotes, so a quote, backslash or line break would make
// the row read otherwise: such a list is not taken.
std::optional<std::string> keys_list_refusal(std::string_view list) {
    if (list.find_first_of("\"\\\r\n") != std::string_view::npos)
        return std::string("it holds a character that tshark would read as more than its fields");
    for (std::string_view file : keys_list_files(list))
        if (auto why = path_refusal(file, PathKind::File)) return why;
    return std::nullopt;
}

// Whether MATE's reader meets an include directive in a configuration: "#include" (exactly
// so, anywhere) outside comments ("//" to the end of the line, "/* … */") and quoted texts
// (double quotes only, across lines, with no escapes). A quote that is never closed is read
// as a plain character, so nothing after it hides from this scan.
bool mate_includes(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        std::string_view rest = text.substr(i);
        if (rest.starts_with("#include")) return true;
        size_t end = std::string_view::npos;
        if (rest.starts_with("//")) end = rest.find('\n');
        else if (rest.starts_with("/*")) {
            end = rest.find("*/", 2);
            if (end != std::string_view::npos) ++end;
        } else if (rest.front() == '"') {
            end = rest.find('"', 1);
            if (end == std::string_view::npos) end = 0;
        } else {
            end = 0;
        }
        if (end == std::string_view::npos) return false;  // a comment up to the end
        i += end + 1;
    }
    return false;
}

// MATE reads the files its configuration includes, by names of the configuration's own
// syntax; those are not followed here, so a configuration that includes anything is not
// taken. The configuration itself is read whole, within the side-file limit.
std::optional<std::string> mate_config_refusal(std::string_view path) {
    if (auto why = path_refusal(path, PathKind::File)) return why;
    auto text = file_io::read_side_file(std::string(path), file_io::kConfigSideFileLimit);
    if (!text) return unreadable(path, text.error());
    if (mate_includes(*text)) return fmt::format("{} includes further files, which are not followed", shown_path(path));
    return std::nullopt;
}

// Whether a hosts file holds an entry tshark reads, as tshark reads it: on some line, before
// any "#", carriage return or NUL, an IPv4 or IPv6 address in its standard form and, after
// spaces or tabs, a name. tshark refuses a file without one and ends. Read as a stream up to
// the first entry, so a file of any size costs no more memory than a line's start.
std::optional<std::string> hosts_refusal(std::string_view path) {
    if (auto why = path_refusal(path, PathKind::File)) return why;
    struct stat opened {};
    auto fd = file_io::open_regular(std::string(path), opened);
    if (!fd) return unreadable(path, fd.error());
    enum class At { Start, Address, Gap, Skip } at = At::Start;
    std::string address;
    auto is_address = [&] {
        unsigned char bytes[16];
        return inet_pton(AF_INET, address.c_str(), bytes) == 1 || inet_pton(AF_INET6, address.c_str(), bytes) == 1;
    };
    char buf[65536];
    bool found = false;
    int err = 0;
    while (!found) {
        ssize_t n = ::read(*fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : 0;
            break;
        }
        for (ssize_t i = 0; i < n && !found; ++i) {
            char c = buf[i];
            bool blank = c == ' ' || c == '\t';
            if (c == '\n') {
                at = At::Start;
                address.clear();
            } else if (at == At::Skip) {
                // the rest of the line holds no entry
            } else if (c == '#' || c == '\r' || c == '\0') {
                at = At::Skip;
            } else if (at == At::Start) {
                if (!blank) at = At::Address, address += c;
            } else if (at == At::Address) {
                if (blank) at = is_address() ? At::Gap : At::Skip;
                else if (address.size() < INET6_ADDRSTRLEN) address += c;
                else at = At::Skip;
            } else if (!blank) {
                found = true;  // a name after the address
            }
        }
    }
    ::close(*fd);
    if (err) return unreadable(path, Error(file_io::os_error_cause(err)));
    if (!found)
        return fmt::format("tshark would read {}: it holds no host entry (an address followed by a name)",
                           shown_path(path));
    return std::nullopt;
}

// ---------------------------------------------------------------- decode-as

// The widest range of selectors a -d word may name: tshark registers every selector of the
// range one by one, so "0-4294967295" would hold it for hours and take all memory. Every
// port range fits.
constexpr uint64_t kWidestSelectorRange = uint64_t{1} << 16;

// A number of a selector, read as tshark reads it (as strtoul does: blanks, a sign, decimal,
// octal or hex digits), within 32 bits; `p` moves past it.
std::optional<uint64_t> selector_number(const char*& p) {
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(p, &end, 0);
    if (end == p || errno == ERANGE || v > UINT32_MAX) return std::nullopt;
    p = end;
    return v;
}

// Why an integer table's selector is not one tshark takes: a number, "FIRST-LAST" (upwards)
// or "FIRST:COUNT" (at least one, within 32 bits), and nothing after it.
std::optional<std::string> integer_selector_refusal(const std::string& selector) {
    const char* p = selector.c_str();
    auto first = selector_number(p);
    if (!first || (*p && *p != '-' && *p != ':'))
        return std::string("its selector is not a number, nor a range of numbers");
    if (!*p) return std::nullopt;
    char op = *p++;
    auto second = selector_number(p);
    uint64_t count = 0;
    if (second && !*p && op == '-' && *second >= *first) count = *second - *first + 1;
    if (second && !*p && op == ':' && *second > 0 && *first + *second - 1 <= UINT32_MAX) count = *second;
    if (!count) return std::string("its selector is not a number, nor a range of numbers");
    if (count > kWidestSelectorRange)
        return fmt::format("its range spans {} selectors, more than the {} tshark can register in reasonable time",
                           count, kWidestSelectorRange);
    return std::nullopt;
}

// Why tshark would not take a -d value, read as tshark reads it: the table name before the
// first "=" (or, without one, the first ","), without spaces around it; then, for a table
// with selectors, "=" (a second one is skipped), the selector up to the next "," and the
// protocol; for a table without, the protocol right away. The protocol, without spaces
// around it, must be one the installed tshark lists for the table.
std::optional<std::string> decode_as_refusal(std::string_view value) {
    auto trimmed = [](std::string_view s) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        return s;
    };
    const std::string_view form = "it does not read as <layer type>==<selector>,<protocol>";
    size_t sep = value.find('=');
    if (sep == std::string_view::npos) sep = value.find(',');
    if (sep == std::string_view::npos) return std::string(form);
    std::string_view table = trimmed(value.substr(0, sep));
    if (table.empty()) return std::string("it names no layer type");
    const DecodeTableFact* fact = nullptr;
    for (const auto& t : kDecodeTableFacts)
        if (t.name == table) {
            fact = &t;
            break;
        }
    if (!fact) return fmt::format("this tshark has no layer type {}", shown_path(table));
    if (fact->selector == SelectorKind::Unsupported)
        return fmt::format("tshark takes no selector for the layer type {}", fact->name);
    std::string_view rest = value.substr(sep + 1);
    if (fact->selector != SelectorKind::None) {
        if (value[sep] == '=' && rest.starts_with('=')) rest.remove_prefix(1);
        size_t comma = rest.find(',');
        if (comma == std::string_view::npos) return std::string(form);
        if (fact->selector == SelectorKind::Integer)
            if (auto why = integer_selector_refusal(std::string(rest.substr(0, comma)))) return why;
        rest.remove_prefix(comma + 1);
    }
    std::string_view protocol = trimmed(rest);
    if (protocol.empty()) return std::string("it names no protocol");
    if (protocol.find(' ') != std::string_view::npos ||
        fact->protocols.find(fmt::format(" {} ", protocol)) == std::string_view::npos)
        return fmt::format("this tshark has no protocol {} for the layer type {}", shown_path(protocol), fact->name);
    return std::nullopt;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view skip_space(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A quoted field's text as the table reader unescapes it.
std::string unescaped(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        switch (c) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case 'x': {
                int v = 0, n = 0;
                while (n < 2 && i + 1 < s.size() && hex_digit(s[i + 1]) >= 0) v = v * 16 + hex_digit(s[++i]), ++n;
                out += static_cast<char>(v);
                break;
            }
            default:
                if (c >= '0' && c <= '7') {
                    int v = c - '0', n = 1;
                    while (n < 3 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') v = v * 8 + (s[++i] - '0'), ++n;
                    out += static_cast<char>(v);
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// The records of a uat: value, each a list of field texts, read as tshark's table reader
// reads them: fields separated by "," (blanks around it allowed), each a double-quoted
// text with backslash escapes or bare pairs of hex digits; records end at a line break.
// Nothing when the text holds anything else. `written`, when given, receives each field as
// it is written in the text (a quoted field with its quotes).
std::optional<std::vector<std::vector<std::string>>> table_records(
    std::string_view s, std::vector<std::vector<std::string_view>>* written = nullptr) {
    std::vector<std::vector<std::string>> records(1);
    if (written) written->assign(1, {});
    auto blanks = [&] {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    };
    while (true) {
        blanks();
        auto& record = records.back();
        if (!s.empty() && s.front() == '"') {
            // The reader's pattern "([^"]|\")*" takes the longest match: a backslash before a
            // quote may go either way, so every place a closing quote can stand counts.
            size_t end = std::string_view::npos;
            std::vector<bool> reach(s.size() + 2, false);
            reach[1] = true;
            for (size_t p = 1; p < s.size(); ++p) {
                if (!reach[p]) continue;
                if (s[p] == '"') end = p;
                else reach[p + 1] = true;
                if (s[p] == '\\' && p + 1 < s.size() && s[p + 1] == '"') reach[p + 2] = true;
            }
            if (end == std::string_view::npos) return std::nullopt;
            record.push_back(unescaped(s.substr(1, end - 1)));
            if (written) written->back().push_back(s.substr(0, end + 1));
            s.remove_prefix(end + 1);
        } else {
            std::string bytes;
            std::string_view field = s;
            while (s.size() >= 2 && hex_digit(s[0]) >= 0 && hex_digit(s[1]) >= 0) {
                bytes += static_cast<char>(hex_digit(s[0]) * 16 + hex_digit(s[1]));
                s.remove_prefix(2);
            }
            record.push_back(std::move(bytes));
            if (written) written->back().push_back(field.substr(0, field.size() - s.size()));
        }
        blanks();
        if (s.empty()) break;
        if (s.front() == ',') {
            s.remove_prefix(1);
            continue;
        }
        if (s.starts_with("\r\n")) s.remove_prefix(1);
        if (s.front() != '\n') return std::nullopt;
        s.remove_prefix(1);
        if (skip_space(s).empty()) break;
        records.emplace_back();
        if (written) written->emplace_back();
    }
    return records;
}

// Protobuf definitions are searched for below their folders, and each one's imports are
// looked up by name on the search paths: every entry below is checked, and every import
// must name a file below a search path (no "..", not absolute), written plainly enough to
// be read here; otherwise the folder is not taken.
std::optional<std::string> proto_imports_refusal(const std::string& file) {
    if (!file.ends_with(".proto")) return std::nullopt;
    auto text = file_io::read_side_file(file, file_io::kTemplateFileLimit);
    if (!text) return unreadable(file, text.error());
    auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::string_view t = *text;
    auto plain = [&](std::string_view rest) {
        auto spaces = [&] { rest = skip_space(rest); };
        spaces();
        for (std::string_view kind : {"public", "weak"})
            if (rest.starts_with(kind) && rest.size() > kind.size() && is_space(rest[kind.size()])) {
                rest.remove_prefix(kind.size());
                spaces();
            }
        if (!rest.starts_with('"')) return false;
        size_t end = rest.find('"', 1);
        if (end == std::string_view::npos) return false;
        std::string_view name = rest.substr(1, end - 1);
        if (name.empty() || name.starts_with('/') || name.find("..") != std::string_view::npos) return false;
        for (char c : name)
            if (!word_char(c) && c != '.' && c != '/' && c != '-' && c != '+') return false;
        rest.remove_prefix(end + 1);
        spaces();
        return rest.starts_with(';');
    };
    for (size_t at = t.find("import"); at != std::string_view::npos; at = t.find("import", at + 1)) {
        bool word = (at == 0 || !word_char(t[at - 1])) && (at + 6 >= t.size() || !word_char(t[at + 6]));
        if (word && !plain(t.substr(at + 6)))
            return fmt::format("{} imports a file that is not plainly below its search paths", shown_path(file));
    }
    return std::nullopt;
}

std::optional<std::string> protobuf_tree_refusal(const std::string& folder) {
    auto why = file_io::unfit_tree_for_reader(folder, proto_imports_refusal);
    if (!why) return std::nullopt;
    return fmt::format("tshark would search {}: {}", shown_path(folder), *why);
}

// ---------------------------------------------------------------- what a value does

// The uat: tables that are not decoding data, by file name.
std::optional<std::string_view> refused_table(std::string_view file_name) {
    if (file_name == "pkcs11_libs") return kLoadsCode;
    if (file_name == "maxmind_db_paths") return kStartsPrograms;
    if (file_name == "addr_resolve_dns_servers") return kQueriesNetwork;
    return std::nullopt;
}

// The known preferences that are not decoding: those tshark writes (seen with strace: the
// file is truncated as soon as the preference is set), the modules that run programs, and
// name resolution that asks the network.
std::optional<std::string_view> refused_preference(std::string_view name) {
    std::string_view module = name.substr(0, name.find('.'));
    if (module == "snort" || module == "extcap") return kStartsPrograms;
    if (name == "tls.debug_file" || name == "dtls.debug_file" || name == "ssh.debug_file" ||
        name == "kip.key_info_file")
        return kWritesFiles;
    if (name == "nameres.network_name" || name == "nameres.use_external_name_resolver" ||
        name == "nameres.use_custom_dns_servers" || name.find("maxmind") != std::string_view::npos)
        return kQueriesNetwork;
    return std::nullopt;
}

// A uat: table by its exact file or display name.
const TableFact* find_table(std::string_view name) {
    for (const auto& t : kTableFacts)
        if (t.file_name == name || t.display_name == name) return &t;
    return nullptr;
}

void check_table(std::string_view value, std::vector<RefusedTsharkArg>& out) {
    // tshark skips blanks after "uat:" and finds the table by its exact file or display name.
    size_t colon = value.find(':');
    std::string_view table = value.substr(0, colon);
    std::string item = fmt::format("-o uat:{}", shown(table));
    std::string_view row = colon == std::string_view::npos ? std::string_view() : skip_space(value.substr(colon + 1));
    if (row.empty()) {
        out.push_back({item, "tshark reads no table row from it"});
        return;
    }
    const TableFact* fact = find_table(table);
    if (!fact) {
        out.push_back({item, "this tshark has no uat: table of that name"});
        return;
    }
    if (auto why = refused_table(fact->file_name)) {
        out.push_back({item, std::string(*why)});
        return;
    }
    if (fact->fields.find_first_of("FD") == std::string_view::npos) return;
    auto records = table_records(row);
    if (!records) {
        out.push_back({item, "its row does not read as the table's fields"});
        return;
    }
    const bool protobuf = fact->file_name == "protobuf_search_paths";
    for (const auto& record : *records)
        for (size_t f = 0; f < record.size() && f < fact->fields.size(); ++f) {
            PathKind kind = fact->fields[f] == 'F' ? PathKind::File : fact->fields[f] == 'D' ? PathKind::Folder : PathKind::Plain;
            // An empty field names nothing tshark opens.
            if (record[f].empty()) continue;
            auto why = protobuf && kind == PathKind::Folder ? protobuf_tree_refusal(record[f]) : path_refusal(record[f], kind);
            if (why) {
                out.push_back({item, *why});
                return;
            }
        }
}

// The preference a written name sets, found as tshark 4.0 finds it: the module part in any
// case, the preference's own name exactly; "ssl." (in lower case only) is the old name of
// "tls.". tshark refuses "SSL.keylog_file" and "tls.KEYLOG_file", and so does the gate.
const PreferenceFact* find_preference(std::string_view name) {
    std::string key(name);
    if (key.starts_with("ssl.")) key.replace(0, 3, "tls");
    size_t dot = key.find('.');
    if (dot == std::string::npos) return nullptr;
    std::string_view module = std::string_view(key).substr(0, dot), rest = std::string_view(key).substr(dot);
    for (const auto& p : kPreferenceFacts)
        if (p.name.size() == key.size() && p.name.ends_with(rest) && utf8::iequals_ascii(p.name.substr(0, dot), module))
            return &p;
    return nullptr;
}

void check_preference(std::string_view value, std::vector<RefusedTsharkArg>& out) {
    // As tshark splits "-o": the name before the first ":" as written, the value after it
    // without leading blanks; "uat" (exactly) names a table.
    size_t colon = value.find(':');
    std::string_view name = value.substr(0, colon);
    std::string_view setting = colon == std::string_view::npos ? std::string_view() : skip_space(value.substr(colon + 1));
    std::string item = fmt::format("-o {}", shown(name));
    const PreferenceFact* fact = name == "uat" ? nullptr : find_preference(name);
    if (setting.empty() && (colon == std::string_view::npos || !fact || fact->kind == PathKind::Plain)) {
        out.push_back({item, "tshark reads no preference from it"});
        return;
    }
    if (name == "uat") return check_table(setting, out);
    if (!fact) {
        out.push_back({item, "this tshark has no preference of that name"});
        return;
    }
    if (auto why = refused_preference(fact->name)) {
        out.push_back({item, std::string(*why)});
        return;
    }
    // An empty file or folder name names nothing tshark opens.
    if (setting.empty()) return;
    std::optional<std::string> why;
    if (fact->name == "kerberos.file") why = keytab_refusal(setting);
    else if (fact->name == "tls.keys_list" || fact->name == "dtls.keys_list") why = keys_list_refusal(setting);
    else if (fact->name == "mate.config") why = mate_config_refusal(setting);
    else why = path_refusal(setting, fact->kind);
    if (why) out.push_back({item, *why});
}

void check_option(const ReadOption& o, std::vector<RefusedTsharkArg>& out) {
    if (!o.log_option.empty()) {
        std::string_view why = o.log_option == "--log-file" ? kWritesFiles : "it is a log option";
        out.push_back({std::string(o.log_option), fmt::format("{}, and tshark takes it wherever it stands", why)});
        return;
    }
    if (o.stops) {
        if (o.written == "--") out.push_back({"--", "tshark reads no option after it"});
        else out.push_back({shown_word(o.written), "it is no option, and tshark reads no option after it"});
        return;
    }
    std::string item = o.letter ? fmt::format("-{}", o.letter) : fmt::format("--{}", shown(o.written));
    if (o.unknown) {
        out.push_back({item, "it is not an option of this tshark"});
        return;
    }
    if (o.missing_value) {
        out.push_back({item, "its value would be the next word from elsewhere"});
        return;
    }
    if (!o.long_name.empty()) {
        const LongOption* known = long_option(o.long_name);
        if (!known->why.empty()) out.push_back({item, std::string(known->why)});
        return;
    }
    switch (o.letter) {
        case '2':
        case 'n':
            return;
        case 'd':
            if (auto why = decode_as_refusal(o.value)) out.push_back({fmt::format("-d {}", shown_path(o.value)), *why});
            return;
        case 'N':
            // m, t, d and v read local files or the capture; n and N ask resolvers.
            if (o.value.empty() || o.value.find_first_not_of("mtdvnN") != std::string_view::npos)
                out.push_back({item, "it holds a name-resolution flag this tshark does not know"});
            else if (o.value.find_first_of("nN") != std::string_view::npos)
                out.push_back({fmt::format("-N {}", o.value), std::string(kQueriesNetwork)});
            return;
        case 'X': {
            std::string_view key = o.value.substr(0, o.value.find(':'));
            bool attached = o.value.find(':') != std::string_view::npos;
            std::string x = fmt::format("-X {}", shown(key));
            if (key.starts_with("lua_script")) out.push_back({x, std::string(kLoadsCode)});
            else if (!attached || (key != "read_format" && key != "stdin_descr"))
                out.push_back({x, "it is not an extension option that only picks how the capture is read"});
            else if (key == "read_format") {
                // tshark ends the whole run on a format it does not have.
                std::string_view name = o.value.substr(o.value.find(':') + 1);
                if (std::find(std::begin(kReadFormatFacts), std::end(kReadFormatFacts), name) ==
                    std::end(kReadFormatFacts))
                    out.push_back({fmt::format("-X read_format:{}", shown_path(name)),
                                   "this tshark has no capture file format of that name"});
            }
            return;
        }
        case 'K':
            if (auto why = keytab_refusal(o.value)) out.push_back({item, *why});
            return;
        case 'H':
            if (auto why = hosts_refusal(o.value)) out.push_back({item, *why});
            return;
        case 'o':
            return check_preference(o.value, out);
        default:
            out.push_back({item, std::string(short_option_why(o.letter))});
    }
}

}  // namespace

std::vector<RefusedTsharkArg> gate_tshark_args(const std::vector<std::string>& words) {
    std::vector<RefusedTsharkArg> out;
    for (const auto& o : read_options(words)) check_option(o, out);
    return out;
}

std::optional<std::string> tshark_packet_filter(const std::vector<std::string>& words) {
    bool two_pass = false;
    std::string_view read, display;
    for (const auto& o : read_options(words)) {
        if (o.letter == '2') two_pass = true;
        else if (o.letter == 'R' && !o.missing_value) read = o.value;
        else if (o.letter == 'Y' && !o.missing_value) display = o.value;
    }
    if (!two_pass) read = {};
    if (read.empty() && display.empty()) return std::nullopt;
    if (read.empty()) return std::string(display);
    if (display.empty()) return std::string(read);
    return fmt::format("({}) && ({})", read, display);
}

std::string tshark_arg_notice(const RefusedTsharkArg& refused, std::string_view source) {
    return fmt::format(
        "⚠️  Ignoring {} from {}: {}; nothing of {} is passed to tshark (give it with --tshark-arg on the command "
        "line to use it)",
        refused.item, source, refused.why, source);
}

std::vector<std::string> take_tshark_args(std::vector<std::string> words, std::string_view source,
                                          std::vector<std::string>& notices) {
    auto refused = gate_tshark_args(words);
    if (refused.empty()) return words;
    for (const auto& r : refused) {
        std::string notice = tshark_arg_notice(r, source);
        if (std::find(notices.begin(), notices.end(), notice) == notices.end()) notices.push_back(std::move(notice));
    }
    return {};
}

std::optional<RefusedTsharkArg> refused_tshark_env(std::string_view name, std::string_view value) {
    std::string item = shown(name);
    if (name.starts_with("LD_")) return RefusedTsharkArg{item, "loader variables are not passed to tshark"};
    if (name == "LANG" || name == "LANGUAGE" || (name.starts_with("LC_") && name.size() > 3)) {
        // A locale name holding "/" is read as a path.
        if (value.find('/') == std::string_view::npos) return std::nullopt;
        return RefusedTsharkArg{item, "its value names a path"};
    }
    if (name == "TZ") {
        // A zone names a file below the zone folder: not an absolute path, not climbing out.
        std::string_view zone = value.starts_with(':') ? value.substr(1) : value;
        bool climbs = false;
        for (size_t start = 0; start <= zone.size();) {
            size_t slash = zone.find('/', start);
            if (zone.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..")
                climbs = true;
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        if (!zone.starts_with('/') && !climbs) return std::nullopt;
        return RefusedTsharkArg{item, "its value names a file outside the time-zone folder"};
    }
    return RefusedTsharkArg{item, "only locale and time-zone variables are taken from files beside captures"};
}

std::optional<std::string> keytab_type_refusal(std::string_view name) {
    if (keytab_file(name)) return std::nullopt;
    return keytab_refusal(name);
}

// ---------------------------------------------------------------- names the words give

std::vector<TsharkNamedPath> tshark_named_paths(const std::vector<std::string>& words) {
    std::vector<TsharkNamedPath> out;
    auto add = [&](std::string_view written, std::string name, bool table_field, bool either_slash) {
        for (size_t w = 0; w < words.size(); ++w) {
            const char* begin = words[w].data();
            std::less<const char*> before;
            if (before(written.data(), begin) || before(begin + words[w].size(), written.data() + written.size()))
                continue;
            out.push_back({w, static_cast<size_t>(written.data() - begin), written.size(), std::move(name),
                           table_field, either_slash});
            return;
        }
    };
    auto add_plain = [&](std::string_view name, bool either_slash = false) {
        if (!name.empty()) add(name, std::string(name), false, either_slash);
    };
    for (const auto& o : read_options(words)) {
        if (o.missing_value || o.unknown || o.stops || !o.log_option.empty() || !o.long_name.empty()) continue;
        if (o.letter == 'H') add_plain(o.value);
        if (o.letter == 'K') {
            if (auto file = keytab_file(o.value)) add_plain(*file);
        }
        if (o.letter != 'o') continue;
        // As check_preference splits the value.
        size_t colon = o.value.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = o.value.substr(0, colon), setting = skip_space(o.value.substr(colon + 1));
        if (name == "uat") {
            size_t table_colon = setting.find(':');
            if (table_colon == std::string_view::npos) continue;
            std::string_view table = setting.substr(0, table_colon);
            const TableFact* fact = find_table(table);
            std::vector<std::vector<std::string_view>> written;
            auto records = fact ? table_records(skip_space(setting.substr(table_colon + 1)), &written) : std::nullopt;
            if (!records) continue;
            const bool protobuf = fact->file_name == "protobuf_search_paths";
            for (size_t r = 0; r < records->size(); ++r)
                for (size_t f = 0; f < (*records)[r].size() && f < fact->fields.size(); ++f) {
                    if ((fact->fields[f] != 'F' && fact->fields[f] != 'D') || (*records)[r][f].empty()) continue;
                    std::string_view field = written[r][f];
                    // A relative search path is written with either slash: a backslash in it
                    // separates folders, it is not one of the table's escapes.
                    if (protobuf && field.size() >= 2 && field.front() == '"' && field[1] != '/' &&
                        field.find('\\') != std::string_view::npos) {
                        std::string name(field.substr(1, field.size() - 2));
                        std::replace(name.begin(), name.end(), '\\', '/');
                        add(field, std::move(name), true, true);
                    } else {
                        add(field, std::move((*records)[r][f]), true, protobuf);
                    }
                }
            continue;
        }
        const PreferenceFact* fact = find_preference(name);
        if (!fact) continue;
        if (fact->name == "kerberos.file") {
            if (auto file = keytab_file(setting)) add_plain(*file, true);
        } else if (fact->name == "tls.keys_list" || fact->name == "dtls.keys_list") {
            for (std::string_view file : keys_list_files(setting)) add_plain(file);
        } else if (fact->kind != PathKind::Plain) {
            add_plain(setting, fact->name == "tls.keylog_file");
        }
    }
    return out;
}

}  // namespace trellisan
