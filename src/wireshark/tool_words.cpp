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

std::string descriptor_path(int fd) { return "/dev/fd/" + std::to_string(fd); }

std::string name_descriptor(std::string text, int fd, std::string_view name) {
    const std::string mention = descriptor_path(fd);
    for (size_t at = text.find(mention); at != std::string::npos; at = text.find(mention, at)) {
        size_t end = at + mention.size();
        // "/dev/fd/3" is no mention of "/dev/fd/31".
        if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            at = end;
            continue;
        }
        text.replace(at, mention.size(), name);
        at += name.size();
    }
    return text;
}

}  // namespace trellisan
