/*
 * Tests the helpers behind --merge-inputs. merged_output_stem names the merged output from the
 * stems its files share. output_subdir_for picks the output folder, and parse_capinfos_times reads
 * the first and last packet times. check_merge_continuity runs the program named by
 * TRELLISAN_CAPINFOS_PATH on each file and refuses a series whose next file starts more than 300s
 * after the previous one ends, or starts before it ended. The fixture points that variable at a
 * shell script that prints each file's own content, so every test file simply holds the times
 * capinfos would report.
 */
#include "pipeline/merge.hpp"
#include "scratch_dir.hpp"

#include <cstdlib>
#include <sys/stat.h>

using namespace trellisan;

TEST(MergedOutputStem, CommonPrefixWithoutTrailingCounters) {
    struct Case {
        std::vector<std::string> paths;
        std::string stem;
    };
    // The shared prefix loses its trailing counters and separators: "ring_0000" becomes "ring" and
    // "run-" becomes "run". The folder and the .pcapng or .pcap.gz extensions do not count. When
    // nothing would be left ("a1" versus "b1", or the digits-only "1" of 12 and 13), the first
    // stem is used, and an empty list gives "merged".
    for (const auto& c : std::vector<Case>{
             {{"ring_00001_20240101.pcap", "ring_00002_20240101.pcap"}, "ring"},
             {{"a1.pcap", "b1.pcap"}, "a1"},
             {{"run-1.pcap", "x/run-2.pcapng"}, "run"},
             {{"12.pcap", "13.pcap"}, "12"},
             {{"only.pcap.gz"}, "only"},
             {{}, "merged"},
         })
        EXPECT_EQ(merged_output_stem(c.paths), c.stem);
}

TEST(OutputSubdirFor, UsesTheDirectoryWhenItAlreadyBearsTheName) {
    // No extra level is added when the folder's last component already equals the name.
    EXPECT_EQ(output_subdir_for("/o/cap", "cap"), "/o/cap");
    EXPECT_EQ(output_subdir_for("/o/out", "cap"), "/o/out/cap");
}

TEST(CapinfosTimes, ReadsEitherSpellingAndRefusesAMissingEnd) {
    // Both spellings of each line are accepted, and so is a CRLF ending; 200 parses as a number
    // just as 100.5 does.
    auto t = parse_capinfos_times("File name: x\r\nFirst packet time:   100.5\nLatest packet time: 200\n");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->start, 100.5);
    EXPECT_EQ(t->end, 200);
    // "n/a" cannot be read as a time, so the last time counts as missing.
    auto bad = parse_capinfos_times("Earliest packet time: 1\nLast packet time: n/a\n");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "capinfos output did not include both first and last packet times");
}

class ContinuityTest : public pipeline_test::ScratchDir {
protected:
    // A stand-in capinfos that reports the times written in each capture file.
    void SetUp() override {
        ScratchDir::SetUp();
        // The loop leaves $last set to the final argument, which is the capture path, and cat then
        // prints that file as the capinfos report.
        touch("capinfos", "#!/bin/sh\nfor last; do :; done\ncat \"$last\"\n");
        ::chmod(path("capinfos").c_str(), 0755);
        ::setenv("TRELLISAN_CAPINFOS_PATH", path("capinfos").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TRELLISAN_CAPINFOS_PATH");
        ScratchDir::TearDown();
    }
    std::string cap(const std::string& name, double start, double end) {
        touch(name, fmt::format("First packet time: {}\nLast packet time: {}\n", start, end));
        return path(name);
    }
};

TEST_F(ContinuityTest, GapsUpToTheThresholdPassAndLongerOrReversedAreRefused) {
    // a ends at 10 and b starts at 310, a gap of exactly 300s, which passes. d starts at 322.4, a
    // gap of 312.4s, shown rounded as 312s and refused.
    EXPECT_TRUE(check_merge_continuity({cap("a", 0, 10), cap("b", 310, 320)}, false).ok());
    auto gap = check_merge_continuity({cap("c", 0, 10), cap("d", 322.4, 330)}, false);
    ASSERT_FALSE(gap.ok());
    EXPECT_EQ(gap.error().message(),
              fmt::format("🛑 --merge-inputs: '{}' has a 312s gap from the previous file (threshold 300s). Files do not "
                          "appear to be a continuous capture. Drop --merge-inputs to process them independently.",
                          path("d")));
    // f starts at 150, before e ended at 200, and this is refused as reverse order, not as a gap.
    auto reversed = check_merge_continuity({cap("e", 100, 200), cap("f", 150, 300)}, false);
    ASSERT_FALSE(reversed.ok());
    EXPECT_EQ(reversed.error().message(),
              fmt::format("🛑 --merge-inputs: '{}' starts before the previous file ended (reverse chronological "
                          "order). A series is merged in the order its file names sort, whatever order --input gives "
                          "them in: name the files so that they sort in capture order (ring-01.pcap, ring-02.pcap, …), "
                          "or drop --merge-inputs to process them independently.",
                          path("f")));
}

TEST_F(ContinuityTest, UnreadableTimesBreakTheChainWithAWarning) {
    touch("broken", "nothing here\n");
    ::testing::internal::CaptureStderr();
    // The 4990s gap from a to z is not refused, because the unreadable file between them breaks
    // the chain; the check only warns on stderr and still succeeds.
    auto r = check_merge_continuity({cap("a", 0, 10), path("broken"), cap("z", 5000, 5010)}, true);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.ok());
    EXPECT_NE(err.find("  ⚠️  Could not read timestamps from '" + path("broken") +
                       "' for the merge continuity check: capinfos output did not include both"),
              std::string::npos);
}
