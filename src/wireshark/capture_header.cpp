#include "wireshark/capture_header.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace trellisan {

namespace {

// Anything past these bounds is unusual enough to leave to tshark.
constexpr uint32_t kMaxPacketBytes = 262144;          // tshark's usual per-packet limit
constexpr uint32_t kMaxBlockBytes = 16u << 20;
constexpr uint64_t kMaxBytesBeforeFirstPacket = 64u << 20;

// Sequential reads through zlib, which passes plain files through unchanged.
class Reader {
public:
    explicit Reader(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return;
        }
        file_ = gzdopen(fd, "rb");
        if (!file_) ::close(fd);
    }
    ~Reader() {
        if (file_) gzclose(file_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool ok() const { return file_ != nullptr; }

    // Exactly `n` bytes, or false (end of file, a damaged stream, or past the budget).
    bool read(void* into, size_t n) {
        if (n == 0) return true;
        consumed_ += n;
        if (consumed_ > kMaxBytesBeforeFirstPacket) return false;
        auto* at = static_cast<unsigned char*>(into);
        while (n > 0) {
            unsigned chunk = static_cast<unsigned>(std::min<size_t>(n, 1u << 20));
            int got = gzread(file_, at, chunk);
            if (got <= 0) return false;
            at += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    bool skip(size_t n) {
        std::array<unsigned char, 8192> sink;
        while (n > 0) {
            size_t chunk = std::min(n, sink.size());
            if (!read(sink.data(), chunk)) return false;
            n -= chunk;
        }
        return true;
    }

private:
    gzFile file_ = nullptr;
    uint64_t consumed_ = 0;
};

struct Order {
    bool big = false;
    uint16_t u16(const unsigned char* p) const {
        return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
    }
    uint32_t u32(const unsigned char* p) const {
        return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]))
                   : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]));
    }
};

uint32_t le32(const unsigned char* p) { return Order{false}.u32(p); }

constexpr uint32_t kPcapMicro = 0xa1b2c3d4;
constexpr uint32_t kPcapNano = 0xa1b23c4d;
constexpr uint32_t kPcapngSection = 0x0a0d0d0a;
constexpr uint32_t kPcapngByteOrder = 0x1a2b3c4d;

// pcap: one link type for the file; the first record must be whole and ordinary.
std::optional<FirstPacketLinkType> read_pcap(Reader& in, const unsigned char magic[4]) {
    uint32_t m = le32(magic);
    Order order;
    bool nano;
    if (m == kPcapMicro || m == kPcapNano) {
        order.big = false;
        nano = m == kPcapNano;
    } else {
        order.big = true;
        nano = order.u32(magic) == kPcapNano;
    }
    unsigned char h[20];
    if (!in.read(h, sizeof h)) return std::nullopt;
    if (order.u16(h) != 2 || order.u16(h + 2) != 4) return std::nullopt;
    uint32_t network = order.u32(h + 16);
    if (network > 0xffff) return std::nullopt;  // FCS and reserved bits: let tshark judge

    unsigned char r[16];
    if (!in.read(r, sizeof r)) return std::nullopt;
    uint32_t fraction = order.u32(r + 4), incl = order.u32(r + 8), orig = order.u32(r + 12);
    if (fraction >= (nano ? 1000000000u : 1000000u)) return std::nullopt;
    if (incl > kMaxPacketBytes || incl > orig) return std::nullopt;
    if (!in.skip(incl)) return std::nullopt;
    return FirstPacketLinkType{network};
}

// pcapng: blocks up to the first packet, which names its interface.
std::optional<FirstPacketLinkType> read_pcapng(Reader& in) {
    unsigned char head[8];
    if (!in.read(head, sizeof head)) return std::nullopt;
    Order order;
    uint32_t bom = le32(head + 4);
    if (bom == kPcapngByteOrder) order.big = false;
    else if (Order{true}.u32(head + 4) == kPcapngByteOrder) order.big = true;
    else return std::nullopt;
    uint32_t shb_length = order.u32(head);
    if (shb_length < 28 || shb_length % 4 != 0 || shb_length > kMaxBlockBytes) return std::nullopt;
    std::vector<unsigned char> body(shb_length - 12);
    if (!in.read(body.data(), body.size())) return std::nullopt;
    // Version 1.0, then the section length; the trailing length repeats the block's.
    if (order.u16(body.data()) != 1 || order.u16(body.data() + 2) != 0) return std::nullopt;
    if (order.u32(body.data() + body.size() - 4) != shb_length) return std::nullopt;

    std::vector<uint32_t> interfaces;
    while (true) {
        unsigned char bh[8];
        if (!in.read(bh, sizeof bh)) return std::nullopt;  // no packet at all, or cut short
        uint32_t type = order.u32(bh), length = order.u32(bh + 4);
        if (length < 12 || length % 4 != 0 || length > kMaxBlockBytes) return std::nullopt;
        body.resize(length - 8);
        if (!in.read(body.data(), body.size())) return std::nullopt;
        if (order.u32(body.data() + body.size() - 4) != length) return std::nullopt;
        const unsigned char* b = body.data();
        size_t n = body.size() - 4;  // the block's own fields and options
        switch (type) {
            case 1:  // interface description
                if (n < 8) return std::nullopt;
                interfaces.push_back(order.u16(b));
                break;
            case 6: {  // enhanced packet
                if (n < 20) return std::nullopt;
                uint32_t id = order.u32(b), caplen = order.u32(b + 12);
                if (id >= interfaces.size() || caplen > kMaxPacketBytes || caplen > n - 20) return std::nullopt;
                return FirstPacketLinkType{interfaces[id]};
            }
            case 3:  // simple packet: always the first interface
                if (n < 4 || interfaces.empty()) return std::nullopt;
                if (order.u32(b) > kMaxPacketBytes) return std::nullopt;
                return FirstPacketLinkType{interfaces[0]};
            case 2: {  // the old packet block
                if (n < 20) return std::nullopt;
                uint32_t id = order.u16(b), caplen = order.u32(b + 12);
                if (id >= interfaces.size() || caplen > kMaxPacketBytes || caplen > n - 20) return std::nullopt;
                return FirstPacketLinkType{interfaces[id]};
            }
            case 4:     // name resolution
            case 5:     // interface statistics
            case 0x0a:  // decryption secrets
                break;
            default:  // a new section or a block tshark may show as a record of its own
                return std::nullopt;
        }
    }
}

}  // namespace

std::optional<FirstPacketLinkType> read_first_packet_link_type(const std::string& path) {
    Reader in(path);
    if (!in.ok()) return std::nullopt;
    unsigned char magic[4];
    if (!in.read(magic, sizeof magic)) return std::nullopt;
    uint32_t m = le32(magic), swapped = Order{true}.u32(magic);
    if (m == kPcapngSection) return read_pcapng(in);
    if (m == kPcapMicro || m == kPcapNano || swapped == kPcapMicro || swapped == kPcapNano) return read_pcap(in, magic);
    return std::nullopt;
}

}  // namespace trellisan
