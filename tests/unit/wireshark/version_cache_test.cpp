// The version line remembered across runs per tshark binary. Each read below names the
// binary through a tool text of its own (a link), so that only the file cache, not the
// per-process one, can spare a run.

#include "wireshark/version.hpp"

#include "test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace trellisan;
using namespace trellisan::testing_support;

namespace {

// Each run of the scripts below appends one "run" line to a log, so counting newlines gives how
// many times the tool was executed.
int count_lines(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

TEST(WiresharkVersionCache, AsksAgainOnlyWhenTheBinaryChanges) {
    TempDir dir;
    ScopedEnv home("HOME", dir / "home");
    // The script logs one run and then prints its version line. Deleting or rewriting this file
    // later is what tests the cache's notice of a changed binary.
    std::string tool = write_script(dir / "tshark", "echo run >> \"" + (dir / "runs") +
                                                        "\"\necho 'TShark (Wireshark) 4.2.2 (packaged).'\n");
    int links = 0;
    // Links are numbered link1, link2, and so on. A failed read yields an empty string, so the
    // EXPECT_EQ below reports it instead of dereferencing an error.
    auto read_via_new_link = [&] {
        std::string link = dir / ("link" + std::to_string(++links));
        std::filesystem::create_symlink(tool, link);
        auto v = read_tool_version(link);
        EXPECT_TRUE(v.ok());
        return v.ok() ? *v : std::string();
    };

    EXPECT_EQ(read_via_new_link(), "TShark (Wireshark) 4.2.2 (packaged).");
    EXPECT_EQ(count_lines(read_text(dir / "runs")), 1);
    // The first read runs the tool once and leaves the cache file under the temporary HOME.
    EXPECT_TRUE(std::filesystem::exists(dir / "home/.config/trellisan/field-check/tool-versions.json"));
    EXPECT_EQ(read_via_new_link(), "TShark (Wireshark) 4.2.2 (packaged).");
    // Still one run: a brand-new link was answered from the file cache.
    EXPECT_EQ(count_lines(read_text(dir / "runs")), 1);

    // Touching the binary, or replacing it, asks again.
    auto later = std::filesystem::last_write_time(tool) + std::chrono::seconds(5);
    // Moving the modification time 5 seconds forward is enough for the next read to run the tool
    // again, with the count going from 1 to 2.
    std::filesystem::last_write_time(tool, later);
    EXPECT_EQ(read_via_new_link(), "TShark (Wireshark) 4.2.2 (packaged).");
    EXPECT_EQ(count_lines(read_text(dir / "runs")), 2);
    std::filesystem::remove(tool);
    // Removing the file before rewriting it gives a fresh file. The new 4.6.1 line must come back
    // instead of the remembered 4.2.2.
    write_script(tool, "echo run >> \"" + (dir / "runs") + "\"\necho 'TShark (Wireshark) 4.6.1.'\n");
    EXPECT_EQ(read_via_new_link(), "TShark (Wireshark) 4.6.1.");
    EXPECT_EQ(count_lines(read_text(dir / "runs")), 3);
    EXPECT_EQ(read_via_new_link(), "TShark (Wireshark) 4.6.1.");
    // The new line is stored in turn, so a further link costs no run.
    EXPECT_EQ(count_lines(read_text(dir / "runs")), 3);
}

TEST(WiresharkVersionCache, FailuresAndUnwritableCachesOnlyMeanAskingAgain) {
    TempDir dir;
    // The cache folder's place is taken by a file: nothing can be stored.
    std::filesystem::create_directories(dir / "home/.config/trellisan");
    // A plain file sits where the field-check folder would go, so that folder can never be
    // created.
    write_text(dir / "home/.config/trellisan/field-check", "");
    ScopedEnv home("HOME", dir / "home");
    std::string tool = write_script(dir / "tshark", "echo run >> \"" + (dir / "runs") +
                                                        "\"\necho 'TShark (Wireshark) 4.0.17.'\n");
    std::string failing = write_script(dir / "failing", "echo run >> \"" + (dir / "fails") + "\"\nexit 2\n");
    // Each iteration uses a new link, t1 and then t2. With nothing stored on disk, each one runs
    // the tool, so runs equals i.
    for (int i = 1; i <= 2; ++i) {
        std::string link = dir / ("t" + std::to_string(i));
        std::filesystem::create_symlink(tool, link);
        auto v = read_tool_version(link);
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(*v, "TShark (Wireshark) 4.0.17.");
        EXPECT_EQ(count_lines(read_text(dir / "runs")), i);
        // A failed read is never remembered, in the process or on disk.
        EXPECT_FALSE(read_tool_version(failing).ok());
        // Fails counts 1 after the first call of iteration 1, 2 after its second call, and 3 after
        // the first call of iteration 2. That is 2i-1, so every failing call ran the script again.
        EXPECT_EQ(count_lines(read_text(dir / "fails")), 2 * i - 1);
        EXPECT_FALSE(read_tool_version(failing).ok());
    }
}

TEST(WiresharkVersionCache, APrefetchedReadIsCollectedOnce) {
    TempDir dir;
    ScopedEnv home("HOME", dir / "home");
    // The 0.3 s sleep keeps the run in progress while both prefetches and all three readers
    // arrive.
    std::string tool = write_script(dir / "tshark", "sleep 0.3\necho run >> \"" + (dir / "runs") +
                                                        "\"\necho 'TShark (Wireshark) 4.4.0.'\n");
    prefetch_tool_version(tool);
    prefetch_tool_version(tool);
    std::vector<std::thread> readers;
    std::vector<std::string> got(3);
    // Three concurrent readers must all get the line while the log shows a single run. Neither the
    // second prefetch nor any reader started its own run.
    for (size_t i = 0; i < got.size(); ++i) {
        readers.emplace_back([&, i] {
            auto v = read_tool_version(tool);
            if (v) got[i] = *v;
        });
    }
    for (auto& r : readers) r.join();
    for (const auto& g : got) EXPECT_EQ(g, "TShark (Wireshark) 4.4.0.");
    EXPECT_EQ(count_lines(read_text(dir / "runs")), 1);
}
