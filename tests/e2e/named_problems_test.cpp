// What a run says when something it was given is wrong: an empty output name, an empty
// folder to clean, a hosts file that is not there, a project file of another user; and the
// summary that names every file a run wrote.

#include "e2e_support.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kSource = TRELLISAN_SOURCE_DIR;

size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

// Every regular file below `root`, as canonical paths, sorted.
std::vector<std::string> files_below(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(fs::canonical(e.path()).string());
    std::sort(out.begin(), out.end());
    return out;
}

class NamedProblems : public e2e::QuietScratch {
protected:
    void SetUp() override {
        QuietScratch::SetUp();
        fs::copy_file(kSource + "/tests/fixtures/captures/sip_call_udp.pcap", work() + "/call.pcap");
        std::ofstream(work() + "/explore.fxt.xml")
            << "<FXT><udp-message><opcode display=\"brief\">sip.Method</opcode></udp-message></FXT>";
    }
    std::vector<std::string> generate(std::vector<std::string> extra) {
        std::vector<std::string> a{"generate", "--no-field-check"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
};

TEST_F(NamedProblems, EmptyNamesFailByNameAndAMissingHostsFileOnlyWarns) {
    fs::create_directories(work() + "/proj");
    std::ofstream(work() + "/proj/trellisan.toml") << "[generate]\nhosts-file = \"typo.txt\"\n";
    const std::string missing = "⚠️  Hosts file not found: typo.txt; lanes are shown by address.\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string cwd;
        int status;
        std::string err;      // said exactly once
        std::string written;  // what the run still wrote, below the working folder
    };
    // The generate case writes the flow the convert case draws.
    const std::vector<Case> cases = {
        {"endpoints", {"endpoints", "--input", "call.pcap", "--output", ""}, "", 1,
         "Error: Output file path is empty. Pass a file name with -o/--output, or set [endpoints].output in "
         "trellisan.toml.\n",
         ""},
        {"clean", {"clean", "-o", ""}, "", 1, "Error: No directory to clean: the folder name is empty.\n", ""},
        {"generate",
         generate({"--fxt", "explore.fxt.xml", "--input", "call.pcap", "--output", "out", "--format", "ndjson",
                   "--hosts-file", "typo.txt", "--output-mode", "json"}),
         "", 0, missing, "out/call/call.ndjson"},
        {"convert", {"convert", "out/call/call.ndjson", "--format", "pdf", "-o", "pdfs", "--hosts-file", "typo.txt"},
         "", 0, missing, "pdfs/call.pdf"},
        {"project file",
         generate({"--fxt", "../explore.fxt.xml", "--input", "../call.pcap", "--output", "out", "--format", "pdf"}),
         "proj", 0,
         "⚠️  Hosts file not found: " + work() + "/proj/typo.txt; lanes are shown by address.\n",
         "proj/out/call/call.pdf"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args, c.cwd.empty() ? "" : work() + "/" + c.cwd);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_EQ(count_of(r.err, c.err), 1u) << c.name << "\n" << r.err;
        if (!c.written.empty()) EXPECT_TRUE(fs::is_regular_file(work() + "/" + c.written)) << c.name;
        if (std::string(c.name) == "generate")
            EXPECT_EQ(e2e::summary_of(r.out)["warnings"],
                      nlohmann::json::array({"Hosts file not found: typo.txt; lanes are shown by address."}));
    }
    // A hosts file looked for on its own (the environment's, hosts.txt) stays silent when it
    // is not there.
    env.emplace_back("TRELLISAN_HOSTS_FILE", work() + "/gone.txt");
    auto quiet = run(generate({"--fxt", "explore.fxt.xml", "--input", "call.pcap", "--output", "out2", "--format",
                               "ndjson"}));
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("Hosts file"), std::string::npos) << quiet.err;
}

TEST_F(NamedProblems, AnotherUsersProjectFileIsNamedOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
    std::string toml = work() + "/trellisan.toml";
    std::ofstream(toml) << "[endpoints]\naxis = \"mac\"\n";
    ASSERT_EQ(::chown(toml.c_str(), 65534, 65534), 0);
    // A bare input is searched from the working folder by its relative name, then the
    // working folder itself by its absolute one: one file, met twice.
    auto r = run({"endpoints", "--input", "call.pcap", "--output", "e.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "owned by another user"), 1u) << r.err;
    EXPECT_EQ(count_of(r.err, "Loaded config"), 0u) << r.err;
}

TEST_F(NamedProblems, SummaryAndCountNameEveryFileARunWithRemarksWrote) {
    fs::copy_file(kSource + "/tests/fixtures/engine/sip_calls.fxt.xml", work() + "/sessions.fxt.xml");
    fs::create_directories(work() + "/call.remarks/call/success");
    std::ofstream(work() + "/call.remarks/explore.remarks.md") << "<!-- frame: 1 -->\nfirst INVITE\n";
    std::ofstream(work() + "/call.remarks/call/success/00001.remarks.md") << "<!-- frame: 1 -->\nfirst INVITE\n";
    struct Case {
        const char* fxt;
        std::vector<std::string> options;
        size_t files;
    };
    // Explore: the flow, its trees, its three documents, the annotated twin and its three.
    // Sessions: the same per session, plus the Navigator's page, manifest and bucket file,
    // and for lazy output the render settings instead of the documents.
    for (const auto& c : std::vector<Case>{{"explore.fxt.xml", {"--format", "combined"}, 9},
                                           {"sessions.fxt.xml", {"--format", "combined", "--gzip"}, 12},
                                           {"sessions.fxt.xml", {"--format", "lazy"}, 7}}) {
        fs::remove_all(work() + "/out");
        std::vector<std::string> args{"--fxt", work() + "/" + c.fxt, "--input", "call.pcap", "--output", "out",
                                      "--output-mode", "json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto json = run(generate(args));
        ASSERT_EQ(json.status, 0) << c.fxt << json.err;
        // Pages written with gzip are listed by the names they are served under.
        auto on_disk = files_below(work() + "/out");
        for (auto& f : on_disk)
            if (f.ends_with(".gz")) f.resize(f.size() - 3);
        std::sort(on_disk.begin(), on_disk.end());
        EXPECT_EQ(on_disk.size(), c.files) << c.fxt;
        EXPECT_EQ(e2e::summary_of(json.out)["output_files"], nlohmann::json(on_disk)) << c.fxt;
    }
    // Again over the last folder in text mode: every file is written anew and counted.
    auto again = run(generate({"--fxt", "sessions.fxt.xml", "--input", "call.pcap", "--output", "out", "--format",
                               "lazy"}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(files_below(work() + "/out").size(), 7u);
    EXPECT_NE(again.out.find("✅ Done! Generated 7 files in "), std::string::npos) << again.out;
}

}  // namespace
