#pragma once
// The files through which processes of one user find each other's web servers: the PID
// file of the auto-started server and the registry of servers started by hand. Both live
// in a private folder of the user inside the temporary directory, so other users can
// neither read nor plant records there.

#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan::serve {

struct AutoServePidRecord {
    uint32_t pid = 0;
    uint16_t port = 0;
    uint64_t spawned_at = 0;  // 0 when absent or invalid
    std::string root;
};

struct UserServeEntry {
    std::string root;
    uint32_t pid = 0;
    uint16_t port = 0;
    std::string address = "127.0.0.1";  // the address literal the server is bound to
};

// Separates the records of different users or setups sharing one temporary directory.
std::string serve_namespace();
// ASCII letters, digits, "-" and "_" stay; every other character becomes one "_".
std::string sanitize_namespace(std::string_view value);

// TMPDIR as set, else "/tmp".
std::string serve_temp_dir();
// "{temp}/trellisan-{uid}": the folder holding the PID file and the registry.
std::string serve_private_dir();

std::string auto_serve_pid_path();
std::string serve_registry_dir();
std::string user_serve_entry_path(uint32_t pid);

// Fails with "failed to write PID file at {path}: {reason}".
Status write_auto_serve_pid_file(uint32_t pid, uint16_t port, const std::string& root);
std::optional<AutoServePidRecord> read_auto_serve_pid_file();
// True when a PID file was there and is gone now.
bool remove_auto_serve_pid_file();

// The entries of hand-started servers whose files are whole and of this user; nothing
// here checks whether their processes still run.
std::vector<UserServeEntry> list_user_serves();
// Records a hand-started server, creating the registry folder when needed; a bound
// address other than 127.0.0.1 is recorded too ("addr=" line). Fails with
// "failed to write server registry entry at {path}: {reason}".
Status write_user_serve_entry(uint32_t pid, uint16_t port, const std::string& root,
                              const std::string& address = "127.0.0.1");
bool remove_user_serve_entry(uint32_t pid);

// The line rules of the two record formats, on text already read.
std::optional<AutoServePidRecord> parse_auto_serve_pid_text(std::string_view text);
struct UserServeFields {
    uint16_t port = 0;
    std::string root;
    std::string address = "127.0.0.1";  // entries without an "addr=" line are on 127.0.0.1
};
std::optional<UserServeFields> parse_user_serve_text(std::string_view text);
// The pid of a registry entry from its file name ("123.serve"), when the name is one.
std::optional<uint32_t> user_serve_entry_pid(std::string_view file_name);

// True when `pid` is a running process of this user that is this program: the same
// executable, or (after an upgrade replaced it) a command line that starts with a program
// named "trellisan" and holds "serve". Never true for this process itself.
bool is_own_program_process(uint32_t pid);
// Sends SIGKILL to `pid` only when is_own_program_process holds; true when it was sent.
bool kill_process(uint32_t pid);

}  // namespace trellisan::serve
