#pragma once
// Writing side files (trellisan.toml, tshark.env) for end-to-end runs, and a stand-in tshark
// that records the words it is given.

#include "common/file_io.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace e2e {

inline std::string toml_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

inline std::string shell_quoted(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        std::string q = "'";
        for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        out += (out.empty() ? "" : " ") + q + "'";
    }
    return out;
}

inline size_t lines_of(const std::string& path) {
    auto text = trellisan::file_io::read_file(path);
    if (!text.ok()) return 0;
    size_t n = 0;
    for (char c : *text) n += c == '\n';
    return n;
}

// A stand-in at `path` that appends each word it is given to `log`, one a line, and then
// runs the real tshark with them.
inline void write_recording_tshark(const std::string& path, const std::string& log) {
    EXPECT_TRUE(trellisan::file_io::write_atomic(
                    path, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log + "'\nexec tshark \"$@\"\n")
                    .ok());
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace e2e
