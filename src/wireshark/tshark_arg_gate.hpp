#pragma once
// The one gate for tshark arguments and environment that do not come from the user's own
// command line: a tshark.env or trellisan.toml found beside captures (a folder unpacked
// from an archive), and MCP callers. It takes only what it knows to be decoding, read the
// way tshark 4.0 reads its arguments, and a source holding anything else gives nothing at
// all: leaving out single words would join their neighbours into pairs nobody checked.
// The command line is the user's own word and is never filtered.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// One item of a source the gate does not take.
struct RefusedTsharkArg {
    std::string item;  // how notices and errors name it; never a preference's value or a key
    std::string why;   // "it writes files", "it is not a decoding option", …
};

// Every item of one source's words the gate does not take, in the order tshark reads them;
// empty when every word is known decoding.
std::vector<RefusedTsharkArg> gate_tshark_args(const std::vector<std::string>& words);

// The display filter that picks the packets tshark's output holds, as tshark reads `words`:
// the last -Y, and with -2 the last -R as well ("(R) && (Y)" when both are given).
// Nothing when no filter narrows the output (an empty filter is none).
std::optional<std::string> tshark_packet_filter(const std::vector<std::string>& words);

// The side-file notice for one refused item of `source` (a file, with its key).
std::string tshark_arg_notice(const RefusedTsharkArg& refused, std::string_view source);

// The words of one source when the gate takes them all, else nothing; `notices` receives
// one line per item refused.
std::vector<std::string> take_tshark_args(std::vector<std::string> words, std::string_view source,
                                          std::vector<std::string>& notices);

// Why a variable of a tshark.env is not taken, or nothing when it may pass: only locale
// and time-zone names do.
std::optional<RefusedTsharkArg> refused_tshark_env(std::string_view name, std::string_view value);

// Why a Kerberos keytab name names no keytab file at all ("MEMORY:x" is a keytab of another
// type), as the gate reads it; nothing when it names a file, whatever that file is.
std::optional<std::string> keytab_type_refusal(std::string_view name);

// A file or folder name that one of a source's words makes tshark open, found as the gate
// reads the words: which word, where the name is written in it, and the name itself.
struct TsharkNamedPath {
    size_t word = 0;
    size_t offset = 0, length = 0;  // the name as written, a table field with its quotes
    std::string name;               // as tshark reads it
    bool table_field = false;       // a uat: table field, written back as a quoted field
    bool either_slash = false;      // a name written with either slash, back or forward
};

// Every name the words give tshark to open, in the order they are written.
std::vector<TsharkNamedPath> tshark_named_paths(const std::vector<std::string>& words);

}  // namespace trellisan
