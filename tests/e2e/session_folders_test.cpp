// Lazy output and the folders of session types: every Navigator link must open a session's
// own file (for lazy output, the flow the server draws it from).
#include "e2e_support.hpp"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = TRELLISAN_SOURCE_DIR "/tests/fixtures";

// "a b" and "a_b" both slugify to a_b: INVITE to ACK is one type, a BYE opens the other.
const char* kAlikeTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<FXT>
  <session-type name="a b"><key><protocol><field>sip.Call-ID</field></protocol></key></session-type>
  <session-type name="a_b"><key><protocol><field>sip.Call-ID</field></protocol></key></session-type>
  <udp-message session-type="a b" session-start="true">
    <opcode display="brief" match="^INVITE$">sip.Method</opcode>
  </udp-message>
  <udp-message session-type="a b" session-stop="true" session-result="success">
    <opcode display="brief" match="^ACK$">sip.Method</opcode>
  </udp-message>
  <udp-message session-type="a_b" session-start="true">
    <opcode display="brief" match="^BYE$">sip.Method</opcode>
  </udp-message>
</FXT>
)";

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string percent_decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Every session link of a Navigator: the page's hrefs and the records of its data files.
std::set<std::string> navigator_links(const std::string& folder) {
    std::string text = read(folder + "/index.html");
    for (const char* data : {"_timeline_data", "_bucket_data", "_tree_data"})
        if (fs::is_directory(folder + "/" + data))
            for (const auto& e : fs::directory_iterator(folder + "/" + data)) text += read(e.path().string());
    static const std::regex link(R"re((?:href="|"vp":")([^"/]+/[^"/]+/[0-9]{5,}(?:\.pdf|_viewer\.html|\.html))")re");
    std::set<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it)
        out.insert(percent_decode((*it)[1]));
    return out;
}

class SessionFolders : public e2e::QuietScratch {
protected:
    std::string alike_template() {
        std::string p = work() + "/alike.fxt.xml";
        std::ofstream(p) << kAlikeTemplate;
        return p;
    }
    // `calls` SIP calls of INVITE, ACK and BYE each, one second apart.
    std::string many_calls(int calls) {
        std::string p = work() + "/many.pcap";
        std::string script = R"(
import sys
from scapy.all import Ether, IP, UDP, Raw, wrpcap
pkts = []
for i in range(int(sys.argv[2])):
    for j, (m, s, d) in enumerate((("INVITE", "10.0.0.1", "10.0.0.2"), ("ACK", "10.0.0.1", "10.0.0.2"), ("BYE", "10.0.0.2", "10.0.0.1"))):
        body = (f"{m} sip:bob@10.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP {s}:5060;branch=z9hG4bK-{i}-{j}\r\n"
                f"From: <sip:alice@10.0.0.1>;tag=a{i}\r\nTo: <sip:bob@10.0.0.2>\r\nCall-ID: call-{i}@10.0.0.1\r\n"
                f"CSeq: {j + 1} {m}\r\nContent-Length: 0\r\n\r\n")
        p = Ether() / IP(src=s, dst=d) / UDP(sport=5060, dport=5060) / Raw(body.encode())
        p.time = 1704103200 + i + j * 0.1
        pkts.append(p)
wrpcap(sys.argv[1], pkts)
)";
        auto r = trellisan::run_captured({.argv = {"/usr/bin/python3", "-c", script, p, std::to_string(calls)}});
        EXPECT_TRUE(r.ok() && r->status.code == 0) << (r.ok() ? r->err : "");
        return p;
    }
    // Every link names an existing file: for lazy output, the flow beside the PDF it names.
    void expect_links_open(const std::string& folder, bool lazy, size_t sessions) {
        auto links = navigator_links(folder);
        EXPECT_EQ(links.size(), sessions) << folder;
        for (std::string l : links) {
            if (lazy) {
                ASSERT_TRUE(l.ends_with(".pdf")) << l;
                EXPECT_FALSE(fs::exists(folder + "/" + l)) << l;
                l = l.substr(0, l.size() - 4) + ".ndjson";
            }
            EXPECT_TRUE(fs::is_regular_file(folder + "/" + l)) << folder << "/" << l;
        }
    }
};

TEST_F(SessionFolders, LazySessionsRunWritesFlowsAndANavigatorButNoPdf) {
    auto o = run({"generate", "-i", kFixtures + "/captures/sip_call_udp.pcap", "-f",
                  kFixtures + "/engine/sip_calls.fxt.xml", "-o", "lz", "--format", "lazy"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("Skipped"), std::string::npos) << o.err;
    std::string out = work() + "/lz/sip_call_udp";
    EXPECT_TRUE(fs::is_regular_file(out + "/call/success/00001.ndjson"));
    EXPECT_TRUE(fs::is_regular_file(out + "/.trellisan.json"));
    EXPECT_NE(read(out + "/index.html").find("href=\"call/success/00001.pdf\""), std::string::npos);
    for (const auto& e : fs::recursive_directory_iterator(out)) EXPECT_NE(e.path().extension(), ".pdf") << e.path();
    expect_links_open(out, true, 1);
}

TEST_F(SessionFolders, LazyExploreOverTheLaneCapNamesTheRefusalAndIgnoresEmitTrees) {
    env.emplace_back("TRELLISAN_MAX_AXIS", "1");
    auto o = run({"generate", "-i", kFixtures + "/captures/sip_call_udp.pcap", "-f",
                  kFixtures + "/pipeline/sip_explore.fxt.xml", "-o", "lz", "--format", "lazy", "--emit-trees"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string out = work() + "/lz/sip_call_udp";
    EXPECT_TRUE(fs::is_regular_file(out + "/implicit/success/00001.ndjson"));
    EXPECT_NE(read(out + "/index.html").find("data-pdf-skip-reason=\"📏 Won&#39;t render: 2 axes exceeds the cap of 1."),
              std::string::npos);
    EXPECT_NE(o.err.find("⚠️  --emit-trees ignored in lazy explore mode: the packet-tree sidecar is written only for "
                         "single-flow (explore / non-session) NDJSON output. No .trees.ndjson written.\n"),
              std::string::npos)
        << o.err;
    for (const auto& e : fs::recursive_directory_iterator(out))
        EXPECT_FALSE(e.path().string().ends_with(".trees.ndjson")) << e.path();
    expect_links_open(out, true, 1);
}

// Each writer files a session in its type's own folder; a re-run clears the program's files
// from those folders and keeps the user's.
TEST_F(SessionFolders, TypesThatSlugifyAlikeGetFoldersOfTheirOwn) {
    std::string fxt = alike_template();
    std::string out = work() + "/out/sip_call_udp";
    fs::create_directories(out + "/a_b~2/late");
    std::ofstream(out + "/a_b~2/late/00009.pdf") << "stale";
    std::ofstream(out + "/a_b~2/late/notes.txt") << "mine";
    auto o = run({"generate", "-i", kFixtures + "/captures/sip_call_udp.pcap", "-f", fxt, "-o", "out", "--format",
                  "pdf", "--format", "ndjson", "--format", "markdown", "--format", "html"});
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* ext : {"pdf", "ndjson", "md", "html"}) {
        EXPECT_TRUE(fs::is_regular_file(out + "/a_b/success/00001." + ext)) << ext;
        EXPECT_TRUE(fs::is_regular_file(out + "/a_b~2/incomplete/00002." + ext)) << ext;
    }
    EXPECT_FALSE(fs::exists(out + "/a_b/incomplete"));
    EXPECT_FALSE(fs::exists(out + "/a_b~2/late/00009.pdf"));
    EXPECT_EQ(read(out + "/a_b~2/late/notes.txt"), "mine");
    expect_links_open(out, false, 2);
    auto manifest = nlohmann::json::parse(read(out + "/session_tree.json"));
    EXPECT_EQ(manifest["buckets"][1]["slug"], "a_b~2") << manifest.dump();

    // The same template as lazy output: the links name the flows of each type's own folder.
    o = run({"generate", "-i", kFixtures + "/captures/sip_call_udp.pcap", "-f", fxt, "-o", "lz", "--format", "lazy"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::is_regular_file(work() + "/lz/sip_call_udp/a_b~2/incomplete/00002.ndjson"));
    expect_links_open(work() + "/lz/sip_call_udp", true, 2);
}

// Past 20 sessions of a type the Navigator moves records to data files: one timeline file per
// type, and the links in them open too.
TEST_F(SessionFolders, EveryNavigatorLinkOpensAcrossManySessions) {
    std::string capture = many_calls(23);
    std::string fxt = alike_template();
    struct Case {
        const char* format;
        bool lazy;
    };
    for (Case c : {Case{"pdf", false}, Case{"html", false}, Case{"combined", false}, Case{"lazy", true}}) {
        SCOPED_TRACE(c.format);
        std::string name = std::string("out-") + c.format;
        auto o = run({"generate", "-i", capture, "-f", fxt, "-o", name, "--format", c.format});
        ASSERT_EQ(o.status, 0) << o.err;
        std::string out = work() + "/" + name + "/many";
        expect_links_open(out, c.lazy, 46);
        if (c.lazy) {
            EXPECT_TRUE(fs::is_regular_file(out + "/_timeline_data/a_b.json"));
            EXPECT_TRUE(fs::is_regular_file(out + "/_timeline_data/a_b~2.json"));
        }
    }
}

// Remarks for one session of three: only that session gets a flow for the annotation pass,
// and the NDJSON summary counts that one file, not the three sessions.
TEST_F(SessionFolders, NdjsonSummaryCountsTheFilesWritten) {
    std::string capture = many_calls(3);
    fs::create_directories(work() + "/many.remarks/call/success");
    std::ofstream(work() + "/many.remarks/call/success/00002.remarks.md") << "<!-- frame: 4 -->\nsecond call\n";
    auto o = run({"generate", "-i", capture, "-f", kFixtures + "/engine/sip_calls.fxt.xml", "-o", "out", "--format",
                  "pdf"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("📋 NDJSON Session Summary:\n  call/success: 1 file\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("   ✎ call/success/00002 — 1/"), std::string::npos) << o.out;
    std::string out = work() + "/out/many/call/success/";
    EXPECT_TRUE(fs::is_regular_file(out + "00002.ndjson"));
    EXPECT_FALSE(fs::exists(out + "00001.ndjson"));
    EXPECT_FALSE(fs::exists(out + "00003.ndjson"));
}

}  // namespace
