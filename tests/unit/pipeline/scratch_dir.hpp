/*
 * A gtest fixture that gives each test a fresh folder under /tmp made by mkdtemp. Its helpers
 * build paths under that folder, write small files (creating parent folders first) and test
 * whether a path exists. SetUp records the working directory and TearDown restores it before
 * deleting the folder, so a test may call enter() to work inside the folder and the next test
 * still starts where it should.
 */
#pragma once
// A temporary directory per test, removed afterwards; optionally the working directory.

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace pipeline_test {

class ScratchDir : public ::testing::Test {
protected:
    std::string root;
    std::filesystem::path old_cwd;

    void SetUp() override {
        char tmpl[] = "/tmp/trellisan-pipeline-XXXXXX";
        root = ::mkdtemp(tmpl);
        old_cwd = std::filesystem::current_path();
    }
    void TearDown() override {
        std::filesystem::current_path(old_cwd);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(root, ec);
    }
    std::string path(const std::string& rel) const { return root + "/" + rel; }
    void touch(const std::string& rel, const std::string& content = "x") const {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::ofstream(path(rel)) << content;
    }
    // exists() follows symlinks, so a dangling link reads as absent here.
    bool has(const std::string& rel) const { return std::filesystem::exists(path(rel)); }
    void enter() const { std::filesystem::current_path(root); }
};

}  // namespace pipeline_test
