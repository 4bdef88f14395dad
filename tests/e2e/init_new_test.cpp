// `new` and `init` through the binary, on a fixture samples folder: a sample with a tiny
// capture, templates, address:port hosts and a key log; one shipped without its capture.
#include "e2e/e2e_support.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Returns the file's whole contents as one string, so tests can compare generated files byte for
// byte.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A minimal explore template that shows the SIP method and status code of each UDP message.
// Several samples reuse it, and one test prefixes it with a comment to make a user's own copy that
// differs from the sample's.
const char* kExplore = R"(<FXT>
  <udp-message><opcode display="brief">sip.Method</opcode></udp-message>
  <udp-message><opcode display="brief">sip.Status-Code</opcode></udp-message>
</FXT>
)";

// A sessions template with one session type keyed by Call-ID. A session opens on a message whose
// method matches exactly INVITE and closes with a success result on BYE; the ^…$ anchors keep
// other methods from matching.
const char* kSessions = R"(<FXT>
  <session-type name="call"><key><protocol><field>sip.Call-ID</field></protocol></key></session-type>
  <udp-message session-type="call" session-start="true"><opcode display="brief" match="^INVITE$">sip.Method</opcode></udp-message>
  <udp-message session-type="call" session-stop="true" session-result="success"><opcode display="brief" match="^BYE$">sip.Method</opcode></udp-message>
</FXT>
)";

// Builds a samples tree under the scratch directory in SetUp and points the binary at it through
// environment variables. The tree holds demo (full sample), nocap (catalogued, capture not
// shipped), uncatalogued (no catalog entry, no capture) and pairs (templates under non-default
// names).
class Projects : public e2e::QuietScratch {
protected:
    // Absolute path of the fixture samples folder. put builds every path on it, so it must be set
    // before the first put call.
    std::string samples;
    void SetUp() override {
        QuietScratch::SetUp();
        // Assigned before any put, since put writes under samples.
        samples = dir + "/samples";
        put("demo/explore.fxt.xml", kExplore);
        put("demo/sessions.fxt.xml", kSessions);
        // Tab-separated address:port to name pairs. A later test checks that Alice and Bob appear
        // as lane names in the rendered PDF.
        put("demo/hosts.txt", "10.0.0.1:5060\tAlice\n10.0.0.2:5060\tBob\n");
        put("demo/README.md", "# Demo\n");
        // An empty key log whose name init carries into the tls.keylog_file tshark argument it
        // writes or prints.
        put("demo/demo-keylog.txt", "");
        // Copies the real SIP capture so demo can render; fs::copy_file throws if the source is
        // missing or the target already exists.
        fs::copy_file(std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures/captures/sip_call_udp.pcap",
                      samples + "/demo/call.pcap");
        // nocap gets only a template; its catalog entry below names a download location and two
        // capture files.
        put("nocap/explore.fxt.xml", kExplore);
        // uncatalogued has no catalog.toml entry and no capture, which exercises the "no capture
        // found" path.
        put("uncatalogued/explore.fxt.xml", kExplore);
        // Two pairs of templates under other names, the way the gtp sample ships them.
        put("pairs/net-inner.fxt.xml", kExplore);
        // The sessions and explore names here differ in case and prefix from the default
        // explore/sessions names, so init has to list the templates in trellisan.toml.
        put("pairs/NET-inner_sessions.fxt.xml", kSessions);
        put("pairs/NET-outer.fxt.xml", kExplore);
        put("pairs/NET-outer_sessions.fxt.xml", kSessions);
        // Only demo and nocap are catalogued; nocap's capture_url and capture_file list drive the
        // download instructions checked later.
        put("catalog.toml",
            "[demo]\ncategory = \"🎓 Tutorial\"\ndescription = \"Demo\"\n\n"
            "[nocap]\ncategory = \"🎓 Tutorial\"\ndescription = \"No capture\"\n"
            "capture_url = \"https://example.org/caps\"\ncapture_file = [\"a.pcap\", \"b.pcap\"]\n");
        // run() passes env to the binary: the samples folder override, plus a flag that keeps the
        // binary from opening a browser.
        env.emplace_back("TRELLISAN_SAMPLES_DIR", samples);
        env.emplace_back("TRELLISAN_INTERNAL_NO_BROWSER", "1");
        // Server records of these runs stay private to the test.
        fs::create_directories(dir + "/tmp");
        // TMPDIR and a dedicated serve namespace keep server records out of other runs, so serve
        // list and serve stop only see this test's servers.
        env.emplace_back("TMPDIR", dir + "/tmp");
        env.emplace_back("TRELLISAN_SERVE_NAMESPACE", "initnew");
    }
    // The status line of a GET, through curl.
    std::string http_status(const std::string& url) {
        // Prints curl's %{http_code}, e.g. "200", with the body discarded. If spawning curl fails
        // it returns an empty string, so the comparison fails instead of throwing.
        trellisan::SpawnOptions o;
        o.argv = {"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url};
        auto r = trellisan::run_captured(o);
        return r.ok() ? r->out : "";
    }
    // A command line as init prints it, run by a shell in `cwd` with the built binary on PATH.
    trellisan::Result<trellisan::CapturedRun> run_printed(const std::string& line, const std::string& cwd) {
        // The built binary's directory goes ahead of the inherited PATH, so a bare "trellisan" in
        // a printed line resolves to the binary under test. If PATH is unset, /usr/bin:/bin is
        // used.
        const char* path = std::getenv("PATH");
        auto shell_env = env;
        shell_env.emplace_back("PATH", fs::path(TRELLISAN_BINARY).parent_path().string() + ":" +
                                           (path ? path : "/usr/bin:/bin"));
        // Runs under the fixture's env and env_remove, so the shell sees the same samples folder
        // and serve namespace as run().
        return trellisan::run_captured(
            {.argv = {"/bin/bash", "-c", line}, .env_set = shell_env, .env_remove = env_remove, .cwd = cwd});
    }
    // The line after `heading` in init's output, without its indentation.
    static std::string step_after(const std::string& out, const std::string& heading) {
        // Looks for the heading followed by a newline, skips the leading spaces of the next line,
        // and returns up to that line's end. Example: "Generate your diagrams:\n      cd demo &&
        // trellisan generate\n" gives "cd demo && trellisan generate". A missing heading gives "".
        const auto at = out.find(heading + "\n");
        if (at == std::string::npos) return "";
        auto from = out.find_first_not_of(' ', at + heading.size() + 1);
        return out.substr(from, out.find('\n', from) - from);
    }
    void put(const std::string& rel, const std::string& text) {
        // Creates missing parent folders first, because std::ofstream does not. A later put to the
        // same path overwrites the file.
        fs::create_directories(fs::path(samples + "/" + rel).parent_path());
        std::ofstream(samples + "/" + rel) << text;
    }
};

TEST_F(Projects, NewRendersAndExplains) {
    // --no-serve makes new render and return without starting a server, which the absence of 🌐
    // below confirms.
    auto r = run({"new", "demo", "--no-serve"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Each expected line only has to appear somewhere in stdout; {:<24} pads the file name to 24
    // columns, matching the binary's own alignment.
    for (std::string line : {std::string("📦 Project initialized from demo sample"),
                             fmt::format("   {:<24} {}", "demo/explore.fxt.xml", "Explore FXT template"),
                             fmt::format("   {:<24} {}", "demo/hosts.txt", "Host name mappings"),
                             fmt::format("   {:<24} {}", "demo/call.pcap", "Network capture file"),
                             fmt::format("   {:<24} {}", "demo/trellisan.toml", "Project configuration"),
                             fmt::format("   {:<24} {}", "demo/output/", "Output directory for generated diagrams"),
                             fmt::format("   {:<24} {}", "demo/.gitignore", "Git ignore rules (ignores output/)"),
                             std::string("📊 Generating explore diagram..."),
                             std::string("📊 Generating session diagrams..."),
                             std::string("ℹ️  tshark args are defined in trellisan.toml."),
                             std::string("      cd demo && trellisan generate")})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("🌐"), std::string::npos);
    EXPECT_EQ(read(work() + "/demo/.gitignore"), "output/\n");
    // The project file must match exactly: the key log becomes a tshark -o argument, hosts.txt
    // becomes hosts-file, and the axis is port.
    EXPECT_EQ(read(work() + "/demo/trellisan.toml"),
              "# Trellisan project configuration\n\n[defaults]\ntshark-arg = [\n    \"-o\",\n"
              "    \"tls.keylog_file:demo-keylog.txt\",\n]\n\n[generate]\noutput = \"output/\"\naxis = \"port\"\n"
              "hosts-file = \"hosts.txt\"\n\n[clean]\noutput = \"output/\"\n");
    // Rendering puts the diagram under output/ in a folder named after the capture's stem.
    EXPECT_TRUE(fs::is_regular_file(work() + "/demo/output/call/call.pdf"));

    // A second new onto an existing folder exits with 1 and points to init instead.
    auto again = run({"new", "demo"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("Error: 🛑 Directory already exists: demo. Remove it, rename it, or `cd` into it and run "
                             "trellisan init <SAMPLE> to populate the existing directory."),
              std::string::npos)
        << again.err;
    auto typo = run({"new", "demx"});
    EXPECT_NE(typo.err.find("Unknown sample 'demx'. Did you mean: demo?"), std::string::npos) << typo.err;
    // A sample name with a path separator is rejected with status 1, and nothing is created next
    // to or inside the work folder, for this or the typo.
    auto escape = run({"new", "../x"});
    EXPECT_EQ(escape.status, 1);
    EXPECT_FALSE(fs::exists(dir + "/x"));
    EXPECT_FALSE(fs::exists(work() + "/demx"));

    // clean inside the project takes its output folder from trellisan.toml and keeps the sample.
    auto c = run({"clean"}, work() + "/demo");
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_FALSE(fs::exists(work() + "/demo/output/call/call.pdf"));
    for (const char* kept : {"call.pcap", "explore.fxt.xml", "hosts.txt", "README.md", "trellisan.toml", ".gitignore"})
        EXPECT_TRUE(fs::exists(work() + "/demo/" + kept)) << kept;
}

TEST_F(Projects, WithoutCaptureTheDownloadStepsAndNoRender) {
    // nocap has a catalog download entry but no capture, so new succeeds, warns on stderr with the
    // download location and each expected file path, and renders nothing.
    auto r = run({"new", "nocap", "--no-serve"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("⚠️  This sample ships without its capture (licensing).\n   Download the capture from:\n"
                         "     https://example.org/caps\n   and save these files into it:\n     nocap/a.pcap\n"
                         "     nocap/b.pcap\n   then follow the Next steps below.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("📊"), std::string::npos);
    EXPECT_NE(r.out.find("trellisan generate"), std::string::npos);

    // Nothing to download either: the next step says to bring a capture first.
    auto none = run({"new", "uncatalogued", "--no-serve"});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.err.find("⚠️  No capture file found in the sample.\n"), std::string::npos) << none.err;
    EXPECT_NE(none.out.find("   ▶️  Put a capture file (.pcap, .pcapng or .cap) into uncatalogued/, then generate your "
                            "diagrams:\n      cd uncatalogued && trellisan generate\n"),
              std::string::npos)
        << none.out;
    EXPECT_EQ(none.out.find("Generate your diagrams:"), std::string::npos) << none.out;

    // Templates generate does not find by name are named in trellisan.toml: one explore and
    // one sessions template, which do not overwrite each other's diagrams.
    auto pairs = run({"new", "pairs", "--no-serve"});
    ASSERT_EQ(pairs.status, 0) << pairs.err;
    // Only the first pair appears under fxt: one explore and one sessions template.
    EXPECT_EQ(read(work() + "/pairs/trellisan.toml"),
              "# Trellisan project configuration\n\n[generate]\noutput = \"output/\"\nfxt = [\n"
              "    \"net-inner.fxt.xml\",\n    \"NET-inner_sessions.fxt.xml\",\n]\n\n[clean]\noutput = \"output/\"\n");
    // The capture is copied in afterwards, because the pairs sample ships none.
    fs::copy_file(std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures/captures/sip_call_udp.pcap",
                  work() + "/pairs/call.pcap");
    auto generated = run({"generate", "--format", "ndjson"}, work() + "/pairs");
    ASSERT_EQ(generated.status, 0) << generated.out << generated.err;
    // The "Rendering with" banner appears when generate goes through the fxt list from
    // trellisan.toml.
    EXPECT_NE(generated.out.find("── Rendering with " + work() + "/pairs/net-inner.fxt.xml ──"), std::string::npos)
        << generated.out;
    // Explore output goes to call.ndjson and session output to the call/call folder, so the two
    // templates do not overwrite each other.
    EXPECT_TRUE(fs::is_regular_file(work() + "/pairs/output/call/call.ndjson"));
    EXPECT_TRUE(fs::is_directory(work() + "/pairs/output/call/call")) << generated.out;
    // The command line's template still wins over the list.
    auto one = run({"generate", "--format", "ndjson", "--fxt", "NET-outer.fxt.xml"}, work() + "/pairs");
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out.find("── Rendering with"), std::string::npos) << one.out;

    // init with no sample argument, and no project file naming one, fails with status 1.
    auto bare = run({"init"});
    EXPECT_EQ(bare.status, 1);
    EXPECT_NE(bare.err.find("Error: SAMPLE is required"), std::string::npos) << bare.err;
}

TEST_F(Projects, NewServesTheProjectAndTheUrlAnswers) {
    auto r = run({"new", "demo"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The served URL is taken from the 🌐 line up to its newline, then fetched with curl to prove
    // the server answers.
    auto at = r.out.find("   🌐 http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << r.out << r.err;
    auto start = r.out.find("http://", at);
    std::string url = r.out.substr(start, r.out.find('\n', start) - start);
    EXPECT_EQ(http_status(url), "200");
    auto list = run({"serve", "list"});
    EXPECT_NE(list.out.find(work() + "/demo\n"), std::string::npos) << list.out;
    // Stops the server so it does not outlive the test.
    run({"serve", "stop"});
}

TEST_F(Projects, InitServesTheOutputFolder) {
    // init in a folder of the user's own: it stays, unlisted; a template of the same name as
    // the sample's is kept, not replaced, and said so.
    fs::create_directories(work() + "/mine");
    std::ofstream(work() + "/mine/notes.txt") << "mine";
    const std::string own = std::string("<!-- my own -->\n") + kExplore;
    std::ofstream(work() + "/mine/explore.fxt.xml") << own;
    // init into a folder holding the user's files: notes.txt must not be listed, and
    // explore.fxt.xml must keep its own content.
    auto r = run({"init", "demo"}, work() + "/mine");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("notes.txt"), std::string::npos) << r.out;
    EXPECT_EQ(read(work() + "/mine/explore.fxt.xml"), own);
    EXPECT_NE(r.out.find("\nKept your explore.fxt.xml; the sample's copy was not written.\n"), std::string::npos)
        << r.out;
    // hosts.txt was not in the folder beforehand, so it is written, not reported as kept.
    EXPECT_EQ(r.out.find("Kept your hosts.txt"), std::string::npos) << r.out;
    auto at = r.out.find("   🌐 http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << r.out << r.err;
    auto start = r.out.find("http://", at);
    std::string url = r.out.substr(start, r.out.find('\n', start) - start);
    auto page = run({"serve", "list"});
    EXPECT_NE(page.out.find(url), std::string::npos) << page.out;
    // For init, the listed server serves the project's output folder.
    EXPECT_NE(page.out.find(work() + "/mine/output"), std::string::npos) << page.out;
    run({"serve", "stop"});
}

// A project file of the user's own holding only what init reads: kept, and the next step init
// prints, run as printed, draws what init drew, lane names included. What the folder held is
// never listed as created, and a second init lists nothing twice.
TEST_F(Projects, InitKeepsTheUsersFilesAndItsNextStepRunsAsPrinted) {
    const std::string p = work() + "/own";
    fs::create_directories(p);
    std::ofstream(p + "/explore.fxt.xml") << std::string("<!-- my own -->\n") + kExplore;
    // A project file holding only [init] keys, so a bare `init` takes the sample and no-serve from
    // it.
    const std::string toml = "[init]\nsample = \"demo\"\nno-serve = true\n";
    std::ofstream(p + "/trellisan.toml") << toml;
    auto r = run({"init"}, p);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // explore.fxt.xml and trellisan.toml are missing from the expected listing because they
    // already existed; the kept notices must follow the listing directly.
    std::string listing = "📁 Created files:\n";
    for (const auto& [name, label] : std::vector<std::pair<std::string, std::string>>{
             {"README.md", "Protocol documentation"},
             {"call.pcap", "Network capture file"},
             {"demo-keylog.txt", "Project file"},
             {"hosts.txt", "Host name mappings"},
             {"sessions.fxt.xml", "Sessions FXT template"},
             {"output/", "Output directory for generated diagrams"},
             {".gitignore", "Git ignore rules (ignores output/)"}})
        listing += fmt::format("   {:<24} {}\n", name, label);
    const std::string kept =
        "\nKept your explore.fxt.xml; the sample's copy was not written.\nKept your trellisan.toml; the sample's was "
        "not written, and yours lacks its [defaults] tshark-arg and [generate] output, axis: the commands below pass "
        "them on the command line.\n";
    EXPECT_NE(r.out.find(listing + kept), std::string::npos) << r.out;
    // The user's project file stays byte-identical; the settings it lacks are moved onto the
    // printed command lines.
    EXPECT_EQ(read(p + "/trellisan.toml"), toml);
    EXPECT_EQ(r.out.find("tshark args are defined in trellisan.toml"), std::string::npos) << r.out;

    const std::string step = step_after(r.out, "Generate your diagrams:");
    EXPECT_EQ(step,
              "trellisan generate --tshark-args '-o tls.keylog_file:demo-keylog.txt' --output output/ --axis port");
    // The decoding words, and only they, go with every other command that reads the capture.
    EXPECT_EQ(step_after(r.out, "Example — pick Wireshark field code points with:"),
              "trellisan analyze call.pcap --tshark-args '-o tls.keylog_file:demo-keylog.txt'");
    // Removes init's output so the PDF checked below can only come from running the printed step.
    fs::remove_all(p + "/output");
    auto ran = run_printed(step, p);
    ASSERT_TRUE(ran.ok());
    ASSERT_EQ(ran->status.code, 0) << ran->out << ran->err;
    // pdftotext with "-" writes the text to stdout; the lane names must come from hosts.txt
    // through --axis port.
    auto text = trellisan::run_captured({.argv = {"pdftotext", p + "/output/call/call.pdf", "-"}});
    ASSERT_TRUE(text.ok());
    for (const char* lane : {"Alice", "Bob"}) EXPECT_NE(text->out.find(lane), std::string::npos) << text->out;

    // On a rerun every file already exists, so nothing is listed as created and README.md is now
    // reported as kept.
    auto again = run({"init"}, p);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("📁 Created files: none\n\nKept your README.md; the sample's copy was not written.\n"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(again.out.find("   trellisan.toml"), std::string::npos) << again.out;
}

// A real sample whose capture dissects fully only with its decoding words: over a project file
// holding only [init], each printed step carries them, and the printed analyze step finds the
// fields those words bring.
TEST_F(Projects, InitOverAnInitOnlyProjectFilePrintsTheDecodingWordsInEveryStep) {
    // Copies the repository's grpc sample and appends a catalog entry whose tshark_args init must
    // put into every printed step.
    fs::copy(std::string(TRELLISAN_SOURCE_DIR) + "/samples/grpc", samples + "/grpc");
    std::ofstream(samples + "/catalog.toml", std::ios::app)
        << "\n[grpc]\ncategory = \"🌐 Web & API\"\ndescription = \"gRPC\"\n"
           "tshark_args = \"-d tcp.port==50051,http2\"\n";
    const std::string p = work() + "/g";
    fs::create_directories(p);
    // The project file has only no-serve, so the sample comes from the command line and all
    // generate settings go on the printed line.
    std::ofstream(p + "/trellisan.toml") << "[init]\nno-serve = true\n";
    auto r = run({"init", "grpc"}, p);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string words = " --tshark-args '-d tcp.port==50051,http2'";
    EXPECT_EQ(step_after(r.out, "Generate your diagrams:"), "trellisan generate" + words + " --output output/");
    const std::string analyze = step_after(r.out, "Example — pick Wireshark field code points with:");
    EXPECT_EQ(analyze, "trellisan analyze grpc.pcap" + words);

    // Runs a printed line and reads the field count from the combined output. It skips " fields
    // from " matches that do not follow a digit; for "   155 fields from 22 packets", rfind finds
    // the space before 155 and atoi returns 155. No match adds a failure and returns 0.
    auto fields = [&](const std::string& line) {
        auto ran = run_printed(line, p);
        EXPECT_TRUE(ran.ok() && ran->status.code == 0) << line << (ran.ok() ? ran->out + ran->err : "");
        const std::string out = ran.ok() ? ran->out + ran->err : "";
        // "   155 fields from 22 packets"
        auto end = out.find(" fields from ");
        while (end != std::string::npos && (end == 0 || !std::isdigit(static_cast<unsigned char>(out[end - 1]))))
            end = out.find(" fields from ", end + 1);
        if (end == std::string::npos) return ADD_FAILURE() << out, 0;
        return std::atoi(out.c_str() + out.rfind(' ', end - 1) + 1);
    };
    // The plain run leaves out the decoding words and writes to its own HTML file. It must find
    // fewer fields than the run with the words.
    const int decoded = fields(analyze), plain = fields("trellisan analyze grpc.pcap --output plain.html");
    EXPECT_GT(decoded, plain) << "the words decode the gRPC stream";
}

}  // namespace
