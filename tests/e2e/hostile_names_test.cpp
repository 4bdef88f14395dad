// Names and links an author of hostile captures or folders controls: nothing is written or
// deleted outside the output folder, and hostile text stays short in messages.
#include "e2e_support.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Built by joining two string literals at compile time, so TRELLISAN_SOURCE_DIR must expand to a
// string literal naming the source tree.
const std::string kFixtures = TRELLISAN_SOURCE_DIR "/tests/fixtures";

// Every entry below `root` (links as links, not followed), except the folder `skip`:
// its kind and content or target.
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip = {}) {
    // Keyed by path relative to the root, so comparing two snapshots with == catches any entry
    // added, removed or changed, and a link pointed elsewhere.
    std::map<std::string, std::string> out;
    // This iterator does not follow links to folders by default: a link into another tree is
    // recorded as one entry and its target is never walked. It throws on an unreadable entry,
    // which fails the test.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        // The match is exact, so callers build `skip` from the same work() string as `root`.
        // disable_recursion_pending keeps the iterator out of that folder, and the `continue`
        // leaves the folder itself unrecorded, so what a run writes there never counts as a
        // change.
        if (!skip.empty() && p == skip) {
            it.disable_recursion_pending();
            continue;
        }
        std::string rel = p.lexically_relative(root).string();
        // Checked before is_directory because is_directory follows links: a link to a folder would
        // otherwise be recorded as "dir", and a change of its target would go unseen.
        if (it->is_symlink()) out[rel] = "link " + fs::read_symlink(p).string();
        else if (it->is_directory()) out[rel] = "dir";
        else {
            // Read in binary so contents compare byte for byte, and an overwritten decoy shows as
            // a change even when its size stays the same.
            std::ifstream in(p, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            out[rel] = "file " + ss.str();
        }
    }
    return out;
}

// Each helper creates the parent folders first, so a nested path below work() needs no setup.
// copy_file uses default options and throws if the destination exists, so a repeated name has to
// be removed first.
class HostileNames : public e2e::QuietScratch {
protected:
    // The default text only has to be non-empty, so an overwrite or truncation shows up in a
    // snapshot.
    void write(const std::string& rel, const std::string& text = "keep me") {
        fs::create_directories(fs::path(work() + "/" + rel).parent_path());
        std::ofstream(work() + "/" + rel) << text;
    }
    void capture(const std::string& rel, const char* fixture = "sip_call_udp.pcap") {
        fs::create_directories(fs::path(work() + "/" + rel).parent_path());
        fs::copy_file(kFixtures + "/captures/" + fixture, work() + "/" + rel);
    }
    void templ(const std::string& rel) {
        fs::create_directories(fs::path(work() + "/" + rel).parent_path());
        fs::copy_file(kFixtures + "/engine/sip_calls.fxt.xml", work() + "/" + rel);
    }
};

// Names whose stem is made only of dots: dropping ".pcap" from "...pcap" leaves "..", and from
// "..pcap" it leaves ".". Used as a folder name, either would point at or above the output folder.
TEST_F(HostileNames, CaptureAndSeriesNamesOfDotsStayInsideTheOutput) {
    struct Case {
        std::vector<std::string> captures;
        bool merge;
        // The expected paths show such a stem drawn under the folder name "output". In the merge
        // case the series keeps the first capture's stem, "..1", which names an ordinary folder.
        std::string written;  // below p/out
    };
    const Case cases[] = {
        {{"...pcap"}, false, "output/call/success/00001.ndjson"},
        {{"..pcap"}, false, "output/call/success/00001.ndjson"},
        {{"..1.pcap", "..2.pcap"}, true, "..1/call/success/00001.ndjson"},
    };
    for (const auto& c : cases) {
        // Starting from an empty p each round keeps copy_file from throwing on a name left by the
        // round before. It also gives each case a fresh snapshot.
        fs::remove_all(work() + "/p");
        templ("p/sessions.fxt.xml");
        // What a run that writes or cleans one folder too high would hit.
        write("p/index.html");
        write("p/notes/success/00001.pdf");
        write("p/call/success/00001.ndjson");
        write("p/out/keep.txt");
        std::vector<std::string> args = {"generate", "--fxt", "p/sessions.fxt.xml", "-o", "p/out", "--format", "ndjson"};
        // Each capture gets its own -i, in order. In the merge case the first one is the short
        // capture, so the series runs forward in time.
        for (size_t i = 0; i < c.captures.size(); ++i) {
            // The series must follow on in time: the one-packet capture ends as the call starts.
            capture("p/caps/" + c.captures[i], i == 0 && c.merge ? "sip_udp_one.pcap" : "sip_call_udp.pcap");
            args.insert(args.end(), {"-i", "p/caps/" + c.captures[i]});
        }
        if (c.merge) args.push_back("--merge-inputs");
        // Everything under p except p/out, meaning the template, the captures and every decoy,
        // must be identical after the run.
        auto before = snapshot(work() + "/p", work() + "/p/out");
        auto o = run(args);
        EXPECT_EQ(o.status, 0) << c.captures[0] << "\n" << o.out << o.err;
        EXPECT_EQ(snapshot(work() + "/p", work() + "/p/out"), before) << c.captures[0] << "\n" << o.out;
        EXPECT_TRUE(fs::exists(work() + "/p/out/" + c.written)) << c.captures[0] << "\n" << o.out;
        if (!c.merge) {
            // The progress line must show the output folder as "output/", not as a dotted stem
            // that a reader could take for a parent folder.
            EXPECT_NE(o.out.find("⚡ Processing: p/caps/" + c.captures[0] + " -> output/"), std::string::npos) << o.out;
        }
    }
}

// A capture found by the default patterns or a project file's pattern whose name is not UTF-8
// is skipped with a line that shows it and says to rename it; the rest is drawn and the run
// succeeds.
TEST_F(HostileNames, FoundCapturesWhoseNamesAreNotUtf8AreSkippedAndTheRestDrawn) {
    // The text that follows the shown name in every skip notice, on stderr and in the JSON
    // warnings alike.
    const std::string reason = ": its name is not valid UTF-8: rename it to draw it";
    templ("sessions.fxt.xml");
    capture("a.pcap");
    // The single byte \xe9 is not valid UTF-8 on its own. Linux takes any bytes except '/' and NUL
    // in a name, so the file exists as written.
    capture("caf\xe9.pcap");
    const std::vector<std::string> base = {"generate", "--fxt", "sessions.fxt.xml", "-o", "out", "--format",
                                           "ndjson", "--no-field-check"};
    struct Case {
        std::string toml;  // the project file, none when empty
        std::vector<std::string> extra;
        // In the notice the bad byte becomes U+FFFD. A capture found by the default patterns is
        // named as found, while the project file's pattern yields a path under work().
        std::string shown;  // the skipped capture as its notice names it
    };
    const Case cases[] = {
        {"", {}, "caf\uFFFD.pcap"},
        {"[generate]\ninput = [\"*.pcap\"]\n", {"--output-mode", "json"}, work() + "/caf\uFFFD.pcap"},
    };
    for (const auto& c : cases) {
        fs::remove_all(work() + "/out");
        // The case without a project file runs first. A trellisan.toml written here is never
        // removed, so reversing the order would let it leak into the other case.
        if (!c.toml.empty()) write("trellisan.toml", c.toml);
        auto args = base;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto o = run(args);
        const std::string label = c.toml.empty() ? "found in the working folder" : "project file";
        const std::string notice = "Skipping capture " + c.shown + reason;
        EXPECT_EQ(o.status, 0) << label << "\n" << o.out << o.err;
        // The emoji, two spaces and the final newline pin the whole notice, so nothing may follow
        // the name on its line.
        EXPECT_NE(o.err.find("⚠️  " + notice + "\n"), std::string::npos) << o.err;
        // Together with the check above, find equal to rfind means exactly one capture was
        // skipped: a.pcap was not.
        EXPECT_EQ(o.err.find("Skipping capture"), o.err.rfind("Skipping capture")) << o.err;
        EXPECT_TRUE(fs::exists(work() + "/out/a/call/success/00001.ndjson")) << label;
        // Only the JSON output mode prints a summary line to parse.
        if (c.toml.empty()) continue;
        auto j = e2e::summary_of(o.out);
        EXPECT_EQ(j["success"], true) << o.out;
        EXPECT_FALSE(j["output_files"].empty()) << o.out;
        // The JSON warning carries the notice without the emoji, and it is the only warning.
        EXPECT_EQ(j["warnings"], nlohmann::json::array({notice})) << o.out;
    }
}

TEST_F(HostileNames, LinksInsideTheOutputLeadNowhere) {
    // An outside tree of files a session re-run would write or clean if it went through a link.
    const std::vector<std::string> outside = {"success/00001.pdf", "x/00002.ndjson", "call/success/00001.ndjson",
                                              "index.html"};
    struct Case {
        std::string at;      // below out/cap
        std::string target;  // below outside
    };
    const Case cases[] = {
        {"ext", ""},                                     // looks like another template's type folder
        {"call/failure", "success"},                     // an outcome folder of the current type
        {"call", "call"},                                // the current type folder
        {"call/success/00001.ndjson", "call/success/00001.ndjson"},  // the session file itself
        {"index.html", "index.html"},
        {"", ""},                                        // the capture's folder
    };
    templ("sessions.fxt.xml");
    capture("cap.pcap");
    for (const auto& c : cases) {
        // Both trees are rebuilt for each case, so one case's link or damage cannot affect the
        // next.
        fs::remove_all(work() + "/out");
        fs::remove_all(work() + "/outside");
        for (const auto& f : outside) write("outside/" + f, "outside " + f);
        fs::create_directories(work() + "/out");
        // An empty `at` makes the link out/cap itself, so the capture's whole output folder leads
        // outside.
        std::string link = work() + "/out/cap" + (c.at.empty() ? "" : "/" + c.at);
        // For "call/failure" this creates out/cap/call as a real folder, so only the outcome
        // folder is a link.
        fs::create_directories(fs::path(link).parent_path());
        fs::create_symlink(work() + "/outside" + (c.target.empty() ? "" : "/" + c.target), link);
        auto before = snapshot(work() + "/outside");
        auto o = run({"generate", "--fxt", "sessions.fxt.xml", "-i", "cap.pcap", "-o", "out", "--format", "ndjson"});
        // This holds whatever the exit status: succeeding, skipping and failing must all leave the
        // outside tree byte for byte as it was.
        EXPECT_EQ(snapshot(work() + "/outside"), before) << "link at out/cap/" << c.at << "\n" << o.out << o.err;
        // The run must neither delete the link nor replace it with a folder.
        EXPECT_TRUE(fs::is_symlink(link)) << c.at;
        // Either outcome is accepted. A run may draw around the link or stop at it, but when it
        // fails or skips, the message must blame the link.
        if (o.status != 0 || o.err.find("Skipped") != std::string::npos) {
            EXPECT_NE(o.err.find("is a symbolic link"), std::string::npos) << c.at << "\n" << o.err;
        }
    }
}

}  // namespace

namespace {

TEST_F(HostileNames, CleanCountsTheLinksItRemovesWithADataFolder) {
    write("out/cap/cap.pdf");
    write("out/cap/_tree_data/1.json");
    write("elsewhere/secret.txt");
    fs::create_symlink(work() + "/elsewhere", work() + "/out/cap/_tree_data/dir-link");
    fs::create_symlink(work() + "/elsewhere/secret.txt", work() + "/out/cap/_tree_data/file-link");
    auto o = run({"clean", "-o", "out"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("removed 4 file(s), pruned 2 directory(ies)"), std::string::npos) << o.out;
    // symlink_status keeps a dangling or leftover link from reading as missing, so this proves the
    // folder entry itself is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(work() + "/out/cap/_tree_data")));
    // Removing dir-link must not recurse into the folder it points to.
    EXPECT_TRUE(fs::exists(work() + "/elsewhere/secret.txt"));
}

}  // namespace

namespace {

TEST_F(HostileNames, EndlessNestingFromTsharkEndsTheRunAndTshark) {
    // A tshark gone wrong: ever deeper elements, then it hangs with its output open.
    const std::string tshark = dir + "/tshark";
    // Calls that has_words rejects exit 0 at once. The PDML call writes its PID, opens pdml and
    // packet, prints 20000 unclosed proto elements on one line and then execs sleep. Because exec
    // keeps the PID, the pid file names the process that holds stdout open.
    std::ofstream(tshark) << "#!/bin/sh\n" << e2e::kStandInWordTests
                          << "has_words -T pdml \"$@\" || exit 0\n"
                             "echo $$ > \"$(dirname \"$0\")/pid\"\n"
                             "printf '<pdml><packet>'\n"
                             "yes '<proto name=\"x\">' | head -n 20000 | tr -d '\\n'\n"
                             "exec sleep 60\n";
    // owner_all sets read, write and execute for the owner only, enough for the run to execute the
    // script.
    fs::permissions(tshark, fs::perms::owner_all);
    env.emplace_back("TRELLISAN_TSHARK_PATH", tshark);
    templ("sessions.fxt.xml");
    capture("cap.pcap");
    auto o = run({"generate", "--fxt", "sessions.fxt.xml", "-i", "cap.pcap", "-o", "out", "--format", "ndjson",
                  "--no-field-check"});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    // 20000 nested elements pass the 10000-level limit halfway through the output, long before the
    // sleep.
    EXPECT_NE(o.err.find("elements nested deeper than 10000 levels"), std::string::npos) << o.err;
    std::ifstream pid_file(dir + "/pid");
    pid_t pid = 0;
    // A missing pid file would mean the PDML call never happened, and the kill check below would
    // prove nothing.
    ASSERT_TRUE(pid_file >> pid);
    // Signal 0 only probes whether the process exists. A result of -1 means the run killed tshark
    // instead of waiting out the 60-second sleep.
    EXPECT_EQ(::kill(pid, 0), -1) << "tshark left running";
}

TEST_F(HostileNames, HugeNamesAreQuotedShortInMessages) {
    // 10 << 20 is 10485760 characters, the count the expected message quotes.
    const std::string tag(10 << 20, 't');
    write("tag.fxt.xml", "<?xml version=\"1.0\"?>\n<FXT>\n<" + tag + "/>\n</FXT>\n");
    const std::string type(1 << 20, 'S');
    std::ifstream in(kFixtures + "/engine/sip_calls.fxt.xml");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    const std::string ref = "session-type=\"call\"";
    // Only the first occurrence is replaced. The expected "is not defined" shows that the huge
    // name ends up where a type is referenced. If the fixture lacked the text, find would return
    // npos and replace would throw.
    text.replace(text.find(ref), ref.size(), "session-type=\"" + type + "\"");
    write("type.fxt.xml", text);
    struct Case {
        std::string fxt, quoted;
    };
    // A name is quoted as its first 200 characters, an ellipsis and its full length: 1 << 20 gives
    // 1048576.
    const Case cases[] = {
        {"tag.fxt.xml", "<" + std::string(200, 't') + "… (10485760 characters)>"},
        {"type.fxt.xml", "session-type '" + std::string(200, 'S') + "… (1048576 characters)' is not defined"},
    };
    for (const auto& c : cases) {
        auto o = run({"validate", c.fxt, "--no-field-check"});
        EXPECT_EQ(o.status, 1) << c.fxt;
        EXPECT_NE(o.err.find(c.quoted), std::string::npos) << o.err.substr(0, 2000);
        // Megabytes of input, yet under 4000 bytes of output in all.
        EXPECT_LT(o.out.size() + o.err.size(), 4000u) << c.fxt;
    }
}

TEST_F(HostileNames, PaperSizesThatMakeNoPageAreUsageErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"infx11in", "Invalid paper size 'infx11in': Width must be positive, got inf"},
        {"1e-40x11in", "Invalid paper size '1e-40x11in': Width must be at least 3 points"},
        {"8.5x11inx", "Invalid paper size '8.5x11inx': Custom size must be in format WxHunit"},
    };
    for (const auto& [size, message] : cases) {
        // x.fxt.xml does not exist, so exit status 2 shows the paper size is rejected as a usage
        // error before any template is read.
        auto o = run({"generate", "--paper-size", size, "--fxt", "x.fxt.xml", "-o", "out"});
        EXPECT_EQ(o.status, 2) << size;
        EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
    }
}

}  // namespace

namespace {

// A flow of one message, as convert reads it.
const char* kOneMessageFlow =
    "{\"id\":1,\"timestamp\":\"2023-11-14T22:00:00.000Z\",\"frame\":1,\"src\":{\"kind\":\"ip\",\"addr\":\"10.0.0.1\"},"
    "\"dst\":{\"kind\":\"ip\",\"addr\":\"10.0.0.2\"},\"label\":\"INVITE\",\"params\":[]}\n";

TEST_F(HostileNames, ConvertWritesOnlyInsideItsOutputFolder) {
    struct Case {
        std::string input;    // below work
        std::string link_at;  // below out, a link to outside/victim; empty for none
        bool refused;
        std::string written;  // below out
    };
    // Dotted input names keep their dots and change only the extension: "...ndjson" is written as
    // "...pdf". In the link cases the name the run would write already exists as a link to
    // outside/victim.
    const Case cases[] = {
        {"...ndjson", "", false, "...pdf"},
        {"..ndjson", "", false, "..pdf"},
        {"in/flow.ndjson", "flow.pdf", true, ""},
        {"in/flow.ndjson", "flow_viewer.html", true, ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(work() + "/out");
        fs::remove_all(work() + "/outside");
        write(c.input, kOneMessageFlow);
        write("outside/victim", "outside");
        fs::create_directories(work() + "/out");
        if (!c.link_at.empty()) fs::create_symlink(work() + "/outside/victim", work() + "/out/" + c.link_at);
        // The snapshot covers the inputs and outside/victim, so writing through the link, or
        // beside the input, would show.
        auto before = snapshot(work(), work() + "/out");
        // The format is picked so the file the run writes has the same name as the planted link.
        auto o = run({"convert", c.input, "--format", c.link_at.ends_with(".html") ? "combined" : "pdf", "-o", "out"});
        EXPECT_EQ(snapshot(work(), work() + "/out"), before) << c.input << " " << c.link_at;
        if (c.refused) {
            EXPECT_EQ(o.status, 1) << c.link_at << "\n" << o.out << o.err;
            EXPECT_NE(o.err.find("Refusing to write"), std::string::npos) << o.err;
            EXPECT_NE(o.err.find("is a symbolic link"), std::string::npos) << o.err;
            EXPECT_TRUE(fs::is_symlink(work() + "/out/" + c.link_at));
        } else {
            EXPECT_EQ(o.status, 0) << c.input << "\n" << o.out << o.err;
            // is_regular_file rules out a link or folder left in the output's place.
            EXPECT_TRUE(fs::is_regular_file(work() + "/out/" + c.written)) << c.input << "\n" << o.out;
        }
    }
}

TEST_F(HostileNames, AnnotatedTwinsAreNotWrittenThroughLinksInTheOutput) {
    templ("sessions.fxt.xml");
    capture("cap.pcap");
    // The remarks tree mirrors the output layout, so this remark belongs to the session 00001
    // whose twin the annotation pass would write.
    write("cap.remarks/call/success/00001.remarks.md", "<!-- frame: 1 -->\nfirst INVITE\n");
    // The type folder of an earlier run's output was replaced by a link to a folder outside
    // that holds a flow of the same name.
    write("outside/call/success/00001.ndjson", kOneMessageFlow);
    fs::create_directories(work() + "/out/cap");
    // The link leads to a folder that already holds 00001.ndjson, so a pass that followed it would
    // write beside a file that looks like its own.
    fs::create_symlink(work() + "/outside/call", work() + "/out/cap/call");
    auto before = snapshot(work() + "/outside");
    auto o = run({"generate", "--fxt", "sessions.fxt.xml", "-i", "cap.pcap", "-o", "out", "--format", "pdf"});
    EXPECT_EQ(snapshot(work() + "/outside"), before) << o.out << o.err;
    EXPECT_TRUE(fs::is_symlink(work() + "/out/cap/call"));
    EXPECT_NE(o.err.find("is a symbolic link"), std::string::npos) << o.err;
}

}  // namespace

namespace {

TEST_F(HostileNames, AHugeSessionTypeNameValidates) {
    // Defined and referenced under one 5 MB name: reading and checking stay linear in it.
    std::ifstream in(kFixtures + "/engine/sip_calls.fxt.xml");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // 5 << 20 is 5242880 S characters, with the quotes included so the whole attribute value is
    // replaced.
    const std::string name = "\"" + std::string(5 << 20, 'S') + "\"";
    // The search resumes past the inserted name, so the 5 MB run is never scanned again. The 6 is
    // the length of "\"call\"" with its quotes.
    for (size_t at = text.find("\"call\""); at != std::string::npos; at = text.find("\"call\"", at + name.size()))
        text.replace(at, 6, name);
    write("huge.fxt.xml", text);
    auto o = run({"validate", "huge.fxt.xml", "--no-field-check"});
    EXPECT_EQ(o.status, 0) << o.err.substr(0, 2000);
    // Validation must stay silent enough to keep under 4000 bytes, even though the name appears in
    // several places.
    EXPECT_LT(o.out.size() + o.err.size(), 4000u);
}

}  // namespace

namespace {

TEST_F(HostileNames, HugeNamesAndValuesAreQuotedShortInTemplateAndConfigErrors) {
    const std::string big(10 << 20, 'b');
    std::ifstream in(kFixtures + "/engine/sip_calls.fxt.xml");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string sip = ss.str();
    // Each case edits a fresh copy at the first match only; a missing `from` makes replace throw.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = sip;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const std::string head = "<?xml version=\"1.0\"?>\n";
    // A config file is read up to 1 MiB: its values stay below that.
    const std::string value(900000, 'x');
    struct Case {
        std::string file, text;
        std::vector<std::string> args;
        std::string quoted;
        // Status 1 unless a case says otherwise. The opcode case is only a warning, so it expects
        // 0.
        int status = 1;
    };
    const Case cases[] = {
        {"close.fxt.xml", head + "<FXT>\n<a></" + big + ">\n</FXT>\n", {}, "expected 'a' tag, not 'bbb"},
        {"attribute.fxt.xml", head + "<FXT " + big + "=\"1\" " + big + "=\"2\">\n</FXT>\n", {}, "attribute 'bbb"},
        {"entity.fxt.xml", head + "<FXT>&" + big + ";</FXT>\n", {}, "unknown entity reference 'bbb"},
        {"prefix.fxt.xml", head + "<" + big + ":FXT>\n</" + big + ":FXT>\n", {}, "an unknown namespace prefix 'bbb"},
        {"regex.fxt.xml", replaced("match=\"^INVITE$\"", "match=\"(" + big + "\""), {}, "invalid regex in @match"},
        {"replace.fxt.xml", replaced("match=\"^INVITE$\"", "match=\"^(INVITE)$\" replace=\"${" + big + "}\""), {},
         "references named capture group"},
        {"opcode.fxt.xml", replaced("match=\"^BYE$\">sip.Method<", "match=\"1\">" + big + "<"), {},
         "bare numeric / hex literal", 0},  // a warning
        {"trellisan.toml", "[generate]\naxis = \"" + value + "\"\n", {"convert", "none.ndjson"}, "unknown variant `xxx"},
        {"trellisan.toml", "[generate]\npaper-size = \"" + value + "\"\n", {"convert", "none.ndjson"},
         "(900000 characters)': "},
        {"trellisan.toml", "[generate]\nfilter-hosts = \"" + value + "\"\n", {"convert", "none.ndjson"},
         "invalid type: string \"xxx"},
        {"trellisan.toml", "[" + value.substr(0, 400000) + "]\n[" + value.substr(0, 400000) + "]\n",
         {"convert", "none.ndjson"}, "cannot redefine existing table 'xxx"},
    };
    for (const auto& c : cases) {
        write(c.file, c.text);
        // Template cases are run through validate. Config cases run convert on a missing flow, so
        // the config error is what they hit first.
        auto args = c.args.empty() ? std::vector<std::string>{"validate", c.file, "--no-field-check"} : c.args;
        auto o = run(args);
        EXPECT_EQ(o.status, c.status) << c.file << " " << c.quoted;
        EXPECT_NE(o.err.find(c.quoted), std::string::npos) << o.err.substr(0, 2000);
        // Every case must show the truncation marker, whatever message surrounds the huge text.
        EXPECT_NE(o.err.find(" characters)"), std::string::npos) << o.err.substr(0, 2000);
        EXPECT_LT(o.out.size() + o.err.size(), 2000u) << c.file << " " << c.quoted;
        // Removing the file keeps a leftover trellisan.toml from being read by a later case's run.
        fs::remove(work() + "/" + c.file);
    }
}


// A console line quotes a name from outside with its control characters made visible, so the
// name can neither steer the terminal nor start a line of its own; the JSON line keeps it whole.
TEST_F(HostileNames, NamesWithControlCharactersNeitherSteerTheTerminalNorStartALine) {
    // The title holds escape and bell bytes, then a newline, then text that would pass for a line
    // of its own.
    const std::string title = "b\x1b]0;PWNED\x07\nFAKE: Done!";
    capture("a.pcap");
    capture(title + ".pcap");
    // This capture is found by the default patterns in the first case. It is checked only by the
    // rule that no raw escape or bell byte reaches the console.
    capture("c\x1b[31mRED\x07.pcap");
    fs::copy_file(TRELLISAN_SOURCE_DIR "/samples/sip-rtp/explore.fxt.xml", work() + "/explore.fxt.xml");
    // No file by this name is ever created, so the second case fails on reading it.
    const std::string missing_template = "x\x1b[31m\nFAKE.fxt.xml";
    const std::vector<std::string> cheap = {"--format", "ndjson", "--no-field-check"};
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string shown;
        std::string raw;  // what the JSON line names
    };
    // On the console the escape byte shows as \x1B, the bell as \x07 and the newline as a literal
    // backslash-n, all quoted within one line.
    const Case cases[] = {
        {{"generate", "-f", "explore.fxt.xml", "-o", "out"}, 0,
         "⚡ Processing: b\\x1B]0;PWNED\\x07\\nFAKE: Done!.pcap -> b\\x1B]0;PWNED\\x07\\nFAKE: Done!/\n", title + ".pcap"},
        {{"generate", "-f", missing_template, "-o", "o"}, 1,
         "Error: Failed to read FXT file at 'x\\x1B[31m\\nFAKE.fxt.xml'\n", missing_template},
        {{"generate", "-f", "explore.fxt.xml", "-i", "m\x1b]0;X\x07\nFAKE.pcap", "-o", "o"}, 1,
         "Error: PCAP file does not exist: 'm\\x1B]0;X\\x07\\nFAKE.pcap'\n", "m\x1b]0;X\x07\nFAKE.pcap"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.end(), cheap.begin(), cheap.end());
        // Index 2 is the template and index 4 the output folder or the capture, which is enough to
        // tell the cases apart.
        const std::string label = c.args[2] + " " + c.args[4];
        auto o = run(args);
        const std::string console = o.out + o.err;
        EXPECT_EQ(o.status, c.status) << label << "\n" << console;
        EXPECT_NE(console.find(c.shown), std::string::npos) << label << "\n" << console;
        // Not one raw escape or bell byte may reach stdout or stderr.
        EXPECT_EQ(console.find_first_of("\x1b\x07"), std::string::npos) << label << "\n" << console;
        // A name's newline must not let "FAKE" begin any console line.
        EXPECT_FALSE(console.starts_with("FAKE") || console.find("\nFAKE") != std::string::npos) << label << "\n"
                                                                                                 << console;

        args.insert(args.end(), {"--output-mode", "json"});
        auto j = e2e::summary_of(run(args).out);
        // A successful run lists its captures under inputs, and a failed one names the file in
        // errors.
        const auto& texts = c.status == 0 ? j["inputs"] : j["errors"];
        // The JSON keeps the name byte for byte, control characters included, so the raw name is
        // found as a substring.
        auto names = [&](const nlohmann::json& t) { return t.get<std::string>().find(c.raw) != std::string::npos; };
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), names)) << label << "\n" << j.dump();
    }
}

}  // namespace
