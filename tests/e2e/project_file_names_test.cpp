// Relative file and folder names in a project's files are taken within the folder of the
// file that names them, whatever folder the program is run from; and a project's list of
// templates is bounded and has no repeats.
#include "common/file_io.hpp"
#include "e2e_support.hpp"
#include "side_file_support.hpp"

#include <filesystem>

namespace fs = std::filesystem;
using trellisan::file_io::read_file;
using trellisan::file_io::write_atomic;
using e2e::lines_of;
using e2e::shell_quoted;
using e2e::toml_string;

namespace {

const std::string kSamples = TRELLISAN_SOURCE_DIR "/samples";

std::string toml_list(const std::vector<std::string>& words) {
    std::string list;
    for (const auto& w : words) list += (list.empty() ? "" : ", ") + toml_string(w);
    return "[" + list + "]";
}

class ProjectFileNames : public e2e::QuietScratch {
protected:
    // The tls sample in a project folder, with a subfolder to run from.
    std::string project(const std::string& name) {
        std::string p = dir + "/" + name;
        fs::create_directories(p + "/caps");
        fs::create_directories(p + "/sub");
        fs::copy_file(kSamples + "/tls/tls.pcap", p + "/caps/tls.pcap");
        fs::copy_file(kSamples + "/tls/explore.fxt.xml", p + "/explore.fxt.xml");
        return fs::canonical(p).string();
    }
    // The files the words of the table name, in `folder`.
    void named_files(const std::string& folder) {
        fs::create_directories(folder + "/ef");
        fs::create_directories(folder + "/protos/inner");
        fs::copy_file(kSamples + "/tls/keys.log", folder + "/keys.log");
        fs::copy_file(kSamples + "/tls/hosts.txt", folder + "/hosts.txt");
        for (const char* f : {"plain.keytab", "k.keytab", "k.log", "key.pem", "list.pem", "ef/a.ewh"})
            EXPECT_TRUE(write_atomic(folder + "/" + f, "x\n").ok());
        EXPECT_TRUE(write_atomic(folder + "/m.cfg", "Pdu dns_pdu Proto dns Transport ip {\n\tExtract addr From ip.addr;\n};\n").ok());
    }
    e2e::Outcome generate(const std::string& cwd, const std::string& here) {
        return run({"generate", "--fxt", here + "explore.fxt.xml", "--input", here + "caps/tls.pcap", "--output", "out",
                    "--format", "ndjson"},
                   cwd);
    }
};

// Each word that names a file or folder, from each file that can hold it, run from a
// subfolder of the project (or, for a file beside the capture, from elsewhere): tshark
// receives the name within the folder of that file, absolute names as written, and the
// key log among them decrypts.
TEST_F(ProjectFileNames, RelativeNamesAreTakenWithinTheFileThatHoldsThem) {
    const std::string log = dir + "/tshark-args.log";
    const std::string standin = dir + "/tshark-recording";
    e2e::write_recording_tshark(standin, log);
    env.emplace_back("TRELLISAN_TSHARK_PATH", standin);

    // The words as written, and as tshark must receive them ({F} the folder of the file).
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> table{
        {{"-H", "hosts.txt"}, {"-H", "{F}/hosts.txt"}},
        {{"-K", "plain.keytab"}, {"-K", "{F}/plain.keytab"}},
        {{"-o", "kerberos.file:FILE:k.keytab"}, {"-o", "kerberos.file:FILE:{F}/k.keytab"}},
        {{"-o", "ssh.keylog_file:k.log"}, {"-o", "ssh.keylog_file:{F}/k.log"}},
        {{"-o", "uat:rsa_keys:\"key.pem\",\"\""}, {"-o", "uat:rsa_keys:\"{F}/key.pem\",\"\""}},
        {{"-o", "tls.keys_list:127.0.0.9,443,http,list.pem"}, {"-o", "tls.keys_list:127.0.0.9,443,http,{F}/list.pem"}},
        {{"-o", "mate.config:m.cfg"}, {"-o", "mate.config:{F}/m.cfg"}},
        {{"-o", "etch.file:ef"}, {"-o", "etch.file:{F}/ef"}},
        {{"-o", "tls.keylog_file:keys.log"}, {"-o", "tls.keylog_file:{F}/keys.log"}},
        {{"-o", "wg.keylog_file:{F}/k.log"}, {"-o", "wg.keylog_file:{F}/k.log"}},
        // An empty name names no file; a search path written on another system.
        {{"-o", "kerberos.file:"}, {"-o", "kerberos.file:"}},
        {{"-o", "uat:protobuf_search_paths:\"protos\\inner\",\"FALSE\""},
         {"-o", "uat:protobuf_search_paths:\"{F}/protos/inner\",\"FALSE\""}},
    };
    struct Route {
        std::string name, file;  // the file within the project that holds the words
        bool from_elsewhere;     // run from another folder with the capture's absolute name
        std::string (*text)(const std::vector<std::string>&);
    };
    const std::vector<Route> routes{
        {"list", "trellisan.toml", false,
         [](const std::vector<std::string>& w) { return "[defaults]\ntshark-arg = " + toml_list(w) + "\n"; }},
        {"text", "trellisan.toml", false,
         [](const std::vector<std::string>& w) {
             return "[generate]\ntshark-args = " + toml_string(shell_quoted(w)) + "\n";
         }},
        {"beside", "caps/trellisan.toml", true,
         [](const std::vector<std::string>& w) { return "[generate]\ntshark-arg = " + toml_list(w) + "\n"; }},
        {"env", "caps/tshark.env", false,
         [](const std::vector<std::string>& w) { return "TSHARK_ARGS=" + shell_quoted(w) + "\n"; }},
    };
    for (const auto& route : routes) {
        std::string p = project(route.name);
        std::string folder = fs::path(p + "/" + route.file).parent_path().string();
        named_files(folder);
        auto filled = [&](std::string w) {
            for (size_t at; (at = w.find("{F}")) != std::string::npos;) w.replace(at, 3, folder);
            return w;
        };
        std::vector<std::string> words;
        for (const auto& [written, received] : table)
            for (const auto& w : written) words.push_back(filled(w));
        ASSERT_TRUE(write_atomic(p + "/" + route.file, route.text(words)).ok());
        fs::remove(log);
        auto o = route.from_elsewhere ? generate(work(), p + "/") : generate(p + "/sub", "../");
        EXPECT_EQ(o.status, 0) << route.name << "\n" << o.err;
        EXPECT_EQ(o.err.find("Ignoring"), std::string::npos) << route.name << "\n" << o.err;
        auto got = read_file(log);
        ASSERT_TRUE(got.ok()) << route.name;
        std::string args = "\n" + *got;
        for (const auto& [written, received] : table) {
            std::string pair = "\n";
            for (const auto& w : received) pair += filled(w) + "\n";
            EXPECT_NE(args.find(pair), std::string::npos) << route.name << ": " << pair;
        }
        std::string out = (route.from_elsewhere ? work() : p + "/sub") + "/out/tls/tls.ndjson";
        EXPECT_EQ(lines_of(out), 26u) << route.name << "\n" << o.err;
    }
}

// The sample's key log, hosts file and a search path written on another system, named in a
// project file beside the capture, with the real tshark: the HTTP exchange inside TLS is
// drawn whether the program runs in the project's folder (where names stay relative) or
// below it.
TEST_F(ProjectFileNames, TheTlsSampleDecryptsInTheProjectFolderAndBelow) {
    std::string p = project("proj") + "/caps";
    fs::create_directories(p + "/sub");
    fs::create_directories(p + "/protos/inner");
    fs::copy_file(kSamples + "/tls/keys.log", p + "/keys.log");
    fs::copy_file(kSamples + "/tls/hosts.txt", p + "/hosts.txt");
    ASSERT_TRUE(write_atomic(p + "/trellisan.toml",
                             "[defaults]\ntshark-arg = " +
                                 toml_list({"-H", "hosts.txt", "-o", "uat:protobuf_search_paths:\"protos\\inner\",\"FALSE\"",
                                            "-o", "tls.keylog_file:keys.log"}) +
                                 "\n")
                    .ok());
    for (const auto& [cwd, here] : {std::pair<std::string, std::string>{p, ""}, {p + "/sub", "../"}}) {
        auto o = run({"generate", "--fxt", "../" + here + "explore.fxt.xml", "--input", here + "tls.pcap", "--output",
                      "out", "--format", "ndjson"},
                     cwd);
        EXPECT_EQ(o.status, 0) << cwd << "\n" << o.err;
        EXPECT_EQ(o.err.find("Ignoring"), std::string::npos) << cwd << "\n" << o.err;
        EXPECT_EQ(lines_of(cwd + "/out/tls/tls.ndjson"), 26u) << cwd << "\n" << o.err;
    }
}

// A list of more than 16 templates, or one naming a template twice (by any name: relative
// or absolute, or through a link), ends the run before tshark is started, with the key and
// the reason.
TEST_F(ProjectFileNames, TemplateListsAreBoundedAndHaveNoRepeats) {
    const std::string log = dir + "/tshark-args.log";
    const std::string standin = dir + "/tshark-recording";
    e2e::write_recording_tshark(standin, log);
    env.emplace_back("TRELLISAN_TSHARK_PATH", standin);
    std::vector<std::string> seventeen(17, "");
    for (size_t i = 0; i < seventeen.size(); ++i) seventeen[i] = "t" + std::to_string(i) + ".fxt.xml";
    std::string p = project("lists");
    fs::create_symlink("explore.fxt.xml", p + "/link.fxt.xml");
    const std::string twice = "[generate] fxt names one template twice: ";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {seventeen, "[generate] fxt lists 17 templates; at most 16 are taken"},
        {{"explore.fxt.xml", "sub/../explore.fxt.xml"}, twice + "explore.fxt.xml and sub/../explore.fxt.xml"},
        {{p + "/explore.fxt.xml", "explore.fxt.xml"}, twice + p + "/explore.fxt.xml and explore.fxt.xml"},
        {{"explore.fxt.xml", "link.fxt.xml"}, twice + "explore.fxt.xml and link.fxt.xml"},
    };
    for (const auto& [list, reason] : cases) {
        ASSERT_TRUE(write_atomic(p + "/trellisan.toml", "[generate]\nfxt = " + toml_list(list) + "\n").ok());
        auto o = run({"generate", "--input", "../caps/tls.pcap", "--output", "out", "--format", "ndjson"}, p + "/sub");
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find("Failed to parse config file " + p + "/trellisan.toml"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(reason), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(log)) << "tshark was started";
        EXPECT_FALSE(fs::exists(p + "/sub/out"));
    }
}

}  // namespace
