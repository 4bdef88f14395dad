#pragma once
// The protocols, by their PDML proto names, that give a packet its addresses and ports:
// an IP header carries the transport header after it at the same nesting level, and an
// IP header inside an ICMP error is the quoted packet's, not one of this packet.

#include <cstdint>
#include <string_view>

namespace trellisan {

enum class IpLayer : uint8_t { Other, Ip, Transport, Icmp };

inline IpLayer ip_layer_of(std::string_view proto) {
    if (proto == "ip" || proto == "ipv6") return IpLayer::Ip;
    if (proto == "tcp" || proto == "udp" || proto == "sctp") return IpLayer::Transport;
    if (proto == "icmp" || proto == "icmpv6") return IpLayer::Icmp;
    return IpLayer::Other;
}

}  // namespace trellisan
