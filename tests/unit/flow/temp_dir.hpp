/*
 * Test helpers: a uniquely named scratch directory that is removed along with its contents, and a
 * whole-file reader.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace flow_test {

struct TempDir {
    std::string path;
    TempDir() {
        char t[] = "/tmp/trellisan-flow-XXXXXX";
        // mkdtemp replaces the X's in the buffer itself, so the buffer must be writable.
        path = ::mkdtemp(t);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps removal failures from throwing in the destructor.
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const {
        auto p = file(name);
        // Parent directories are created so that nested names like "a/b.md" can be written.
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        // Binary mode writes CR and other bytes unchanged.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace flow_test
