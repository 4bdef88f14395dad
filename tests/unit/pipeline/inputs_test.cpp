#include "pipeline/inputs.hpp"
#include "scratch_dir.hpp"

using namespace trellisan;
using Strings = std::vector<std::string>;

class InputsTest : public pipeline_test::ScratchDir {};

TEST_F(InputsTest, DefaultPatternsFindCapturesOfTheWorkingDirectorySorted) {
    for (auto f : {"b.pcapng", "a.pcap", "c.cap.gz", "notes.txt", "sub/d.pcap"}) touch(f);
    enter();
    auto r = expand_inputs({});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (Strings{"a.pcap", "b.pcapng", "c.cap.gz"}));
}

TEST_F(InputsTest, PatternWithoutMatchesFallsBackToTheDefaults) {
    touch("a.pcap");
    enter();
    auto r = expand_inputs({"nothing*.pcap"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (Strings{"a.pcap"}));
}

TEST_F(InputsTest, LiteralEntriesAreKeptAsWrittenAndDuplicatesStay) {
    touch("x/a.pcap");
    enter();
    auto r = expand_inputs({"missing.pcap", "x/a.pcap", "x/*.pcap", "x"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (Strings{"missing.pcap", "x", "x/a.pcap", "x/a.pcap"}));
}

TEST_F(InputsTest, PatternsKeepOnlyRegularFilesAndDoubleStarDescends) {
    touch("cap.pcap/inner");  // a directory named like a capture
    touch("one.pcap");
    touch("deep/er/two.pcapng");
    enter();
    auto flat = expand_input_pattern("*.pcap");
    ASSERT_TRUE(flat.ok());
    EXPECT_EQ(*flat, (Strings{"one.pcap"}));
    auto deep = expand_input_pattern("**/*.pcapng");
    ASSERT_TRUE(deep.ok());
    EXPECT_EQ(*deep, (Strings{"deep/er/two.pcapng"}));
    auto abs = expand_input_pattern(path("*.pcap"));
    ASSERT_TRUE(abs.ok());
    EXPECT_EQ(*abs, (Strings{path("one.pcap")}));
}

TEST_F(InputsTest, AMatchWhoseNameIsNotUtf8StillNamesTheFile) {
    const std::string name = "caf\xe9.pcap";
    touch(name);
    enter();
    auto r = expand_inputs({});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (Strings{name}));
}

TEST_F(InputsTest, PatternErrors) {
    enter();
    auto bad = expand_input_pattern("a[b.pcap");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "Invalid glob pattern 'a[b.pcap': invalid range pattern");
    auto none = expand_input_pattern("*.nothing");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "No files matched pattern '*.nothing' in '.'");
    auto empty = expand_inputs({"*.nothing"});
    ASSERT_FALSE(empty.ok());
    EXPECT_TRUE(empty.error().message().starts_with("No input files specified and no captures (*.pcap,"));
}

TEST(OutputNames, SuffixesAvoidNamesGivenAndOtherInputsOwnNames) {
    struct Case {
        Strings inputs;
        Strings names;
    };
    for (const auto& c : std::vector<Case>{
             {{"a.pcap", "x/a.pcap", "a_2.pcap"}, {"a", "a_3", "a_2"}},
             {{"a.pcap", "x/a.pcap", "y/a.pcap"}, {"a", "a_2", "a_3"}},
             {{"a.pcap", "b.pcapng.gz"}, {"a", "b"}},
         })
        EXPECT_EQ(assign_output_names(c.inputs), c.names);
}
