// The merge rules that the per-key table does not show: tshark option accumulation and
// its unbalanced-quote guard, the fonts directory from the environment, and the
// exceptions of single commands.

#include "common/shell_words.hpp"
#include "config/config.hpp"
#include "config_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace trellisan {
namespace {

using test::parse_ok;
using test::ScopedEnv;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using OptText = std::optional<std::string>;
using V = std::vector<std::string>;

TEST(TsharkOptions, TextsJoinInOrderAndListsConcatenate) {
    struct Case {
        OptText defaults, section, command_line, joined;
    };
    const Case cases[] = {
        {"-n", std::nullopt, "-C p", "-n\n-C p"},
        {"-n", "-2", "-C p", "-n\n-2\n-C p"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"", "", "", std::nullopt},
        {"", std::nullopt, "-C p", "-C p"},  // an empty text adds no blank
    };
    for (const auto& c : cases)
        EXPECT_EQ(merge_tshark_options(c.defaults, c.section, c.command_line, {}, {}, {}, "fields").tshark_args,
                  c.joined);

    auto merged = merge_tshark_options({}, {}, {}, {"-o", "d:1"}, {"s"}, {"c"}, "fields");
    EXPECT_THAT(merged.tshark_arg, ElementsAre("-o", "d:1", "s", "c"));

    // A comment in the file's text must not swallow the command line's words.
    auto commented = merge_tshark_options("-n # decode quietly", std::nullopt, "-o tls.keylog_file:k", {}, {}, {}, "fields");
    EXPECT_EQ(shell_words::split(*commented.tshark_args), (V{"-n", "-o", "tls.keylog_file:k"}));
}

TEST(TsharkOptions, UnbalancedTextIsDroppedAloneWithAWarning) {
    struct Case {
        OptText defaults, section, command_line;
        std::string section_name, origin;
        OptText joined;
    };
    const Case cases[] = {
        {"-o 'x", std::nullopt, "-o tls.keylog_file:k", "fields", "[defaults]", "-o tls.keylog_file:k"},
        {"-n", "-o \"secret", "-C p", "init", "[init]", "-n\n-C p"},
        {"-n", std::nullopt, "-Y 'ip", "", "the command line", "-n"},
    };
    for (const auto& c : cases) {
        CaptureStderr();
        auto merged = merge_tshark_options(c.defaults, c.section, c.command_line, {}, {}, {"-c"}, c.section_name);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(merged.tshark_args, c.joined);
        EXPECT_THAT(merged.tshark_arg, ElementsAre("-c"));  // list items are kept
        EXPECT_EQ(err, "⚠️  Ignoring tshark-args from " + c.origin + ": unbalanced quotes\n");
        EXPECT_THAT(err, Not(HasSubstr("secret")));
    }
}

TEST(TsharkOptions, EveryCommandAccumulatesDefaultsSectionAndCommandLine) {
    Config c = parse_ok(R"([defaults]
tshark-args = "-d"
tshark-arg = ["d1", "d2"]
[fields]
tshark-args = "-s"
tshark-arg = ["s"]
[init]
tshark-args = "-i"
tshark-arg = ["i"]
)");
    FieldsArgs f;
    f.tshark_args = "-c";
    f.tshark_arg = {"c"};
    f = merged(merge_fields_config(std::move(f), c));
    EXPECT_EQ(f.tshark_args, "-d\n-s\n-c");
    EXPECT_THAT(f.tshark_arg, ElementsAre("d1", "d2", "s", "c"));

    // Without a section of its own only [defaults] joins.
    QueryFieldsArgs q;
    q.tshark_arg = {"c"};
    q = merge_query_fields_config(std::move(q), c);
    EXPECT_EQ(q.tshark_args, "-d");
    EXPECT_THAT(q.tshark_arg, ElementsAre("d1", "d2", "c"));

    // A command whose section is absent still gets [defaults].
    ProtocolsArgs p = merged(merge_protocols_config({}, c));
    EXPECT_EQ(p.tshark_args, "-d");
    EXPECT_EQ(merge_new_config({}, c).tshark_args, "-d\n-i");
}

TEST(ConfigMerge, FontsDirectoryFromTheEnvironment) {
    TempDir t;
    const std::string fonts = t.mkdir("fonts");
    Config none;
    Config file = parse_ok("[generate]\nfonts-dir = \"f\"\n[convert]\n");
    {
        ScopedEnv env("TRELLISAN_FONTS_DIR", fonts.c_str());
        EXPECT_EQ(merged(merge_generate_config({}, none)).fonts_dir, fonts);
        EXPECT_EQ(merged(merge_generate_config({}, file)).fonts_dir, "f");
        EXPECT_EQ(merged(merge_convert_config({}, file)).fonts_dir, std::nullopt);  // convert has no fallback
    }
    for (const char* ignored : {"/no/such/fonts", ""}) {
        ScopedEnv env("TRELLISAN_FONTS_DIR", ignored);
        EXPECT_EQ(merged(merge_generate_config({}, none)).fonts_dir, std::nullopt) << ignored;
    }
}

TEST(ConfigMerge, CommandSpecificRules) {
    Config c = parse_ok(R"([init]
sample = "from-file"
[fields]
max-examples = 10
max-example-length = 200
[protocols]
max-examples = 7
[generate]
output-mode = "text"
)");
    // new takes its sample from the command line only.
    NewArgs n;
    n.sample = "cli";
    EXPECT_EQ(merge_new_config(n, c).sample, "cli");
    EXPECT_EQ(merge_init_config({}, c).sample, "from-file");

    // Typed built-in defaults count as not given.
    FieldsArgs f;
    f.max_examples = 3;
    f.max_example_length = 80;
    f = merged(merge_fields_config(std::move(f), c));
    EXPECT_EQ(f.max_examples, 10u);
    EXPECT_EQ(f.max_example_length, 200u);
    ProtocolsArgs p;
    p.max_examples = 3;
    EXPECT_EQ(merged(merge_protocols_config(p, c)).max_examples, 7u);

    // A json output mode typed on the command line is not undone by the file's text.
    GenerateArgs g;
    g.output_mode = OutputMode::Json;
    EXPECT_EQ(merged(merge_generate_config(std::move(g), c)).output_mode, OutputMode::Json);

    // An empty Config leaves every record as parsed.
    ServeArgs s = merged(merge_serve_config({}, Config{}));
    EXPECT_EQ(s.port, 3000);
    EXPECT_EQ(s.bind, "127.0.0.1");
    EXPECT_FALSE(s.root);
    EXPECT_FALSE(merged(merge_clean_config({}, Config{})).output);
}

}  // namespace
}  // namespace trellisan
