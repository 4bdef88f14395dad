// generate --emit-trees: each sidecar line holds its own packet's tree, whichever writer
// asks and however the capture was read, and no temporary file is left behind.

#include "common/subprocess.hpp"
#include "e2e_support.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Fixture paths built from the source tree, as in the other e2e tests.
const std::string kFixtures = TRELLISAN_SOURCE_DIR "/tests/fixtures";
// The session template yields one file per session, the explore template one whole-flow file per
// capture.
const std::string kSessions = kFixtures + "/engine/sip_calls.fxt.xml";
const std::string kExplore = kFixtures + "/pipeline/sip_explore.fxt.xml";

// Reads a file line by line; a missing file gives an empty vector.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The show text of the first node named `name`, depth first.
std::optional<std::string> find_show(const nlohmann::json& nodes, const std::string& name) {
    // Pre-order depth first: a node is tested before its children, and its children before its
    // later siblings. Every node must have "name", "show" and "children", or at() throws.
    for (const auto& n : nodes) {
        if (n.at("name") == name) return n.at("show").get<std::string>();
        if (auto s = find_show(n.at("children"), name)) return s;
    }
    return std::nullopt;
}

// Collects, across all sidecars of one run, each line keyed by its frame, and counts the sidecar
// files.
struct Sidecars {
    std::map<uint32_t, std::string> line_by_frame;  // every sidecar line of the run
    size_t files = 0;
};

class GenerateTrees : public e2e::QuietScratch {
protected:

    e2e::Outcome generate(const std::vector<std::string>& inputs, const std::string& fxt, const std::string& out,
                          bool merge = false) {
        std::vector<std::string> args = {"generate", "--format", "ndjson", "--emit-trees", "--fxt", fxt,
                                         "--output", out};
        for (const auto& i : inputs) args.insert(args.end(), {"--input", i});
        if (merge) args.push_back("--merge-inputs");
        return run(args);
    }

    // Every hidden entry below `root`: a temporary file of ours left behind.
    static std::vector<std::string> hidden_entries(const std::string& root) {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.path().filename().string().rfind('.', 0) == 0) out.push_back(e.path().string());
        return out;
    }

    // Checks every sidecar below `root` against its flow file and its own packet.
    static Sidecars check_sidecars(const std::string& root) {
        Sidecars s;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            std::string path = e.path().string();
            const std::string suffix = ".trees.ndjson";
            // Only *.trees.ndjson files count; their flow file is the same path ending in .ndjson,
            // e.g. 00001.trees.ndjson beside 00001.ndjson.
            if (path.size() < suffix.size() || path.substr(path.size() - suffix.size()) != suffix) continue;
            ++s.files;
            std::set<uint32_t> flow_frames, tree_frames;
            for (const auto& line : lines_of(path.substr(0, path.size() - suffix.size()) + ".ndjson"))
                flow_frames.insert(nlohmann::json::parse(line).at("frame").get<uint32_t>());
            for (const auto& line : lines_of(path)) {
                auto j = nlohmann::json::parse(line);
                uint32_t frame = j.at("frame").get<uint32_t>();
                // The tree is the packet's own: its frame number is the line's.
                EXPECT_EQ(find_show(j.at("tree"), "frame.number"), std::to_string(frame)) << path;
                // The tree's first node must not be "geninfo".
                EXPECT_NE(j.at("tree").at(0).at("name"), "geninfo");
                tree_frames.insert(frame);
                // A frame already taken by any sidecar of this run is reported as a duplicate.
                EXPECT_TRUE(s.line_by_frame.emplace(frame, line).second) << "frame " << frame << " seen twice";
            }
            // Each sidecar holds trees for exactly the frames of its flow file, none missing and
            // none extra.
            EXPECT_EQ(tree_frames, flow_frames) << path;
        }
        EXPECT_TRUE(hidden_entries(root).empty()) << root;
        return s;
    }
};

}  // namespace

TEST_F(GenerateTrees, SessionAndMergedSeriesSidecarsHoldEachMessagesOwnPacket) {
    std::string capture = kFixtures + "/captures/sip_call_udp.pcap";
    fs::create_directories(work() + "/parts");
    // editcap -c 3 splits the seven packets into files of 3, 3 and 1 packets, so three parts.
    auto split = trellisan::run_captured({.argv = {"editcap", "-c", "3", capture, work() + "/parts/call.pcap"}});
    ASSERT_TRUE(split.ok() && split->status.success());
    std::vector<std::string> parts;
    for (const auto& e : fs::directory_iterator(work() + "/parts")) parts.push_back(e.path().string());
    // Sorted so the parts are passed in name order, which for these numbered names is time order.
    std::sort(parts.begin(), parts.end());
    ASSERT_EQ(parts.size(), 3u);

    struct Run {
        std::vector<std::string> inputs;
        std::string fxt;
        bool merge;
        std::string out;
    };
    // Each template runs over the whole capture and over the three parts merged, each into its own
    // folder.
    const Run runs[] = {{{capture}, kSessions, false, "sessions"},
                        {{capture}, kExplore, false, "explore"},
                        {parts, kSessions, true, "merged_sessions"},
                        {parts, kExplore, true, "merged_explore"}};
    std::map<std::string, Sidecars> seen;
    for (const auto& r : runs) {
        auto o = generate(r.inputs, r.fxt, r.out, r.merge);
        ASSERT_EQ(o.status, 0) << r.out << "\n" << o.err;
        seen[r.out] = check_sidecars(work() + "/" + r.out);
    }
    // The capture's one call holds five of its seven packets; the whole flow holds all seven.
    for (const char* name : {"sessions", "merged_sessions", "explore", "merged_explore"})
        EXPECT_EQ(seen[name].files, 1u) << name;
    EXPECT_EQ(seen["sessions"].line_by_frame.size(), 5u);
    EXPECT_EQ(seen["explore"].line_by_frame.size(), 7u);
    EXPECT_EQ(seen["merged_explore"].line_by_frame.size(), 7u);
    // A session's writer reads the same trees as the whole-flow writer.
    for (const auto& [sessions, whole] : {std::pair{"sessions", "explore"}, {"merged_sessions", "merged_explore"}}) {
        EXPECT_EQ(seen[sessions].line_by_frame.size(), 5u);
        for (const auto& [frame, line] : seen[sessions].line_by_frame)
            EXPECT_TRUE(seen[whole].line_by_frame[frame] == line) << sessions << " frame " << frame;
    }
}

TEST_F(GenerateTrees, ATsharkThatDiesMidStreamLeavesNoTemporaryFile) {
    // The real tshark for everything but the pass, whose output stops three quarters in.
    std::string tshark = dir + "/tshark";
    // Only the PDML pass is faked: it runs the real tshark to a file, prints its first three
    // quarters and exits 1; every other call goes straight to tshark.
    std::ofstream(tshark) << "#!/bin/sh\n" << e2e::kStandInWordTests << "if has_words -T pdml \"$@\"; then\n    tshark \"$@\" > \""
                          << dir << "/full.pdml\"\n    size=$(wc -c < \"" << dir << "/full.pdml\")\n"
                          << "    head -c $((size * 3 / 4)) \"" << dir << "/full.pdml\"\n    exit 1\nfi\n"
                          << "exec tshark \"$@\"\n";
    ::chmod(tshark.c_str(), 0755);
    env.emplace_back("TRELLISAN_TSHARK_PATH", tshark);
    std::string capture = kFixtures + "/captures/sip_call_udp.pcap";
    for (const auto& fxt : {kSessions, kExplore}) {
        auto o = generate({capture}, fxt, "out");
        EXPECT_EQ(o.status, 1) << o.err;
        // The cut PDML fails as XML, which is the error the run must report.
        EXPECT_NE(o.err.find("Error parsing XML"), std::string::npos) << o.err;
        ASSERT_TRUE(fs::exists(dir + "/full.pdml")) << "the stand-in did not run the pass";
        // A run that never created the output folder has nothing left to check.
        if (!fs::exists(work() + "/out")) continue;
        EXPECT_TRUE(hidden_entries(work() + "/out").empty());
        for (const auto& e : fs::recursive_directory_iterator(work() + "/out"))
            EXPECT_EQ(e.path().string().find(".trees.ndjson"), std::string::npos) << e.path();
    }
}
