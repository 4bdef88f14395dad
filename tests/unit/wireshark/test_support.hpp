#pragma once
// Shared helpers of the Wireshark tests: fixture captures, scratch folders, scoped
// environment variables, stand-in tools and captured console output.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace trellisan::testing_support {

inline std::string capture(const std::string& name) {
    return std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures/captures/" + name;
}

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "trellisan-ws-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A stand-in tool: a shell script with `body`, made executable.
inline std::string write_script(const std::string& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Captures what the code under test writes to stdout and stderr. An assertion that fails
// while the capture runs writes its message into the capture too, so the captured text is
// written out again when the test gained a failure meanwhile: the cause is never lost.
class ConsoleCapture {
public:
    ConsoleCapture() : failures_at_start_(failure_count()) {
        std::fflush(nullptr);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
    }
    void finish() {
        if (done_) return;
        std::fflush(nullptr);
        out_ = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        done_ = true;
        if (failure_count() > failures_at_start_) {
            std::fprintf(stdout, "--- stdout captured while the test failed ---\n%s--- end of captured stdout ---\n",
                         out_.c_str());
            std::fprintf(stderr, "--- stderr captured while the test failed ---\n%s--- end of captured stderr ---\n",
                         err_.c_str());
            std::fflush(nullptr);
        }
    }
    ~ConsoleCapture() { finish(); }
    const std::string& out() { finish(); return out_; }
    const std::string& err() { finish(); return err_; }

private:
    static int failure_count() {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        if (!info) return 0;
        const ::testing::TestResult* result = info->result();
        int n = 0;
        for (int i = 0; i < result->total_part_count(); ++i) n += result->GetTestPartResult(i).failed() ? 1 : 0;
        return n;
    }

    int failures_at_start_;
    bool done_ = false;
    std::string out_, err_;
};

}  // namespace trellisan::testing_support
