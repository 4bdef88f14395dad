// The first packet's link type read from the capture file itself, checked against what
// the real tshark reports for the same file.

#include "wireshark/capture_header.hpp"
#include "wireshark/dlt_user.hpp"

#include "linktype_fake_tshark.hpp"
#include "test_support.hpp"

#include <future>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace trellisan;
using namespace trellisan::testing_support;

namespace {

using Bytes = std::string;

// Appends integers in either byte order, so each builder below can write little- or big-endian
// files; u16 keeps only the low 16 bits of its argument.
struct Endian {
    bool big;
    void u16(Bytes& b, uint32_t v) const {
        if (big) b += {char(v >> 8), char(v)};
        else b += {char(v), char(v >> 8)};
    }
    void u32(Bytes& b, uint32_t v) const {
        if (big) b += {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        else b += {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    }
};
constexpr Endian LE{false}, BE{true};

// Every packet carries the same 60 bytes, so captured and original lengths are always equal.
const Bytes kPayload(60, '\x42');

// Builds a classic pcap file: a 24-byte global header, with the magic chosen by nano, version
// 2.minor, zero zone and accuracy, snap length 65535 and the link type, followed by packets with
// 16-byte record headers. A minor other than 4 gives the version 2.3 case.
Bytes pcap(Endian e, bool nano, uint32_t link_type, int packets, uint16_t minor = 4) {
    Bytes b;
    e.u32(b, nano ? 0xa1b23c4d : 0xa1b2c3d4);
    e.u16(b, 2);
    e.u16(b, minor);
    e.u32(b, 0);
    e.u32(b, 0);
    e.u32(b, 65535);
    e.u32(b, link_type);
    for (int i = 0; i < packets; ++i) {
        e.u32(b, 1700000000 + i);
        e.u32(b, 1000);
        e.u32(b, uint32_t(kPayload.size()));
        e.u32(b, uint32_t(kPayload.size()));
        b += kPayload;
    }
    return b;
}

// Wraps a pcapng block as type, total length, body padded with zeros to a multiple of four, then
// the total length again; the 12 covers the three framing words. A 13-byte body pads to 16 and
// gives a length of 28.
Bytes block(Endian e, uint32_t type, const Bytes& body) {
    Bytes padded = body;
    while (padded.size() % 4) padded.push_back('\0');
    uint32_t length = uint32_t(padded.size() + 12);
    Bytes b;
    e.u32(b, type);
    e.u32(b, length);
    b += padded;
    e.u32(b, length);
    return b;
}

// The byte-order magic is written in e's order, which is all that separates the BE sections from
// the LE ones, followed by version 1.0 and an all-ones length.
Bytes section(Endian e) {
    Bytes body;
    e.u32(body, 0x1a2b3c4d);
    e.u16(body, 1);
    e.u16(body, 0);
    body += Bytes(8, '\xff');  // section length unknown
    return block(e, 0x0a0d0d0a, body);
}

// Interfaces are numbered by their order in the section, and that order is what enhanced_packet's
// interface_id refers to.
Bytes interface(Endian e, uint16_t link_type) {
    Bytes body;
    e.u16(body, link_type);
    e.u16(body, 0);
    e.u32(body, 262144);
    return block(e, 1, body);
}

// interface_id must name an interface declared before it; the timestamp words are fixed.
Bytes enhanced_packet(Endian e, uint32_t interface_id) {
    Bytes body;
    e.u32(body, interface_id);
    e.u32(body, 0x00060000);
    e.u32(body, 0x12345678);
    e.u32(body, uint32_t(kPayload.size()));
    e.u32(body, uint32_t(kPayload.size()));
    body += kPayload;
    return block(e, 6, body);
}

// A simple packet has no interface field, so its link type comes from the first interface
// declared.
Bytes simple_packet(Endian e) {
    Bytes body;
    e.u32(body, uint32_t(kPayload.size()));
    body += kPayload;
    return block(e, 3, body);
}

// One IPv4 record of length 10, padded by two bytes to 12, then an end record. The reader must
// step over this whole block to reach the packet that follows.
Bytes name_resolution(Endian e) {
    Bytes body;
    e.u16(body, 1);  // IPv4 record
    e.u16(body, 10);
    body += Bytes("\x0a\x00\x00\x01host\0\0", 10);
    body += Bytes(2, '\0');
    e.u32(body, 0);  // end of records
    return block(e, 4, body);
}

// Compresses through zlib's gz file API into a temporary file and reads the bytes back, so the
// reader gets a real gzip stream.
Bytes gzip(const Bytes& raw) {
    TempDir dir;
    std::string path = dir / "z.gz";
    gzFile f = gzopen(path.c_str(), "wb");
    gzwrite(f, raw.data(), unsigned(raw.size()));
    gzclose(f);
    return read_text(path);
}

struct Case {
    std::string name;
    Bytes bytes;
    std::optional<uint32_t> header;  // none: the header leaves the answer to tshark
};

std::vector<Case> cases() {
    // The packet names interface 1, the second one declared, whose link type is 150 rather than
    // the first's 1.
    Bytes two_ifaces = section(LE) + interface(LE, 1) + interface(LE, 150) + enhanced_packet(LE, 1);
    Bytes pcap150 = pcap(LE, false, 150, 2);
    // Cases with a header value must be answered from the file alone; short, malformed or
    // non-capture cases must fall back to tshark. The cut pcap keeps the 24-byte header, the
    // 16-byte record header and 10 of the 60 payload bytes.
    return {
        {"pcap LE usec user 3", pcap150, 150},
        {"pcap BE usec user 0", pcap(BE, false, 147, 1), 147},
        {"pcap LE nsec user 15", pcap(LE, true, 162, 1), 162},
        {"pcap BE nsec ethernet", pcap(BE, true, 1, 1), 1},
        {"pcap next to the user range", pcap(LE, false, 163, 1), 163},
        {"pcapng first packet on the second interface", two_ifaces, 150},
        {"pcapng BE first packet on the ethernet interface",
         section(BE) + interface(BE, 150) + interface(BE, 1) + enhanced_packet(BE, 1) + enhanced_packet(BE, 0), 1},
        {"pcapng name records, then a simple packet",
         section(LE) + interface(LE, 152) + name_resolution(LE) + simple_packet(LE), 152},
        {"gzip pcap", gzip(pcap150), 150},
        {"gzip pcapng", gzip(two_ifaces), 150},
        // Whatever is odd or cut short goes to tshark.
        {"pcap without packets", pcap(LE, false, 150, 0), std::nullopt},
        {"pcap cut inside the first packet", pcap150.substr(0, 24 + 16 + 10), std::nullopt},
        {"pcap version 2.3", pcap(LE, false, 150, 1, 3), std::nullopt},
        {"pcapng cut inside the first packet", two_ifaces.substr(0, two_ifaces.size() - 20), std::nullopt},
        {"pcapng packet on an undeclared interface", section(LE) + interface(LE, 150) + enhanced_packet(LE, 3),
         std::nullopt},
        {"gzip cut short", gzip(pcap150).substr(0, 30), std::nullopt},
        {"not a capture", "x", std::nullopt},
        {"empty file", "", std::nullopt},
    };
}

// Only 147 through 162 count as user link types, so 163 and the Ethernet case's 1 give none.
std::optional<uint16_t> user_range(uint32_t link_type) {
    if (link_type >= 147 && link_type <= 162) return uint16_t(link_type);
    return std::nullopt;
}

}  // namespace

TEST(LinktypeHeader, ReadsPcapAndPcapngLikeTshark) {
    // With the variable unset, the real tshark answers.
    ScopedEnv t("TRELLISAN_TSHARK_PATH", std::nullopt);
    TempDir dir;
    struct Checked {
        std::string name, path;
        // tshark runs are started asynchronously so the slow real runs overlap; their answers are
        // collected in the final loop.
        std::future<std::optional<uint16_t>> tshark;
    };
    std::vector<Checked> checks;
    for (const auto& c : cases()) {
        std::string path = dir / (std::to_string(checks.size()) + ".cap");
        write_text(path, c.bytes);
        // The reader must answer exactly the cases that carry a header value, and when it does,
        // the value must match.
        auto got = read_first_packet_link_type(path);
        ASSERT_EQ(got.has_value(), c.header.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->link_type, *c.header) << c.name;
        // Where the header answers, the answer is the one tshark itself gives.
        checks.push_back({c.name, path, std::async(std::launch::async, detect_dlt_user_with_tshark, path)});
    }
    // The real fixtures must also be answerable from their headers.
    for (const char* fixture : {"dlt147_mac_lte.pcap", "dlt149_udp_framed.pcap", "dlt150_s1ap.pcap",
                                "dlt155_ngap.pcap", "dlt156_gtpu_ip.pcap", "dlt157_gtpu_pdcp.pcap",
                                "mac_lte_over_udp.pcap"}) {
        std::string path = capture(std::string("linktype/") + fixture);
        ASSERT_TRUE(read_first_packet_link_type(path)) << fixture;
        checks.push_back({fixture, path, std::async(std::launch::async, detect_dlt_user_with_tshark, path)});
    }
    for (auto& c : checks) {
        // The header's answer, limited to the user range, must equal tshark's own, and
        // detect_dlt_user must agree with both.
        auto header = read_first_packet_link_type(c.path);
        EXPECT_EQ(user_range(header->link_type), c.tshark.get()) << c.name;
        EXPECT_EQ(detect_dlt_user(c.path), user_range(header->link_type)) << c.name;
    }
}

// Only what the header cannot settle costs a tshark run.
TEST(LinktypeHeader, AsksTsharkOnlyWhenTheHeaderCannotAnswer) {
    TempDir dir;
    FakeTshark tshark;
    // Any case that reaches tshark therefore comes back as DLT 152.
    tshark.output("details", "Encapsulation type: USER 5 (50)\n");
    for (const auto& c : cases()) {
        std::string path = dir / "c.cap";
        write_text(path, c.bytes);
        // Comparing the run count before and after each call shows whether detect_dlt_user went to
        // tshark.
        size_t before = tshark.runs().size();
        auto dlt = detect_dlt_user(path);
        if (c.header) {
            EXPECT_EQ(tshark.runs().size(), before) << c.name;
            EXPECT_EQ(dlt, user_range(*c.header)) << c.name;
        } else {
            ASSERT_EQ(tshark.runs().size(), before + 1) << c.name;
            EXPECT_EQ(tshark.runs().back(), (std::vector<std::string>{"-r" + std::string(path), "-c", "1", "-V"})) << c.name;
            EXPECT_EQ(dlt, 152) << c.name;
        }
    }
}
