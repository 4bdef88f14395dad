// The grammar as the user meets it: records produced, and the usage errors refused.
#include "cli/extract.hpp"
#include "cli/grammar.hpp"

#include <gtest/gtest.h>

using namespace trellisan;
using trellisan::cli::parse_command_line;

namespace {
// Parses with parse_command_line. On error it fails the test and returns a default T. The generate
// record sits in the variant as a unique_ptr, so it is dereferenced and copied; the other records
// are held by value.
template <typename T>
T parse_as(std::vector<std::string> args) {
    auto r = parse_command_line(args);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    if (!r.ok()) return T{};
    if constexpr (std::is_same_v<T, GenerateArgs>) return *std::get<std::unique_ptr<GenerateArgs>>(r.value());
    else return std::get<T>(r.value());
}

// Goes through cli::parse with the full command tree, expects an Error outcome and returns its
// text; the last argument labels any failure.
std::string usage_error(std::vector<std::string> args) {
    auto parsed = cli::parse(cli::build_command_tree(), "trellisan", args);
    EXPECT_EQ(parsed.outcome, cli::Outcome::Error) << args.back();
    return parsed.text;
}
}  // namespace

// Defaults: no input, every optional field unset, text output and all flags off.
TEST(Grammar, GenerateDefaultsAndValues) {
    auto g = parse_as<GenerateArgs>({"generate"});
    EXPECT_TRUE(g.input.empty());
    EXPECT_FALSE(g.fxt || g.axis || g.output || g.session_filter || g.max_params || g.remark_width || g.tshark_args);
    EXPECT_EQ(g.output_mode, OutputMode::Text);
    EXPECT_FALSE(g.gzip || g.serve || g.field_check);

    // -i takes values until the next option; "-oout" attaches the value to the short flag.
    // --format splits on commas and adds up across repeats, with "combo" and "md" read as Combined
    // and Markdown. --tshark-arg keeps values that start with '-'. The session filter "late,
    // failure" becomes "late failure", and remark-width accepts " Large " with spaces and capital
    // letter.
    g = parse_as<GenerateArgs>({"generate", "-i", "a.pcap", "b.pcap", "-oout", "--format", "combo,md", "--format=pdf",
                                "--tshark-args", "-o tls.keylog_file:k.txt", "--tshark-arg", "-n", "--tshark-arg=-x",
                                "--session-filter", "late, failure", "--remark-width", " Large ", "--max-params", "0",
                                "--paper-size", "8.5x11in", "--axis=port", "--output-mode", "json"});
    EXPECT_EQ(g.input, (std::vector<std::string>{"a.pcap", "b.pcap"}));
    EXPECT_EQ(g.output, "out");
    EXPECT_EQ(g.format, (std::vector<OutputFormat>{OutputFormat::Combined, OutputFormat::Markdown, OutputFormat::Pdf}));
    EXPECT_EQ(g.tshark_args, "-o tls.keylog_file:k.txt");
    EXPECT_EQ(g.tshark_arg, (std::vector<std::string>{"-n", "-x"}));
    EXPECT_EQ(g.session_filter, "late failure");
    EXPECT_EQ(g.remark_width, RemarkWidth::Large);
    EXPECT_EQ(g.max_params, 0u);
    EXPECT_EQ(g.paper_size, "8.5x11in");
    EXPECT_EQ(g.axis, Axis::Port);
    EXPECT_EQ(g.output_mode, OutputMode::Json);

    // Repeating --input appends; empty values for --session-filter and --tshark-args= are kept as
    // empty strings rather than refused.
    EXPECT_EQ(parse_as<GenerateArgs>({"generate", "--input", "a.pcap", "--input", "b.pcap"}).input,
              (std::vector<std::string>{"a.pcap", "b.pcap"}));
    EXPECT_EQ(parse_as<GenerateArgs>({"generate", "--session-filter", ""}).session_filter, "");
    EXPECT_EQ(parse_as<GenerateArgs>({"generate", "--tshark-args="}).tshark_args, "");
    // Everything after "--" is positional; generate has none, so it is refused.
    EXPECT_NE(usage_error({"generate", "--", "-x"}).find("unexpected argument '-x'"), std::string::npos);
}

// Fields defaults: protocols unset, 3 examples, empty fields excluded, example length 80.
// --protocols collects comma pieces across repeats, and the boolean accepts "OFF" and "no" as
// false.
TEST(Grammar, ProbeAndProjectRecords) {
    auto f = parse_as<FieldsArgs>({"fields"});
    EXPECT_FALSE(f.protocols.has_value());
    EXPECT_EQ(f.max_examples, 3u);
    EXPECT_TRUE(f.exclude_empty);
    EXPECT_EQ(f.max_example_length, 80u);
    f = parse_as<FieldsArgs>({"fields", "--protocols", "a,b", "--protocols", "c", "--exclude-empty=OFF",
                              "--max-example-length", "0", "--tshark-arg", "-o", "--tshark-arg", "x:y"});
    EXPECT_EQ(f.protocols, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(f.exclude_empty);
    EXPECT_EQ(f.max_example_length, 0u);
    EXPECT_EQ(f.tshark_arg, (std::vector<std::string>{"-o", "x:y"}));
    EXPECT_FALSE(parse_as<FieldsArgs>({"fields", "--exclude-empty", "no"}).exclude_empty);

    // query-fields defaults max_rows to 2000, and an empty display filter is kept. analyze keeps
    // its protocol list as one raw string.
    EXPECT_EQ(parse_as<QueryFieldsArgs>({"query-fields", "--fields", "a,b"}).max_rows, 2000u);
    EXPECT_EQ(parse_as<QueryFieldsArgs>({"query-fields", "--fields", "x", "--display-filter", ""}).display_filter, "");
    auto e = parse_as<EndpointsArgs>({"endpoints", "-i", "u.pcap", "-o", "e.json", "--axis", "mac"});
    EXPECT_EQ(e.axis, EndpointAxis::Mac);
    EXPECT_EQ(parse_as<AnalyzeArgs>({"analyze", "c.pcap", "--protocols", "bgp,tcp"}).protocols, "bgp,tcp");

    EXPECT_FALSE(parse_as<InitArgs>({"init"}).sample);
    EXPECT_EQ(parse_as<NewArgs>({"new", "sip-rtp"}).sample, "sip-rtp");
    auto mcp = parse_as<McpArgs>({"mcp", "install", "--scope", "project"});
    EXPECT_EQ(std::get<McpInstall>(mcp.command).args.scope, "project");
    EXPECT_TRUE(std::holds_alternative<McpServer>(parse_as<McpArgs>({"mcp", "server"}).command));

    // Counts and ports accept a leading '+'. serve with no arguments has no subcommand, root or
    // idle timeout, and listens on port 3000 at 127.0.0.1.
    EXPECT_EQ(parse_as<ProtocolsArgs>({"protocols", "--max-examples", "+7"}).max_examples, 7u);
    EXPECT_EQ(parse_as<ServeArgs>({"serve", "--port=+80"}).port, 80);
    auto s = parse_as<ServeArgs>({"serve"});
    EXPECT_FALSE(s.command || s.root || s.idle_timeout);
    EXPECT_EQ(s.port, 3000);
    EXPECT_EQ(s.bind, "127.0.0.1");
    EXPECT_TRUE(std::get<ServeStop>(*parse_as<ServeArgs>({"serve", "stop", "--all"}).command).all);
    EXPECT_FALSE(std::get<ServeStop>(*parse_as<ServeArgs>({"serve", "stop"}).command).all);
    EXPECT_TRUE(std::holds_alternative<ServeList>(*parse_as<ServeArgs>({"serve", "list"}).command));
    // Once an argument of serve is given, "stop" is the root directory, not the subcommand.
    auto root = parse_as<ServeArgs>({"serve", "--port", "0", "stop"});
    EXPECT_FALSE(root.command);
    EXPECT_EQ(root.root, "stop");
    EXPECT_TRUE(std::holds_alternative<ManualArgs>(*parse_command_line({"manual"})));
}

TEST(Grammar, FlowCommands) {
    // convert defaults to Combined, takes any number of positional inputs and reads "PDF"
    // regardless of case, whereas generate refuses "Combined" (see the usage errors).
    auto c = parse_as<ConvertArgs>({"convert"});
    EXPECT_TRUE(c.input.empty());
    EXPECT_EQ(c.format, ConvertFormat::Combined);
    c = parse_as<ConvertArgs>({"convert", "a.ndjson", "b.ndjson", "c.ndjson", "--format", "PDF"});
    EXPECT_EQ(c.input.size(), 3u);
    EXPECT_EQ(c.format, ConvertFormat::Pdf);
    EXPECT_FALSE(parse_as<ApplyRemarksArgs>({"apply-remarks", "-i", "f.ndjson", "--remarks", "r.md"}).output);
    // -f fills fxt_flag, not the positional fxt; both forms of --tshark-arg collect into one list.
    auto v = parse_as<ValidateArgs>({"validate", "-f", "t.fxt.xml", "--tshark-arg=-o", "--tshark-arg", "x:y"});
    EXPECT_FALSE(v.fxt);
    EXPECT_EQ(v.fxt_flag, "t.fxt.xml");
    EXPECT_EQ(v.tshark_arg, (std::vector<std::string>{"-o", "x:y"}));
}

// Each case is matched on a fragment of the message, and every message must start with "error: ".
// "-x" and "-1" read as flags, so the option before them is missing its value. 4294967296 is one
// past the 32-bit maximum, and a height of 1e39 is reported as inf. Output-mode values are
// case-sensitive, and the remark-width error lower-cases the value. The invalid byte FF shows up
// as EF BF BD.
TEST(Grammar, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        {{"generate", "--fxt", "a.xml", "--fxt", "b.xml"}, "the argument '--fxt <FXT>' cannot be used multiple times"},
        {{"generate", "--gzip", "--gzip"}, "cannot be used multiple times"},
        {{"generate", "--hosts-file", "-x"}, "a value is required for '--hosts-file <HOSTS_FILE>'"},
        {{"generate", "--format", "Combined"}, "invalid value 'Combined' for '--format <FORMAT>...'"},
        {{"generate", "--format", "pdf,,html"}, "invalid value '' for '--format <FORMAT>...'"},
        {{"generate", "--max-params", "-1"}, "a value is required for '--max-params <MAX_PARAMS>'"},
        {{"generate", "--max-params", "4294967296"}, "4294967296 is not in 0..=4294967295"},
        {{"generate", "--field-check", "--no-field-check"}, "'--field-check' cannot be used with '--no-field-check'"},
        {{"generate", "--remark-width", "Huge"},
         "invalid value 'Huge' for '--remark-width <REMARK_WIDTH>': invalid remark-width `huge` (valid: none, small, medium, large, xlarge)"},
        {{"generate", "--session-filter", "Late"}, "invalid session-filter outcome \"Late\". Valid values: success failure late timeout incomplete"},
        {{"generate", "--paper-size", "infx11in"}, "Invalid paper size 'infx11in': Width must be positive, got inf"},
        {{"generate", "--paper-size", "8.5x1e39in"}, "Height must be positive, got inf"},
        {{"generate", "-V"}, "unexpected argument '-V' found"},
        {{"generate", "--output-mode", "JSON"}, "[possible values: text, json]"},
        {{"generate", "--gzip=yes"}, "unexpected value 'yes' for '--gzip'"},
        {{"fields", "--exclude-empty"}, "a value is required for '--exclude-empty <EXCLUDE_EMPTY>'"},
        {{"fields", "--max-examples", "3.5"}, "invalid digit found in string"},
        // Counts take an optional "+" and nothing else in front of the digits.
        {{"fields", "--max-examples=-0"}, "invalid value '-0' for '--max-examples <MAX_EXAMPLES>': invalid digit found in string"},
        {{"fields", "--max-examples=+"}, "'+' for '--max-examples <MAX_EXAMPLES>': invalid digit found in string"},
        {{"fields", "--max-examples="}, "cannot parse integer from empty string"},
        {{"serve", "--idle-timeout=-0"}, "invalid digit found in string"},
        {{"serve", "--port=-1"}, "-1 is not in 0..=65535"},
        {{"fields", "--exclude-empty", "maybe"}, "invalid value 'maybe'"},
        {{"query-fields"}, "the following required arguments were not provided:\n  --fields <FIELDS>"},
        {{"endpoints", "-i", "u.pcap"}, "--output <OUTPUT>"},
        {{"analyze"}, "<INPUT>"},
        {{"serve", "--port", "65536"}, "65536 is not in 0..=65535"},
        {{"serve", "a", "b"}, "unexpected argument 'b' found"},
        {{"new"}, "<SAMPLE>"},
        {{"mcp", "install"}, "--scope <SCOPE>"},
        {{"validate"}, "<FXT|--fxt <FXT>>"},
        {{"validate", "a.xml", "-f", "b.xml"}, "cannot be used with"},
        {{"validate", "-f", "a.xml", "--tshark-arg", "-o"}, "a value is required for '--tshark-arg <ARG>'"},
        {{"generat"}, "tip: a similar subcommand exists: 'generate'"},
        {{"generate", "--input", "bad\xFF"},
         "invalid UTF-8 was detected in one or more arguments: 'bad\xEF\xBF\xBD' for '--input <INPUT>...'"},
    };
    for (const auto& c : cases) {
        std::string text = usage_error(c.args);
        EXPECT_NE(text.find(c.expected), std::string::npos) << "for " << c.args.back() << ":\n" << text;
        EXPECT_EQ(text.rfind("error: ", 0), 0u) << text;
    }
}

// --help at the top gives a Help outcome, lists the commands and ends with the manual line; "help
// serve" and "serve --help" print the same text.
TEST(Grammar, HelpForms) {
    const auto& tree = cli::build_command_tree();
    auto top = cli::parse(tree, "trellisan", {"--help"});
    EXPECT_EQ(top.outcome, cli::Outcome::Help);
    EXPECT_NE(top.text.find("  manual         Open the Trellisan User Manual.\n  help "), std::string::npos);
    EXPECT_TRUE(top.text.ends_with("📖 Full guide: trellisan manual\n"));

    auto help_serve = cli::parse(tree, "trellisan", {"help", "serve"});
    auto serve_help = cli::parse(tree, "trellisan", {"serve", "--help"});
    EXPECT_EQ(help_serve.text, serve_help.text);

    // Headings appear in the order of their first option.
    auto gen = cli::parse(tree, "trellisan", {"generate", "-h"}).text;
    std::vector<size_t> at;
    for (const char* h : {"\nOptions:", "\nDiagram Options:", "\nOutput Format:", "\nSession Options:", "\nPDF Options:",
                          "\nBatch Mode Options:", "\nAdvanced Options:"})
        at.push_back(gen.find(h));
    for (size_t i = 0; i + 1 < at.size(); ++i) EXPECT_LT(at[i], at[i + 1]);
    // The long help lists format values with their own help texts.
    auto long_gen = cli::parse(tree, "trellisan", {"generate", "--help"}).text;
    EXPECT_NE(long_gen.find("- combined: Combined PDF+HTML viewer with split-pane layout"), std::string::npos);
    EXPECT_EQ(gen.find("Smart detection (default)"), std::string::npos);
    EXPECT_NE(long_gen.find("  auto       Smart detection (default)"), std::string::npos);

    // protocols has no Advanced Options heading, and the long help of query-fields opens with its
    // full description.
    auto protocols = cli::parse(tree, "trellisan", {"protocols", "-h"}).text;
    EXPECT_EQ(protocols.find("Advanced Options"), std::string::npos);
    auto query = cli::parse(tree, "trellisan", {"query-fields", "--help"}).text;
    EXPECT_EQ(query.rfind("Arguments for the `query-fields` subcommand.\n\nA read-only", 0), 0u);

    auto version = cli::parse(tree, "trellisan", {"-V"});
    EXPECT_EQ(version.outcome, cli::Outcome::Version);
    EXPECT_EQ(version.text, "Trellisan 9.1.4\n");
    // A bare command with required subcommands shows help as a usage failure.
    EXPECT_EQ(cli::parse(tree, "trellisan", {}).outcome, cli::Outcome::Error);
    auto mcp = cli::parse(tree, "trellisan", {"mcp"});
    EXPECT_EQ(mcp.outcome, cli::Outcome::Error);
    EXPECT_NE(mcp.text.find("Commands:\n  server"), std::string::npos);
}

// extract_command runs on hand-built matches: with no subcommand, or with mcp lacking its own
// subcommand, it reports a missing subcommand; endpoints with no values reports input first.
TEST(Grammar, ExtractionReportsMissingPieces) {
    cli::ArgMatches empty;
    auto r = cli::extract_command(empty);
    EXPECT_EQ(r.error().message(), "a subcommand is required but one was not provided");
    cli::ArgMatches m;
    m.subcommand_name = "mcp";
    m.subcommand = std::make_unique<cli::ArgMatches>();
    EXPECT_EQ(cli::extract_command(m).error().message(), "a subcommand is required but one was not provided");
    cli::ArgMatches q;
    q.subcommand_name = "endpoints";
    q.subcommand = std::make_unique<cli::ArgMatches>();
    EXPECT_EQ(cli::extract_command(q).error().message(), "the following required argument was not provided: input");
}

TEST(Grammar, ExtractionRefusesExternalSubcommandsAndReadsListsAsEmpty) {
    // Words of a subcommand the parser let through are kept under the empty id; a
    // name that happens to match is still not that subcommand.
    auto with_external = [](const char* name) {
        cli::ArgMatches m;
        m.subcommand_name = name;
        m.subcommand = std::make_unique<cli::ArgMatches>();
        // A value under the empty id is what marks the nested matches as external words.
        m.subcommand->values[""] = {cli::Value(std::string("x"))};
        return m;
    };
    auto top = with_external("manual");
    EXPECT_EQ(cli::extract_command(top).error().message(), "the subcommand 'manual' wasn't recognized");

    cli::ArgMatches mcp;
    mcp.subcommand_name = "mcp";
    mcp.subcommand = std::make_unique<cli::ArgMatches>(with_external("config"));
    EXPECT_EQ(cli::extract_command(mcp).error().message(), "the subcommand 'config' wasn't recognized");

    cli::ArgMatches serve;
    serve.subcommand_name = "serve";
    serve.subcommand = std::make_unique<cli::ArgMatches>(with_external("list"));
    EXPECT_EQ(cli::extract_command(serve).error().message(), "the subcommand 'list' wasn't recognized");

    // A list field reads as empty when nothing is recorded; the next missing value is reported.
    cli::ArgMatches q;
    q.subcommand_name = "query-fields";
    q.subcommand = std::make_unique<cli::ArgMatches>();
    EXPECT_EQ(cli::extract_command(q).error().message(),
              "the following required argument was not provided: max_rows");
    // A fresh, empty matches replaces the old one before max_rows is set to 5; with fields read as
    // an empty list, extraction then succeeds.
    q.subcommand = std::make_unique<cli::ArgMatches>();
    q.subcommand_name = "query-fields";
    q.subcommand->values["max_rows"] = {cli::Value(uint64_t{5})};
    auto r = cli::extract_command(q);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(std::get<QueryFieldsArgs>(*r).fields.empty());
}
