/*
 * Decides whether a Host header names this server. It splits the header into a name and an
 * optional port and requires that port to equal the policy's. Loopback names are accepted
 * outright. Any other name must be an IP literal whose family matches its bracketing, accepted
 * under a wildcard bind or when its canonical text equals the bound literal.
 */
#include "serve/host_check.hpp"

#include "common/utf8.hpp"

#include <arpa/inet.h>
#include <charconv>
#include <netinet/in.h>

namespace trellisan::serve {

namespace {

enum class Family { None, V4, V6 };

// The address family of a literal, and its canonical text for comparisons.
Family literal_family(const std::string& text, std::string* canonical) {
    // Sized for an IPv6 address, which also holds an IPv4 one; converting back through inet_ntop
    // makes different spellings of one address compare equal.
    unsigned char buf[sizeof(in6_addr)];
    char out[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, text.c_str(), buf) == 1) {
        if (canonical && inet_ntop(AF_INET, buf, out, sizeof out)) *canonical = out;
        return Family::V4;
    }
    if (inet_pton(AF_INET6, text.c_str(), buf) == 1) {
        if (canonical && inet_ntop(AF_INET6, buf, out, sizeof out)) *canonical = out;
        return Family::V6;
    }
    return Family::None;
}

}  // namespace

bool host_allowed(std::string_view host, const HostPolicy& policy) {
    if (host.empty()) return false;
    std::string_view name;
    std::string_view port;
    bool bracketed = false;
    if (host.front() == '[') {
        size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(1, close - 1);
        bracketed = true;
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
    } else {
        // Unbracketed, the first colon splits off the port, so a bare IPv6 literal such as
        // "fe80::1" leaves the port ":1", which fails to parse and is refused.
        size_t colon = host.find(':');
        name = host.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = host.substr(colon + 1);
            if (port.empty()) return false;
        }
    }
    if (!port.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The port must be all digits and equal the policy's port: "localhost:8080" passes only
        // when the server listens on 8080; a value too large for unsigned is refused.
        if (ec != std::errc() || end != port.data() + port.size() || value != policy.port) return false;
    }
    if (name.empty()) return false;
    std::string text(name);
    if (!bracketed) {
        if (utf8::iequals_ascii(text, "localhost") || text == "127.0.0.1") return true;
    } else if (text == "::1") {
        return true;
    }
    std::string canonical;
    Family family = literal_family(text, &canonical);
    // An IPv6 literal is only ever written in brackets, an IPv4 one never.
    if (family == Family::None || (family == Family::V6) != bracketed) return false;
    if (policy.wildcard) return true;
    return policy.bound_literal && *policy.bound_literal == canonical;
}

}  // namespace trellisan::serve
