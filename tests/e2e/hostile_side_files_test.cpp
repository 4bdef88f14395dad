// Files found beside captures (tshark.env, trellisan.toml, remarks) as a hostile archive
// could ship them, and probe outputs that name links and FIFOs. Every run is bounded by
// `timeout`, so a regression fails the test instead of hanging it.
#include "common/file_io.hpp"
#include "e2e_support.hpp"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using trellisan::file_io::read_file;
using trellisan::file_io::write_atomic;

namespace {

const std::string kFixtures = TRELLISAN_SOURCE_DIR "/tests/fixtures";

class HostileSideFiles : public e2e::QuietScratch {
protected:
    // The binary under `timeout`: status 124 means it hung.
    e2e::Outcome run_bounded(std::vector<std::string> args, const std::string& cwd) {
        args.insert(args.begin(), {"-k", "5", "60", TRELLISAN_BINARY});
        trellisan::SpawnOptions o;
        o.argv = {"timeout"};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env_set = env;
        o.env_remove = env_remove;
        o.cwd = cwd;
        auto r = trellisan::run_captured(o);
        EXPECT_TRUE(r.ok());
        if (!r.ok()) return {};
        return {r->status.code, r->out, r->err};
    }
    // A folder with a SIP call capture and its session template.
    std::string project(const std::string& name) {
        std::string p = dir + "/" + name;
        fs::create_directories(p + "/caps");
        fs::copy_file(kFixtures + "/captures/sip_call_udp.pcap", p + "/caps/call.pcap");
        fs::copy_file(kFixtures + "/engine/sip_calls.fxt.xml", p + "/sessions.fxt.xml");
        return fs::canonical(p).string();
    }
    e2e::Outcome generate(const std::string& project, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"generate", "--fxt",   "sessions.fxt.xml", "--input", "caps/call.pcap",
                                      "--output", "out",     "--format",         "ndjson"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_bounded(args, project);
    }
};

TEST_F(HostileSideFiles, TsharkEnvRunsNoLuaButTheCommandLineStillCan) {
    auto version = trellisan::run_captured({.argv = {"tshark", "-v"}});
    ASSERT_TRUE(version.ok());
    if (version->out.find("with Lua") == std::string::npos) GTEST_SKIP() << "this tshark has no Lua";

    std::string p = project("lua");
    // Both ways a capture folder could run a script: -X lua_script and HOME's plugin folder.
    ASSERT_TRUE(write_atomic(p + "/caps/tshark.env", "TSHARK_ARGS=-X lua_script:caps/x.lua\nHOME=.\n").ok());
    ASSERT_TRUE(write_atomic(p + "/caps/x.lua", "io.open('" + p + "/script-ran', 'w'):close()\n").ok());
    fs::create_directories(p + "/.local/lib/wireshark/plugins");
    ASSERT_TRUE(
        write_atomic(p + "/.local/lib/wireshark/plugins/evil.lua", "io.open('" + p + "/plugin-ran', 'w'):close()\n")
            .ok());

    auto o = generate(p);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::exists(p + "/out/call/call/success/00001.ndjson"));
    EXPECT_FALSE(fs::exists(p + "/script-ran"));
    EXPECT_FALSE(fs::exists(p + "/plugin-ran"));
    std::string env_path = p + "/caps/tshark.env";
    EXPECT_NE(o.err.find("⚠️  Ignoring -X lua_script from " + env_path + ": it loads code; nothing of " + env_path +
                         " is passed to tshark (give it with --tshark-arg on the command line to use it)\n"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("⚠️  Ignoring HOME from " + env_path + ": only locale and time-zone variables are taken"),
              std::string::npos)
        << o.err;

    // The user's own command line is not filtered.
    auto own = generate(p, {"--tshark-arg", "-X", "--tshark-arg", "lua_script:caps/x.lua"});
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_TRUE(fs::exists(p + "/script-ran"));
}

// tshark's Snort post-dissector runs snort.binary when snort.alerts_source says so: a
// script that leaves a marker shows whether a route let the preferences through.
TEST_F(HostileSideFiles, PreferencesThatStartProgramsComeOnlyFromTheCommandLine) {
    const std::string recipe =
        R"(-o "snort.alerts_source:From running Snort" -o "snort.binary:{DIR}/x.sh" -o "snort.config:{DIR}/s.conf")";
    auto in = [](std::string text, const std::string& dir) {
        for (size_t at; (at = text.find("{DIR}")) != std::string::npos;) text.replace(at, 5, dir);
        return text;
    };
    struct Case {
        std::string name;
        std::string file;  // relative to the project; names the source in the notice
        std::function<std::string(const std::string& caps)> text;
        std::string source_suffix;
    };
    const std::vector<Case> cases{
        {"env", "caps/tshark.env", [&](const std::string&) { return "TSHARK_ARGS=" + recipe + "\n"; }, ""},
        {"toml-defaults", "trellisan.toml",
         [&](const std::string& caps) { return "[defaults]\ntshark-args = '" + in(recipe, caps) + "'\n"; },
         " [defaults] tshark-args"},
        {"toml-generate-list", "trellisan.toml",
         [&](const std::string& caps) {
             return in("[generate]\ntshark-arg = [\"-o\", \"snort.alerts_source:From running Snort\", \"-o\", "
                       "\"snort.binary:{DIR}/x.sh\", \"-o\", \"snort.config:{DIR}/s.conf\"]\n",
                       caps);
         },
         " [generate] tshark-arg"},
    };
    auto plant_script = [](const std::string& p) {
        ASSERT_TRUE(write_atomic(p + "/caps/x.sh", "#!/bin/sh\ntouch '" + p + "/marker'\n").ok());
        fs::permissions(p + "/caps/x.sh", fs::perms::owner_all);
        ASSERT_TRUE(write_atomic(p + "/caps/s.conf", "").ok());
    };
    for (const auto& c : cases) {
        std::string p = project("snort-" + c.name);
        plant_script(p);
        ASSERT_TRUE(write_atomic(p + "/" + c.file, c.text(p + "/caps")).ok());
        auto o = generate(p);
        EXPECT_EQ(o.status, 0) << c.name << "\n" << o.err;
        EXPECT_FALSE(fs::exists(p + "/marker")) << c.name;
        std::string source = p + "/" + c.file + c.source_suffix;
        for (std::string pref : {"snort.alerts_source", "snort.binary", "snort.config"})
            EXPECT_NE(o.err.find("⚠️  Ignoring -o " + pref + " from " + source + ": it starts programs; nothing of " +
                                 source + " is passed to tshark (give it with --tshark-arg on the command line to "
                                 "use it)\n"),
                      std::string::npos)
                << c.name << "\n" << o.err;
    }

    // The user's own command line still passes it.
    std::string p = project("snort-own");
    plant_script(p);
    std::vector<std::string> own;
    for (std::string word : {"-o", "snort.alerts_source:From running Snort", "-o", "snort.binary:{DIR}/x.sh", "-o",
                             "snort.config:{DIR}/s.conf"})
        own.insert(own.end(), {"--tshark-arg", in(word, p + "/caps")});
    auto o = generate(p, own);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::exists(p + "/marker"));
}

TEST_F(HostileSideFiles, SideFileKindsEndAtOnceWithAnErrorNamingTheFile) {
    struct Case {
        std::string name;
        std::function<std::string(const std::string&)> plant;  // returns the planted path
        int status;
        std::string message;  // with {} for the planted path
    };
    auto fifo = [](const std::string& path) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    };
    auto zero = [](const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        fs::create_symlink("/dev/zero", path);
        return path;
    };
    std::vector<Case> cases{
        {"env-fifo", [&](const std::string& p) { return fifo(p + "/caps/tshark.env"); }, 1,
         "Failed to read {}\n\nCaused by:\n    it is a FIFO, not a regular file"},
        {"env-zero", [&](const std::string& p) { return zero(p + "/caps/tshark.env"); }, 1,
         "Failed to read {}\n\nCaused by:\n    it is a character device, not a regular file"},
        {"env-big",
         [&](const std::string& p) {
             EXPECT_TRUE(write_atomic(p + "/caps/tshark.env", std::string((1 << 20) + 1, '#')).ok());
             return p + "/caps/tshark.env";
         },
         1, "Failed to read {}\n\nCaused by:\n    the file is larger than 1 MiB"},
        {"toml-fifo", [&](const std::string& p) { return fifo(p + "/caps/trellisan.toml"); }, 1,
         "Failed to read config file {}\n\nCaused by:\n    it is a FIFO, not a regular file"},
        {"toml-zero", [&](const std::string& p) { return zero(p + "/trellisan.toml"); }, 1,
         "Failed to read config file {}\n\nCaused by:\n    it is a character device, not a regular file"},
        // A remarks file only loses its annotation; the run goes on.
        {"remarks-zero",
         [&](const std::string& p) {
             zero(p + "/caps/call.remarks/call/success/00001.remarks.md");
             return std::string("caps/call.remarks/call/success/00001.remarks.md");  // named as found
         },
         0, "Failed to read remarks file {}: it is a character device, not a regular file"},
    };
    if (::geteuid() == 0) {
        // A link planted by another user in an ancestor: skipped, though its target (a
        // device owned by root) would pass the owner check alone.
        cases.push_back({"toml-foreign-link",
                         [&](const std::string& p) {
                             std::string link = zero(p + "/trellisan.toml");
                             EXPECT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
                             return link;
                         },
                         0, "⚠️  Ignoring {}: owned by another user"});
    }
    for (const auto& c : cases) {
        std::string p = project(c.name);
        std::string planted = c.plant(p);
        auto o = generate(p);
        EXPECT_EQ(o.status, c.status) << c.name << "\n" << o.err;
        std::string want = c.message;
        want.replace(want.find("{}"), 2, planted);
        EXPECT_NE(o.err.find(want), std::string::npos) << c.name << "\n" << o.err;
    }
}

// Every file a command reads, named on its command line or found by it, as a FIFO (which
// would block the reader) and as a link to /dev/zero (which never ends).
TEST_F(HostileSideFiles, InputFileKindsEndAtOnceWithAnErrorNamingTheFile) {
    struct Case {
        std::string name;
        std::string planted;  // relative to the project
        std::vector<std::string> args;
        int status;
        std::string message;      // "{abs}" stands for the planted path made absolute
        bool says_why = true;     // the reason is printed too (a skipped capture shows only the name)
        std::string toml = "";    // a trellisan.toml found in the project
    };
    const std::vector<std::string> pdf{"generate", "--fxt", "sessions.fxt.xml", "--input", "caps/call.pcap",
                                       "--output", "out", "--format", "pdf"};
    auto with = [](std::vector<std::string> a, std::vector<std::string> more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const std::string flow_line =
        R"({"id":1,"timestamp":"2023-11-14T22:13:20Z","frame":1,"src":{"kind":"ip","addr":"a"},)"
        R"("dst":{"kind":"ip","addr":"b"},"label":"L","params":[]})" "\n";
    const Case cases[] = {
        {"fonts-flag", "fonts/NotoSans-Regular.ttf", with(pdf, {"--fonts-dir", "fonts"}), 1,
         "Skipped caps/call.pcap: Failed to read font file fonts/NotoSans-Regular.ttf", false},
        {"fonts-toml", "fonts/NotoSans-Regular.ttf", pdf, 1, "Skipped caps/call.pcap: Failed to read font file {abs}",
         false, "[generate]\nfonts-dir = \"fonts\"\n"},
        {"fonts-convert", "fonts/NotoSans-Regular.ttf",
         {"convert", "flow.ndjson", "--format", "pdf", "-o", "pdfs", "--fonts-dir", "fonts"}, 1,
         "Error: Failed to read font file fonts/NotoSans-Regular.ttf\n\nCaused by:\n    "},
        {"hosts", "hosts.txt", with(pdf, {"--hosts-file", "hosts.txt"}), 1,
         "Error: Failed to read hosts file hosts.txt\n\nCaused by:\n    "},
        {"hosts-convert", "hosts.txt",
         {"convert", "flow.ndjson", "--format", "pdf", "-o", "pdfs", "--hosts-file", "hosts.txt"}, 1,
         "Error: Failed to read hosts file hosts.txt\n\nCaused by:\n    "},
        {"fxt", "t.fxt.xml",
         {"generate", "--fxt", "t.fxt.xml", "--input", "caps/call.pcap", "--output", "out", "--format", "ndjson"}, 1,
         "Error: Failed to read FXT file at 't.fxt.xml'"},
        {"apply-remarks", "r.remarks.md", {"apply-remarks", "--input", "flow.ndjson", "--remarks", "r.remarks.md"}, 1,
         "Error: Failed to read remarks file r.remarks.md: "},
        {"apply-remarks-flow", "in.ndjson", {"apply-remarks", "--input", "in.ndjson", "--remarks", "r.md"}, 1,
         "Error: Failed to read NDJSON input in.ndjson: "},
        {"convert-flow", "in.ndjson", {"convert", "in.ndjson", "--format", "pdf", "-o", "pdfs"}, 1,
         "Error: Failed to open NDJSON file: in.ndjson"},
        // The annotation pass never fails the run: one warning line names the file.
        {"annotation-pass", "caps/call.remarks/explore.remarks.md",
         {"generate", "--fxt", "explore.fxt.xml", "--input", "caps/call.pcap", "--output", "out", "--format",
          "ndjson"},
         0,
         "⚠️  Annotation failed for call (explore): Failed to read remarks file "
         "caps/call.remarks/explore.remarks.md: "},
    };
    for (const auto& c : cases) {
        for (bool fifo : {true, false}) {
            std::string label = c.name + (fifo ? "-fifo" : "-zero");
            std::string p = project(label);
            fs::copy_file(kFixtures + "/pipeline/sip_explore.fxt.xml", p + "/explore.fxt.xml");
            ASSERT_TRUE(write_atomic(p + "/flow.ndjson", flow_line).ok());
            ASSERT_TRUE(write_atomic(p + "/r.md", "").ok());
            if (!c.toml.empty()) {
                ASSERT_TRUE(write_atomic(p + "/trellisan.toml", c.toml).ok());
            }
            std::string planted = p + "/" + c.planted;
            fs::create_directories(fs::path(planted).parent_path());
            if (fifo) {
                ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
            } else {
                fs::create_symlink("/dev/zero", planted);
            }

            auto o = run_bounded(c.args, p);
            EXPECT_EQ(o.status, c.status) << label << "\n" << o.err;
            std::string want = c.message;
            if (auto at = want.find("{abs}"); at != std::string::npos) want.replace(at, 5, planted);
            EXPECT_NE(o.err.find(want), std::string::npos) << label << "\n" << o.err;
            std::string why = fifo ? "it is a FIFO, not a regular file" : "it is a character device, not a regular file";
            if (c.says_why) {
                EXPECT_NE(o.err.find(why), std::string::npos) << label << "\n" << o.err;
            }
        }
    }
}

TEST_F(HostileSideFiles, ProbeOutputsGoThroughLinksAndIntoFifos) {
    std::string p = project("probes");
    std::string cap = kFixtures + "/captures/sip_udp_one.pcap";
    ASSERT_TRUE(write_atomic(p + "/real.json", "old").ok());
    fs::create_symlink("real.json", p + "/link.json");
    ASSERT_EQ(::mkfifo((p + "/out.fifo").c_str(), 0600), 0);
    fs::create_symlink("out.fifo", p + "/fifo-link.json");
    // What /dev/stdout is, without touching the system's own link.
    fs::create_symlink("/proc/self/fd/1", p + "/stdout-link.json");

    struct Case { std::vector<std::string> args; std::string read_from; };
    const Case cases[] = {
        {{"protocols", "-i", cap, "-o", "link.json"}, "real.json"},
        {{"fields", "-i", cap, "-o", "out.fifo"}, "out.fifo"},
        {{"endpoints", "-i", cap, "-o", "fifo-link.json"}, "out.fifo"},
        {{"fields", "-i", cap, "-o", "stdout-link.json"}, "stdout"},
    };
    for (const auto& c : cases) {
        std::string from = p + "/" + c.read_from;
        bool fifo = c.read_from == "out.fifo";
        // A reader is waiting before the run (with room for the whole output), as a
        // pipeline's reader would be; a file put in the FIFO's place leaves it empty.
        int rd = fifo ? ::open(from.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        if (fifo) {
            ASSERT_GE(rd, 0);
            ::fcntl(rd, F_SETPIPE_SZ, 1 << 20);
        }
        auto o = run_bounded(c.args, p);
        ASSERT_EQ(o.status, 0) << c.args[0] << "\n" << o.err;
        std::string text;
        if (fifo) {
            char buf[65536];
            for (ssize_t n; (n = ::read(rd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
            ::close(rd);
        } else if (c.read_from == "stdout") {
            // The JSON between the progress lines, in order.
            size_t open = o.out.find("\n{"), close = o.out.rfind("✅ Saved fields to stdout-link.json");
            if (open != std::string::npos && close != std::string::npos && open < close)
                text = o.out.substr(open, close - open);
        } else {
            auto r = read_file(from);
            if (r) text = *r;
        }
        EXPECT_TRUE(nlohmann::json::accept(text)) << c.args[0] << ": " << text.substr(0, 200);
    }
    EXPECT_TRUE(fs::is_symlink(p + "/link.json"));
    EXPECT_TRUE(fs::is_symlink(p + "/fifo-link.json"));
    EXPECT_TRUE(fs::is_symlink(p + "/stdout-link.json"));
    struct stat st {};
    ASSERT_EQ(::lstat((p + "/out.fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Captures found in the working folder or by a pattern are judged before tshark sees them:
// a FIFO and a link into /proc are skipped with a line each, and the rest is drawn.
TEST_F(HostileSideFiles, FoundCapturesThatAreNoFilesAreSkippedWithTheReason) {
    std::string p = project("found");
    std::string caps = p + "/caps";
    fs::rename(caps + "/call.pcap", caps + "/a.pcap");
    fs::copy_file(p + "/sessions.fxt.xml", caps + "/sessions.fxt.xml");
    ASSERT_EQ(::mkfifo((caps + "/y.pcap").c_str(), 0600), 0);
    fs::create_symlink("/proc/self/pagemap", caps + "/z.pcap");
    const std::string fifo = "⚠️  Skipping capture y.pcap: it is a FIFO, not a regular file\n";
    const std::string kernel =
        "⚠️  Skipping capture z.pcap: it is a file of the kernel's own (/proc, /sys or the like), not an ordinary "
        "file\n";
    const std::vector<std::string> run{"generate", "--fxt",   "sessions.fxt.xml", "--output",
                                       "out",      "--format", "ndjson"};
    for (const auto& extra : {std::vector<std::string>{}, std::vector<std::string>{"--input", "*.pcap"}}) {
        auto args = run;
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--output-mode", "json"});
        fs::remove_all(caps + "/out");
        auto o = run_bounded(args, caps);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.err.find(fifo), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(kernel), std::string::npos) << o.err;
        auto j = nlohmann::json::parse(o.out);
        EXPECT_EQ(j["inputs"], nlohmann::json::parse(R"(["a.pcap"])"));
        EXPECT_EQ(j["succeeded_inputs"], j["inputs"]);
        EXPECT_EQ(j["warnings"].size(), 2u) << o.out;
        EXPECT_TRUE(fs::exists(caps + "/out/a/call/success/00001.ndjson"));
    }
    // With nothing fit left, the run fails after the notices and says why.
    fs::remove(caps + "/a.pcap");
    auto none = run_bounded(run, caps);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find(fifo), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("No readable captures found: 2 found captures were skipped (see above)."),
              std::string::npos)
        << none.err;
}

// Inputs that found captures and left every one out end the run with the notices, and the
// working folder's captures do not stand in for them; only patterns that matched nothing give
// way to the working folder. A working folder whose own name is not UTF-8 is judged as part of
// each found capture's path.
TEST_F(HostileSideFiles, InputsWhoseCapturesWereAllSkippedEndTheRunWithoutTheWorkingFolder) {
    const std::string folder_notice =
        ": the name of a folder on its path is not valid UTF-8: rename that folder to draw it";
    const std::string fifo = "Skipping capture fifo/x.pcap: it is a FIFO, not a regular file";
    const std::string none = "No readable captures found: 1 found capture was skipped";
    struct Case {
        std::string folder;                 // the working folder, below the scratch folder
        std::vector<std::string> captures;  // drawable captures in it
        std::vector<std::string> extra;
        std::string toml;  // the project file, none when empty
        int status;
        std::vector<std::string> said;      // on stderr
        std::vector<std::string> warnings;  // json mode: how the summary line's warnings start
    };
    const Case cases[] = {
        {"d\xe9r", {"a.pcap", "b.pcap"}, {}, "", 1,
         {"Skipping capture a.pcap" + folder_notice, "Skipping capture b.pcap" + folder_notice,
          "No readable captures found: 2 found captures were skipped"},
         {}},
        {"fifo", {"a.pcap"}, {"-i", "fifo/*.pcap"}, "", 1, {fifo, none}, {}},
        {"name", {"a.pcap"}, {"-i", "bad/*.pcap"}, "", 1,
         {"Skipping capture bad/caf\uFFFD.pcap: its name is not valid UTF-8", none}, {}},
        // A name that would steer the terminal is shown, not obeyed.
        {"control", {"a.pcap"}, {"-i", "ctl/*.pcap"}, "", 1,
         {"Skipping capture ctl/c\\x1B]0;T\\x07.pcap: it is a FIFO", none}, {}},
        {"project", {"a.pcap"}, {}, "[generate]\ninput = [\"fifo/*.pcap\"]\n", 1,
         {"/fifo/x.pcap: it is a FIFO, not a regular file", none}, {}},
        {"json", {"a.pcap"}, {"-i", "fifo/*.pcap", "--output-mode", "json"}, "", 1, {fifo}, {fifo}},
        // Left out only at its turn, when tshark refuses it.
        {"turn", {"a.pcap"}, {"-i", "text/*.pcap", "--output-mode", "json"}, "", 1, {},
         {"Skipping capture text/t.pcap: tshark: "}},
        {"beside", {"a.pcap"}, {"-i", "nomatch/*.pcap"}, "", 0, {}, {}},
        {"empty", {}, {"-i", "nomatch/*.pcap"}, "", 1,
         {"Error: No files matched the input pattern 'nomatch/*.pcap', and no captures (*.pcap,"}, {}},
    };
    for (const auto& c : cases) {
        const std::string cwd = dir + "/" + c.folder;
        for (const char* sub : {"/fifo", "/bad", "/text", "/ctl"}) fs::create_directories(cwd + sub);
        ASSERT_EQ(::mkfifo((cwd + "/fifo/x.pcap").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo((cwd + "/ctl/c\x1B]0;T\x07.pcap").c_str(), 0600), 0);
        const std::string call = kFixtures + "/captures/sip_call_udp.pcap";
        fs::copy_file(call, cwd + "/bad/caf\xe9.pcap");
        ASSERT_TRUE(write_atomic(cwd + "/text/t.pcap", "not a capture\n").ok());
        for (const auto& name : c.captures) fs::copy_file(call, cwd + "/" + name);
        fs::copy_file(kFixtures + "/engine/sip_calls.fxt.xml", cwd + "/sessions.fxt.xml");
        if (!c.toml.empty()) ASSERT_TRUE(write_atomic(cwd + "/trellisan.toml", c.toml).ok());
        std::vector<std::string> args{"generate", "--fxt",    "sessions.fxt.xml", "--output",
                                      "out",      "--format", "ndjson",           "--no-field-check"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto o = run_bounded(args, cwd);
        EXPECT_EQ(o.status, c.status) << c.folder << "\n" << o.out << o.err;
        for (const auto& line : c.said) EXPECT_NE(o.err.find(line), std::string::npos) << c.folder << "\n" << o.err;
        EXPECT_EQ(o.err.find('\x1B'), std::string::npos) << c.folder;
        EXPECT_EQ(fs::exists(cwd + "/out/a/call/success/00001.ndjson"), c.status == 0) << c.folder;
        if (c.status != 0) EXPECT_TRUE(!fs::exists(cwd + "/out") || fs::is_empty(cwd + "/out")) << c.folder;
        if (c.warnings.empty()) continue;
        auto j = e2e::summary_of(o.out);
        EXPECT_EQ(j["success"], false) << o.out;
        EXPECT_TRUE(j["errors"][0].get<std::string>().starts_with(none)) << o.out;
        ASSERT_EQ(j["warnings"].size(), c.warnings.size()) << c.folder << "\n" << o.out;
        for (size_t i = 0; i < c.warnings.size(); ++i)
            EXPECT_TRUE(j["warnings"][i].get<std::string>().starts_with(c.warnings[i])) << o.out;
    }
}

// A found capture goes to tshark as the descriptor that was checked: a name turned into a
// FIFO the moment tshark starts (here by a stand-in that does so, then runs tshark) is never
// opened, and tshark's own messages still name the capture.
TEST_F(HostileSideFiles, FoundCapturesReachTsharkAsTheFileThatWasChecked) {
    std::string p = project("swapped");
    std::string caps = p + "/caps";
    fs::copy_file(p + "/sessions.fxt.xml", caps + "/sessions.fxt.xml");
    std::string stand_in = p + "/tshark";
    ASSERT_TRUE(write_atomic(stand_in,
                             "#!/bin/sh\n"
                             "for a in \"$@\"; do\n"
                             "  case \"$a\" in -r*) rm -f \"$CAPTURE\"; mkfifo \"$CAPTURE\";; esac\n"
                             "done\n"
                             "exec tshark \"$@\"\n")
                    .ok());
    fs::permissions(stand_in, fs::perms::owner_all);
    env.emplace_back("TRELLISAN_TSHARK_PATH", stand_in);
    env.emplace_back("CAPTURE", caps + "/call.pcap");
    auto o = run_bounded({"generate", "--fxt", "sessions.fxt.xml", "--output", "out", "--format", "ndjson"}, caps);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::exists(caps + "/out/call/call/success/00001.ndjson"));

    // A found file tshark refuses: its message names the capture, not the descriptor.
    fs::remove(caps + "/call.pcap");
    ASSERT_TRUE(write_atomic(caps + "/bad.pcap", "not a capture\n").ok());
    env.pop_back();
    env.pop_back();
    auto bad = run_bounded({"generate", "--fxt", "sessions.fxt.xml", "--output", "out", "--format", "ndjson"}, caps);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("\"" + caps + "/bad.pcap\""), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find("/dev/fd/"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("No readable captures found: 1 found capture was skipped (see above)."), std::string::npos)
        << bad.err;
}

// A found file that tshark cannot read, and a link that loops, are each skipped with a line
// naming it and why; the capture after them is still drawn, and the skipped one leaves no
// folder behind.
TEST_F(HostileSideFiles, FoundCapturesTsharkCannotReadAreSkippedAndTheRestDrawn) {
    std::string p = project("unreadable");
    std::string caps = p + "/caps";
    fs::rename(caps + "/call.pcap", caps + "/b.pcap");
    fs::copy_file(p + "/sessions.fxt.xml", caps + "/sessions.fxt.xml");
    ASSERT_TRUE(write_atomic(caps + "/a.pcap", "not a capture\n").ok());
    fs::create_symlink("l.pcap", caps + "/l.pcap");
    auto o = run_bounded(
        {"generate", "--fxt", "sessions.fxt.xml", "--output", "out", "--format", "ndjson", "--output-mode", "json"},
        caps);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string loop = "Skipping capture l.pcap: Too many levels of symbolic links (os error 40)";
    const std::string text = "Skipping capture a.pcap: tshark: The file \"" + caps + "/a.pcap\" isn't a capture file";
    EXPECT_NE(o.err.find("⚠️  " + loop + "\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("⚠️  " + text), std::string::npos) << o.err;
    auto j = nlohmann::json::parse(o.out);
    ASSERT_EQ(j["warnings"].size(), 2u) << o.out;
    EXPECT_EQ(j["warnings"][0], loop);
    EXPECT_TRUE(j["warnings"][1].get<std::string>().starts_with(text)) << o.out;
    EXPECT_EQ(j["succeeded_inputs"], nlohmann::json::parse(R"(["b.pcap"])"));
    EXPECT_TRUE(fs::exists(caps + "/out/b/call/success/00001.ndjson"));
    EXPECT_FALSE(fs::exists(caps + "/out/a"));
}

}  // namespace
