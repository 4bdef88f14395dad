// convert as a user runs it: flows that generate wrote, drawn again without tshark.
#include "common/subprocess.hpp"
#include "e2e_support.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

using e2e::Scratch;

namespace {
const std::string kRoot = TRELLISAN_SOURCE_DIR;
}  // namespace

class Convert : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        env.push_back({"TRELLISAN_NO_WELCOME", "1"});
    }
    // A sessions run to NDJSON with its tree sidecar: out/sip_call_udp/call/success/00001.ndjson.
    std::string session_flow() {
        auto r = run({"generate", "--input", kRoot + "/tests/fixtures/captures/sip_call_udp.pcap", "--fxt",
                      kRoot + "/tests/fixtures/engine/sip_calls.fxt.xml", "--output", "out", "--format", "ndjson",
                      "--emit-trees"});
        EXPECT_EQ(r.status, 0) << r.err;
        return dir + "/work/out/sip_call_udp/call/success/00001.ndjson";
    }
};

TEST_F(Convert, PdfOfASessionFlow) {
    std::string flow = session_flow();
    ASSERT_TRUE(std::filesystem::is_regular_file(flow));
    auto r = run({"convert", flow, "--format", "pdf", "-o", "pdfs"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("✅ Wrote pdfs/00001.pdf\n"), std::string::npos) << r.out;
    std::string pdf = dir + "/work/pdfs/00001.pdf";
    auto check = trellisan::run_captured({.argv = {"qpdf", "--check", pdf}});
    EXPECT_TRUE(check->status.success()) << check->out;
    auto text = trellisan::run_captured({.argv = {"pdftotext", pdf, "-"}})->out;
    for (const char* expected : {"00001", "10.0.0.1", "10.0.0.2", "INVITE", "BYE", "Session Result"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

TEST_F(Convert, FailuresEndWithStatusOne) {
    std::string flow = session_flow();
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {{"convert"}, "Error: `convert` needs at least one .ndjson input file."},
             {{"convert", "capture.pcap", "--format", "pdf"},
              "Error: `convert` takes .ndjson inputs only; `capture.pcap` is not NDJSON. To render a capture, use "
              "`generate`."},
         }) {
        auto r = run(c.args);
            EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

// A folder the user may not write to is an ordinary write failure: the system's reason as
// the cause and no hint about a viewer holding the file. Root writes anywhere, so as root the
// binary runs as an unprivileged user.
TEST_F(Convert, ReadOnlyFolderFailsWithTheSystemsReason) {
    namespace fs = std::filesystem;
    std::string flow = session_flow();
    std::vector<std::string> argv = {TRELLISAN_BINARY, "convert", flow, "--format", "pdf", "-o", "ro"};
    if (::geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root without setpriv writes into any folder";
        for (const auto& p : {dir, home, dir + "/work"}) fs::permissions(p, fs::perms(0777));
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    fs::create_directories(dir + "/work/ro");
    fs::permissions(dir + "/work/ro", fs::perms(0555));
    trellisan::SpawnOptions o;
    o.argv = argv;
    o.env_set = env;
    o.env_remove = env_remove;
    o.cwd = dir + "/work";
    auto r = trellisan::run_captured(o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status.code, 1);
    EXPECT_NE(r->err.find("Error: Failed to write ro/00001.pdf\n\nCaused by:\n    Permission denied (os error 13)"),
              std::string::npos)
        << r->err;
    EXPECT_EQ(r->err.find("open in another program"), std::string::npos) << r->err;
    EXPECT_TRUE(fs::is_empty(dir + "/work/ro"));
}

namespace {
// One flow line from `file`, with the given label.
std::string flow_line(int frame, const std::string& file, const std::string& label) {
    return R"({"id":)" + std::to_string(frame) + R"(,"timestamp":"2023-11-14T22:13:20Z","frame":)" +
           std::to_string(frame) + R"(,"src":{"kind":"ip","addr":"10.0.0.1"},"dst":{"kind":"ip","addr":"10.0.0.2"},)" +
           R"("label":")" + label + R"(","params":[],"source_file":")" + file + "\"}\n";
}
}  // namespace

TEST_F(Convert, FontsFolderEntryThatIsNoFileFailsNamingIt) {
    namespace fs = std::filesystem;
    std::ofstream(dir + "/work/flow.ndjson") << flow_line(1, "a.pcap", "INVITE");
    fs::create_directories(dir + "/work/fd/NotoSans-Regular.ttf");
    auto r = run({"convert", "flow.ndjson", "--format", "pdf", "--fonts-dir", "fd", "-o", "out"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Error: Failed to read font file fd/NotoSans-Regular.ttf\n\nCaused by:\n    Is a directory "
                         "(os error 21)\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(!fs::exists(dir + "/work/out") || fs::is_empty(dir + "/work/out"));
}

// Two captures' dividers put the folder emoji twice on one page, and a Georgian label needs a
// system font (DejaVu Sans from fonts-dejavu-core): the document passes qpdf's check, embeds
// that font, and the word after the Georgian one starts where the Georgian one ends.
TEST_F(Convert, RepeatedEmojiAndSystemFontsMakeAValidDocument) {
    const std::string georgian = "\u10D0\u10D1\u10D2\u10D3\u10D4\u10D5\u10D6";
    std::ofstream(dir + "/work/flow.ndjson") << flow_line(1, "a.pcap", "INVITE") << flow_line(2, "b.pcap", "BYE")
                                             << flow_line(3, "a.pcap", georgian + " next");
    auto r = run({"convert", "flow.ndjson", "--format", "pdf", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pdf = dir + "/work/out/flow.pdf";
    auto check = trellisan::run_captured({.argv = {"qpdf", "--check", pdf}});
    EXPECT_EQ(check->status.code, 0) << check->out << check->err;
    auto text = trellisan::run_captured({.argv = {"pdftotext", pdf, "-"}})->out;
    for (const char* divider : {"a.pcap", "b.pcap"}) EXPECT_NE(text.find(divider), std::string::npos) << text;
    auto fonts = trellisan::run_captured({.argv = {"pdffonts", pdf}})->out;
    EXPECT_NE(fonts.find("DejaVuSans"), std::string::npos) << fonts;
    // Bounding boxes of the label's two words.
    auto boxes = trellisan::run_captured({.argv = {"pdftotext", "-bbox", pdf, "-"}})->out;
    auto extent = [&](const std::string& word) -> std::pair<double, double> {
        auto end = boxes.find(">" + word + "</word>");
        if (end == std::string::npos) return {0, -1};
        auto start = boxes.rfind("<word ", end);
        auto attr = [&](const char* name) {
            auto p = boxes.find(std::string(name) + "=\"", start);
            return std::stod(boxes.substr(p + std::string(name).size() + 2));
        };
        return {attr("xMin"), attr("xMax")};
    };
    auto [g0, g1] = extent(georgian);
    auto [n0, n1] = extent("next");
    ASSERT_LT(g0, g1) << boxes;
    ASSERT_LT(n0, n1) << boxes;
    EXPECT_GT(n0, g1 + 1.0) << boxes;
}

namespace {
// The paths a run's "✅ Wrote" lines name, in order.
std::vector<std::string> wrote_paths(const std::string& out) {
    std::vector<std::string> paths;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("✅ Wrote ")) paths.push_back(line.substr(std::string("✅ Wrote ").size()));
    return paths;
}

// The entries of a folder as "folder/name", sorted; none when it does not exist.
std::vector<std::string> folder_entries(const std::string& cwd, const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(cwd + "/" + folder, ec))
        names.push_back(folder + "/" + e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
}  // namespace

// The "✅ Wrote" lines name exactly the files in the output folder, whichever source turned
// gzip on; a flow with nothing to draw gets no PDF and a line saying so.
TEST_F(Convert, WroteLinesNameExactlyTheFilesWritten) {
    namespace fs = std::filesystem;
    const std::string plain = work() + "/plain", project = work() + "/project";
    fs::create_directories(plain);
    fs::create_directories(project);
    for (const auto& folder : {plain, project}) {
        std::ofstream(folder + "/flow.ndjson") << flow_line(1, "a.pcap", "INVITE");
        std::ofstream(folder + "/empty.ndjson");
    }
    std::ofstream(project + "/trellisan.toml") << "[convert]\ngzip = true\n";
    const std::string no_pdf = "⚠️  No PDF written for empty.ndjson: the flow has nothing to draw.\n";

    struct Case {
        std::string cwd;
        std::vector<std::string> args;  // the output folder and the flow follow
        std::string out, flow;
        std::vector<std::string> wrote;
        bool says_no_pdf = false;
    };
    for (const auto& c : std::vector<Case>{
             {plain, {"--gzip"}, "o", "flow.ndjson", {"o/flow.pdf", "o/flow.html.gz", "o/flow_viewer.html.gz"}},
             {project, {}, "o", "flow.ndjson", {"o/flow.pdf", "o/flow.html.gz", "o/flow_viewer.html.gz"}},
             // A page on its own is never compressed.
             {project, {"--format", "html"}, "h", "flow.ndjson", {"h/flow.html"}},
             {project, {}, "e", "empty.ndjson", {"e/empty.html.gz", "e/empty_viewer.html.gz"}, true},
             {plain, {"--format", "pdf"}, "e", "empty.ndjson", {}, true},
         }) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", c.out, c.flow});
        auto r = run(args, c.cwd);
        const std::string what = fmt::format("{} in {}", fmt::join(args, " "), c.cwd);
        ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
        EXPECT_EQ(wrote_paths(r.out), c.wrote) << what << "\n" << r.out;
        auto written = c.wrote;
        std::sort(written.begin(), written.end());
        EXPECT_EQ(folder_entries(c.cwd, c.out), written) << what;
        EXPECT_EQ(r.err.find(no_pdf) != std::string::npos, c.says_no_pdf) << what << "\n" << r.err;
    }
}
