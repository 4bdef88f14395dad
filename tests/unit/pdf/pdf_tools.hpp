#pragma once
// Runs the poppler and qpdf command-line tools on PDF bytes (argument arrays, no shell).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

}  // namespace pdftest
