// generate --format pdf as a user runs it: a whole-flow ladder diagram from a real capture.
#include "common/subprocess.hpp"
#include "e2e_support.hpp"

#include <filesystem>
#include <fstream>
#include <regex>

using e2e::Scratch;

namespace {
const std::string kRoot = TRELLISAN_SOURCE_DIR;
}

class GeneratePdf : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        env.push_back({"TRELLISAN_NO_WELCOME", "1"});
    }
};

TEST_F(GeneratePdf, ExploreTemplateDrawsTheCall) {
    auto r = run({"generate", "--input", kRoot + "/tests/fixtures/captures/sip_call_udp.pcap", "--fxt",
                  kRoot + "/tests/fixtures/pipeline/sip_explore.fxt.xml", "--output", "out", "--format", "pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("✅ Done! Generated 1 file"), std::string::npos) << r.out;
    std::string pdf = dir + "/work/out/sip_call_udp/sip_call_udp.pdf";
    ASSERT_TRUE(std::filesystem::is_regular_file(pdf));
    auto check = trellisan::run_captured({.argv = {"qpdf", "--check", pdf}});
    EXPECT_TRUE(check->status.success()) << check->out;
    auto text = trellisan::run_captured({.argv = {"pdftotext", pdf, "-"}})->out;
    for (const char* expected : {"Exploring sip_call_udp.pcap", "10.0.0.1", "10.0.0.2", "INVITE", "BYE", "180", "Page 1"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
}

TEST_F(GeneratePdf, SessionsRenderEachCallAndTheNavigatorPage) {
    auto r = run({"generate", "--input", kRoot + "/tests/fixtures/captures/sip_call_udp.pcap", "--fxt",
                  kRoot + "/tests/fixtures/engine/sip_calls.fxt.xml", "--output", "out", "--format", "pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string base = dir + "/work/out/sip_call_udp/";
    EXPECT_TRUE(std::filesystem::is_regular_file(base + "call/success/00001.pdf"));
    ASSERT_TRUE(std::filesystem::is_regular_file(base + "index.html"));
    EXPECT_TRUE(std::filesystem::is_regular_file(base + "session_tree.json"));
    auto page = trellisan::run_captured({.argv = {"cat", base + "index.html"}})->out;
    EXPECT_NE(page.find("href=\"call/success/00001.pdf\""), std::string::npos);
    EXPECT_NE(page.find("<title>sip_call_udp.pcap - Session Navigator</title>"), std::string::npos);
}

// Addresses are values: cut to fit a narrow lane header or parameter cell, an address breaks
// after a "." and never gains a hyphen that would read as part of it.
TEST_F(GeneratePdf, AddressesInNarrowLanesAndCellsGetNoHyphen) {
    const std::string capture = dir + "/work/hosts.pcap";
    const char* script = R"(
import sys
from scapy.all import Ether, IP, UDP, Raw, wrpcap
hosts = ["216.69.252.%d" % (101 + i) for i in range(5)] + ["95.136.242.%d" % (91 + i) for i in range(5)]
pkts = []
for i, src in enumerate(hosts):
    p = Ether() / IP(src=src, dst=hosts[(i + 3) % len(hosts)]) / UDP(sport=40000 + i, dport=9999) / Raw(b"x")
    p.time = 1704103200 + i
    pkts.append(p)
# A host talking to itself: its parameters sit in its own narrow lane column.
for src in (hosts[1], hosts[7]):
    p = Ether() / IP(src=src, dst=src) / UDP(sport=40000, dport=9999) / Raw(b"x")
    p.time = 1704103300
    pkts.append(p)
wrpcap(sys.argv[1], pkts)
)";
    auto made = trellisan::run_captured({.argv = {"/usr/bin/python3", "-c", script, capture}});
    ASSERT_TRUE(made.ok() && made->status.code == 0) << (made.ok() ? made->err : "");
    std::ofstream(dir + "/work/hosts.fxt.xml") << R"(<FXT><udp-message>
  <opcode display="brief">udp.dstport</opcode>
  <param display="brief">ip.src</param>
  <param display="brief">ip.dst</param>
</udp-message></FXT>)";
    auto r = run({"generate", "--input", capture, "--fxt", "hosts.fxt.xml", "--output", "out", "--format", "pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pdf = dir + "/work/out/hosts/hosts.pdf";
    auto text = trellisan::run_captured({.argv = {"pdftotext", "-raw", pdf, "-"}})->out;
    // Headers and cells are narrow enough that addresses are cut, and every cut follows a dot.
    EXPECT_NE(text.find("\n216.69.252.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ip.src 216.69.252.\n"), std::string::npos) << text;
    EXPECT_FALSE(std::regex_search(text, std::regex(R"([0-9.]-\n)"))) << text;
}

// Domain names wider than their arrow's label break after a dot, whole labels per line, in
// as few lines as that allows; no line ends in a hyphen after a dot.
TEST_F(GeneratePdf, LongDomainNamesBreakAfterTheirDots) {
    const std::string capture = dir + "/work/names.pcap";
    const char* script = R"(
import sys
from scapy.all import Ether, IP, UDP, DNS, DNSQR, wrpcap
hosts = ["10.0.0.%d" % (1 + i) for i in range(6)]
names = ["supercalifragilisticexpialidocious.example.com", "abc.defghijklmnopqrstuvwxyzabcdefghijklm.example.org"]
# Six lanes keep the labels narrow; the first two lanes carry the long names.
pkts = [Ether() / IP(src=hosts[0], dst=hosts[1]) / UDP(sport=5353, dport=53) / DNS(id=1 + i, rd=1, qd=DNSQR(qname=name))
        for i, name in enumerate(names)]
pkts += [Ether() / IP(src=hosts[i - 1], dst=hosts[i]) / UDP(sport=5353, dport=53) / DNS(id=10 + i, qd=DNSQR(qname="a.example"))
         for i in range(2, len(hosts))]
for i, p in enumerate(pkts):
    p.time = 1704103200 + i
wrpcap(sys.argv[1], pkts)
)";
    auto made = trellisan::run_captured({.argv = {"/usr/bin/python3", "-c", script, capture}});
    ASSERT_TRUE(made.ok() && made->status.code == 0) << (made.ok() ? made->err : "");
    std::ofstream(dir + "/work/names.fxt.xml")
        << R"(<FXT><udp-message><opcode display="brief">dns.qry.name</opcode></udp-message></FXT>)";
    auto r = run({"generate", "--input", capture, "--fxt", "names.fxt.xml", "--output", "out", "--format", "pdf"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto text = trellisan::run_captured({.argv = {"pdftotext", "-raw", dir + "/work/out/names/names.pdf", "-"}})->out;
    EXPECT_NE(text.find("\nsupercalifragilisticexpialidocious.\nexample.com\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nabc.\ndefghijklmnopqrstuvwxyzabcdefghijklm.\nexample.org\n"), std::string::npos) << text;
    EXPECT_FALSE(std::regex_search(text, std::regex(R"([.@:/]-\n)"))) << text;
}

// A name with hyphens in its labels, in the narrow value column of small paper, breaks after
// its dots: no line ends in a hyphen of a label, which would read as one added there.
TEST_F(GeneratePdf, HyphenatedLabelsKeepTheirHyphensInsideALine) {
    const std::string capture = dir + "/work/cname.pcap";
    const char* script = R"(
import sys
from scapy.all import Ether, IP, UDP, DNS, DNSQR, DNSRR, wrpcap
name = "www.edge-cache.example.net"
cname = "cdn-edge-cache-node.long-label-provider.example.net"
pkts = [Ether() / IP(src="10.0.0.1", dst="10.0.0.53") / UDP(sport=40000, dport=53) / DNS(id=7, rd=1, qd=DNSQR(qname=name)),
        Ether() / IP(src="10.0.0.53", dst="10.0.0.1") / UDP(sport=53, dport=40000) /
        DNS(id=7, qr=1, rd=1, ra=1, qd=DNSQR(qname=name), an=DNSRR(rrname=name, type="CNAME", rdata=cname))]
for i, p in enumerate(pkts):
    p.time = 1704103200 + i
wrpcap(sys.argv[1], pkts)
)";
    auto made = trellisan::run_captured({.argv = {"/usr/bin/python3", "-c", script, capture}});
    ASSERT_TRUE(made.ok() && made->status.code == 0) << (made.ok() ? made->err : "");
    std::ofstream(dir + "/work/cname.fxt.xml") << R"(<FXT><udp-message>
  <opcode display="brief">dns.qry.name</opcode>
  <param display="brief">dns.cname</param>
</udp-message></FXT>)";
    auto r = run({"generate", "--input", capture, "--fxt", "cname.fxt.xml", "--output", "out", "--format", "pdf",
                  "--paper-size", "90x200mm"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto text = trellisan::run_captured({.argv = {"pdftotext", "-raw", dir + "/work/out/cname/cname.pdf", "-"}})->out;
    // The column is narrower than the name, so it is broken; a label that fits stays whole.
    EXPECT_NE(text.find("long-label-provider.\n"), std::string::npos) << text;
    EXPECT_FALSE(std::regex_search(text, std::regex(R"(-\n)"))) << text;
}
