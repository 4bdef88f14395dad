// The shipped samples: every template validates against the real tshark with its sample's
// decoding arguments, the explore templates of the samples with captures find messages
// through the built binary, and the commands of each sample's README draw what the project
// made from the sample draws.

#include "e2e/e2e_support.hpp"
#include "e2e/template_check_support.hpp"

#include "common/shell_words.hpp"
#include "project/scaffold.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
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

// The files under an output folder, relative to it.
std::vector<std::string> files_under(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// `new` renders the templates the project's own generate renders: for gtp, whose templates
// have other names than explore.fxt.xml and sessions.fxt.xml, the inner pair that
// trellisan.toml names, the whole-capture flow of one and the sessions of the other.
TEST_F(SampleProjects, NewRendersWhatTheProjectGenerates) {
    env.emplace_back("TRELLISAN_SAMPLES_DIR", kSamples.string());
    env.emplace_back("TRELLISAN_INTERNAL_NO_BROWSER", "1");
    auto made = run({"new", "gtp", "--no-serve"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const fs::path output = fs::path(work()) / "gtp" / "output";
    const auto drawn_by_new = files_under(output);
    EXPECT_TRUE(std::binary_search(drawn_by_new.begin(), drawn_by_new.end(), "gtp/gtp.pdf")) << made.out;
    EXPECT_TRUE(fs::is_directory(output / "gtp" / "inner-flow")) << made.out;

    fs::remove_all(output);
    auto generated = run({"generate"}, (fs::path(work()) / "gtp").string());
    ASSERT_EQ(generated.status, 0) << generated.out << generated.err;
    EXPECT_EQ(drawn_by_new, files_under(output)) << made.out << generated.out;
}

// A sample's name as a test name.
std::string sample_test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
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
    // Labels a sample's README promises from its whole-capture flow: the tls sample's
    // decrypted responses, whose end tshark must find inside the TLS records.
    static const std::map<std::string, std::vector<std::string>> promised = {{"tls", {"200", "404"}}};
    if (auto it = promised.find(sample); it != promised.end()) {
        std::ifstream in(project / "output" / sample / (sample + ".ndjson"));
        const std::string flow((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const auto& label : it->second)
            EXPECT_NE(flow.find("\"label\":\"" + label + "\""), std::string::npos) << sample << ": no " << label << "\n"
                                                                                 << flow;
    }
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
                         sample_test_name);


// The command lines of a sample's README, other than the `new` that makes its project.
std::vector<std::string> readme_commands(const std::string& sample) {
    std::ifstream in(kSamples / sample / "README.md");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 10, "trellisan ") != 0) continue;
        line.erase(0, start);
        if (line != "trellisan new " + sample) out.push_back(line);
    }
    return out;
}

std::optional<std::string> option_value(const std::vector<std::string>& words, const std::string& option) {
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == option) return words[i + 1];
    return std::nullopt;
}

std::vector<std::string> samples_with_readme_commands(bool with_capture) {
    std::vector<std::string> out;
    const auto captured = samples_with_captures();
    for (const auto& dir : fs::directory_iterator(kSamples)) {
        const std::string sample = dir.path().filename().string();
        if (!dir.is_directory() || readme_commands(sample).empty()) continue;
        if (!with_capture || std::binary_search(captured.begin(), captured.end(), sample)) out.push_back(sample);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// True when bash would read part of the line as a redirection: `<` or `>` outside quotes.
bool redirects(const std::string& line) {
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == quote) quote = 0;
            else if (c == '\\' && quote == '"') ++i;
        } else if (c == '\\') {
            ++i;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '<' || c == '>') {
            return true;
        }
    }
    return false;
}

// Every README command, captured sample or not, is a generate command that carries the
// decoding arguments and the axis of the project `new` makes: without them a copied command
// draws less than the sample, silently. Pasted into bash, it runs as one command: a
// placeholder in angle brackets would be a redirection.
TEST_F(SampleProjects, ReadmeCommandsCarryTheProjectsDecoding) {
    const auto samples = samples_with_readme_commands(false);
    ASSERT_FALSE(samples.empty());
    for (const auto& sample : samples) {
        auto project = trellisan::scaffold_project_files(kSamples.string(), {work() + "/" + sample, sample, true});
        ASSERT_TRUE(project.ok()) << sample << ": " << project.error().joined();
        for (const auto& line : readme_commands(sample)) {
            EXPECT_FALSE(redirects(line)) << sample << ": " << line;
            auto words = trellisan::shell_words::split(line);
            ASSERT_TRUE(words && words->size() > 1) << sample << ": " << line;
            EXPECT_EQ((*words)[1], "generate") << sample << ": " << line;
            EXPECT_EQ(option_value(*words, "--tshark-args"), project->tshark_args) << sample << ": " << line;
            EXPECT_EQ(option_value(*words, "--axis"), project->axis) << sample << ": " << line;
        }
    }
}

// Each README command of a sample with a capture, pasted into bash inside a copy of the
// sample folder, draws as many messages and sessions as the project `new` makes from the
// sample draws with the same template. The runs write NDJSON and report in JSON, for speed
// and for the counts; nothing else of the line changes.
class SampleReadmeCommands : public e2e::QuietScratch, public ::testing::WithParamInterface<std::string> {
protected:
    static nlohmann::json summary(const std::string& out) {
        std::string last;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("{")) last = line;
        return nlohmann::json::parse(last, nullptr, false);
    }
};

TEST_P(SampleReadmeCommands, DrawWhatTheProjectDraws) {
    const std::string sample = GetParam();
    const std::string project = work() + "/project", folder = work() + "/folder";
    auto made = trellisan::scaffold_project_files(kSamples.string(), {project, sample, true});
    ASSERT_TRUE(made.ok()) << made.error().joined();
    fs::copy(kSamples / sample, folder, fs::copy_options::recursive);

    // The built binary is the `trellisan` the shell finds.
    const char* path = std::getenv("PATH");
    auto shell_env = env;
    shell_env.emplace_back("PATH",
                           fs::path(TRELLISAN_BINARY).parent_path().string() + ":" + (path ? path : "/usr/bin:/bin"));
    std::map<std::string, nlohmann::json> drawn_by_project;  // by template
    int n = 0;
    for (const auto& line : readme_commands(sample)) {
        auto words = trellisan::shell_words::split(line);
        const auto fxt = words ? option_value(*words, "--fxt") : std::nullopt;
        ASSERT_TRUE(fxt) << sample << ": " << line;

        const std::string pasted_line = line + " --format ndjson --output-mode json";
        auto pasted = trellisan::run_captured(
            {.argv = {"/bin/bash", "-c", pasted_line}, .env_set = shell_env, .env_remove = env_remove, .cwd = folder});
        ASSERT_TRUE(pasted.ok());
        ASSERT_EQ(pasted->status.code, 0) << sample << ": " << line << "\n" << pasted->out << pasted->err;
        const auto readme = summary(pasted->out);

        if (!drawn_by_project.contains(*fxt)) {
            auto r = run({"generate", "--fxt", *fxt, "--output", work() + "/ref" + std::to_string(n++), "--format",
                          "ndjson", "--output-mode", "json"},
                         project);
            ASSERT_EQ(r.status, 0) << sample << " " << *fxt << "\n" << r.out << r.err;
            drawn_by_project[*fxt] = summary(r.out);
        }
        const auto& want = drawn_by_project[*fxt];
        ASSERT_TRUE(readme.is_object() && want.is_object()) << pasted->out;
        EXPECT_GT(readme["message_count"], 0) << sample << ": " << line;
        for (const char* key : {"message_count", "matched_frames_count", "session_summary"})
            EXPECT_EQ(readme[key], want[key]) << sample << ": " << line << "\n" << key << " of the README command: "
                                              << readme[key] << ", of the project: " << want[key];
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleReadmeCommands, ::testing::ValuesIn(samples_with_readme_commands(true)),
                         sample_test_name);
}  // namespace
