// The endpoints command through the binary against tshark's own endpoint statistics, on
// every capture the samples ship: each axis lists exactly what those statistics list, and the
// packet count is the capture's frame count. A display filter among the tshark words narrows
// both as tshark's filtered statistics do.
#include "common/subprocess.hpp"
#include "e2e_support.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string kSamples = std::string(TRELLISAN_SOURCE_DIR) + "/samples";

// The sample's decoding arguments from catalog.toml (plain words in every entry).
std::map<std::string, std::vector<std::string>> catalog_args() {
    std::map<std::string, std::vector<std::string>> out;
    std::ifstream in(kSamples + "/catalog.toml");
    std::string section;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[")) section = line.substr(1, line.find(']') - 1);
        const std::string key = "tshark_args = \"";
        if (!line.starts_with(key)) continue;
        std::istringstream words(line.substr(key.size(), line.rfind('"') - key.size()));
        for (std::string w; words >> w;) out[section].push_back(w);
    }
    return out;
}

struct Expected {
    std::set<std::string> ip, port, mac;
    long frames = -1;
};

// One tshark statistics run for all three axes, read on its own terms: the table's title,
// then rows of an address (and a port for transport tables) followed by counters. With a
// filter, each table is asked for under it and the frames are those tshark prints.
Expected tshark_statistics(const std::string& capture, const std::vector<std::string>& decode, const std::string& cwd,
                           const std::string& filter = "") {
    Expected e;
    trellisan::SpawnOptions o;
    o.argv = {"tshark", "-n", "-q", "-r", capture};
    for (const char* t : {"ip", "ipv6", "tcp", "udp", "sctp", "eth", "wlan"}) {
        o.argv.push_back("-z");
        o.argv.push_back(std::string("endpoints,") + t + (filter.empty() ? "" : "," + filter));
    }
    o.argv.insert(o.argv.end(), decode.begin(), decode.end());
    o.cwd = cwd;
    auto r = trellisan::run_captured(o);
    if (!r.ok()) return e;
    std::set<std::string>* into = nullptr;
    bool ports = false;
    std::istringstream lines(r->out);
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with(" Endpoints")) {
            std::string title = line.substr(0, line.size() - 10);
            ports = title == "TCP" || title == "UDP" || title == "SCTP";
            into = ports ? &e.port : (title == "IPv4" || title == "IPv6") ? &e.ip : &e.mac;
            continue;
        }
        if (!into || line.empty() || line[0] == ' ' || line[0] == '=' || line.starts_with("Filter:")) continue;
        std::istringstream words(line);
        std::string address, port;
        words >> address;
        if (!ports) {
            into->insert(address);
            continue;
        }
        words >> port;
        into->insert(address.find(':') != std::string::npos ? "[" + address + "]:" + port : address + ":" + port);
    }
    if (!filter.empty()) {
        auto shown = trellisan::run_captured({.argv = {"tshark", "-n", "-r", capture, "-Y", filter, "-T", "fields",
                                                       "-e", "frame.number"}});
        if (shown.ok()) e.frames = std::count(shown->out.begin(), shown->out.end(), '\n');
        return e;
    }
    auto count = trellisan::run_captured({.argv = {"capinfos", "-M", "-c", "-T", "-r", capture}});
    if (count.ok()) {
        std::istringstream row(count->out);
        std::string name;
        row >> name >> e.frames;
    }
    return e;
}

class EndpointsStatistics : public e2e::QuietScratch {};

TEST_F(EndpointsStatistics, EverySampleCaptureListsWhatTsharksStatisticsList) {
    auto decode = catalog_args();
    std::vector<fs::path> captures;
    for (const auto& entry : fs::recursive_directory_iterator(kSamples)) {
        auto ext = entry.path().extension();
        if (entry.is_regular_file() && (ext == ".pcap" || ext == ".pcapng")) captures.push_back(entry.path());
    }
    std::sort(captures.begin(), captures.end());
    ASSERT_GE(captures.size(), 50u);

    struct Answer {
        int status = -1;
        std::string err;
        std::set<std::string> endpoints;
        long packets = -1;
    };
    struct Row {
        fs::path capture;
        Expected want;
        std::map<std::string, Answer> got;  // by axis
    };
    // One capture per task, four at a time: the binary on each axis and tshark itself.
    auto check = [&](const fs::path& capture, size_t n) {
        Row row{capture, {}, {}};
        std::string sample = capture.parent_path().filename();
        auto args = decode.count(sample) ? decode[sample] : std::vector<std::string>{};
        std::string cwd = capture.parent_path();
        row.want = tshark_statistics(capture, args, cwd);
        for (const std::string axis : {"ip", "port", "mac"}) {
            std::string out = work() + "/e" + std::to_string(n) + axis + ".json";
            std::vector<std::string> argv = {"endpoints", "--input", capture, "--output", out, "--axis", axis};
            for (const auto& a : args) argv.push_back("--tshark-arg=" + a);
            auto r = run(argv, cwd);
            Answer& a = row.got[axis];
            a.status = r.status;
            a.err = r.err;
            std::ifstream in(out);
            auto j = nlohmann::json::parse(in, nullptr, false);
            if (j.is_discarded() || !j.contains("endpoints")) continue;
            a.endpoints = j["endpoints"].get<std::set<std::string>>();
            a.packets = j["packets_scanned"].get<long>();
        }
        return row;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < captures.size(); i += 4) {
        std::vector<std::future<Row>> batch;
        for (size_t k = i; k < std::min(i + 4, captures.size()); ++k)
            batch.push_back(std::async(std::launch::async, check, captures[k], k));
        for (auto& f : batch) rows.push_back(f.get());
    }

    for (const auto& row : rows) {
        SCOPED_TRACE(row.capture.string());
        ASSERT_GE(row.want.frames, 0);
        const std::map<std::string, const std::set<std::string>*> want = {
            {"ip", &row.want.ip}, {"port", &row.want.port}, {"mac", &row.want.mac}};
        for (const auto& [axis, answer] : row.got) {
            EXPECT_EQ(answer.status, 0) << axis << ": " << answer.err;
            EXPECT_EQ(answer.endpoints, *want.at(axis)) << axis;
            EXPECT_EQ(answer.packets, row.want.frames) << axis;
        }
    }

    // The OpenFlow sample's packet-ins carry frames of their own, whose addresses count.
    auto open_flow = std::find_if(rows.begin(), rows.end(), [](const Row& r) {
        return r.capture.filename() == "open-flow.pcap";
    });
    ASSERT_NE(open_flow, rows.end());
    EXPECT_EQ(open_flow->got["ip"].endpoints,
              (std::set<std::string>{"192.0.2.101", "192.0.2.102", "192.0.2.60", "198.51.100.100"}));
}

// A display filter, however tshark is told it, narrows every axis and the packet count to
// the packets that pass, as tshark's statistics under that filter list them.
TEST_F(EndpointsStatistics, ADisplayFilterNarrowsEveryAxis) {
    const std::string tutorial = kSamples + "/tutorial/tutorial.pcap";
    struct Case {
        std::vector<std::string> words;
        std::string filter;  // what tshark's statistics are asked for under
        bool every_axis;     // else the port axis, which shows addresses and ports
    };
    const Case cases[] = {
        {{"-Y", "sip"}, "sip", true},
        {{"-2", "-R", "sip"}, "sip", true},
        // Clustered with its value attached; the last -Y is the one tshark keeps.
        {{"-nYudp", "-Y", "sip"}, "sip", false},
        // A two-pass read filter and a display filter both hold.
        {{"-2", "-R", "udp", "-Y", "sip || http"}, "udp && (sip || http)", false},
        // tshark prints a filter over two lines as it was given.
        {{"-Y", "sip ||\ndns"}, "sip || dns", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        Expected want = tshark_statistics(tutorial, {}, work(), c.filter);
        ASSERT_GT(want.frames, 0);
        const std::map<std::string, const std::set<std::string>*> axes = {
            {"ip", &want.ip}, {"port", &want.port}, {"mac", &want.mac}};
        for (const auto& [axis, expected] : axes) {
            if (!c.every_axis && axis != "port") continue;
            std::vector<std::string> argv = {"endpoints", "-i", tutorial, "-o", "e.json", "--axis", axis};
            for (const auto& w : c.words) argv.push_back("--tshark-arg=" + w);
            auto r = run(argv);
            ASSERT_EQ(r.status, 0) << axis << ": " << r.err;
            std::ifstream in(work() + "/e.json");
            auto j = nlohmann::json::parse(in, nullptr, false);
            ASSERT_FALSE(j.is_discarded()) << axis;
            EXPECT_EQ(j["endpoints"].get<std::set<std::string>>(), *expected) << axis;
            EXPECT_EQ(j["packets_scanned"].get<long>(), want.frames) << axis;
        }
        if (c.filter == "sip") {
            // The two SIP hosts, not every address of the capture.
            EXPECT_EQ(want.ip, (std::set<std::string>{"192.0.2.10", "198.51.100.60"}));
            EXPECT_EQ(want.frames, 6);
        }
    }
    // A read filter without -2 is refused by tshark itself, which says why.
    auto r = run({"endpoints", "-i", tutorial, "-o", "refused.json", "--tshark-args", "-R sip"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Error: 🛑 tshark exited with status: Some(1)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-R without -2 is deprecated"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(work() + "/refused.json"));
}

// One tshark start on an ordinary capture: the statistics pass, with no probe for radio
// layers over UDP in front of it. A capture that carries such framing is still probed and
// decoded with the heuristics.
TEST_F(EndpointsStatistics, OneTsharkStartUnlessTheCaptureCarriesRadioFraming) {
    const std::string log = work() + "/tshark.log";
    const std::string wrapper = work() + "/tshark";
    std::ofstream(wrapper) << "#!/bin/sh\necho \"$*\" >> '" << log << "'\nexec tshark \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    env.emplace_back("TRELLISAN_TSHARK_PATH", wrapper);
    auto starts = [&]() {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        fs::remove(log);
        return lines;
    };
    const std::string captures = std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures/captures";

    auto plain = run({"endpoints", "--input", kSamples + "/open-flow/open-flow.pcap", "--output", "e.json"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    auto lines = starts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("-z endpoints,ip -z endpoints,ipv6"), std::string::npos) << lines[0];

    auto radio = run({"endpoints", "--input", captures + "/linktype/mac_lte_over_udp.pcap", "--output", "e.json"});
    EXPECT_EQ(radio.status, 0) << radio.err;
    EXPECT_NE(radio.err.find("Auto-applied L2-over-UDP heuristics"), std::string::npos) << radio.err;
    lines = starts();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("--enable-heuristic mac_lte_udp"), std::string::npos) << lines[1];
}

}  // namespace
