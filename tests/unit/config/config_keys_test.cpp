// Every key of every trellisan.toml section: the value kind it accepts, the record it
// fills, what a wrong TOML type says, that an unwritten key leaves the built-in default,
// and how the command's merge ranks the key against the command line.

#include "config/config.hpp"
#include "config_test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace trellisan {
namespace {

using test::parse_ok;
using V = std::vector<std::string>;
using Check = std::function<bool(const Config&)>;

// One row of the parameterized table: a section and key, an accepted TOML literal, a literal of a
// refused type with the message it must produce, and three predicates run against configs parsed
// from those literals. The predicates must test for the specific value, not mere presence, because
// the unwritten case expects read and from_file to be false.
struct KeyCase {
    // Printed as the "[section]" header of every generated TOML text, and used to group keys in
    // the coverage test below.
    const char* section;
    const char* key;
    const char* value;          // an accepted TOML literal
    const char* wrong;          // a literal of a TOML type the key refuses
    const char* wrong_message;  // the error for it, without its position
    // Requires the section record to be present and the field to equal the literal's value, so a
    // record holding only other keys fails it.
    Check read;                 // the value landed in the section record
    // Built from a default-constructed Args, which stands for a command line that set nothing, so
    // only the file can have supplied the value.
    Check from_file;            // a bare command line takes the value
    // Sets the same field on the Args to a different value and requires the merged result to keep
    // that one rather than the file's.
    Check command_line;         // a command-line value outranks it
};

// Lets gtest print a failing parameter as "section.key" instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const KeyCase& k) { return os << k.section << "." << k.key; }

// L turns an expression over the parsed Config named c into a capture-less lambda, which converts
// to Check; WITH also default-constructs an Args named a and runs a setup statement on it first.
#define L(expr) [](const Config& c) -> bool { return (expr); }
// The setup is a statement such as "a.field = cliv"; the expression then usually hands
// std::move(a) to the merge, so a is not read again afterwards.
#define WITH(Args, setup, expr) [](const Config& c) -> bool { Args a; setup; return (expr); }

// An optional argument filled from the file when the command line leaves it absent.
#define OPT(sec, key, field, Args, merge, lit, val, cliv, wrong, msg)                                  \
    KeyCase {                                                                                          \
        #sec, key, lit, wrong, msg, L(c.sec && c.sec->field == val), L(merged(merge(Args{}, c)).field == val), \
            WITH(Args, a.field = cliv, merged(merge(std::move(a), c)).field == cliv)                           \
    }
// A string key: the literal "\"v\"" must read as "v", a command-line "cli" must win over it, and
// integer 5 must be refused with the string-type message.
#define TEXT(sec, key, field, Args, merge) \
    OPT(sec, key, field, Args, merge, "\"v\"", std::string("v"), std::string("cli"), "5", \
        "invalid type: integer 5, expected a string")

// A flag: the file can turn it on, never off.
#define FLAG(sec, key, field, Args, merge)                                                              \
    KeyCase {                                                                                           \
        #sec, key, "true", "\"yes\"", "invalid type: string \"yes\", expected a boolean",               \
            L(c.sec && c.sec->field == true), L(merged(merge(Args{}, c)).field), [](const Config& c) -> bool {  \
                Config off = c;                                                                         \
                off.sec->field = false;                                                                 \
                Args on;                                                                                \
                on.field = true;                                                                        \
                return merged(merge(std::move(on), off)).field && !merged(merge(Args{}, off)).field;                    \
            }                                                                                           \
    }

// tshark options accumulate: section before command line.
#define TSHARK(sec, Args, merge)                                                                         \
    KeyCase{#sec,                                                                                        \
            "tshark-args",                                                                               \
            "\"-n\"",                                                                                    \
            "5",                                                                                         \
            "invalid type: integer 5, expected a string",                                                \
            L(c.sec && c.sec->tshark_args == std::string("-n")),                                         \
            L(merged(merge(Args{}, c)).tshark_args == std::string("-n")),                                        \
            WITH(Args, a.tshark_args = "-C p", merged(merge(std::move(a), c)).tshark_args == std::string("-n\n-C p"))}, \
        KeyCase {                                                                                        \
        #sec, "tshark-arg", "[\"-o\", \"a:b\"]", "\"-o\"", "invalid type: string \"-o\", expected a sequence", \
            L(c.sec && c.sec->tshark_arg == (V{"-o", "a:b"})), L(merged(merge(Args{}, c)).tshark_arg == (V{"-o", "a:b"})), \
            WITH(Args, a.tshark_arg = {"-c"}, merged(merge(std::move(a), c)).tshark_arg == (V{"-o", "a:b", "-c"}))   \
    }

// Returns a function-local static built once on first use, so the test instantiation and the
// coverage count read the same rows. The [defaults] rows merge through several different commands
// (query fields, init, fields, endpoints) because the section belongs to none of them.
const std::vector<KeyCase>& key_cases() {
    // Each TSHARK use expands to two rows, tshark-args and tshark-arg, with the file's part first:
    // "-n" then "-C p" joins as "-n\n-C p", and {"-o","a:b"} then {"-c"} concatenates to three
    // items.
    static const std::vector<KeyCase> cases{
        // [defaults]: shared tshark options, also for a command without a section.
        KeyCase{"defaults", "tshark-args", "\"-n\"", "5", "invalid type: integer 5, expected a string",
                L(c.defaults && c.defaults->tshark_args == std::string("-n")),
                L(merge_query_fields_config({}, c).tshark_args == std::string("-n")),
                WITH(FieldsArgs, a.tshark_args = "-C p",
                     merged(merge_fields_config(std::move(a), c)).tshark_args == std::string("-n\n-C p"))},
        KeyCase{"defaults", "tshark-arg", "[\"-o\", \"a:b\"]", "5", "invalid type: integer 5, expected a sequence",
                L(c.defaults && c.defaults->tshark_arg == (V{"-o", "a:b"})),
                L(merge_init_config({}, c).tshark_arg == (V{"-o", "a:b"})),
                WITH(EndpointsArgs, a.tshark_arg = {"-c"},
                     merged(merge_endpoints_config(std::move(a), c)).tshark_arg == (V{"-o", "a:b", "-c"}))},

        // [generate]
        OPT(generate, "input", input, GenerateArgs, merge_generate_config, "[\"a.pcap\", \"b.pcap\"]",
            (V{"a.pcap", "b.pcap"}), (V{"x.pcap"}), "\"a.pcap\"",
            "invalid type: string \"a.pcap\", expected a sequence"),
        TEXT(generate, "fxt", fxt, GenerateArgs, merge_generate_config),
        OPT(generate, "axis", axis, GenerateArgs, merge_generate_config, "\"port\"", Axis::Port, Axis::Ip, "5",
            "wanted string or table"),
        OPT(generate, "axis-order", axis_order, GenerateArgs, merge_generate_config, "\"hosts\"", AxisOrder::Hosts,
            AxisOrder::FirstAppearance, "true", "wanted string or table"),
        TEXT(generate, "hosts-file", hosts_file, GenerateArgs, merge_generate_config),
        FLAG(generate, "filter-hosts", filter_hosts, GenerateArgs, merge_generate_config),
        TEXT(generate, "output", output, GenerateArgs, merge_generate_config),
        OPT(generate, "format", format, GenerateArgs, merge_generate_config, "[\"md\", \"combo\"]",
            (std::vector<OutputFormat>{OutputFormat::Markdown, OutputFormat::Combined}),
            (std::vector<OutputFormat>{OutputFormat::Pdf}), "\"pdf\"",
            "invalid type: string \"pdf\", expected a sequence"),
        KeyCase{"generate", "output-mode", "\"json\"", "5", "wanted string or table",
                L(c.generate && c.generate->output_mode == OutputMode::Json),
                L(merged(merge_generate_config({}, c)).output_mode == OutputMode::Json),
                [](const Config& c) {
                    // The parsed config already holds Json, the same as the command line, which
                    // would pass without showing precedence; the copy's mode is set to Text so
                    // file and command line disagree and Json must come from the command line.
                    // This predicate only runs on the config with the key written, so the generate
                    // record exists.
                    Config text = c;
                    text.generate->output_mode = OutputMode::Text;
                    GenerateArgs a;
                    a.output_mode = OutputMode::Json;
                    return merged(merge_generate_config(std::move(a), text)).output_mode == OutputMode::Json;
                }},
        TEXT(generate, "fonts-dir", fonts_dir, GenerateArgs, merge_generate_config),
        FLAG(generate, "multilingual-line-height", multilingual_line_height, GenerateArgs, merge_generate_config),
        OPT(generate, "timestamp-format", timestamp_format, GenerateArgs, merge_generate_config, "\"delta\"",
            TimestampFormat::RelativePrevious, TimestampFormat::Absolute, "1", "wanted string or table"),
        FLAG(generate, "monochrome", monochrome, GenerateArgs, merge_generate_config),
        OPT(generate, "paper-size", paper_size, GenerateArgs, merge_generate_config, "\"8.5x11in\"",
            std::string("8.5x11in"), std::string("a3"), "5", "invalid type: integer 5, expected a string"),
        OPT(generate, "remark-width", remark_width, GenerateArgs, merge_generate_config, "\" Large \"",
            RemarkWidth::Large, RemarkWidth::None, "5", "invalid type: integer 5, expected a string"),
        OPT(generate, "session-filter", session_filter, GenerateArgs, merge_generate_config, "\"failure,late\"",
            std::string("failure late"), std::string("success"), "[]", "invalid type: array, expected a string"),
        OPT(generate, "max-params", max_params, GenerateArgs, merge_generate_config, "0", uint32_t{0}, uint32_t{7},
            "1.5", "invalid type: floating point 1.5, expected u32"),
        FLAG(generate, "gzip", gzip, GenerateArgs, merge_generate_config),
        FLAG(generate, "merge-inputs", merge_inputs, GenerateArgs, merge_generate_config),
        FLAG(generate, "emit-trees", emit_trees, GenerateArgs, merge_generate_config),
        FLAG(generate, "serve", serve, GenerateArgs, merge_generate_config),
        TEXT(generate, "footer", footer, GenerateArgs, merge_generate_config),
        TSHARK(generate, GenerateArgs, merge_generate_config),

        // [fields]
        FLAG(fields, "full-scan", full_scan, FieldsArgs, merge_fields_config),
        OPT(fields, "input", input, FieldsArgs, merge_fields_config, "\"c.pcap\"", std::string("c.pcap"),
            std::string("cli.pcap"), "[\"c.pcap\"]", "invalid type: array, expected a string"),
        TEXT(fields, "output", output, FieldsArgs, merge_fields_config),
        FLAG(fields, "compact", compact, FieldsArgs, merge_fields_config),
        OPT(fields, "max-examples", max_examples, FieldsArgs, merge_fields_config, "10", size_t{10}, size_t{5},
            "\"10\"", "invalid type: string \"10\", expected usize"),
        KeyCase{"fields", "exclude-empty", "false", "0", "invalid type: integer 0, expected a boolean",
                L(c.fields && c.fields->exclude_empty == false), L(!merged(merge_fields_config({}, c)).exclude_empty),
                [](const Config& c) {
                    // The accepted literal is false, so the file is switched to true here to make
                    // the two sides disagree; a command line that sets false must leave the merged
                    // value off.
                    Config on = c;
                    on.fields->exclude_empty = true;
                    FieldsArgs a;
                    a.exclude_empty = false;
                    return !merged(merge_fields_config(std::move(a), on)).exclude_empty;
                }},
        OPT(fields, "max-example-length", max_example_length, FieldsArgs, merge_fields_config, "0", size_t{0},
            size_t{120}, "true", "invalid type: boolean true, expected usize"),
        OPT(fields, "protocols", protocols, FieldsArgs, merge_fields_config, "[\"sip\", \"rtp\"]", (V{"sip", "rtp"}),
            (V{"dns"}), "\"sip\"", "invalid type: string \"sip\", expected a sequence"),
        TSHARK(fields, FieldsArgs, merge_fields_config),

        // [protocols]
        FLAG(protocols, "full-scan", full_scan, ProtocolsArgs, merge_protocols_config),
        TEXT(protocols, "input", input, ProtocolsArgs, merge_protocols_config),
        TEXT(protocols, "output", output, ProtocolsArgs, merge_protocols_config),
        FLAG(protocols, "compact", compact, ProtocolsArgs, merge_protocols_config),
        OPT(protocols, "max-examples", max_examples, ProtocolsArgs, merge_protocols_config, "9", size_t{9},
            size_t{4}, "\"9\"", "invalid type: string \"9\", expected usize"),
        TSHARK(protocols, ProtocolsArgs, merge_protocols_config),

        // [init], read by init and new alike (new keeps its own sample)
        TEXT(init, "sample", sample, InitArgs, merge_init_config),
        FLAG(init, "no-serve", no_serve, InitArgs, merge_init_config),
        FLAG(init, "no-serve", no_serve, NewArgs, merge_new_config),
        TSHARK(init, InitArgs, merge_init_config),
        TSHARK(init, NewArgs, merge_new_config),
        TEXT(init, "footer", footer, InitArgs, merge_init_config),
        TEXT(init, "footer", footer, NewArgs, merge_new_config),

        // [analyze]
        TEXT(analyze, "output", output, AnalyzeArgs, merge_analyze_config),
        OPT(analyze, "protocols", protocols, AnalyzeArgs, merge_analyze_config, "\"sip,rtp\"",
            std::string("sip,rtp"), std::string("dns"), "[\"sip\"]", "invalid type: array, expected a string"),
        FLAG(analyze, "full-scan", full_scan, AnalyzeArgs, merge_analyze_config),
        TSHARK(analyze, AnalyzeArgs, merge_analyze_config),
        FLAG(analyze, "no-open", no_open, AnalyzeArgs, merge_analyze_config),

        // [endpoints]: an empty command-line output counts as not given
        KeyCase{"endpoints", "output", "\"e.json\"", "5", "invalid type: integer 5, expected a string",
                L(c.endpoints && c.endpoints->output == std::string("e.json")),
                L(merged(merge_endpoints_config({}, c)).output == "e.json"),
                WITH(EndpointsArgs, a.output = "cli.json", merged(merge_endpoints_config(std::move(a), c)).output == "cli.json")},
        OPT(endpoints, "axis", axis, EndpointsArgs, merge_endpoints_config, "\"mac\"", EndpointAxis::Mac,
            EndpointAxis::Ip, "[]", "wanted string or table"),
        TSHARK(endpoints, EndpointsArgs, merge_endpoints_config),

        // [serve]: the built-in port and bind count as not given even when typed
        TEXT(serve, "root", root, ServeArgs, merge_serve_config),
        KeyCase{"serve", "port", "8080", "\"8080\"", "invalid type: string \"8080\", expected u16",
                L(c.serve && c.serve->port == uint16_t{8080}), L(merged(merge_serve_config({}, c)).port == 8080),
                [](const Config& c) {
                    // A typed port of 3000 counts as not given, so the file's 8080 must survive
                    // it, while 3001 is a real choice and must win. Both Args are passed by copy,
                    // so each stays usable for its own merge.
                    ServeArgs typed_default, other;
                    typed_default.port = 3000;
                    other.port = 3001;
                    return merged(merge_serve_config(typed_default, c)).port == 8080 &&
                           merged(merge_serve_config(other, c)).port == 3001;
                }},
        KeyCase{"serve", "bind", "\"0.0.0.0\"", "1", "invalid type: integer 1, expected a string",
                L(c.serve && c.serve->bind == std::string("0.0.0.0")),
                L(merged(merge_serve_config({}, c)).bind == "0.0.0.0"),
                WITH(ServeArgs, a.bind = "::1", merged(merge_serve_config(std::move(a), c)).bind == "::1")},
        FLAG(serve, "no-open", no_open, ServeArgs, merge_serve_config),
        OPT(serve, "idle-timeout", idle_timeout, ServeArgs, merge_serve_config, "0", uint64_t{0}, uint64_t{60},
            "true", "invalid type: boolean true, expected u64"),

        // [clean]
        TEXT(clean, "output", output, CleanArgs, merge_clean_config),
        FLAG(clean, "dry-run", dry_run, CleanArgs, merge_clean_config),
        FLAG(clean, "force", force, CleanArgs, merge_clean_config),

        // [convert]
        OPT(convert, "input", input, ConvertArgs, merge_convert_config, "[\"f.ndjson\"]", (V{"f.ndjson"}),
            (V{"g.ndjson"}), "\"f.ndjson\"", "invalid type: string \"f.ndjson\", expected a sequence"),
        TEXT(convert, "output", output, ConvertArgs, merge_convert_config),
        OPT(convert, "paper-size", paper_size, ConvertArgs, merge_convert_config, "\"a3\"", std::string("a3"),
            std::string("letter"), "3", "invalid type: integer 3, expected a string"),
        OPT(convert, "remark-width", remark_width, ConvertArgs, merge_convert_config, "\"xlarge\"",
            RemarkWidth::Xlarge, RemarkWidth::Small, "false", "invalid type: boolean false, expected a string"),
        OPT(convert, "axis", axis, ConvertArgs, merge_convert_config, "\"port\"", Axis::Port, Axis::Ip, "2",
            "wanted string or table"),
        OPT(convert, "axis-order", axis_order, ConvertArgs, merge_convert_config, "\"hosts\"", AxisOrder::Hosts,
            AxisOrder::FirstAppearance, "2", "wanted string or table"),
        TEXT(convert, "hosts-file", hosts_file, ConvertArgs, merge_convert_config),
        TEXT(convert, "fonts-dir", fonts_dir, ConvertArgs, merge_convert_config),
        FLAG(convert, "multilingual-line-height", multilingual_line_height, ConvertArgs, merge_convert_config),
        FLAG(convert, "monochrome", monochrome, ConvertArgs, merge_convert_config),
        TEXT(convert, "footer", footer, ConvertArgs, merge_convert_config),
        OPT(convert, "max-params", max_params, ConvertArgs, merge_convert_config, "12", uint32_t{12}, uint32_t{3},
            "\"12\"", "invalid type: string \"12\", expected u32"),
        FLAG(convert, "gzip", gzip, ConvertArgs, merge_convert_config),
        FLAG(convert, "frame-numbers", frame_numbers, ConvertArgs, merge_convert_config),
        FLAG(convert, "filter-hosts", filter_hosts, ConvertArgs, merge_convert_config),
    };
    // A reference to the static is returned, so the vector is never copied per caller.
    return cases;
}

// Carries no state; each table row becomes one instance of the test below.
class ConfigKey : public ::testing::TestWithParam<KeyCase> {};

// For one row: parse the key written and run all three predicates, parse the section without the
// key and expect read and from_file to fail, then parse the wrong-typed literal and compare its
// exact error.
TEST_P(ConfigKey, ReadsMergesAndRefusesWrongType) {
    const KeyCase& k = GetParam();
    // The environment's fonts directory must not stand in for an unwritten key.
    test::ScopedEnv no_fonts("TRELLISAN_FONTS_DIR", nullptr);
    // The captures and flows the input keys name are judged by the merge: they must be there.
    test::TempDir dir;
    // These names match the file literals the input-like keys use (for example "a.pcap" or the
    // TEXT value "v"), each with the content "x", so a merge that checks the named files finds
    // them.
    for (const char* name : {"a.pcap", "b.pcap", "c.pcap", "v", "f.ndjson"}) dir.write(name, "x");
    // Makes the relative names above resolve inside the temporary folder for the rest of the test.
    test::ScopedCwd in(dir.path());

    // Yields, for example, "[serve]\nport = 8080\n" for the serve port row.
    Config with = parse_ok(fmt::format("[{}]\n{} = {}\n", k.section, k.key, k.value));
    EXPECT_TRUE(k.read(with)) << "value not read";
    EXPECT_TRUE(k.from_file(with)) << "merge did not take the file's value";
    EXPECT_TRUE(k.command_line(with)) << "command line did not take precedence";

    // Unwritten: the record stays empty and the merge keeps the built-in default.
    Config without = parse_ok(fmt::format("[{}]\nunrelated = 1\n", k.section));
    // The section header stays with an unrelated key, so a false result shows the key itself is
    // unset rather than only the record being absent.
    EXPECT_FALSE(k.read(without));
    // Each row's file value differs from the built-in default, so a merge that kept the default
    // cannot satisfy from_file.
    EXPECT_FALSE(k.from_file(without));

    // deserialize_config is called directly rather than parse_ok, since this text is expected to
    // fail.
    auto bad = deserialize_config(fmt::format("[{}]\n{} = {}\n", k.section, k.key, k.wrong));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(),
              fmt::format("{} at line 2, column {}", k.wrong_message, std::string_view(k.key).size() + 4));
}

// Test names join the row index, section and key; the index keeps names unique where a row
// repeats, as init's no-serve does for InitArgs and NewArgs.
INSTANTIATE_TEST_SUITE_P(AllSections, ConfigKey, ::testing::ValuesIn(key_cases()),
                         [](const ::testing::TestParamInfo<KeyCase>& info) {
                             // For example row 5, generate axis-order, becomes
                             // "5_generate_axis-order" before the loop below.
                             std::string name = fmt::format("{}_{}_{}", info.index, info.param.section, info.param.key);
                             // Every character other than a letter or digit, such as '-' or '.',
                             // becomes '_', giving "5_generate_axis_order", since gtest accepts
                             // only such names. The cast to unsigned char keeps isalnum defined
                             // for bytes above 127.
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             // The name is returned by value to gtest, which uses it as the
                             // instance's suffix.
                             return name;
                         });

// Every key of the model appears in the table above.
TEST(ConfigKeyTable, CoversEverySectionKey) {
    // The sets collapse rows that test the same key through two commands, so each count is of
    // distinct keys per section.
    std::map<std::string, std::set<std::string>> seen;
    for (const auto& k : key_cases()) seen[k.section].insert(k.key);
    // For example init's 5 are sample, no-serve, footer, tshark-args and tshark-arg, although the
    // table holds eight init rows.
    const std::map<std::string, size_t> expected{{"defaults", 2}, {"generate", 24}, {"fields", 10},
                                                 {"protocols", 7}, {"init", 5},     {"analyze", 6},
                                                 {"endpoints", 4}, {"serve", 5},    {"clean", 3},
                                                 {"convert", 15}};
    // operator[] creates an empty set for a section with no rows, so a missing section fails with
    // a count of 0 rather than being skipped.
    for (const auto& [section, count] : expected) EXPECT_EQ(seen[section].size(), count) << section;
}

}  // namespace
}  // namespace trellisan
