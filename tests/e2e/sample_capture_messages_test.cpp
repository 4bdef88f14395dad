// The generated sample captures through the built binary: the explore template of each
// routing, infrastructure, telecom, industrial, wireless, database, messaging, web and medical
// sample turns its sample's capture into messages, decoded with the sample's own tshark arguments;
// and tshark reads every shipped sample capture without a malformed or error-level frame.

#include "e2e/e2e_support.hpp"

#include "common/subprocess.hpp"
#include "config/sample_catalog.hpp"
#include "project/scaffold.hpp"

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

// A capture that tshark cannot dissect cleanly teaches a user the wrong field values: every
// shipped capture, decoded with its sample's arguments, has no malformed frame and no expert
// note of error severity (a bad checksum, a length that overruns its packet).
TEST(SampleCaptures, DissectWithoutMalformedOrErrorFrames) {
    const auto catalog = trellisan::read_sample_catalog(kSamples.string());
    size_t captures = 0;
    for (const auto& dir : fs::directory_iterator(kSamples)) {
        if (!dir.is_directory()) continue;
        const std::string sample = dir.path().filename().string();
        std::vector<std::string> decode;
        if (auto it = catalog.find(sample); it != catalog.end() && it->second.tshark_args)
            decode = trellisan::rebase_decode_file_paths(*it->second.tshark_args, dir.path().string());
        for (const auto& file : fs::directory_iterator(dir.path())) {
            if (!file.is_regular_file() || !trellisan::is_capture_file_name(file.path().filename().string())) continue;
            ++captures;
            std::vector<std::string> argv = {"tshark", "-n", "-r", file.path().string()};
            argv.insert(argv.end(), decode.begin(), decode.end());
            argv.insert(argv.end(), {"-Y", "_ws.malformed || _ws.expert.severity == error", "-T", "fields", "-e",
                                     "frame.number"});
            auto r = trellisan::run_captured({.argv = argv});
            ASSERT_TRUE(r.ok()) << file.path();
            EXPECT_EQ(r->status.code, 0) << file.path() << "\n" << r->err;
            EXPECT_EQ(r->out, "") << file.path() << ": frames tshark marks malformed or in error:\n" << r->out;
        }
    }
    EXPECT_GT(captures, 50u) << "sample captures found under " << kSamples;
}

}  // namespace
