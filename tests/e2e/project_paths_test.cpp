// A project file may come with a downloaded folder: the paths it names for writing,
// deleting or serving must stay in its own folder, while the same paths typed on the
// command line are the user's to choose.

#include "e2e/e2e_support.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kCall = std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures/captures/sip_call_udp.pcap";
const std::string kExplore = std::string(TRELLISAN_SOURCE_DIR) + "/samples/sip-rtp/explore.fxt.xml";

class ProjectPaths : public e2e::QuietScratch {
protected:
    void SetUp() override {
        QuietScratch::SetUp();
        fs::create_directories(proj());
        fs::copy_file(kCall, proj("a.pcap"));
        put("victim.txt", "mine");
    }
    std::string proj(const std::string& rel = "") const { return work() + "/proj" + (rel.empty() ? "" : "/" + rel); }
    void put(const std::string& rel, const std::string& text) const {
        fs::create_directories(fs::path(work() + "/" + rel).parent_path());
        std::ofstream(work() + "/" + rel) << text;
    }
    std::string read(const std::string& path) const {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void project(const std::string& toml) const { put("proj/trellisan.toml", toml); }
    // A project file, a command run in its folder, and the error that must end it.
    struct Refused {
        std::string toml;
        std::vector<std::string> args;
        std::string message;
    };
    void expect_refused(const Refused& c) {
        project(c.toml);
        auto r = run(c.args, proj());
        EXPECT_EQ(r.status, 1) << c.toml;
        EXPECT_NE(r.err.find("Error: " + c.message), std::string::npos) << c.toml << r.err;
    }
    // generate, fields and protocols, whose input keys name `{stem}.pcap`, and convert, whose
    // key names `{stem}.ndjson`, each end naming that file, why, and the key.
    void expect_inputs_refused(const std::string& stem, const std::string& why) {
        for (const auto& [command, what, ext] :
             {std::tuple{"generate", "capture", ".pcap"}, std::tuple{"fields", "capture", ".pcap"},
              std::tuple{"protocols", "capture", ".pcap"}, std::tuple{"convert", "flow", ".ndjson"}}) {
            auto r = run({command}, proj());
            EXPECT_EQ(r.status, 1) << command;
            EXPECT_NE(r.err.find(fmt::format("Error: Cannot read {} {}: {}", what, proj(stem + ext), why)),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(fmt::format("[{}] input in {} names it", command, proj("trellisan.toml"))),
                      std::string::npos)
                << r.err;
        }
    }
    std::string refusal(const std::string& verb, const std::string& named, const std::string& key,
                        const std::string& where) const {
        return "Refusing to " + verb + " " + named + ": " + key + " in " + proj("trellisan.toml") + " names it, and it " +
               where + " that file's folder; ";
    }
};

TEST_F(ProjectPaths, OutputFilesOutsideTheProjectAreRefusedBeforeAnythingRuns) {
    fs::create_symlink("../victim.txt", proj("link.json"));
    fs::create_symlink("../new.json", proj("dangling.json"));
    const std::string victim = work() + "/victim.txt";
    const Refused cases[] = {
        {"[fields]\noutput = \"../victim.txt\"\n", {"fields", "-i", "a.pcap"},
         refusal("write", victim, "[fields] output", "lies outside") + "pass --output " + victim + " to write it."},
        {"[protocols]\noutput = \"" + victim + "\"\n", {"protocols", "-i", "a.pcap"},
         refusal("write", victim, "[protocols] output", "lies outside")},
        {"[analyze]\noutput = \"link.json\"\n", {"analyze", "a.pcap", "--no-open"},
         refusal("write", proj("link.json"), "[analyze] output", "leads to " + victim + ", outside")},
        {"[endpoints]\noutput = \"sub/../../victim.txt\"\n", {"endpoints", "-i", "a.pcap", "--output", ""},
         refusal("write", victim, "[endpoints] output", "lies outside")},
        // A link whose target does not exist yet would create the file where it points.
        {"[fields]\noutput = \"dangling.json\"\n", {"fields", "-i", "a.pcap"},
         refusal("write", proj("dangling.json"), "[fields] output", "leads to " + work() + "/new.json, outside")},
    };
    for (const auto& c : cases) {
        expect_refused(c);
        EXPECT_EQ(read(victim), "mine");
        EXPECT_FALSE(fs::exists(work() + "/new.json"));
    }

    // The same path on the command line is the user's choice; inside the project the key holds.
    project("[fields]\noutput = \"../victim.txt\"\n");
    auto typed = run({"fields", "-i", "a.pcap", "--output", "../victim.txt"}, proj());
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_NE(read(victim).find("\"sip."), std::string::npos);
    project("[fields]\noutput = \"out/f.json\"\n");
    auto inside = run({"fields", "-i", "a.pcap"}, proj());
    EXPECT_EQ(inside.status, 0) << inside.err;
    EXPECT_TRUE(fs::exists(proj("out/f.json")));
}

TEST_F(ProjectPaths, OutputFoldersOutsideKeepAnotherProjectsFiles) {
    put("other/call/success/00009.pdf", "pdf");
    put("other/call/call.ndjson", "{}");
    const std::string other = work() + "/other";
    for (const auto& [toml, args, key] :
         {std::tuple{"[generate]\noutput = \"../other\"\n", std::vector<std::string>{"generate", "-i", "a.pcap"},
                     "[generate] output"},
          std::tuple{"[convert]\noutput = \"../other\"\n", std::vector<std::string>{"convert", "a.ndjson"},
                     "[convert] output"},
          // clean without --output falls back to generate's folder.
          std::tuple{"[generate]\noutput = \"../other\"\n", std::vector<std::string>{"clean", "--force"},
                     "[generate] output"}}) {
        project(toml);
        auto r = run(args, proj());
        EXPECT_EQ(r.status, 1) << toml;
        const std::string verb = args[0] == "clean" ? "clean" : "write into";
        EXPECT_NE(r.err.find(refusal(verb, other, key, "lies outside") + "pass --output " + other + " to " + verb +
                             " it."),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(fs::exists(other + "/call/success/00009.pdf"));
        EXPECT_TRUE(fs::exists(other + "/call/call.ndjson"));
    }
    // A JSON caller reads the refusal on stdout, as any failed run.
    project("[generate]\noutput = \"../other\"\n");
    auto json = run({"generate", "-i", "a.pcap", "--output-mode", "json"}, proj());
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(e2e::summary_of(json.out).value("success", true), false) << json.out;
    EXPECT_NE(json.out.find("[generate] output in "), std::string::npos) << json.out;
}

TEST_F(ProjectPaths, ServeRootOutsideIsNotServed) {
    fs::create_directory_symlink("..", proj("site"));
    for (const auto& [root, where] : {std::pair{std::string("/etc"), std::string("lies outside")},
                                      std::pair{std::string("site"), "leads to " + work() + ", outside"}}) {
        project("[serve]\nroot = \"" + root + "\"\nbind = \"0.0.0.0\"\nno-open = true\n");
        auto r = run({"serve"}, proj());
        const std::string named = root.starts_with('/') ? root : proj(root);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(refusal("serve", named, "[serve] root", where) +
                             "pass it on the command line (trellisan serve " + named + ") to serve it."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("Serving"), std::string::npos) << r.out;
    }
    // Listing and stopping servers starts none and never reads the root.
    fs::create_directories(work() + "/tmp");
    env.emplace_back("TMPDIR", work() + "/tmp");
    project("[serve]\nroot = \"../other\"\n");
    using Args = std::vector<std::string>;
    for (const auto& args : {Args{"serve", "list"}, Args{"serve", "stop", "--all"}}) {
        auto r = run(args, proj());
        EXPECT_EQ(r.status, 0) << args.back() << r.err;
        EXPECT_EQ(r.err.find("Refusing"), std::string::npos) << r.err;
    }
    EXPECT_EQ(run({"serve"}, proj()).status, 1);
    // generate --serve serves the folder holding the output: the project's own folder as
    // output would publish the folder above it.
    project("[generate]\noutput = \".\"\nserve = true\n");
    auto g = run({"generate", "-i", "a.pcap"}, proj());
    EXPECT_EQ(g.status, 1);
    EXPECT_NE(g.err.find("Error: Refusing to serve " + fs::canonical(work()).string() +
                         ": generate --serve serves the folder that holds the output"),
              std::string::npos)
        << g.err;
    EXPECT_EQ(g.out.find("Serving"), std::string::npos) << g.out;
}

// A capture or flow the project file names is judged before anything reads it: a FIFO there
// ends the command at once, naming it and the key, where tshark would wait on it for ever.
TEST_F(ProjectPaths, CapturesTheProjectFileNamesAreJudgedFirst) {
    ASSERT_EQ(::mkfifo(proj("f.pcap").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(proj("f.ndjson").c_str(), 0600), 0);
    const std::string toml = "[generate]\ninput = [\"f.pcap\"]\nfxt = \"" + kExplore +
                             "\"\noutput = \"out\"\nformat = [\"ndjson\"]\n[fields]\ninput = \"f.pcap\"\noutput = "
                             "\"f.json\"\n[protocols]\ninput = \"f.pcap\"\noutput = \"p.json\"\n[convert]\ninput = "
                             "[\"f.ndjson\"]\n";
    project(toml);
    expect_inputs_refused("f", "it is a FIFO, not a regular file");
    EXPECT_FALSE(fs::exists(proj("out")));
    // A regular capture named there is drawn; what a pattern there finds is skipped when unfit.
    for (const std::string input : {"a.pcap", "*.pcap"}) {
        project("[generate]\ninput = [\"" + input + "\"]\nfxt = \"" + kExplore +
                "\"\noutput = \"out\"\nformat = [\"ndjson\"]\n");
        auto r = run({"generate"}, proj());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(proj("out/a/a.ndjson"))) << input;
        const bool skipped = r.err.find("Skipping capture " + proj("f.pcap") + ": it is a FIFO") != std::string::npos;
        EXPECT_EQ(skipped, input == "*.pcap") << r.err;
    }
}

// A capture or flow named there that does not exist ends the command as an unfit one does:
// no tool is ever handed the name, which a FIFO could take before the tool opens it.
TEST_F(ProjectPaths, MissingNamesEndTheCommandBeforeAnyToolGetsThem) {
    const std::string log = work() + "/tools.log";
    for (const std::string tool : {"tshark", "capinfos", "mergecap"}) {
        const std::string path = work() + "/" + tool;
        std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> '" << log << "'\nexec " << tool << " \"$@\"\n";
        fs::permissions(path, fs::perms::owner_all);
        std::string key = tool;
        for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        env.emplace_back("TRELLISAN_" + key + "_PATH", path);
    }
    project("[generate]\ninput = [\"a.pcap\", \"gone.pcap\"]\nmerge-inputs = true\nfxt = \"" + kExplore +
            "\"\noutput = \"out\"\nformat = [\"ndjson\"]\n[fields]\ninput = \"gone.pcap\"\n[protocols]\ninput = "
            "\"gone.pcap\"\n[convert]\ninput = [\"gone.ndjson\"]\n");
    expect_inputs_refused("gone", "it does not exist");
    EXPECT_FALSE(fs::exists(proj("out")));
    // On the command line the name is the user's own; its message still opens with the fact,
    // alone or in a merged series.
    for (const auto& inputs : {std::vector<std::string>{"-i", "gone.pcap"},
                               std::vector<std::string>{"-i", "a.pcap", "-i", "gone.pcap", "--merge-inputs"}}) {
        std::vector<std::string> args = {"generate", "-f", kExplore, "-o", "typed"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        auto typed = run(args, proj());
        EXPECT_EQ(typed.status, 1);
        EXPECT_NE(typed.err.find("Error: PCAP file does not exist: 'gone.pcap'"), std::string::npos) << typed.err;
    }
    EXPECT_EQ(read(log).find("gone"), std::string::npos) << read(log);
}

// A path value that is empty, or a folder where a file is written, is named by its key and
// nothing is written or cleaned.
TEST_F(ProjectPaths, EmptyValuesAndFoldersNameTheirKey) {
    fs::create_directories(proj("sub"));
    put("proj/old.pdf", "pdf");
    put("proj/bad.fxt.xml", "<FXT><udp-message>");
    const std::string file = proj("trellisan.toml");
    const Refused cases[] = {
        {"[fields]\noutput = \"\"\n", {"fields", "-i", "a.pcap"},
         "[fields] output in " + file + " is empty: name the file to write there, or pass --output FILE."},
        // Found beside a capture named by its full path, the empty value is the project's folder.
        {"[protocols]\noutput = \"\"\n", {"protocols", "-i", proj("a.pcap")},
         "[protocols] output in " + file + " is empty"},
        {"[analyze]\noutput = \".\"\n", {"analyze", "a.pcap", "--no-open"},
         "Refusing to write " + proj() + ": [analyze] output in " + file + " names a folder, where a file is written"},
        {"[fields]\noutput = \"sub/\"\n", {"fields", "-i", "a.pcap"},
         "Refusing to write " + proj("sub") + ": [fields] output in " + file + " names a folder"},
        {"[clean]\noutput = \"\"\n", {"clean", "--force"}, "No directory to clean: the folder name is empty."},
        {"[generate]\noutput = \"\"\n", {"generate", "-i", "a.pcap", "-f", kExplore},
         "[generate] output in " + file + " is empty"},
        // Paths a command reads name their key too.
        {"[fields]\ninput = \"\"\n", {"fields", "-o", "f.json"},
         "[fields] input in " + file + " is empty: name the capture to read there, or pass --input FILE."},
        {"[generate]\ninput = [\"\"]\n", {"generate", "-f", kExplore},
         "[generate] input in " + file + " is empty: name the capture to read there, or leave the entry out."},
        {"[generate]\nfxt = \"\"\n", {"generate", "-i", "a.pcap"},
         "[generate] fxt in " + file + " is empty: name the template to read there, or pass --fxt FILE."},
        {"[generate]\nfxt = [\"" + kExplore + "\", \"\"]\n", {"generate", "-i", "a.pcap"},
         "An entry of [generate] fxt in " + file + " is empty: name a template there, or remove the entry."},
        {"[generate]\nhosts-file = \"\"\n", {"generate", "-i", "a.pcap", "-f", kExplore},
         "[generate] hosts-file in " + file +
             " is empty: name the hosts file to read there, or pass --hosts-file FILE."},
        {"[convert]\nfonts-dir = \"\"\n", {"convert", "a.ndjson"},
         "[convert] fonts-dir in " + file + " is empty: name the fonts folder to read there, or pass --fonts-dir DIR."},
        // A folder where a file is read, and a template that is not there: every entry of a
        // template list is judged before the first template draws anything.
        {"[generate]\nfxt = \".\"\n", {"generate", "-i", "a.pcap"},
         "[generate] fxt in " + file + " names the folder " + proj() +
             ", where a file is read: name the template to read there, or pass --fxt FILE."},
        {"[generate]\nfxt = [\"" + kExplore + "\", \".\"]\n", {"generate", "-i", "a.pcap", "-o", "out"},
         "An entry of [generate] fxt in " + file + " names the folder " + proj() +
             ", where a file is read: name a template there, or remove the entry."},
        {"[generate]\nfxt = [\"" + kExplore + "\", \"gone.fxt.xml\"]\n", {"generate", "-i", "a.pcap", "-o", "out"},
         "An entry of [generate] fxt in " + file + " names " + proj("gone.fxt.xml") +
             ", which does not exist: name a template there, or remove the entry."},
        {"[generate]\nfxt = [\"" + kExplore + "\", \"bad.fxt.xml\"]\n", {"generate", "-i", "a.pcap", "-o", "out"},
         "FXT validation failed"},
        {"[generate]\nhosts-file = \"sub\"\n", {"generate", "-i", "a.pcap", "-f", kExplore},
         "[generate] hosts-file in " + file + " names the folder " + proj("sub") +
             ", where a file is read: name the hosts file to read there, or pass --hosts-file FILE."},
    };
    for (const auto& c : cases) expect_refused(c);
    EXPECT_TRUE(fs::exists(proj("old.pdf")));
    EXPECT_TRUE(fs::is_empty(proj("sub")));
    EXPECT_FALSE(fs::exists(proj("a")));
    EXPECT_FALSE(fs::exists(proj("out")));
}

// A project's list of templates draws all of them or nothing: a template whose field names
// tshark does not know, or two that would write the same files, end the command before
// the first one draws.
TEST_F(ProjectPaths, TemplateListsDrawAllOrNothing) {
    const std::string sessions = std::string(TRELLISAN_SOURCE_DIR) + "/samples/sip-rtp/sessions.fxt.xml";
    std::string unknown = read(sessions);
    unknown.replace(unknown.find(">sip.Method<"), 12, ">sip.Methodd<");
    put("proj/unknown.fxt.xml", unknown);
    put("proj/twin.fxt.xml", read(kExplore));
    const std::string toml = "[generate]\ninput = [\"a.pcap\"]\noutput = \"out\"\nfxt = [\"" + kExplore + "\", \"{}\"]\n";
    project(fmt::format(fmt::runtime(toml), "unknown.fxt.xml"));
    auto r = run({"generate"}, proj());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Error: FXT validation failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("unknown.fxt.xml:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("unknown tshark field 'sip.Methodd'"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(proj("out")));

    project(fmt::format(fmt::runtime(toml), "twin.fxt.xml"));
    for (bool json : {false, true}) {
        r = run(json ? std::vector<std::string>{"generate", "--output-mode", "json"} : std::vector<std::string>{"generate"},
                proj());
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string said = "The templates " + kExplore + " and " + proj("twin.fxt.xml") + " would both write " +
                                 proj("out/a/a.pdf") + ": the one drawn second would replace what the first drew. " +
                                 "Draw each to an --output of its own (trellisan generate --fxt " +
                                 proj("twin.fxt.xml") + " --output DIR).";
        EXPECT_NE((json ? r.out : r.err).find(said), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.out.find("Next step"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(proj("out")));
    }

    // The pair `new` writes draws both, each into files of its own.
    project("[generate]\ninput = [\"a.pcap\"]\noutput = \"out\"\nfxt = [\"" + kExplore + "\", \"" + sessions + "\"]\n");
    r = run({"generate"}, proj());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(proj("out/a/a.pdf")));
    EXPECT_TRUE(fs::exists(proj("out/a/index.html")));
}

// Whatever the template list and formats, a run without an output folder says so, as a run
// of one template would; one with an output draws or is refused, and a refusal's advice asks
// for the same formats.
TEST_F(ProjectPaths, TemplateListsWithAndWithoutAnOutputFolder) {
    const std::string sessions = std::string(TRELLISAN_SOURCE_DIR) + "/samples/sip-rtp/sessions.fxt.xml";
    put("proj/twin.fxt.xml", read(kExplore));
    struct Setup {
        std::string what, toml;
        std::vector<std::string> args;
    };
    const Setup setups[] = {
        {"one template", "", {"-f", kExplore}},
        {"the pair in the folder", "", {}},
        {"a list of two flow templates", "[generate]\nfxt = [\"" + kExplore + "\", \"twin.fxt.xml\"]\n", {}},
    };
    const std::string missing = "Output directory is required. Specify with --output or in config file.";
    for (const auto& setup : setups) {
        fs::remove_all(proj("out"));
        fs::remove(proj("explore.fxt.xml"));
        fs::remove(proj("sessions.fxt.xml"));
        if (setup.what == "the pair in the folder") {
            fs::copy_file(kExplore, proj("explore.fxt.xml"));
            fs::copy_file(sessions, proj("sessions.fxt.xml"));
        }
        project(setup.toml);
        for (const std::string format : {"", "lazy", "ndjson"}) {
            for (bool output : {false, true}) {
                for (bool json : {false, true}) {
                    std::vector<std::string> args = {"generate"};
                    args.insert(args.end(), setup.args.begin(), setup.args.end());
                    if (!format.empty()) args.insert(args.end(), {"--format", format});
                    if (output) args.insert(args.end(), {"-o", "out"});
                    if (json) args.insert(args.end(), {"--output-mode", "json"});
                    const std::string what = setup.what + " " + fmt::format("{}", fmt::join(args, " "));
                    auto r = run(args, proj());
                    const std::string& said = json ? r.out : r.err;
                    if (!output) {
                        EXPECT_EQ(r.status, 1) << what << r.err;
                        EXPECT_NE(said.find(missing), std::string::npos) << what << said;
                        EXPECT_EQ(said.find("Rendering with"), std::string::npos) << what << said;
                        continue;
                    }
                    const bool shared = setup.what == "a list of two flow templates" ||
                                        (setup.what == "the pair in the folder" && format == "lazy");
                    EXPECT_EQ(r.status, shared ? 1 : 0) << what << r.err;
                    if (shared)
                        EXPECT_NE(said.find(" --output DIR" + (format.empty() ? "" : " --format " + format) + ")."),
                                  std::string::npos)
                            << what << said;
                }
            }
        }
    }
}

// JSON and TOML can carry a NUL byte ("\u0000"), where the file system reads only the text
// before it: "..\u0000/x" would be judged a folder inside the project and used as its
// parent. Such a value, in any key, ends the command naming the key before anything is
// judged, read, written, cleaned or served.
TEST_F(ProjectPaths, NulBytesEndTheCommandNamingTheKey) {
    put("sibling/work.pcap", "pcap");
    put("sibling/work.pdf", "mine");
    put("proj/old.pdf", "pdf");
    struct Row {
        std::string section, key;
        bool list;
        std::vector<std::string> args;
    };
    const std::vector<std::string> g = {"generate", "-i", "a.pcap", "-f", kExplore};
    const Row rows[] = {
        {"generate", "input", true, {"generate", "-f", kExplore}},
        {"generate", "fxt", false, {"generate", "-i", "a.pcap"}},
        {"generate", "fxt", true, {"generate", "-i", "a.pcap"}},
        {"generate", "output", false, g},
        {"generate", "hosts-file", false, g},
        {"generate", "fonts-dir", false, g},
        {"generate", "tshark-arg", true, g},
        {"generate", "tshark-args", false, g},
        {"defaults", "tshark-arg", true, {"fields", "-i", "a.pcap", "-o", "f.json"}},
        {"fields", "input", false, {"fields", "-o", "f.json"}},
        {"fields", "output", false, {"fields", "-i", "a.pcap"}},
        {"protocols", "input", false, {"protocols", "-o", "p.json"}},
        {"protocols", "output", false, {"protocols", "-i", "a.pcap"}},
        {"analyze", "output", false, {"analyze", "a.pcap", "--no-open"}},
        {"endpoints", "output", false, {"endpoints", "-i", "a.pcap", "--output", ""}},
        {"serve", "root", false, {"serve"}},
        {"clean", "output", false, {"clean", "--force"}},
        {"convert", "input", true, {"convert"}},
        {"convert", "output", false, {"convert", "a.ndjson"}},
        {"convert", "hosts-file", false, {"convert", "a.ndjson"}},
        {"convert", "fonts-dir", false, {"convert", "a.ndjson"}},
    };
    for (const auto& row : rows) {
        for (const auto& value : {std::string(".."), work() + "/sibling"}) {
            const std::string text = "\"" + value + "\\u0000/x\"";
            // Should the refusal ever fail, the server opens no browser tab.
            project(fmt::format("[{}]\n{}{} = {}\n", row.section, row.section == "serve" ? "no-open = true\n" : "",
                                row.key, row.list ? "[\"a\", " + text + "]" : text));
            auto r = run(row.args, proj());
            const std::string key = (row.list ? "An entry of [" : "[") + row.section + "] " + row.key;
            EXPECT_EQ(r.status, 1) << key << r.err;
            EXPECT_TRUE(r.err.starts_with("Error: Failed to parse config file ") &&
                        r.err.find("trellisan.toml\n") != std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(key + " holds a NUL byte, which no file name or argument can hold at line "),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.out.find("Serving"), std::string::npos) << r.out;
        }
    }
    EXPECT_EQ(read(work() + "/sibling/work.pdf"), "mine");
    EXPECT_EQ(read(work() + "/victim.txt"), "mine");
    EXPECT_EQ(read(proj("old.pdf")), "pdf");
    EXPECT_FALSE(fs::exists(proj("output")));
    EXPECT_FALSE(fs::exists(work() + "/x"));
}

// However deep a downloaded project file nests its tables, each command in its folder or
// below ends naming the file and the line: the parser and the walks after it never meet it.
TEST_F(ProjectPaths, DeepNestingEndsTheCommandNamingFileAndLine) {
    fs::create_directories(proj("sub"));
    for (size_t parts : {size_t{1000}, size_t{30000}, size_t{400000}}) {
        std::string key = "a";
        key.reserve(parts * 2);
        for (size_t i = 1; i < parts; ++i) key += ".a";
        // A byte-order mark, which the TOML parser passes over, hides nothing.
        const std::string mark = "\xEF\xBB\xBF";
        std::vector<std::pair<std::string, int>> forms = {{"[" + key + "]\nb = 1\n", 1},
                                                          {"[generate]\n" + key + " = 1\n", 2},
                                                          {"# x\n\n[[" + key + "]]\n", 3}};
        if (parts < 400000)
            for (const auto& text : {"[" + key + "]\nb = 1\n", "[[" + key + "]]\n", key + " = 1\n",
                                     "x = " + std::string(parts, '[') + std::string(parts, ']') + "\n",
                                     "x = {" + key + " = 1}\n"})
                forms.emplace_back(mark + text, 1);
        for (const auto& [toml, line] : forms) {
            project(toml);
            for (const auto& cwd : {proj(), proj("sub")}) {
                auto r = run({"serve", "list"}, cwd);
                EXPECT_EQ(r.status, 1) << parts << " " << cwd << r.err;
                EXPECT_NE(r.err.find("Error: Failed to parse config file " + proj("trellisan.toml") +
                                     "\n\nCaused by:\n    Nesting deeper than 128 levels at line " +
                                     std::to_string(line) + " "),
                          std::string::npos)
                    << r.err;
            }
        }
    }
}

// Whoever names them, the root, the home folder and every folder holding it are never cleaned.
TEST_F(ProjectPaths, CleanNeverTakesAFolderHoldingHome) {
    fs::create_directories(home + "/docs");
    std::ofstream(home + "/docs/report.pdf") << "pdf";
    std::ofstream(home + "/docs/report.pcap") << "pcap";
    const std::string holds =
        ": it holds the home directory " + home + ", and no folder that holds it is ever cleaned.";
    const std::string never = ": the file-system root and the home directory are never cleaned.";
    for (const auto& [named, why] : {std::pair{dir, holds}, std::pair{dir + "/home/..", holds},
                                     std::pair{std::string("/"), never}}) {
        auto r = run({"clean", "--output", named, "--force"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::exists(home + "/docs/report.pdf"));
}

}  // namespace
