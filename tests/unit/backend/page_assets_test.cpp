// Every file under assets/ is built in whole, and every script parses.
#include "backend/page_assets.hpp"
#include "common/file_io.hpp"
#include "common/subprocess.hpp"

#include <gtest/gtest.h>

using namespace trellisan;

// Checks that each embedded asset matches its source file byte for byte, reading TOML tables from
// data/ and everything else from assets/ under TRELLISAN_SOURCE_DIR. A second test runs node
// --check on every .js asset, so node must be on the path, and a spawn failure fails the test.
TEST(PageAssets, EmbeddedBytesAreTheFiles) {
    EXPECT_GE(assets::all_assets.size(), 9u);
    for (const auto& asset : assets::all_assets) {
        // Pages' styles and scripts live under assets/, the built-in TOML tables under data/.
        const std::string folder = std::string_view(asset.file).ends_with(".toml") ? "/data/" : "/assets/";
        auto file = file_io::read_file(std::string(TRELLISAN_SOURCE_DIR) + folder + std::string(asset.file));
        ASSERT_TRUE(file.ok()) << asset.file;
        EXPECT_TRUE(*file == asset.bytes) << folder << asset.file << " differs from its embedded bytes";
    }
}

TEST(PageAssets, ScriptsPassNodeCheck) {
    for (const auto& asset : assets::all_assets) {
        std::string_view name = asset.file;
        if (!name.ends_with(".js")) continue;
        auto run = run_captured({.argv = {"node", "--check", std::string(TRELLISAN_SOURCE_DIR "/assets/") +
                                                                 std::string(name)},
                                 .out = Stdio::Pipe, .err = Stdio::Pipe});
        ASSERT_TRUE(run.ok()) << run.error().joined();
        EXPECT_TRUE(run->status.success()) << name << ": " << run->err;
    }
}
