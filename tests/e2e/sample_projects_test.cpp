// The shipped samples: every template validates against the real tshark with its sample's
// decoding arguments, and the explore templates of the samples with captures find messages
// through the built binary.

#include "e2e/e2e_support.hpp"
#include "e2e/template_check_support.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    e2e::TemplateChecker checker;
    for (const auto& path : templates) {
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Errors fail the template; of the warnings, a field name tshark does not know is
        // one the sample must not ship with.
        for (const auto& issue : checker.issues(path, text, kSamples.string()))
            if (issue.find(": error: ") != std::string::npos || issue.find("[FXT-UNKNOWN-FIELD]") != std::string::npos)
                ADD_FAILURE() << issue;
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

// The tutorial's diagram is the first one a newcomer sees: its parameters read as plain
// values, without a field's label or the header's line ending.
TEST_F(SampleProjects, TutorialShowsPlainValues) {
    const fs::path dir = kSamples / "tutorial";
    auto r = run({"generate", "--fxt", (dir / "explore.fxt.xml").string(), "--input", (dir / "tutorial.pcap").string(),
                  "--output", work() + "/out", "--format", "ndjson"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::ifstream in(work() + "/out/tutorial/tutorial.ndjson");
    const std::string flow((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(flow.find(R"(["http.content_type","text/html"])"), std::string::npos) << flow;
    EXPECT_EQ(flow.find(R"(\r)"), std::string::npos) << flow;  // a line ending, escaped once or twice
}

}  // namespace
