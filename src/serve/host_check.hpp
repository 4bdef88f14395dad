#pragma once
// Which Host headers the server answers: only names that reach it from the user's own
// browser, so that a page on another site cannot read the output tree through a name
// that merely resolves to this machine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trellisan::serve {

struct HostPolicy {
    uint16_t port = 0;
    // The bound address when it is not 127.0.0.1 or ::1 (normalised literal, IPv6 without brackets).
    std::optional<std::string> bound_literal;
    // Bound to 0.0.0.0 or ::: any IP-address literal is accepted.
    bool wildcard = false;
};

// 127.0.0.1, localhost (any ASCII case) and [::1], optionally with ":" and the server's
// port; the bound address or, under a wildcard bind, any address literal. A missing
// Host (empty text) is refused.
bool host_allowed(std::string_view host, const HostPolicy& policy);

}  // namespace trellisan::serve
