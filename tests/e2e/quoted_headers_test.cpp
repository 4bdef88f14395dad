// ICMP errors quote the headers of the packet they answer. Through the binary, a quoted
// header is payload: the arrow runs from the error's own sender, as tshark's outer ip.src and
// ip.dst say, and the quoted layers make no message; a tunnel's inner header still counts.
#include "common/subprocess.hpp"
#include "e2e_support.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string kRoot = TRELLISAN_SOURCE_DIR;

struct Arrow {
    std::string src, dst, label;
};

// The NDJSON lines of every flow below `out`, by frame.
std::map<int, std::vector<Arrow>> arrows_by_frame(const fs::path& out) {
    std::map<int, std::vector<Arrow>> by_frame;
    if (!fs::exists(out)) return by_frame;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (entry.path().extension() != ".ndjson") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_discarded() || !j.contains("frame")) continue;
            by_frame[j["frame"].get<int>()].push_back(
                {j["src"]["addr"].get<std::string>(), j["dst"]["addr"].get<std::string>(), j["label"].get<std::string>()});
        }
    }
    return by_frame;
}

// tshark's first (outer) source and destination of each frame, IPv4 or IPv6.
std::map<int, std::pair<std::string, std::string>> outer_addresses(const std::string& capture) {
    auto r = trellisan::run_captured({.argv = {"tshark", "-r", capture, "-T", "fields", "-E", "occurrence=f", "-e",
                                               "frame.number", "-e", "ip.src", "-e", "ip.dst", "-e", "ipv6.src", "-e",
                                               "ipv6.dst"}});
    EXPECT_TRUE(r.ok() && r->status.code == 0);
    std::map<int, std::pair<std::string, std::string>> out;
    if (!r.ok()) return out;
    std::istringstream lines(r->out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cols;
        std::istringstream fields(line);
        for (std::string c; std::getline(fields, c, '\t');) cols.push_back(c);
        cols.resize(5);
        bool v4 = !cols[1].empty();
        out[std::stoi(cols[0])] = {v4 ? cols[1] : cols[3], v4 ? cols[2] : cols[4]};
    }
    return out;
}

class QuotedHeaders : public e2e::QuietScratch {
protected:
    // Frames: 1 a DNS query B → A; 2 A's ICMP port unreachable quoting it (with the query);
    // 3 and 4 the same over IPv6; 5 a DNS query C → D in a GTP-U tunnel; 6 in the same tunnel,
    // D's ICMP port unreachable quoting frame 5's inner packet.
    std::string make_capture() {
        const std::string capture = work() + "/quoted.pcap";
        const char* script = R"(
import sys
from scapy.all import Ether, IP, IPv6, UDP, ICMP, DNS, DNSQR, ICMPv6DestUnreach, wrpcap
from scapy.contrib.gtp import GTP_U_Header
A, B, A6, B6 = "192.0.2.1", "198.51.100.7", "2001:db8::1", "2001:db8::7"
C, D, T1, T2 = "10.45.0.2", "203.0.113.53", "172.16.0.1", "172.16.0.2"
def query(src, dst, name, ip=IP):
    return ip(src=src, dst=dst) / UDP(sport=53000, dport=53) / DNS(rd=1, qd=DNSQR(qname=name))
def eth(p):
    return Ether(src="02:00:00:00:00:01", dst="02:00:00:00:00:02") / p
def gtp(inner):
    return eth(IP(src=T1, dst=T2) / UDP(sport=2152, dport=2152) / GTP_U_Header(teid=7) / inner)
q4, q6, qt = query(B, A, "a.example"), query(B6, A6, "b.example", IPv6), query(C, D, "c.example")
pkts = [eth(q4), eth(IP(src=A, dst=B) / ICMP(type=3, code=3) / bytes(q4)),
        eth(q6), eth(IPv6(src=A6, dst=B6) / ICMPv6DestUnreach(code=4) / bytes(q6)),
        gtp(qt), gtp(IP(src=D, dst=C) / ICMP(type=3, code=3) / bytes(qt))]
for i, p in enumerate(pkts):
    p.time = 1704103200 + i
wrpcap(sys.argv[1], pkts)
)";
        auto made = trellisan::run_captured({.argv = {"/usr/bin/python3", "-c", script, capture}});
        EXPECT_TRUE(made.ok() && made->status.code == 0) << (made.ok() ? made->err : "");
        return capture;
    }

    std::map<int, std::vector<Arrow>> generate(const std::string& capture, const std::string& fxt_text,
                                               const std::string& out) {
        std::ofstream(work() + "/" + out + ".fxt.xml") << fxt_text;
        auto r = run({"generate", "--input", capture, "--fxt", out + ".fxt.xml", "--output", out, "--format",
                      "ndjson"});
        EXPECT_EQ(r.status, 0) << r.err;
        return arrows_by_frame(work() + "/" + out);
    }
};

TEST_F(QuotedHeaders, AnIcmpErrorIsOneArrowFromItsOwnSenderAndTunnelsKeepTheirInnerHeader) {
    const std::string capture = make_capture();
    auto outer = outer_addresses(capture);
    ASSERT_EQ(outer.size(), 6u);

    // A layer template whose opcode every IP header carries.
    auto ip = generate(capture, R"(<FXT>
  <ip-message><opcode display="brief">ip.proto</opcode></ip-message>
  <ipv6-message><opcode display="brief">ipv6.nxt</opcode></ipv6-message>
</FXT>)",
                       "ip");
    for (int frame : {1, 2, 3, 4}) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(ip[frame].size(), 1u);
        EXPECT_EQ(ip[frame][0].src, outer[frame].first);
        EXPECT_EQ(ip[frame][0].dst, outer[frame].second);
    }
    EXPECT_EQ(ip[2][0].label, "1");   // ICMP, not the quoted UDP
    EXPECT_EQ(ip[4][0].label, "58");  // ICMPv6
    // A tunnelled packet: one line per IP header it carries (outer and inner), all drawn
    // between the inner ends; the header frame 6's error quotes adds none.
    struct Tunnelled {
        int frame;
        const char* src;
        const char* dst;
    };
    for (const auto& t : {Tunnelled{5, "10.45.0.2", "203.0.113.53"}, Tunnelled{6, "203.0.113.53", "10.45.0.2"}}) {
        SCOPED_TRACE(t.frame);
        ASSERT_EQ(ip[t.frame].size(), 2u);
        for (const auto& a : ip[t.frame]) {
            EXPECT_EQ(a.src, t.src);
            EXPECT_EQ(a.dst, t.dst);
        }
    }

    // The query a quoted header carries is no query: only frames 1, 3 and 5 are DNS messages,
    // frame 5 between the tunnel's inner ends.
    auto dns = generate(capture, R"(<FXT>
  <udp-message><opcode display="brief">dns.qry.name</opcode></udp-message>
  <udpv6-message><opcode display="brief">dns.qry.name</opcode></udpv6-message>
</FXT>)",
                        "dns");
    ASSERT_EQ(dns.size(), 3u);
    ASSERT_EQ(dns[1].size(), 1u);
    EXPECT_EQ(dns[1][0].label, "a.example");
    ASSERT_EQ(dns[3].size(), 1u);
    EXPECT_EQ(dns[3][0].src, "2001:db8::7");
    ASSERT_EQ(dns[5].size(), 1u);
    EXPECT_EQ(dns[5][0].src, "10.45.0.2");
    EXPECT_EQ(dns[5][0].dst, "203.0.113.53");
}

// The repository's real captures, the shipped icmp sample's errors among them: a layer
// template gives one line per IP packet tshark finds, drawn as tshark's outer addresses.
TEST_F(QuotedHeaders, RealCapturesGiveOneArrowPerIpPacket) {
    const std::string fxt = R"(<FXT>
  <ip-message><opcode display="brief">ip.proto</opcode></ip-message>
  <ipv6-message><opcode display="brief">ipv6.nxt</opcode></ipv6-message>
</FXT>)";
    std::vector<std::string> captures = {kRoot + "/samples/icmp/icmp.pcap", kRoot + "/samples/ipv6/ipv6.pcap"};
    for (const auto& e : fs::directory_iterator(kRoot + "/tests/fixtures/captures"))
        if (e.path().extension() == ".pcap") captures.push_back(e.path().string());
    for (size_t i = 0; i < captures.size(); ++i) {
        SCOPED_TRACE(captures[i]);
        auto outer = outer_addresses(captures[i]);
        std::erase_if(outer, [](const auto& f) { return f.second.first.empty(); });
        auto arrows = generate(captures[i], fxt, "c" + std::to_string(i));
        size_t lines = 0;
        for (const auto& [frame, list] : arrows) lines += list.size();
        EXPECT_EQ(lines, outer.size());
        for (const auto& [frame, ends] : outer) {
            SCOPED_TRACE(frame);
            ASSERT_EQ(arrows[frame].size(), 1u);
            EXPECT_EQ(arrows[frame][0].src, ends.first);
            EXPECT_EQ(arrows[frame][0].dst, ends.second);
        }
    }
}

}  // namespace
