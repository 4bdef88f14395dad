// The shipped samples through the built binary: every template validates with its sample's
// decoding arguments, and the explore templates of the samples with captures find messages.

#include "e2e/e2e_support.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const fs::path kSamples = fs::path(TRELLISAN_SOURCE_DIR) / "samples";

class SampleProjects : public e2e::QuietScratch {};

TEST_F(SampleProjects, EveryTemplateValidates) {
    std::vector<std::string> templates;
    for (const auto& entry : fs::recursive_directory_iterator(kSamples))
        if (entry.is_regular_file() && entry.path().string().ends_with(".fxt.xml"))
            templates.push_back(entry.path().string());
    std::sort(templates.begin(), templates.end());
    ASSERT_FALSE(templates.empty());
    // Each run starts tshark: a few at a time keeps the test short without crowding the machine.
    constexpr size_t kParallel = 4;
    for (size_t first = 0; first < templates.size(); first += kParallel) {
        std::vector<std::pair<std::string, std::future<e2e::Outcome>>> runs;
        for (size_t i = first; i < std::min(first + kParallel, templates.size()); ++i)
            runs.emplace_back(templates[i], std::async(std::launch::async, [this, path = templates[i]] {
                                  return run({"validate", path});
                              }));
        for (auto& [path, run] : runs) {
            auto r = run.get();
            EXPECT_EQ(r.status, 0) << path << "\n" << r.out << r.err;
            EXPECT_NE(r.out.find("FXT validation passed"), std::string::npos) << path << "\n" << r.out;
        }
    }
}

TEST_F(SampleProjects, ExploreTemplatesMatchTheShippedCaptures) {
    for (const char* sample : {"tutorial", "sip-rtp", "tcp", "icmp", "dhcp"}) {
        const fs::path dir = kSamples / sample;
        fs::path capture;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".pcap") capture = entry.path();
        ASSERT_FALSE(capture.empty()) << sample;
        const std::string out = work() + "/" + sample;
        auto r = run({"generate", "--fxt", (dir / "explore.fxt.xml").string(), "--input", capture.string(), "--output",
                      out, "--format", "ndjson"});
        ASSERT_EQ(r.status, 0) << sample << "\n" << r.out << r.err;
        size_t messages = 0;
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            if (!entry.path().string().ends_with(".ndjson")) continue;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);)
                if (line.find("\"label\":") != std::string::npos) ++messages;
        }
        EXPECT_GT(messages, 0u) << sample;
    }
}

}  // namespace
