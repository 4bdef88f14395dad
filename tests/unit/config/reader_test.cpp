// Reading trellisan.toml documents: unknown names, enumeration forms, checked texts,
// integer ranges, positional sections and the order in which errors are found.

#include "config/config.hpp"
#include "config/toml_document.hpp"
#include "config_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace trellisan {
namespace {

using test::parse_error;
using test::parse_ok;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Turns a result into one comparable text: empty when reading succeeded, otherwise the error
// message, so accepted and rejected cases share a single expected-error column.
std::string outcome(const Result<Config>& r) { return r.ok() ? std::string() : r.error().message(); }

// True only when none of the ten optional sections was set, which is how the tests show that
// unknown or misspelt names leave the Config untouched instead of failing.
bool all_absent(const Config& c) {
    return !c.defaults && !c.generate && !c.fields && !c.protocols && !c.init && !c.analyze && !c.endpoints &&
           !c.serve && !c.clean && !c.convert;
}

TEST(ConfigReader, UnknownAndMisspeltNamesAreIgnored) {
    EXPECT_TRUE(all_absent(parse_ok("")));
    // An unknown top-level key, a capitalised section name and an unknown section holding a
    // mixed-type array are all skipped without an error, even though the array alone would break a
    // typed field.
    EXPECT_TRUE(all_absent(parse_ok("title = 5\n[Generate]\noutput = 1\n[other]\nx = [1, \"a\"]\n")));

    // An empty header still creates the section, but every field inside it stays unset.
    Config c = parse_ok("[serve]\n");
    ASSERT_TRUE(c.serve);
    EXPECT_FALSE(c.serve->port || c.serve->root || c.serve->bind || c.serve->no_open || c.serve->idle_timeout);

    // Matched byte for byte: underscores and capitals name no key, whatever the value.
    c = parse_ok("[serve]\nPort = \"x\"\nidle_timeout = -1\n[defaults]\ntshark_args = 5\n");
    // Had "Port" been matched to port, the string "x" would have produced a type error; reading
    // succeeds, so the key was dropped before any type check.
    EXPECT_FALSE(c.serve->port);
    // The key is spelt with a hyphen, so tshark_args with an underscore is ignored and its integer
    // value raises nothing.
    EXPECT_FALSE(c.defaults->tshark_args);

    // Dotted keys and inline tables make sections too.
    c = parse_ok("generate.output = \"o\"\nclean = { force = true }\n");
    // A top-level dotted key creates the generate section just as a [generate] header would.
    EXPECT_EQ(c.generate->output, "o");
    // An inline table given as the value of clean fills the section the same way.
    EXPECT_EQ(c.clean->force, true);
}

// Each document breaks a different TOML rule: an unterminated string, a repeated key, a repeated
// table header. The message must carry the line where the parser stopped, which is the second or
// third line here.
TEST(ConfigReader, SyntaxErrorsNameTheirLine) {
    EXPECT_THAT(parse_error("[generate]\noutput = \"x\n"), HasSubstr("at line 2"));
    EXPECT_THAT(parse_error("[serve]\nport = 1\nport = 2\n"), HasSubstr("at line 3"));
    EXPECT_THAT(parse_error("[clean]\n[clean]\n"), HasSubstr("at line 2"));
}

// Each integer field is checked against the range of its target type, and the error names the
// value as written, the type, and the line and column where the value starts.
TEST(ConfigReader, IntegerRanges) {
    struct Case {
        std::string doc;
        std::string error;  // empty: accepted
    };
    // Columns count from 1 at the value's first character: in "port = 70000" the value starts at
    // column 8, and in "max-examples = -1" the minus sign is at column 16. Values from 2^63 up to
    // 2^64 − 1 lie past TOML's signed range but are still accepted for 64-bit unsigned fields.
    const Case cases[] = {
        {"[serve]\nport = 70000", "invalid value: integer 70000, expected u16 at line 2, column 8"},
        {"[serve]\nport = -1", "invalid value: integer -1, expected u16 at line 2, column 8"},
        {"[serve]\nport = 65535", ""},
        {"[serve]\nport = 0", ""},
        {"[serve]\nidle-timeout = 0", ""},
        {"[fields]\nmax-examples = -1", "invalid value: integer -1, expected usize at line 2, column 16"},
        {"[generate]\nmax-params = 4294967296", "invalid value: integer 4294967296, expected u32 at line 2, column 14"},
        {"[generate]\nmax-params = 4294967295", ""},
        // Beyond TOML's signed range but within 64 bits unsigned.
        {"[serve]\nidle-timeout = 18446744073709551615", ""},
        {"[fields]\nmax-example-length = 9_223_372_036_854_775_808", ""},
        {"[serve]\nport = 9223372036854775808",
         "invalid value: integer 9223372036854775808, expected u16 at line 2, column 8"},
        {"[generate]\nfooter = 18446744073709551615",
         "invalid type: integer 18446744073709551615, expected a string at line 2, column 10"},
        {"[serve]\nidle-timeout = 1.0", "invalid type: floating point 1.0, expected u64 at line 2, column 16"},
    };
    // A newline is appended to each document, and the error text is compared in full, so the type
    // name and position must match exactly; the case text is printed when it differs.
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(deserialize_config(c.doc + "\n")), c.error) << c.doc;
    }
    // The accepted 2^64 − 1 must be stored exactly, neither wrapped to a negative value nor
    // clamped.
    EXPECT_EQ(parse_ok("[serve]\nidle-timeout = 18446744073709551615\n").serve->idle_timeout,
              18446744073709551615ull);
    // Digit-group underscores are allowed in these large literals, and 2^63 keeps its full
    // unsigned value.
    EXPECT_EQ(parse_ok("[fields]\nmax-example-length = 9_223_372_036_854_775_808\n").fields->max_example_length,
              9223372036854775808ull);
    // Above 64 bits the literal cannot be read at all.
    EXPECT_THAT(parse_error("[serve]\nidle-timeout = 18446744073709551616\n"), HasSubstr("at line 2"));
    // Only decimal literals get the unsigned range; a large hexadecimal one is reported
    // as written, not as the digits after its prefix.
    EXPECT_THAT(parse_error("[serve]\nidle-timeout = 0x8000000000000000\n"),
                HasSubstr("'0x8000000000000000' is not representable in 64 bits at line 2"));
}

// An axis value may be a bare string or a one-key table whose value is an empty table or an empty
// array; every other shape has its own message.
TEST(ConfigReader, EnumerationTextsAndTableForms) {
    struct Case {
        std::string value;
        std::string error;  // empty: read as port
    };
    // The order of the checks shows in the messages: "{ port = 1 }" passes the key count and the
    // variant name and fails only on the value's type, while a bare integer is refused before any
    // variant is looked up.
    const Case cases[] = {
        {"\"port\"", ""},
        {"{ port = {} }", ""},
        {"{ port = [] }", ""},
        {"\"Port\"", "unknown variant `Port`, expected `ip` or `port`"},
        {"{ mac = {} }", "unknown variant `mac`, expected `ip` or `port`"},
        {"{}", "wanted exactly 1 element, found 0 elements"},
        {"{ ip = {}, port = {} }", "wanted exactly 1 element, more than 1 element"},
        {"{ port = { a = 1 } }", "expected empty table"},
        {"{ port = [1] }", "expected empty array"},
        {"{ port = 1 }", "expected table, found integer 1"},
        {"1", "wanted string or table"},
    };
    for (const auto& c : cases) {
        auto r = deserialize_config("[generate]\naxis = " + c.value + "\n");
        // A failed read yields nullopt, which fails the comparison and prints the error in place
        // of a dereference.
        if (c.error.empty()) EXPECT_EQ(r.ok() ? r->generate->axis : std::nullopt, Axis::Port) << outcome(r);
        else EXPECT_THAT(outcome(r), StartsWith(c.error + " at line 2")) << c.value;
    }
}

// An unknown variant lists every accepted spelling, aliases included. Two choices read "`a` or
// `b`"; three or more read "one of" followed by the full list.
TEST(ConfigReader, UnknownVariantListsEveryAcceptedText) {
    // The first element "pdf" is accepted and the error names the second, so each list element is
    // checked on its own and case matters.
    EXPECT_THAT(parse_error("[generate]\nformat = [\"pdf\", \"PDF\"]\n"),
                StartsWith("unknown variant `PDF`, expected one of `auto`, `pdf`, `ndjson`, `markdown`, `md`, "
                           "`html`, `combined`, `combo`, `lazy` at line 2"));
    EXPECT_THAT(parse_error("[generate]\ntimestamp-format = \"Delta\"\n"),
                StartsWith("unknown variant `Delta`, expected one of `absolute`, `relative-first`, `relative_first`, "
                           "`relativefirst`, `delta`, `relative-previous`, `relative_previous`, `relativeprevious`"));
    EXPECT_THAT(parse_error("[endpoints]\naxis = \"eth\"\n"),
                StartsWith("unknown variant `eth`, expected one of `ip`, `port`, `mac`"));
    EXPECT_THAT(parse_error("[generate]\naxis-order = \"first\"\n"),
                StartsWith("unknown variant `first`, expected `first-appearance` or `hosts`"));
    EXPECT_THAT(parse_error("[generate]\noutput-mode = \"JSON\"\n"),
                StartsWith("unknown variant `JSON`, expected `text` or `json`"));

    // An empty list is stored as a present, empty vector, not as an absent field.
    EXPECT_EQ(parse_ok("[generate]\nformat = []\n").generate->format, std::vector<OutputFormat>{});
    // The underscore alias gives the same value as the hyphenated spelling.
    EXPECT_EQ(parse_ok("[generate]\ntimestamp-format = \"relative_first\"\n").generate->timestamp_format,
              TimestampFormat::RelativeFirst);
}

TEST(ConfigReader, CheckedTextsUseTheirParsersMessages) {
    // The message echoes " Huge " as `huge`, trimmed and lowercased, and the position of the value
    // is appended after the parser's own text.
    EXPECT_EQ(parse_error("[generate]\nremark-width = \" Huge \"\n"),
              "invalid remark-width `huge` (valid: none, small, medium, large, xlarge) at line 2, column 16");
    // The filter is split on whitespace: "success" passes, and the first bad word, "Failure", is
    // the one reported.
    EXPECT_EQ(parse_error("[generate]\nsession-filter = \"success Failure\"\n"),
              "invalid session-filter outcome \"Failure\". Valid values: success failure late timeout incomplete "
              "at line 2, column 18");
    EXPECT_THAT(parse_error("[convert]\npaper-size = \"b5\"\n"), StartsWith("Invalid paper size 'b5': "));

    // A filter of blanks is stored as an empty text, and the paper size passes its check even
    // though it keeps its surrounding spaces when stored.
    Config c = parse_ok("[generate]\nsession-filter = \"  \"\npaper-size = \" A4 \"\n");
    EXPECT_EQ(c.generate->session_filter, "");
    EXPECT_EQ(c.generate->paper_size, " A4 ");  // kept exactly as written
}

// Written as an array, a section fills its fields by position in key order (root, port, bind,
// no-open, idle-timeout); elements past the fifth are dropped.
TEST(ConfigReader, SectionWrittenAsArrayFollowsKeyOrder) {
    Config c = parse_ok("serve = [\"site\", 8080, \"0.0.0.0\", true, 30, \"ignored\"]\n");
    EXPECT_EQ(c.serve->root, "site");
    EXPECT_EQ(c.serve->port, 8080);
    EXPECT_EQ(c.serve->bind, "0.0.0.0");
    EXPECT_EQ(c.serve->no_open, true);
    EXPECT_EQ(c.serve->idle_timeout, 30u);

    // Too few elements fails with the expected count; column 9 is the opening bracket after "serve
    // = ".
    EXPECT_EQ(parse_error("serve = [\"site\"]\n"),
              "invalid length 1, expected struct ServeConfig with 5 elements at line 1, column 9");
    // A scalar where a section is expected is a type error that names the struct.
    EXPECT_EQ(parse_error("serve = 5\n"), "invalid type: integer 5, expected struct ServeConfig at line 1, column 9");
    // Positional elements are type-checked exactly as named keys are.
    EXPECT_THAT(parse_error("serve = [\"site\", \"8080\"]\n"), StartsWith("invalid type: string \"8080\", expected u16"));

    // A missing tshark-arg is an empty list; any other missing key fails.
    c = parse_ok("defaults = [\"-n\"]\n");
    // One element fills tshark-args, and tshark-arg falls back to an empty list.
    EXPECT_EQ(c.defaults->tshark_args, "-n");
    EXPECT_TRUE(c.defaults->tshark_arg.empty());
    EXPECT_THAT(parse_error("init = [\"s\", true, \"-n\"]\n"),
                StartsWith("invalid length 4, expected struct InitConfig with 5 elements"));
}

// Keys are iterated in sorted order, yet the reported error must be the one that comes first in
// the text.
TEST(ConfigReader, FirstErrorInDocumentOrder) {
    // toml++ keeps tables sorted by name; the error must still be the first one written.
    EXPECT_THAT(parse_error("[serve]\nport = \"x\"\n[clean]\nforce = 1\n"), HasSubstr("expected u16 at line 2"));
    EXPECT_THAT(parse_error("[generate]\noutput = 1\nfooter = 2\n"), HasSubstr("at line 2"));
    EXPECT_THAT(parse_error("[generate]\nfooter = 2\noutput = 1\n"), HasSubstr("at line 2"));
    EXPECT_THAT(parse_error("[generate]\ninput = [\"a\", 2]\n"),
                StartsWith("invalid type: integer 2, expected a string at line 2, column 15"));
}

// A document nested past the bound is refused before the parser meets it, at the line where
// it passes the bound; brackets, braces and dots inside strings and comments are no nesting.
TEST(ConfigReader, NestingPastTheBoundIsRefusedAtItsLine) {
    // Joins the given number of "a" parts with dots: a count of 3 gives "a.a.a".
    auto dotted = [](size_t parts) {
        std::string key = "a";
        for (size_t i = 1; i < parts; ++i) key += ".a";
        return key;
    };
    // Concatenates `times` copies of `piece`; the cases use it to build very long runs of
    // brackets.
    auto repeat = [](std::string_view piece, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    struct Case {
        std::string text;
        size_t line;  // 0: read
    };
    // Every case is written relative to the bound, so the cases follow its value.
    const size_t bound = kMaxTomlNesting;
    const Case cases[] = {
        {"[" + dotted(bound - 1) + "]\nb = 1\n", 0},
        {"[" + dotted(bound) + "]\nb = 1\n", 2},
        {"# x\n[" + dotted(bound + 1) + "]\n", 2},
        {"\n\n[[" + dotted(60000) + "]]\nb = 1\n", 3},
        {"[generate]\n" + dotted(bound) + " = 1\n", 2},
        {"[generate]\n" + dotted(bound - 1) + " = 1\n", 0},
        {"[a . \"b.c\" . 'd']\n" + dotted(bound - 3) + " = 1\n", 0},
        {"[a . \"b.c\" . 'd']\n" + dotted(bound - 2) + " = 1\n", 2},
        {"x = " + repeat("{a = ", 200) + "1" + repeat("}", 200) + "\n", 1},
        {"x = [\n" + repeat("[", 400000) + repeat("]", 400000) + "\n]\n", 2},
        {"x = [" + repeat("{}, [], ", 1000) + "]\n", 0},
        {"x = " + repeat("[", bound - 1) + repeat("]", bound - 1) + "\n", 0},
        {"x = " + repeat("[", bound) + repeat("]", bound) + "\n", 1},
        {"x = \"" + repeat("[{.", 1000) + "\\\"\" # " + repeat("[", 1000) + "\ny = '''\n" + repeat("{", 1000) +
             "\n'''\nz = \"\"\"\\\"\"\"" + repeat("[", 1000) + "\"\"\"\"\n",
         0},
        {"s = \"\"\"\n\n\"\"\"\n[" + dotted(bound + 1) + "]\n", 4},
    };
    // Each case goes through the full config reader; a line of 0 means the document must be
    // accepted.
    for (const auto& c : cases) {
        auto r = deserialize_config(c.text);
        if (c.line == 0) {
            EXPECT_TRUE(r.ok()) << c.text.substr(0, 80) << ": " << outcome(r);
        } else {
            // Only the bound and the line vary in the message; printing just the first 80
            // characters keeps the huge cases readable on failure.
            EXPECT_EQ(outcome(r), "Nesting deeper than " + std::to_string(bound) + " levels at line " +
                                      std::to_string(c.line) +
                                      " (table headers, dotted keys, inline tables and arrays count alike)")
                << c.text.substr(0, 80);
        }
    }
}

// A NUL byte is named by where it stands, however deep.
TEST(ConfigReader, NulBytesAreNamedByTheirPlace) {
    // The place is written as the bracketed first table part followed by the dotted rest, so [a.b]
    // with key c gives "[a] b.c". Array entries are prefixed "An entry of", and a key holding the
    // byte shows it as \0.
    const std::pair<std::string, std::string> cases[] = {
        {"[clean]\noutput = \"a\\u0000\"\n", "[clean] output"},
        {"[generate]\ninput = [\"a\", \"b\\u0000\"]\n", "An entry of [generate] input"},
        {"x = \"\\u0000\"\n", "x"},
        {"[a.b]\nc = \"\\u0000\"\n", "[a] b.c"},
        {"[generate]\ninput = [{a = [\"\\u0000\"]}]\n", "An entry of [generate] input.a"},
        {"[[t]]\nv = \"\\u0000\"\n", "An entry of [t].v"},
        {"[generate]\n\"k\\u0000\" = 1\n", "The key [generate] k\\0"},
        {"\"k\\u0000\" = {}\n", "The key k\\0"},
    };
    // Only the prefix is compared, because every message ends with " at line " and a number.
    for (const auto& [text, name] : cases)
        EXPECT_THAT(outcome(deserialize_config(text)),
                    StartsWith(name + " holds a NUL byte, which no file name or argument can hold at line "))
            << text;
}

}  // namespace
}  // namespace trellisan
