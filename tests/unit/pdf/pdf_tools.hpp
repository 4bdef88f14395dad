#pragma once
// Runs the poppler and qpdf command-line tools on PDF bytes (argument arrays, no shell).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace pdftest {

struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs `args` (args[0] found on PATH) and collects stdout.
inline ToolRun run_tool(const std::vector<std::string>& args) {
    ToolRun r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A scratch file holding the document, removed with the object.
struct PdfFile {
    std::filesystem::path path;
    explicit PdfFile(const std::string& bytes, const std::string& name = "doc") {
        char tmpl[] = "/tmp/textbox-test-XXXXXX";
        char* dir = mkdtemp(tmpl);
        path = std::filesystem::path(dir ? dir : "/tmp") / (name + ".pdf");
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~PdfFile() {
        std::error_code ec;
        std::filesystem::remove_all(path.parent_path(), ec);
    }
    std::string text() const { return run_tool({"pdftotext", "-layout", path.string(), "-"}).out; }
    std::string raw_text() const { return run_tool({"pdftotext", "-raw", path.string(), "-"}).out; }
};

// A word drawn on a page, with its horizontal extent and its top.
struct PdfWord {
    std::string text;
    float x0, x1, y;
};

// The words of the document at `pdf_path`, left to right per line. Poppler gives
// right-to-left text one letter at a time, in visual order; letters that touch are joined
// back into words.
inline std::vector<PdfWord> read_words(const std::string& pdf_path) {
    const std::string html = run_tool({"pdftotext", "-bbox", pdf_path, "-"}).out;
    std::vector<PdfWord> out;
    std::regex word(R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="[-0-9.]+">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
        const PdfWord w{(*it)[4], std::stof((*it)[1]), std::stof((*it)[3]), std::stof((*it)[2])};
        if (!out.empty() && std::abs(w.y - out.back().y) < 2 && w.x0 >= out.back().x1 && w.x0 - out.back().x1 < 1) {
            out.back().text += w.text;
            out.back().x1 = w.x1;
        } else {
            out.push_back(w);
        }
    }
    return out;
}

// The text with its characters in reverse order (extraction may give right-to-left words
// in either order).
inline std::string reversed_chars(const std::string& s) {
    std::vector<std::string> chars;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 1;
        while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
        chars.push_back(s.substr(i, n));
        i += n;
    }
    std::string out;
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += *it;
    return out;
}

inline const PdfWord* find_word(const std::vector<PdfWord>& words, const std::string& text) {
    for (const auto& w : words)
        if (w.text == text || w.text == reversed_chars(text)) return &w;
    return nullptr;
}

}  // namespace pdftest
