#pragma once
// Scratch directories, environment and working-directory guards for the config tests.

#include "config/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

// Merges that may refuse a project file's path give a Result; cases that only read values
// take them through this.
template <class T>
T merged(T v) { return v; }
template <class T>
T merged(trellisan::Result<T> r) { return std::move(*r); }

namespace trellisan::test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "trellisan-config-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
        // Canonical, so that paths compare with what discovery prints.
        path_ = std::filesystem::canonical(path_).string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

    // Writes a file (creating its folders) and returns its path.
    std::string write(const std::string& rel, const std::string& content) const {
        std::string p = *this / rel;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string mkdir(const std::string& rel) const {
        std::filesystem::create_directories(*this / rel);
        return *this / rel;
    }

private:
    std::string path_;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

inline Config parse_ok(const std::string& text) {
    auto r = deserialize_config(text);
    EXPECT_TRUE(r.ok()) << text << "\n-> " << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : Config{};
}

inline std::string parse_error(const std::string& text) {
    auto r = deserialize_config(text);
    EXPECT_FALSE(r.ok()) << text;
    return r.ok() ? std::string() : r.error().message();
}

// Discovery with the working directory in a scratch folder of its own, so that the final
// walk from the working directory finds nothing the test did not put there.
struct Discovered {
    Result<Config> config;
    std::string stderr_text;
};
inline Discovered discover_from(const std::string& cwd, const std::vector<std::string>& inputs) {
    ScopedCwd in(cwd);
    ::testing::internal::CaptureStderr();
    auto r = discover_project_config(inputs);
    return {std::move(r), ::testing::internal::GetCapturedStderr()};
}

}  // namespace trellisan::test
