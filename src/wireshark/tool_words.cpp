#include "wireshark/tool_words.hpp"

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace trellisan {

std::string absolute_tool_path(std::string_view path) {
    if (path.empty() || path.front() == '/') return std::string(path);
    std::string dir;
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) dir = buf;
    // Without a working directory the relative form still cannot begin with "-".
    if (dir.empty()) return "./" + std::string(path);
    if (dir.back() != '/') dir.push_back('/');
    return dir + std::string(path);
}

void append_option(std::vector<std::string>& words, std::string_view option, std::string_view value) {
    if (value.empty()) {
        words.emplace_back(option);
        words.emplace_back();
        return;
    }
    std::string word(option);
    word += value;
    words.push_back(std::move(word));
}

void append_capture(std::vector<std::string>& words, std::string_view capture) {
    append_option(words, "-r", capture == "-" ? std::string(capture) : absolute_tool_path(capture));
}

}  // namespace trellisan
