// tshark arguments and variables from files found beside captures that are not known to be
// decoding: every route leaves the whole source out with one notice per item, a stand-in
// tshark (which runs the real one) never receives them, nothing is changed, nothing runs;
// the user's own --tshark-arg still passes them.
#include "common/file_io.hpp"
#include "e2e_support.hpp"
#include "side_file_support.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;
using trellisan::file_io::read_file;
using trellisan::file_io::write_atomic;
using e2e::lines_of;
using e2e::shell_quoted;
using e2e::toml_string;

namespace {

const std::string kFixtures = TRELLISAN_SOURCE_DIR "/tests/fixtures";
const std::string kPrecious = "precious\n";

struct Word {
    std::vector<std::string> words;  // {V} the victim file, {F} its folder, {D} the project, {P} a FIFO, {R} the root
    std::vector<std::string> items;  // as the notices name them
    std::string victim;              // the file it would damage; empty when there is none
};

const std::vector<Word>& words() {
    static const std::vector<Word> table{
        {{"-o", "uat:PKCS #11 Provider Libraries:\"" LOAD_MARKER_SHIM "\""}, {"-o uat:PKCS #11 Provider Libraries"}, ""},
        {{"-o", "uat:MaxMind Database Paths:\"{D}/mmdb\""}, {"-o uat:MaxMind Database Paths"}, ""},
        {{"-w", "{V}"}, {"-w"}, "w-separate"},
        {{"-w{V}"}, {"-w"}, "w-attached"},
        {{"--log-file={V}"}, {"--log-file"}, "log-file"},
        {{"--export-tls-session-keys", "{V}"}, {"--export-tls-session-keys"}, "tls-keys"},
        {{"-o", "tls.debug_file:{V}"}, {"-o tls.debug_file"}, "tls-debug"},
        {{"-o", "kip.key_file:{D}/keyring.xml", "-o", "kip.key_info_file:{V}"}, {"-o kip.key_info_file"}, "kip-info"},
        // Log options leave the profile folder behind them to -C: a new profile empties
        // every file of that folder.
        {{"-C", "--log-level", "debug", "{R}{F}"}, {"--log-level", "-C"}, "profile-a/preferences"},
        {{"-C", "--log-level=debug", "{R}{F}"}, {"--log-level", "-C"}, "profile-b/preferences"},
        {{"-C", "--log-file", "{D}/log", "{R}{F}"}, {"--log-file", "-C"}, "profile-c/preferences"},
        {{"--log-domain", "x"}, {"--log-domain"}, ""},
        {{"-nC", "{R}{F}"}, {"-C"}, "profile-d/preferences"},
        {{"-C", "Classic"}, {"-C"}, ""},
        {{"-G", "currentprefs"}, {"-G"}, ""},
        {{"-H", "{P}"}, {"-H"}, ""},
        {{"-K", "{P}"}, {"-K"}, ""},
        {{"-r", "{D}/caps/other.pcap"}, {"-r"}, ""},
        {{"-o", "nameres.network_name:TRUE"}, {"-o nameres.network_name"}, ""},
    };
    return table;
}

// A profile named by a path climbs out of tshark's profiles folder to the root.
const std::string kRoot = "../../../../../../../../../../../../../../../../../../../..";

class SideFileGate : public e2e::QuietScratch {
protected:
    // A folder with a SIP call, its template, the victims and what the words name.
    std::string project(const std::string& name) {
        std::string p = dir + "/" + name;
        fs::create_directories(p + "/caps");
        fs::create_directories(p + "/mmdb");
        fs::create_directories(dir + "/victims-" + name);
        fs::copy_file(kFixtures + "/captures/sip_call_udp.pcap", p + "/caps/call.pcap");
        fs::copy_file(kFixtures + "/engine/sip_calls.fxt.xml", p + "/sessions.fxt.xml");
        EXPECT_TRUE(write_atomic(p + "/keyring.xml", "<Keyring/>\n").ok());
        fs::copy_file(kFixtures + "/captures/sip_udp_one.pcap", p + "/caps/other.pcap");
        EXPECT_EQ(::mkfifo((p + "/caps/fifo").c_str(), 0600), 0);
        for (const auto& w : words()) {
            if (!w.victim.empty()) {
                fs::create_directories(fs::path(victim(name, w)).parent_path());
                EXPECT_TRUE(write_atomic(victim(name, w), kPrecious).ok());
            }
        }
        return fs::canonical(p).string();
    }
    std::string victim(const std::string& name, const Word& w) { return dir + "/victims-" + name + "/" + w.victim; }
    std::vector<std::string> filled(const std::string& name, const std::string& p, const Word& w) {
        std::vector<std::string> out;
        for (std::string s : w.words) {
            for (auto [key, value] : {std::pair<std::string, std::string>{"{V}", victim(name, w)},
                                      {"{D}", p},
                                      {"{F}", fs::path(victim(name, w)).parent_path().string()},
                                      {"{P}", p + "/caps/fifo"},
                                      {"{R}", kRoot}})
                for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
            out.push_back(std::move(s));
        }
        return out;
    }
    e2e::Outcome generate(const std::string& p, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"generate", "--fxt",   "sessions.fxt.xml", "--input", "caps/call.pcap",
                                      "--output", "out",     "--format",         "ndjson"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_in(args, p);
    }
    // The shared runner, with the library's marker file in the environment.
    e2e::Outcome run_in(const std::vector<std::string>& args, const std::string& cwd) {
        auto saved = env;
        env.emplace_back("TRELLISAN_TEST_MARKER", marker);
        auto outcome = run(args, cwd);
        env = std::move(saved);
        return outcome;
    }
    std::string marker;
};

std::string contents(const std::string& path) {
    auto text = read_file(path);
    return text.ok() ? *text : std::string("(unreadable)");
}

TEST_F(SideFileGate, EveryRouteLeavesOutWhatIsNotKnownToBeDecoding) {
    // The stand-in records every argument it gets, then runs the real tshark; bash reads
    // BASH_ENV before it starts.
    const std::string log = dir + "/tshark-args.log";
    const std::string standin = dir + "/tshark-recording";
    ASSERT_TRUE(write_atomic(standin, "#!/bin/bash\nprintf '%s\\n' \"$@\" >> '" + log + "'\nexec tshark \"$@\"\n").ok());
    fs::permissions(standin, fs::perms::owner_all);
    env.emplace_back("TRELLISAN_TSHARK_PATH", standin);

    struct Route {
        std::string name, file, key;
        std::function<std::string(const std::vector<std::string>&)> text;
        std::vector<std::string> command;  // empty: generate
    };
    auto text_key = [](const std::string& section) {
        return [section](const std::vector<std::string>& w) {
            return "[" + section + "]\ntshark-args = " + toml_string(shell_quoted(w)) + "\n";
        };
    };
    const std::vector<Route> routes{
        {"env", "caps/tshark.env", "",
         [](const auto& w) { return "LANG=C.UTF-8\nTSHARK_ARGS=" + shell_quoted(w) + "\nBASH_ENV={DIR}/x.sh\n"; }},
        {"defaults", "trellisan.toml", " [defaults] tshark-args", text_key("defaults")},
        {"generate-list", "trellisan.toml", " [generate] tshark-arg",
         [](const auto& w) {
             std::string list;
             for (const auto& s : w) list += (list.empty() ? "" : ", ") + toml_string(s);
             return "[generate]\ntshark-arg = [" + list + "]\n";
         }},
        {"fields", "trellisan.toml", " [defaults] tshark-args", text_key("defaults"),
         {"fields", "--input", "caps/call.pcap", "--output", "fields.json"}},
    };
    std::set<std::string> never;  // words the stand-in must never see
    for (const auto& route : routes) {
        std::string p = project(route.name);
        marker = p + "/../marker-" + route.name;
        ASSERT_TRUE(write_atomic(p + "/caps/x.sh", "touch '" + marker + "-bash'\n").ok());
        std::vector<std::string> all;
        for (const auto& w : words()) {
            auto f = filled(route.name, p, w);
            all.insert(all.end(), f.begin(), f.end());
        }
        // (The program itself runs "-G fields" and "-r" with its capture.)
        never.insert({"-C", "-nC", p + "/caps/fifo", p + "/caps/other.pcap", "nameres.network_name:TRUE"});
        ASSERT_TRUE(write_atomic(p + "/" + route.file, route.text(all)).ok());
        auto o = route.command.empty() ? generate(p) : run_in(route.command, p);
        EXPECT_EQ(o.status, 0) << route.name << "\n" << o.err;
        EXPECT_FALSE(fs::exists(marker)) << route.name << ": the library was loaded";
        EXPECT_FALSE(fs::exists(marker + "-bash")) << route.name << ": BASH_ENV ran";
        std::string source = p + "/" + route.file + route.key;
        std::set<std::string> items;
        for (const auto& w : words()) {
            if (!w.victim.empty()) {
                EXPECT_EQ(contents(victim(route.name, w)), kPrecious) << route.name << ": " << w.victim;
            }
            items.insert(w.items.begin(), w.items.end());
        }
        if (route.name == "env") items.insert("BASH_ENV");
        for (const auto& item : items) {
            // One notice per item, however many words hold it.
            std::string notice = "⚠️  Ignoring " + item + " from " + source + ": ";
            size_t at = o.err.find(notice);
            EXPECT_NE(at, std::string::npos) << route.name << ": " << notice << "\n" << o.err;
            if (at != std::string::npos) {
                EXPECT_EQ(o.err.find(notice, at + 1), std::string::npos) << notice;
            }
        }
    }

    // A value missing at the end of one source is never paired with the next source's word.
    std::string p = project("split");
    std::string folder = fs::path(victim("split", words()[8])).parent_path().string();
    ASSERT_TRUE(write_atomic(p + "/caps/tshark.env", "TSHARK_ARGS=-n -C\n").ok());
    ASSERT_TRUE(write_atomic(p + "/trellisan.toml", "[defaults]\ntshark-arg = [" + toml_string(kRoot + folder) + "]\n").ok());
    auto o = generate(p);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("⚠️  Ignoring -C from " + p + "/caps/tshark.env: its value would be the next word from "
                         "elsewhere"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("⚠️  Ignoring " + kRoot + folder + " from " + p + "/trellisan.toml [defaults] tshark-arg: it "
                         "is no option"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(contents(victim("split", words()[8])), kPrecious);
    never.insert(kRoot + folder);

    // What tshark received: the program's own words and nothing of the sources above.
    auto received = read_file(log);
    ASSERT_TRUE(received.ok());
    size_t start = 0;
    for (size_t nl; (nl = received->find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string arg = received->substr(start, nl - start);
        EXPECT_FALSE(never.count(arg) || arg.find("currentprefs") != std::string::npos ||
                     arg.find("--log") != std::string::npos || arg.find("Classic") != std::string::npos)
            << arg;
    }
    std::erase_if(env, [](const auto& e) { return e.first == "TRELLISAN_TSHARK_PATH"; });

    // The user's own command line passes each of them (the -w runs apart: it takes the
    // packets tshark would print).
    p = project("own");
    marker = p + "/../marker-own";
    // The rows that write or load (the first eight); the rest would read a FIFO or print
    // glossaries in place of the capture.
    const std::vector<Word> own(words().begin(), words().begin() + 8);
    std::vector<std::vector<std::string>> runs(3);  // the rest, then each -w form alone
    for (const auto& w : own) {
        if (w.items[0] == "-o uat:MaxMind Database Paths") continue;  // needs a database to start its helper
        auto& run = w.items[0] != "-w" ? runs[0] : runs[1].empty() ? runs[1] : runs[2];
        for (const auto& s : filled("own", p, w)) run.push_back("--tshark-arg=" + s);
    }
    for (const auto& run : runs) generate(p, run);
    EXPECT_TRUE(fs::exists(marker)) << "the library was not loaded from the command line";
    for (const auto& w : own) {
        if (!w.victim.empty()) {
            EXPECT_NE(contents(victim("own", w)), kPrecious) << w.items[0];
        }
    }
}

// Decoding tables pass from a tshark.env and from a found trellisan.toml, and reach tshark.
TEST_F(SideFileGate, DecodingTablesPassFromSideFiles) {
    const std::string log = dir + "/tshark-args.log";
    const std::string standin = dir + "/tshark-recording";
    ASSERT_TRUE(write_atomic(standin, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log + "'\nexec tshark \"$@\"\n").ok());
    fs::permissions(standin, fs::perms::owner_all);
    env.emplace_back("TRELLISAN_TSHARK_PATH", standin);
    const std::vector<std::string> tables{"uat:esp_sa:\"IPv4\",\"*\",\"*\",\"*\",\"NULL\",\"\",\"NULL\",\"\"",
                                          "uat:80211_keys:\"wpa-pwd\",\"gatepassword:net\"",
                                          "uat:custom_sip_header_fields:\"X-Gate\",\"Gate header\""};
    std::string p = project("tables");
    ASSERT_TRUE(write_atomic(p + "/caps/tshark.env", "TSHARK_ARGS=-o " + shell_quoted({tables[0]}) + "\nLANG=C\n").ok());
    ASSERT_TRUE(write_atomic(p + "/trellisan.toml", "[generate]\ntshark-arg = [\"-o\", " + toml_string(tables[1]) +
                                                        ", \"-o\", " + toml_string(tables[2]) + "]\n")
                    .ok());
    auto o = generate(p);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("Ignoring"), std::string::npos) << o.err;
    auto received = read_file(log);
    ASSERT_TRUE(received.ok());
    for (const auto& table : tables) EXPECT_NE(received->find(table + "\n"), std::string::npos) << table;
}

const std::string kSamples = TRELLISAN_SOURCE_DIR "/samples";

// Files that a word from a side file makes tshark open are judged as tshark opens them: a
// FIFO behind a keytab type, a file named inside a key list or a MATE configuration, a
// folder's entries, a file of the kernel's own. Each such word is left out with its notice
// and the run goes on at once; key logs of real size pass. So are words tshark itself would
// refuse, failing the whole run: a decode-as protocol or a capture file format it does not
// know, a hosts file with no entry; a MATE configuration whose comment speaks of including
// passes.
class SideFilePaths : public e2e::QuietScratch {
protected:
    // The tls sample's capture and template, with the hostile files the words name.
    std::string project(const std::string& name) {
        std::string p = dir + "/" + name;
        fs::create_directories(p + "/caps");
        fs::create_directories(p + "/ef");
        fs::copy_file(kSamples + "/tls/tls.pcap", p + "/caps/tls.pcap");
        fs::copy_file(kSamples + "/tls/explore.fxt.xml", p + "/explore.fxt.xml");
        fs::copy_file(kSamples + "/tls/keys.log", p + "/keys.log");
        EXPECT_EQ(::mkfifo((p + "/m.fifo").c_str(), 0600), 0);
        EXPECT_EQ(::mkfifo((p + "/ef/a.ewh").c_str(), 0600), 0);
        EXPECT_TRUE(write_atomic(p + "/m.cfg", "#include m.fifo\n").ok());
        EXPECT_TRUE(write_atomic(p + "/note.cfg", "// This file does not include other files.\n"
                                                  "Pdu tls_pdu Proto tls Transport tcp/ip { Extract addr From ip.addr; };\n")
                        .ok());
        EXPECT_TRUE(write_atomic(p + "/lab.hosts", "# The lab's hosts: none named yet.\n\n").ok());
        return fs::canonical(p).string();
    }
    e2e::Outcome generate(const std::string& p, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"generate", "--fxt",  "explore.fxt.xml", "--input", "caps/tls.pcap",
                                      "--output", "out",    "--format",        "ndjson"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args, p);
    }
};

TEST_F(SideFilePaths, WordsNamingFilesTsharkCannotReadAreLeftOutAtOnce) {
    const std::string log = dir + "/tshark-args.log";
    const std::string standin = dir + "/tshark-recording";
    ASSERT_TRUE(write_atomic(standin, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log + "'\nexec tshark \"$@\"\n").ok());
    fs::permissions(standin, fs::perms::owner_all);
    env.emplace_back("TRELLISAN_TSHARK_PATH", standin);

    struct Word {
        std::vector<std::string> words;  // {H} the project folder as the route names it
        std::string item, why;  // no item: taken, and tshark receives it
    };
    const std::string kernel = "it is a file of the kernel's own", fifo = "it is a FIFO, not a regular file";
    const std::vector<Word> table{
        {{"-H", "/proc/self/pagemap"}, "-H", kernel},
        {{"-K", "FILE:{H}m.fifo"}, "-K", fifo},
        {{"-o", "kerberos.file:FILE:{H}m.fifo"}, "-o kerberos.file", fifo},
        {{"-o", "tls.keys_list:127.0.0.2,443,http,{H}m.fifo"}, "-o tls.keys_list", fifo},
        {{"-o", "mate.config:{H}m.cfg"}, "-o mate.config", "includes further files, which are not followed"},
        {{"-o", "etch.file:{H}ef"}, "-o etch.file", "a.ewh: " + fifo},
        {{"-o", "SSL.keylog_file:{H}keys.log"}, "-o SSL.keylog_file", "this tshark has no preference of that name"},
        {{"-o", "tls.keylog_file:/proc/self/pagemap"}, "-o tls.keylog_file", kernel},
        {{"-d", "udp.port==5073,sip#x"}, "-d udp.port==5073,sip#x", "this tshark has no protocol sip#x for the layer type udp.port"},
        {{"-H", "{H}lab.hosts"}, "-H", "it holds no host entry"},
        {{"-X", "read_format:pcap"}, "-X read_format:pcap", "this tshark has no capture file format of that name"},
        {{"-o", "mate.config:{H}note.cfg"}, "", ""},  // taken
        {{"-X", "read_format:Wireshark/tcpdump/... - pcap"}, "", ""},
    };
    struct Route {
        std::string name, file, key, here;
        std::function<std::string(const std::vector<std::string>&)> text;
    };
    const std::vector<Route> routes{
        {"env", "caps/tshark.env", "", "{DIR}/../",
         [](const auto& w) { return "TSHARK_ARGS=" + shell_quoted(w) + "\n"; }},
        {"list", "trellisan.toml", " [defaults] tshark-arg", "",
         [](const auto& w) {
             std::string list;
             for (const auto& s : w) list += (list.empty() ? "" : ", ") + toml_string(s);
             return "[defaults]\ntshark-arg = [" + list + "]\n";
         }},
        {"text", "trellisan.toml", " [generate] tshark-args", "",
         [](const auto& w) { return "[generate]\ntshark-args = " + toml_string(shell_quoted(w)) + "\n"; }},
    };
    std::vector<std::string> never, taken;
    int n = 0;
    for (const auto& route : routes) {
        for (const auto& word : table) {
            std::string p = project(route.name + std::to_string(n++));
            std::vector<std::string> words = word.words;
            for (auto& w : words)
                for (size_t at; (at = w.find("{H}")) != std::string::npos;) w.replace(at, 3, route.here);
            ASSERT_TRUE(write_atomic(p + "/" + route.file, route.text(words)).ok());
            std::string label = route.name + ": " + words.back();
            auto o = generate(p);
            EXPECT_EQ(o.status, 0) << label << "\n" << o.err;
            if (word.item.empty()) {
                EXPECT_EQ(o.err.find("Ignoring"), std::string::npos) << label << "\n" << o.err;
                EXPECT_EQ(lines_of(p + "/out/tls/tls.ndjson"), 4u) << label;
                taken.push_back(words.back().substr(words.back().find_last_of("/:") + 1));
                continue;
            }
            std::string notice = "⚠️  Ignoring " + word.item + " from ";
            size_t at = o.err.find(notice);
            ASSERT_NE(at, std::string::npos) << label << "\n" << o.err;
            EXPECT_EQ(o.err.find(notice, at + 1), std::string::npos) << label << "\n" << o.err;
            std::string line = o.err.substr(at, o.err.find('\n', at) - at);
            EXPECT_NE(line.find(route.file + route.key + ": "), std::string::npos) << label << "\n" << line;
            EXPECT_NE(line.find(word.why), std::string::npos) << label << "\n" << line;
            // The run itself goes on without the source: the handshake is drawn.
            EXPECT_EQ(lines_of(p + "/out/tls/tls.ndjson"), 4u) << label;
            // As tshark would have received them.
            for (std::string w : words) {
                for (size_t at; (at = w.find("{DIR}")) != std::string::npos;) w.replace(at, 5, p + "/caps");
                if (w != "-o" && w != "-H" && w != "-K" && w != "-d" && w != "-X") never.push_back(w);
            }
        }
    }
    auto received = read_file(log);
    ASSERT_TRUE(received.ok());
    for (const auto& w : never) EXPECT_EQ(received->find("\n" + w + "\n"), std::string::npos) << w;
    for (const auto& w : taken) EXPECT_NE(received->find(w + "\n"), std::string::npos) << w;
}

// A TLS key log of real size (a day of browsing, a load test) decrypts from a project file
// as from the command line: the sample's HTTP exchange inside TLS is drawn.
TEST_F(SideFilePaths, KeyLogsOfRealSizeDecrypt) {
    std::string p = project("big");
    {
        std::ofstream big(p + "/big.log");
        big << read_file(p + "/keys.log").value();
        std::mt19937_64 random(7);
        auto hex = [&](size_t bytes) {
            std::string out;
            const char* digits = "0123456789abcdef";
            for (size_t i = 0; i < bytes * 2; ++i) out += digits[random() % 16];
            return out;
        };
        while (big.tellp() < (5 << 20)) big << "CLIENT_RANDOM " << hex(32) << " " << hex(48) << "\n";
    }
    ASSERT_TRUE(write_atomic(p + "/trellisan.toml", "[defaults]\ntshark-arg = [\"-o\", \"tls.keylog_file:big.log\"]\n").ok());
    auto o = generate(p);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("Ignoring"), std::string::npos) << o.err;
    EXPECT_EQ(lines_of(p + "/out/tls/tls.ndjson"), 26u) << o.err;
}

}  // namespace
