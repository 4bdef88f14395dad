// Which IP header gives a message or an endpoint its addresses, through the binary.
// ICMP errors quote the headers of the packet they answer: a quoted header is payload, so the
// arrow runs from the error's own sender, as tshark's outer ip.src and ip.dst say, the quoted
// layers make no message, and their fields show as the error's parameters. A transport
// template and the endpoints command pair ports with the IP header that carries them, so a
// tunnel's outer addresses never meet its inner ports.
#include "common/subprocess.hpp"
#include "e2e_support.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string kRoot = TRELLISAN_SOURCE_DIR;

struct Arrow {
    std::string src, dst, label;
    std::string src_port, dst_port;  // empty when the message has none
    std::vector<std::pair<std::string, std::string>> params;
};

std::string port_text(const nlohmann::json& end) {
    if (!end.contains("port")) return "";
    return end["port"].is_string() ? end["port"].get<std::string>() : end["port"].dump();
}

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
                {j["src"]["addr"].get<std::string>(), j["dst"]["addr"].get<std::string>(), j["label"].get<std::string>(),
                 port_text(j["src"]), port_text(j["dst"]),
                 j["params"].get<std::vector<std::pair<std::string, std::string>>>()});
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

// tshark's own endpoint statistics of a capture: addresses, and address:port pairs written
// as the endpoints command writes them.
std::pair<std::set<std::string>, std::set<std::string>> tshark_endpoints(const std::string& capture) {
    auto r = trellisan::run_captured({.argv = {"tshark", "-n", "-q", "-r", capture, "-z", "endpoints,ip", "-z",
                                               "endpoints,ipv6", "-z", "endpoints,tcp", "-z", "endpoints,udp", "-z",
                                               "endpoints,sctp"}});
    EXPECT_TRUE(r.ok() && r->status.code == 0);
    std::set<std::string> addresses, pairs;
    if (!r.ok()) return {};
    std::istringstream lines(r->out);
    bool with_ports = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with(" Endpoints")) with_ports = !line.starts_with("IP");
        if (line.empty() || line[0] == '=' || line.starts_with("Filter:") || line.find('|') != std::string::npos ||
            line.ends_with(" Endpoints"))
            continue;
        std::istringstream words(line);
        std::string address, port;
        words >> address >> port;
        if (!with_ports) addresses.insert(address);
        else pairs.insert(address.find(':') != std::string::npos ? "[" + address + "]:" + port : address + ":" + port);
    }
    return {addresses, pairs};
}

class QuotedHeaders : public e2e::QuietScratch {
protected:
    std::string make_capture(const std::string& name, const char* script) {
        const std::string capture = work() + "/" + name;
        auto made = trellisan::run_captured({.argv = {"/usr/bin/python3", "-c", script, capture}});
        EXPECT_TRUE(made.ok() && made->status.code == 0) << (made.ok() ? made->err : "");
        return capture;
    }

    // Frames: 1 a DNS query B → A; 2 A's ICMP port unreachable quoting it (with the query);
    // 3 and 4 the same over IPv6; 5 a DNS query C → D in a GTP-U tunnel; 6 in the same tunnel,
    // D's ICMP port unreachable quoting frame 5's inner packet.
    std::string make_capture() {
        return make_capture("quoted.pcap", R"(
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
)");
    }

    // Frames: 1 an HTTP GET from C6 to S6 over IPv6, carried in L2TP (PPP) over UDP 1701
    // between the IPv4 tunnel ends T1 and T2; 2 the server's 200 back through the tunnel.
    std::string make_l2tp_capture() {
        return make_capture("l2tp.pcap", R"(
import sys
from scapy.all import Ether, IP, IPv6, UDP, TCP, Raw, wrpcap
from scapy.layers.l2tp import L2TP
from scapy.layers.ppp import PPP
T1, T2, C6, S6 = "192.0.2.10", "198.51.100.20", "2001:db8:1::2", "2001:db8:2::80"
def tunnel(src, dst, inner):
    return (Ether(src="02:00:00:00:00:01", dst="02:00:00:00:00:02") / IP(src=src, dst=dst) /
            UDP(sport=1701, dport=1701) / L2TP(tunnel_id=1, session_id=2) / PPP(proto=0x57) / inner)
get = b"GET / HTTP/1.1\r\nHost: example\r\n\r\n"
ok = b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
pkts = [tunnel(T1, T2, IPv6(src=C6, dst=S6) / TCP(sport=40000, dport=80, flags="PA", seq=1, ack=1) / get),
        tunnel(T2, T1, IPv6(src=S6, dst=C6) / TCP(sport=80, dport=40000, flags="PA", seq=1, ack=1 + len(get)) / ok)]
for i, p in enumerate(pkts):
    p.time = 1704103200 + i
wrpcap(sys.argv[1], pkts)
)");
    }

    // The endpoints command's list on one axis.
    std::set<std::string> endpoints(const std::string& capture, const std::string& axis) {
        auto r = run({"endpoints", "--input", capture, "--output", "e.json", "--axis", axis});
        EXPECT_EQ(r.status, 0) << r.err;
        std::ifstream in(work() + "/e.json");
        auto j = nlohmann::json::parse(in, nullptr, false);
        if (j.is_discarded()) return {};
        return j["endpoints"].get<std::set<std::string>>();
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

// The error's own message shows what it quotes: which port and which name were unreachable.
// With every template asked, the quoted DNS query still makes no message of its own.
TEST_F(QuotedHeaders, QuotedFieldsShowAsParametersOfTheErrorsMessage) {
    const std::string capture = make_capture();
    auto outer = outer_addresses(capture);
    auto arrows = generate(capture, R"(<FXT multi-match="true">
  <udp-message><opcode display="brief">dns.qry.name</opcode></udp-message>
  <udpv6-message><opcode display="brief">dns.qry.name</opcode></udpv6-message>
  <ip-message><opcode display="brief">icmp.type</opcode>
    <param display="brief">udp.dstport</param><param display="brief">dns.qry.name</param></ip-message>
  <ipv6-message><opcode display="brief">icmpv6.type</opcode>
    <param display="brief">udp.dstport</param><param display="brief">dns.qry.name</param></ipv6-message>
</FXT>)",
                           "params");
    struct Case {
        int frame;
        const char* label;
        const char* name;
    };
    for (const auto& c : {Case{2, "3", "a.example"}, Case{4, "1", "b.example"}, Case{6, "3", "c.example"}}) {
        SCOPED_TRACE(c.frame);
        ASSERT_EQ(arrows[c.frame].size(), 1u);
        const Arrow& a = arrows[c.frame][0];
        EXPECT_EQ(a.label, c.label);
        if (c.frame != 6) {  // frame 6 is drawn between its tunnel's inner ends
            EXPECT_EQ(a.src, outer[c.frame].first);
            EXPECT_EQ(a.dst, outer[c.frame].second);
        }
        auto has = [&](const std::string& name, const std::string& value) {
            return std::find(a.params.begin(), a.params.end(), std::pair{name, value}) != a.params.end();
        };
        EXPECT_TRUE(has("udp.dstport", "53"));
        EXPECT_TRUE(has("dns.qry.name", c.name));
    }
    // The queries themselves, each one message.
    for (int frame : {1, 3, 5}) EXPECT_EQ(arrows[frame].size(), 1u) << frame;
}

class LayerAddresses : public QuotedHeaders {};

// A transport template draws between the addresses of the IP header that carries its
// transport header: an IPv4 template never pairs a tunnel's IPv4 ends with the inner
// IPv6 packet's ports, and the IPv6 twin draws the tunnelled exchange between its own ends.
TEST_F(LayerAddresses, TransportTemplatesTakeTheIpHeaderThatCarriesTheirPorts) {
    const std::string capture = make_l2tp_capture();
    auto layers = trellisan::run_captured({.argv = {"tshark", "-r", capture, "-T", "fields", "-e", "frame.protocols"}});
    ASSERT_TRUE(layers.ok());
    const std::string stack = "eth:ethertype:ip:udp:l2tp:ppp:ipv6:tcp:http\n";
    EXPECT_EQ(layers->out, stack + stack);

    // One template file per layer: a packet's flat-list arrow keeps its first message's ends.
    auto tunnel = generate(capture, R"(<FXT auto-v6="true">
  <udp-message><opcode display="brief">l2tp.tunnel</opcode></udp-message>
</FXT>)",
                           "tunnel");
    auto web = generate(capture, R"(<FXT auto-v6="true">
  <tcp-message><opcode display="brief">http.request.method</opcode></tcp-message>
  <tcp-message><opcode display="brief">http.response.code</opcode></tcp-message>
</FXT>)",
                        "web");
    struct Want {
        std::map<int, std::vector<Arrow>>* arrows;
        int frame;
        const char *label, *src, *dst;
    };
    const Want wants[] = {
        {&tunnel, 1, "1", "192.0.2.10:1701", "198.51.100.20:1701"},
        {&tunnel, 2, "1", "198.51.100.20:1701", "192.0.2.10:1701"},
        {&web, 1, "GET", "2001:db8:1::2:40000", "2001:db8:2::80:80"},
        {&web, 2, "200", "2001:db8:2::80:80", "2001:db8:1::2:40000"},
    };
    for (const auto& w : wants) {
        SCOPED_TRACE(w.label);
        ASSERT_EQ(w.arrows->size(), 2u);
        ASSERT_EQ((*w.arrows)[w.frame].size(), 1u);
        const Arrow& a = (*w.arrows)[w.frame][0];
        EXPECT_EQ(a.label, w.label);
        EXPECT_EQ(a.src + ":" + a.src_port, w.src);
        EXPECT_EQ(a.dst + ":" + a.dst_port, w.dst);
    }

    // A tunnel template over GTP-U: a G-PDU carrying a DNS query takes the inner header
    // with the inner ports; one carrying an ICMP error (whose quoted UDP header counts for
    // nothing) has the tunnel's own UDP header as its last, so its outer ends and ports.
    auto gtp = generate(make_capture(), R"(<FXT>
  <udp-message><opcode display="brief">gtp.message</opcode></udp-message>
</FXT>)",
                        "gtp");
    ASSERT_EQ(gtp[5].size(), 1u);
    EXPECT_EQ(gtp[5][0].src + ":" + gtp[5][0].src_port + " " + gtp[5][0].dst + ":" + gtp[5][0].dst_port,
              "10.45.0.2:53000 203.0.113.53:53");
    ASSERT_EQ(gtp[6].size(), 1u);
    EXPECT_EQ(gtp[6][0].src + ":" + gtp[6][0].src_port + " " + gtp[6][0].dst + ":" + gtp[6][0].dst_port,
              "172.16.0.1:2152 172.16.0.2:2152");
}

// The endpoints command lists what tshark's own endpoint statistics list: a tunnel's
// addresses on both layers, each with the ports of its own transport header, and nothing of
// the headers an ICMP error quotes.
TEST_F(LayerAddresses, EndpointsListWhatTsharksStatisticsList) {
    const std::string l2tp = make_l2tp_capture();
    for (const std::string& capture : {l2tp, make_capture()}) {
        SCOPED_TRACE(capture);
        auto [addresses, pairs] = tshark_endpoints(capture);
        ASSERT_FALSE(pairs.empty());
        EXPECT_EQ(endpoints(capture, "ip"), addresses);
        EXPECT_EQ(endpoints(capture, "port"), pairs);
    }
    // Spelled out for the tunnel: no IPv4 end with port 80, the IPv6 ends present.
    EXPECT_EQ(endpoints(l2tp, "port"), (std::set<std::string>{"192.0.2.10:1701", "198.51.100.20:1701",
                                                              "[2001:db8:1::2]:40000", "[2001:db8:2::80]:80"}));
    EXPECT_EQ(endpoints(l2tp, "ip"),
              (std::set<std::string>{"192.0.2.10", "198.51.100.20", "2001:db8:1::2", "2001:db8:2::80"}));
}

}  // namespace
