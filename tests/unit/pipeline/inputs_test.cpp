#include "common/held_captures.hpp"
#include "pipeline/inputs.hpp"
#include "../no_descriptor_left.hpp"
#include "scratch_dir.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

using namespace trellisan;
using Strings = std::vector<std::string>;

class InputsTest : public pipeline_test::ScratchDir {};

TEST_F(InputsTest, DefaultPatternsFindCapturesOfTheWorkingDirectorySorted) {
    for (auto f : {"b.pcapng", "a.pcap", "c.cap.gz", "notes.txt", "sub/d.pcap"}) touch(f);
    enter();
    auto r = expand_inputs({});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->paths, (Strings{"a.pcap", "b.pcapng", "c.cap.gz"}));
    EXPECT_EQ(r->found, (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(r->skipped.empty());
}

TEST_F(InputsTest, PatternWithoutMatchesFallsBackToTheDefaults) {
    touch("a.pcap");
    enter();
    auto r = expand_inputs({"nothing*.pcap"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->paths, (Strings{"a.pcap"}));
}

TEST_F(InputsTest, LiteralEntriesAreKeptAsWrittenAndDuplicatesStay) {
    touch("x/a.pcap");
    enter();
    auto r = expand_inputs({"missing.pcap", "x/a.pcap", "x/*.pcap", "x"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->paths, (Strings{"missing.pcap", "x", "x/a.pcap", "x/a.pcap"}));
    // Only what the pattern found is marked found; the sort keeps each mark with its path.
    EXPECT_EQ(r->found, (std::vector<bool>{false, false, false, true}));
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

// A found path that is not UTF-8 cannot be drawn: it is left out with a line that shows it
// and says what to rename, and the rest is drawn. Named, it is taken as written.
TEST_F(InputsTest, FoundNamesThatAreNotUtf8AreSkippedWithTheReason) {
    const std::string name = "caf\xe9.pcap";
    touch("a.pcap");
    touch(name);
    touch("d\xe9/b.pcap");
    enter();
    const std::string own = "Skipping capture caf\uFFFD.pcap: its name is not valid UTF-8: rename it to draw it";
    const std::string folder =
        "Skipping capture d\uFFFD/b.pcap: the name of a folder on its path is not valid UTF-8: rename that folder "
        "to draw it";
    struct Case {
        Strings entries;
        Strings skipped;
    };
    for (const auto& c : std::vector<Case>{{{}, {own}}, {{"*.pcap", "*/*.pcap"}, {own, folder}}}) {
        auto r = expand_inputs(c.entries);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(r->paths, (Strings{"a.pcap"}));
        EXPECT_EQ(r->skipped, c.skipped);
    }
    auto named = expand_inputs({name});
    ASSERT_TRUE(named.ok());
    EXPECT_EQ(named->paths, (Strings{name}));
    EXPECT_TRUE(named->skipped.empty());

    std::filesystem::remove(path("a.pcap"));
    auto none = expand_inputs({});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message().rfind("No readable captures found: 1 found capture was skipped", 0), 0u);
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
    EXPECT_EQ(empty.error().message(),
              "No files matched the input pattern '*.nothing', and no captures (*.pcap, *.pcapng, *.pcap.gz, "
              "*.pcapng.gz, *.cap, *.cap.gz) found in the current directory. Specify with --input or in "
              "trellisan.toml.");
}

// Found files tshark must not be given (a link to nothing among them) are left out with a
// line each; a folder is no capture and passes without a word; a named one is taken as
// written, as before.
TEST_F(InputsTest, FoundFifosAndKernelFilesAreSkippedWithTheReason) {
    touch("a.pcap");
    touch("dir.pcap/inner");
    ASSERT_EQ(::mkfifo(path("y.pcap").c_str(), 0600), 0);
    std::filesystem::create_symlink("/proc/self/pagemap", path("z.pcap"));
    std::filesystem::create_symlink("missing", path("broken.pcap"));
    enter();
    for (const Strings& entries : {Strings{}, Strings{"*.pcap"}}) {
        auto r = expand_inputs(entries);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(r->paths, (Strings{"a.pcap"}));
        EXPECT_EQ(r->skipped, (Strings{"Skipping capture broken.pcap: No such file or directory (os error 2)",
                                       "Skipping capture y.pcap: it is a FIFO, not a regular file",
                                       "Skipping capture z.pcap: it is a file of the kernel's own (/proc, /sys or "
                                       "the like), not an ordinary file"}));
    }
    auto named = expand_inputs({"y.pcap", "z.pcap"});
    ASSERT_TRUE(named.ok());
    EXPECT_EQ(named->paths, (Strings{"y.pcap", "z.pcap"}));
    EXPECT_TRUE(named->skipped.empty());
    // The same names handed on as found by a caller's pattern are judged as found; when none
    // is fit, the working folder's captures do not stand in for them.
    auto handed = expand_inputs({"a.pcap", "y.pcap", "z.pcap"}, {0, 1, 2});
    ASSERT_TRUE(handed.ok());
    EXPECT_EQ(handed->paths, (Strings{"a.pcap"}));
    EXPECT_EQ(handed->found, (std::vector<bool>{true}));
    EXPECT_EQ(handed->skipped.size(), 2u);
    auto unfit = expand_inputs({"y.pcap", "z.pcap"}, {0, 1});
    ASSERT_FALSE(unfit.ok());
    EXPECT_EQ(unfit.error().message().rfind("No readable captures found: 2 found captures were skipped", 0), 0u);

    std::filesystem::remove(path("a.pcap"));
    auto none = expand_inputs({});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(),
              "No readable captures found: 3 found captures were skipped (see above). Specify with --input or in "
              "trellisan.toml.");
}

// With no descriptor left the program cannot judge a capture at all: the run ends naming its
// own limit, and no capture is taken for unreadable.
TEST_F(InputsTest, RunningOutOfDescriptorsEndsTheRunInsteadOfSkippingCaptures) {
    touch("a.pcap");
    touch("b.pcap");
    enter();
    NoDescriptorLeft low;
    ASSERT_GE(low.limit(), 0);
    auto pattern = expand_inputs({"*.pcap"});
    auto handed = expand_inputs({"a.pcap", "b.pcap"}, {0, 1});
    auto named = check_named_capture("a.pcap");
    low.restore();

    const std::string limit =
        fmt::format("Too many open files: the program reached its own limit of {} open files (ulimit -n)", low.limit());
    ASSERT_FALSE(pattern.ok());
    EXPECT_EQ(pattern.error().message(), limit);
    ASSERT_FALSE(handed.ok());
    EXPECT_EQ(handed.error().message(), limit);
    ASSERT_FALSE(named.ok());
    EXPECT_EQ(named.error().message(), limit);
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
