#pragma once
// Handing a finished output tree to the user: a hint to serve it, or the auto-started
// background server that the command line, the project commands and the MCP tools share.

#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace trellisan {

// The server found or started for a path: its canonical root and its port on 127.0.0.1.
struct AutoServeHandle {
    std::string root;
    uint16_t port = 0;
};

// Finds a running server of this user whose root covers the folder holding `path`, or starts
// one as a background child; the server this process starts is remembered process-wide.
Result<AutoServeHandle> ensure_auto_serve(const std::string& path);

// "http://127.0.0.1:{port}/{path relative to the root}", or nothing when `file` is not below
// the handle's root (or cannot be canonicalised, or its relative path is not UTF-8).
std::optional<std::string> auto_serve_url(const AutoServeHandle& handle, const std::string& file);

// True when the server reports that a browser tab polls its root page. Never fails.
bool probe_existing_tab(const AutoServeHandle& handle);

// The MCP server's last step: empties the process-wide slot and, when this process started
// the server in it, kills and reaps that child and removes the PID file. Ignores every error.
void end_auto_serve_session();

// Prints the serve hint (serve == false) or starts the server and opens the page. Never fails.
void serve_generated_output(const std::string& output_dir, bool serve);

namespace serve {

// The program an auto-start runs in place of this process's own executable (tests and
// benchmarks run the built binary, or a stand-in); an empty path restores the default.
void set_auto_serve_program(std::string path);

// What the process-wide slot holds now: the server this process uses, if any.
std::optional<AutoServeHandle> auto_serve_slot();

// Empties the slot and leaves its server running, as when this process ends; the next
// search starts from the PID file and the registry.
void forget_auto_serve_slot();

}  // namespace serve

}  // namespace trellisan
