// Scaffolding a project from a sample: labels, capture names, suggestions, the hosts-file
// axis, the written trellisan.toml, and what lands on disk.
#include "project/scaffold.hpp"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

using namespace trellisan;
namespace fs = std::filesystem;

namespace {

// Any name ending in explore.fxt.xml or sessions.fxt.xml gets that kind of label, and other
// .fxt.xml names, even a bare ".fxt.xml", get the plain label. The hosts file is matched only in
// all lower or all upper case, while capture extensions match in any case.
TEST(ScaffoldNames, LabelsAndCaptures) {
    struct Case {
        const char* name;
        const char* label;
    } cases[] = {{"explore.fxt.xml", "Explore FXT template"},   {"sip_explore.fxt.xml", "Explore FXT template"},
                 {"sessions.fxt.xml", "Sessions FXT template"}, {"a-sessions.fxt.xml", "Sessions FXT template"},
                 {"gtp.fxt.xml", "FXT template"},               {"hosts.txt", "Host name mappings"},
                 {"HOSTS.txt", "Host name mappings"},           {"Hosts.txt", "Project file"},
                 {"README.md", "Protocol documentation"},       {"call.PCAPNG.GZ", "Network capture file"},
                 {"notes.txt", "Project file"},                 {".fxt.xml", "FXT template"}};
    for (const auto& c : cases) EXPECT_EQ(project_file_label(c.name), c.label) << c.name;
    // A capture name ends in .pcap, .pcapng or .cap, optionally followed by .gz. A bare word, a
    // suffix after the extension, or .gz alone all fail.
    for (const char* yes : {"a.pcap", "a.pcapng", "a.pcap.gz", "a.pcapng.gz", "a.cap", "A.CAP.GZ"})
        EXPECT_TRUE(is_capture_file_name(yes)) << yes;
    for (const char* no : {"", "a.pcap.bak", "pcap", "a.gz"}) EXPECT_FALSE(is_capture_file_name(no)) << no;
}

TEST(ScaffoldNames, Suggestions) {
    std::vector<std::string> names = {"sip-rtp", "sip-video", "dns", "demo", "5g-attach"};
    // One wrong letter still matches demo. A case-insensitive prefix picks both sip samples. A
    // sample name that is a prefix of the query also matches. The empty query returns every name,
    // and an unrelated query returns none.
    EXPECT_EQ(suggest_sample_names(names, "demx"), (std::vector<std::string>{"demo"}));
    EXPECT_EQ(suggest_sample_names(names, "SIP"), (std::vector<std::string>{"sip-rtp", "sip-video"}));
    EXPECT_EQ(suggest_sample_names(names, "dnssec"), (std::vector<std::string>{"dns"}));
    EXPECT_EQ(suggest_sample_names(names, "").size(), names.size());
    EXPECT_TRUE(suggest_sample_names(names, "zz").empty());
}

TEST(ScaffoldNames, HostsAxis) {
    // An address with a port, plain IPv4 or bracketed IPv6, gives the port axis. Comment and blank
    // lines are skipped and CRLF endings are accepted. Bare IPv6 colons are not taken as a port,
    // and empty text gives no axis.
    EXPECT_EQ(axis_from_hosts_text("# c\n\n10.0.0.1:5060\tAlice\n"), "port");
    EXPECT_EQ(axis_from_hosts_text("[2001:db8::1]:5060 Alice\r\n"), "port");
    EXPECT_FALSE(axis_from_hosts_text("2001:db8::1 Alice\n10.0.0.1 Bob\n"));
    EXPECT_FALSE(axis_from_hosts_text(""));
}

TEST(ScaffoldToml, LayoutAndEscaping) {
    ScaffoldedProject p;
    // The argument string is split on whitespace into one array entry per word.
    p.tshark_args = "-o kerberos.decrypt:TRUE -o kerberos.file:x.keytab";
    p.axis = "port";
    p.hosts_file = "hosts.txt";
    EXPECT_EQ(render_project_toml(p),
              "# Trellisan project configuration\n\n[defaults]\ntshark-arg = [\n    \"-o\",\n    \"kerberos.decrypt:TRUE\",\n"
              "    \"-o\",\n    \"kerberos.file:x.keytab\",\n]\n\n[generate]\noutput = \"output/\"\naxis = \"port\"\n"
              "hosts-file = \"hosts.txt\"\n\n[clean]\noutput = \"output/\"\n");
    ScaffoldedProject odd;
    // Single quotes group a word and are removed. The double quote, backslash and newline inside
    // must survive TOML escaping, so the parsed value is compared rather than the text.
    odd.tshark_args = "-o 'tls.keylog_file:a\"b\\c\nd'";
    auto parsed = toml::parse(render_project_toml(odd));
    EXPECT_EQ(parsed["defaults"]["tshark-arg"][1].value<std::string>(), "tls.keylog_file:a\"b\\c\nd");
    ScaffoldedProject unbalanced;
    // An unbalanced quote does not fail the render; it writes an empty argument array.
    unbalanced.tshark_args = "-o 'x";
    EXPECT_NE(render_project_toml(unbalanced).find("tshark-arg = [\n]\n"), std::string::npos);
}

// Each test gets a fresh temporary folder and works from its work subfolder. Relative project
// folders are created there, beside the samples folder, and TearDown removes them all.
class ScaffoldOnDisk : public ::testing::Test {
protected:
    fs::path dir, old;
    void SetUp() override {
        // mkdtemp replaces the X's in this writable array in place and creates the folder.
        char t[] = "/tmp/trellisan-scaffold-XXXXXX";
        dir = ::mkdtemp(t);
        old = fs::current_path();
        fs::create_directories(dir / "work");
        fs::current_path(dir / "work");
        put("samples/demo/explore.fxt.xml", "<FXT/>");
        put("samples/demo/b.pcap", "x");
        put("samples/demo/a.pcapng", "x");
        put("samples/demo/hosts.txt", "10.0.0.1 A\n");
        // The key log and keytab are empty because only their presence is inspected here.
        put("samples/demo/sslkeylog.log", "");
        put("samples/demo/site.keytab", "");
        put("samples/only-sessions/sessions.fxt.xml", "<FXT/>");
        // Only demo has a catalogue entry; its tshark_args value "-2" is expected at the front of
        // the scaffolded arguments.
        put("samples/catalog.toml", "[demo]\ncategory = \"x\"\ndescription = \"d\"\ntshark_args = \"-2\"\n");
    }
    void TearDown() override {
        // The working folder is restored before removal so that later tests resolve relative paths
        // from where they started.
        fs::current_path(old);
        fs::remove_all(dir);
    }
    void put(const std::string& rel, const std::string& text) {
        fs::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel) << text;
    }
    std::string samples() const { return (dir / "samples").string(); }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(ScaffoldOnDisk, CopiesInspectsAndWritesOnce) {
    // The options are the project folder, the sample name and a flag. With the flag set, an
    // existing folder is refused; with it clear, the folder is reused.
    auto p = scaffold_project_files(samples(), {"proj", "demo", true});
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ(p->title, "demo sample");
    EXPECT_EQ(p->explore_fxt, "explore.fxt.xml");
    EXPECT_EQ(p->primary_capture, "a.pcapng");
    EXPECT_EQ(p->other_captures, (std::vector<std::string>{"b.pcap"}));
    EXPECT_EQ(p->hosts_file, "hosts.txt");
    // No axis is set because the sample's hosts line has no port.
    EXPECT_FALSE(p->axis);
    // Catalogue arguments first, then the keytab (which wins over the key log).
    EXPECT_EQ(p->tshark_args, "-2 -o kerberos.decrypt:TRUE -o kerberos.file:site.keytab");
    EXPECT_TRUE(fs::is_directory("proj/output"));
    EXPECT_EQ(read("proj/.gitignore"), "output/\n");

    // init twice: what the folder holds stays, the user's configuration and hosts file too,
    // and the kept sample files are named.
    std::ofstream("proj/trellisan.toml") << "# mine\n";
    std::ofstream("proj/hosts.txt") << "# mine\n";
    auto again = scaffold_project_files(samples(), {"proj", "demo", false});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(read("proj/trellisan.toml"), "# mine\n");
    EXPECT_EQ(read("proj/hosts.txt"), "# mine\n");
    // binary_search only works because kept_entries is expected to be sorted.
    EXPECT_TRUE(std::binary_search(again->kept_entries.begin(), again->kept_entries.end(), "hosts.txt"));

    auto exists = scaffold_project_files(samples(), {"proj", "demo", true});
    ASSERT_FALSE(exists.ok());
    // rfind at position 0 checks that the message starts with this text; what follows may vary.
    EXPECT_EQ(exists.error().message().rfind("🛑 Directory already exists: proj.", 0), 0u);
}

// The templates a project renders, which `new` renders and trellisan.toml names for generate
// unless generate finds them by name: one explore and one sessions template, never two that
// would share the output folder.
TEST_F(ScaffoldOnDisk, OneExploreAndOneSessionsTemplate) {
    // An exact explore.fxt.xml is chosen first, then a name ending in explore. Failing that,
    // another template is chosen, with the sessions file used only when nothing else exists. With
    // no template at all, explore still defaults to explore.fxt.xml. The fxt list is written only
    // when the chosen names are not the default explore.fxt.xml and sessions.fxt.xml, including
    // sessions.fxt.xml serving alone.
    struct Case {
        std::vector<std::string> files;
        std::string explore;
        std::optional<std::string> sessions;
        std::vector<std::string> fxt_list;  // empty: no fxt list in trellisan.toml
    } cases[] = {
        {{"explore.fxt.xml", "sessions.fxt.xml", "hosts.txt"}, "explore.fxt.xml", "sessions.fxt.xml", {}},
        {{"explore.fxt.xml"}, "explore.fxt.xml", std::nullopt, {}},
        {{"gtp-inner.fxt.xml", "GTP-inner_sessions.fxt.xml", "GTP-outer.fxt.xml", "GTP-outer_sessions.fxt.xml"},
         "gtp-inner.fxt.xml",
         "GTP-inner_sessions.fxt.xml",
         {"gtp-inner.fxt.xml", "GTP-inner_sessions.fxt.xml"}},
        {{"sessions.fxt.xml", "flows.fxt.xml"},
         "flows.fxt.xml",
         "sessions.fxt.xml",
         {"flows.fxt.xml", "sessions.fxt.xml"}},
        {{"x_explore.fxt.xml", "a.fxt.xml", "x_sessions.fxt.xml"},
         "x_explore.fxt.xml",
         "x_sessions.fxt.xml",
         {"x_explore.fxt.xml", "x_sessions.fxt.xml"}},
        {{"only-sessions.fxt.xml"}, "only-sessions.fxt.xml", "only-sessions.fxt.xml", {"only-sessions.fxt.xml"}},
        {{"sessions.fxt.xml", "b_sessions.fxt.xml"}, "sessions.fxt.xml", "sessions.fxt.xml", {}},
        {{"notes.txt"}, "explore.fxt.xml", std::nullopt, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own sample and project folder so no case sees another's files.
        const std::string sample = "views" + std::to_string(n++);
        for (const auto& f : c.files) put("samples/" + sample + "/" + f, "<FXT/>\n");
        auto p = scaffold_project_files(samples(), {sample, sample, true});
        ASSERT_TRUE(p.ok()) << p.error().message();
        EXPECT_EQ(p->explore_fxt, c.explore) << sample;
        EXPECT_EQ(p->sessions_fxt, c.sessions) << sample;
        std::vector<std::string> renders = {c.explore};
        // When one file serves both roles, it is rendered once.
        if (c.sessions) renders = c.explore == *c.sessions ? std::vector<std::string>{*c.sessions}
                                                           : std::vector<std::string>{c.explore, *c.sessions};
        EXPECT_EQ(project_templates(*p), renders) << sample;
        auto parsed = toml::parse_file(sample + "/trellisan.toml");
        std::vector<std::string> listed;
        if (auto* list = parsed["generate"]["fxt"].as_array())
            for (const auto& item : *list) listed.push_back(item.value_or(std::string()));
        EXPECT_EQ(listed, c.fxt_list) << sample;
    }
    // Written under [generate], after the hosts file, escaped.
    ScaffoldedProject p;
    p.hosts_file = "hosts.txt";
    p.explore_fxt = "a.fxt.xml";
    p.sessions_fxt = "B \"q\".fxt.xml";
    // The list follows hosts-file inside [generate], one quoted, backslash-escaped name per line,
    // before [clean] begins.
    EXPECT_NE(render_project_toml(p).find("hosts-file = \"hosts.txt\"\nfxt = [\n    \"a.fxt.xml\",\n"
                                          "    \"B \\\"q\\\".fxt.xml\",\n]\n\n[clean]"),
              std::string::npos)
        << render_project_toml(p);
    auto parsed = toml::parse(render_project_toml(p));
    EXPECT_EQ(parsed["generate"]["fxt"][1].value<std::string>(), "B \"q\".fxt.xml");
}

TEST_F(ScaffoldOnDisk, CaseInsensitiveLookupAndRefusals) {
    // The sample folder is found regardless of case, and the title keeps the name as typed.
    auto upper = scaffold_project_files(samples(), {"DEMO", "DEMO", true});
    ASSERT_TRUE(upper.ok());
    EXPECT_EQ(upper->title, "DEMO sample");
    EXPECT_EQ(upper->tshark_args, "-o kerberos.decrypt:TRUE -o kerberos.file:site.keytab");  // no catalogue entry

    // With only a sessions template, that file fills both roles.
    auto only = scaffold_project_files(samples(), {"s", "only-sessions", true});
    ASSERT_TRUE(only.ok());
    EXPECT_EQ(only->explore_fxt, "sessions.fxt.xml");
    EXPECT_EQ(only->sessions_fxt, "sessions.fxt.xml");

    auto unknown = scaffold_project_files(samples(), {"demx", "demx", true});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message(), "Unknown sample 'demx'. Did you mean: demo?");
    // A failed lookup leaves no project folder behind.
    EXPECT_FALSE(fs::exists("demx"));
    // Paths that leave or nest under the samples folder, and the empty name, are treated as
    // unknown. They get the list hint instead of suggestions, and no folder is created.
    for (const char* bad : {"../samples/demo", "..", "a/b", ""}) {
        auto r = scaffold_project_files(samples(), {"t", bad, false});
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message(),
                  std::string("Unknown sample '") + bad + "'. Use the list command to see available samples.");
    }
    EXPECT_FALSE(fs::exists("t"));
}

}  // namespace
