#pragma once
// Recognising and stopping this program's running servers: a minimal HTTP client for
// the address a server listens on (127.0.0.1 unless its record says otherwise) and the
// checks built on it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trellisan::serve {

inline constexpr std::string_view kLoopback = "127.0.0.1";

// The address to reach a server bound to `bound` (an address literal): the bound address
// itself, or for a wildcard bind the loopback address of its family.
std::string probe_address(std::string_view bound);

// GET `path` from `address`:`port` over HTTP/1.0: the raw reply (status line, headers
// and body) up to about 64 KiB, or nothing on any failure or when it is not UTF-8.
// Connecting waits at most 0.5 s, writing 1 s and each read 2 s.
std::optional<std::string> http_get_local(uint16_t port, std::string_view path,
                                          std::string_view address = kLoopback);

// A TCP connection to `address` (an IPv4 or IPv6 literal):`port` made within `millis`:
// its descriptor (close-on-exec, blocking again), or -1.
int connect_local(uint16_t port, int millis, std::string_view address = kLoopback);

// True when `address`:`port` answers as a server of this program (at most two requests).
bool is_own_serve(uint16_t port, std::string_view address = kLoopback);

// True when `pid` is a process of this user that is this program and `address`:`port`
// answers as one of its servers.
bool process_alive(uint32_t pid, uint16_t port, std::string_view address = kLoopback);

enum class AutoServeStopOutcome { none, stale, killed };

struct AutoServeStop {
    uint32_t pid = 0;
    uint16_t port = 0;
    AutoServeStopOutcome outcome = AutoServeStopOutcome::none;
};

// Stops the server the PID file names. Only a confirmed server that is a process of
// this program is signalled; any other record is stale: its file goes, no process is touched.
AutoServeStop stop_auto_serve();

}  // namespace trellisan::serve
