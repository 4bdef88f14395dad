#pragma once
// The link type of a capture's first packet, read from the file's own headers (pcap in
// either byte order and time resolution, pcapng with any number of interfaces, either
// of them gzip-compressed), so that no tshark has to start just to learn it.

#include <cstdint>
#include <optional>
#include <string>

namespace trellisan {

// What the headers say about the first packet.
struct FirstPacketLinkType {
    // The pcap link-type number of the interface the first packet was captured on.
    uint32_t link_type = 0;
};

// The first packet's link type when the file is a well-formed pcap or pcapng capture
// (plain or gzip) whose headers and first packet record leave no doubt; none for
// anything else (other formats, files cut short, unusual versions or blocks, no
// packet at all), where only tshark can say what it would make of the file.
std::optional<FirstPacketLinkType> read_first_packet_link_type(const std::string& path);

}  // namespace trellisan
