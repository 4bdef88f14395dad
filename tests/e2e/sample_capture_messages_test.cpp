// The generated sample captures through the built binary: the explore template of each
// routing, infrastructure, telecom, industrial, wireless, database, messaging, web and medical
// sample turns its sample's capture into messages, decoded with the sample's own tshark arguments.

#include "e2e/e2e_support.hpp"

#include <filesystem>
#include <fstream>
#include <future>

namespace fs = std::filesystem;

namespace {

const fs::path kSamples = fs::path(TRELLISAN_SOURCE_DIR) / "samples";

struct SampleCase {
    const char* name;  // the sample folder, its capture <name>.pcap
    std::vector<std::string> decode;  // the catalogue's tshark_args, one word each
    const char* explore = "explore.fxt.xml";  // gtp has no explore.fxt.xml
};

const std::vector<SampleCase>& cases() {
    static const std::vector<SampleCase> all = {
        {"pim", {}},         {"hsrp", {}},      {"vrrp", {}},        {"rstp", {}},
        {"rdp", {}},         {"rtsp", {}},      {"imap", {}},        {"pop3", {}},
        {"ftp", {}},         {"nfs", {}},       {"x11", {}},         {"open-flow", {}},
        {"sctp", {}},        {"sigtran", {}},   {"camel", {}},       {"h323", {}},
        {"map", {}},         {"dnp3", {}},      {"modbus", {}},
        {"s7comm", {}},      {"bluetooth", {}}, {"wifi7", {}},       {"zigbee", {}},
        {"vxlan", {}},       {"wireguard", {}}, {"frame-relay", {}}, {"pppoe", {}},
        {"x-509", {}},       {"mysql", {}},     {"postgres", {}},    {"amqp", {}},
        {"mqtt", {}},        {"kafka", {}},     {"memcached", {}},   {"smb", {}},
        {"soap", {}},        {"coap", {}},        {"gtp", {}, "GTP-outer.fxt.xml"},
        {"mongodb", {"--tshark-arg=-d", "--tshark-arg=tcp.port==27017,mongo"}},
        {"grpc", {"--tshark-arg=-d", "--tshark-arg=tcp.port==50051,http2"}},
        {"dicom", {"--tshark-arg=-o", "--tshark-arg=dicom.tag_tree:TRUE"}},
    };
    return all;
}

size_t count_messages(const fs::path& out) {
    size_t messages = 0;
    if (!fs::exists(out)) return 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (!entry.path().string().ends_with(".ndjson")) continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            if (line.find("\"label\":") != std::string::npos) ++messages;
    }
    return messages;
}

class SampleCaptureMessages : public e2e::QuietScratch {};

TEST_F(SampleCaptureMessages, EveryExploreTemplateFindsMessagesInItsCapture) {
    struct Job {
        std::string label;
        fs::path out;
        std::future<e2e::Outcome> run;
    };
    std::vector<std::pair<std::string, std::vector<std::string>>> todo;
    for (const auto& c : cases()) {
        const fs::path dir = kSamples / c.name;
        const fs::path capture = dir / (std::string(c.name) + ".pcap");
        ASSERT_TRUE(fs::exists(capture)) << capture;
        const fs::path fxt = dir / c.explore;
        ASSERT_TRUE(fs::exists(fxt)) << fxt;
        std::vector<std::string> args = {"generate", "--fxt", fxt.string(), "--input", capture.string(), "--format",
                                         "ndjson"};
        args.insert(args.end(), c.decode.begin(), c.decode.end());
        todo.emplace_back(c.name, std::move(args));
    }
    // Each run starts tshark: a few at a time keeps the test short without crowding the machine.
    constexpr size_t kParallel = 4;
    for (size_t first = 0; first < todo.size(); first += kParallel) {
        std::vector<Job> jobs;
        for (size_t i = first; i < std::min(first + kParallel, todo.size()); ++i) {
            fs::path out = fs::path(work()) / std::to_string(i);
            std::vector<std::string> args = todo[i].second;
            args.insert(args.begin() + 1, {"--output", out.string()});
            jobs.push_back({todo[i].first, out, std::async(std::launch::async, [this, args] { return run(args); })});
        }
        for (auto& job : jobs) {
            auto r = job.run.get();
            ASSERT_EQ(r.status, 0) << job.label << "\n" << r.out << r.err;
            EXPECT_GT(count_messages(job.out), 0u) << job.label;
        }
    }
}

}  // namespace
