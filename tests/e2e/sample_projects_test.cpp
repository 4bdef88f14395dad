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

// Every sample with a capture, made into a project by `new`, generates with the command `new`
// prints as its next step: each template the project renders (the explore/sessions pair, or
// the templates trellisan.toml names) writes its diagrams.
class SampleProjectGenerates : public e2e::QuietScratch, public ::testing::WithParamInterface<std::string> {};

std::vector<std::string> samples_with_captures() {
    std::vector<std::string> out;
    for (const auto& sample : fs::directory_iterator(kSamples)) {
        if (!sample.is_directory()) continue;
        for (const auto& file : fs::directory_iterator(sample.path())) {
            const std::string name = file.path().filename().string();
            if (name.ends_with(".pcap") || name.ends_with(".pcapng") || name.ends_with(".cap")) {
                out.push_back(sample.path().filename().string());
                break;
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_P(SampleProjectGenerates, WithTheProjectsOwnSettings) {
    const std::string sample = GetParam();
    env.emplace_back("TRELLISAN_SAMPLES_DIR", kSamples.string());
    env.emplace_back("TRELLISAN_INTERNAL_NO_BROWSER", "1");
    auto made = run({"new", sample, "--no-serve"}, work());
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    ASSERT_NE(made.out.find("      cd " + sample + " && trellisan generate\n"), std::string::npos) << made.out;

    const fs::path project = fs::path(work()) / sample;
    fs::remove_all(project / "output");
    auto r = run({"generate", "--format", "ndjson"}, project.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // One whole-capture flow per capture from the explore template, and session files from
    // the sessions template, when the project has one.
    size_t flows = 0, sessions = 0;
    for (const auto& entry : fs::recursive_directory_iterator(project / "output")) {
        if (entry.path().extension() != ".ndjson") continue;
        const fs::path inside = fs::relative(entry.path(), project / "output");
        const auto depth = std::distance(inside.begin(), inside.end());
        if (depth == 2) ++flows;
        if (depth == 4) ++sessions;
    }
    EXPECT_GT(flows, 0u) << sample << ": no whole-capture flow\n" << r.out;
    bool has_sessions_template = false;
    for (const auto& file : fs::directory_iterator(project)) {
        std::ifstream in(file.path());
        std::stringstream text;
        text << in.rdbuf();
        has_sessions_template |= file.path().string().ends_with(".fxt.xml") &&
                                 text.str().find("<session-type") != std::string::npos;
    }
    if (has_sessions_template) EXPECT_GT(sessions, 0u) << sample << ": no session rendered\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleProjectGenerates, ::testing::ValuesIn(samples_with_captures()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
