// tshark arguments from files found beside captures that would write a file outside the
// capture and output folders or load a library: every route leaves them out with a notice
// naming them, and the user's own --tshark-arg still passes them.
#include "common/file_io.hpp"
#include "e2e_support.hpp"

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using trellisan::file_io::read_file;
using trellisan::file_io::write_atomic;

namespace {

const std::string kFixtures = TRELLISAN_SOURCE_DIR "/tests/fixtures";
const std::string kPrecious = "precious\n";

struct Word {
    std::vector<std::string> words;  // {V} is the word's victim file, {D} the project folder
    std::string item;                // as the notice names it
    std::string victim;              // the file it would damage; empty for the library
};

const std::vector<Word>& words() {
    static const std::vector<Word> table{
        {{"-o", "uat:PKCS #11 Provider Libraries:\"" LOAD_MARKER_SHIM "\""}, "-o uat:PKCS #11 Provider Libraries", ""},
        {{"-o", "uat:MaxMind Database Paths:\"{D}/mmdb\""}, "-o uat:MaxMind Database Paths", ""},
        {{"-w", "{V}"}, "-w", "w-separate"},
        {{"-w{V}"}, "-w", "w-attached"},
        {{"--log-file={V}"}, "--log-file", "log-file"},
        {{"--export-tls-session-keys", "{V}"}, "--export-tls-session-keys", "tls-keys"},
        {{"-o", "tls.debug_file:{V}"}, "-o tls.debug_file", "tls-debug"},
        {{"-o", "kip.key_file:{D}/keyring.xml", "-o", "kip.key_info_file:{V}"}, "-o kip.key_info_file", "kip-info"},
    };
    return table;
}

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
        for (const auto& w : words()) {
            if (!w.victim.empty()) {
                EXPECT_TRUE(write_atomic(victim(name, w), kPrecious).ok());
            }
        }
        return fs::canonical(p).string();
    }
    std::string victim(const std::string& name, const Word& w) { return dir + "/victims-" + name + "/" + w.victim; }
    std::vector<std::string> filled(const std::string& name, const std::string& p, const Word& w) {
        std::vector<std::string> out;
        for (std::string s : w.words) {
            for (auto [key, value] : {std::pair<std::string, std::string>{"{V}", victim(name, w)}, {"{D}", p}})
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

std::string toml_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string shell_quoted(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        std::string q = "'";
        for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        out += (out.empty() ? "" : " ") + q + "'";
    }
    return out;
}

TEST_F(SideFileGate, EveryRouteLeavesOutWhatWritesFilesOrLoadsLibraries) {
    struct Route {
        std::string name, file, suffix;
        std::function<std::string(const std::vector<std::string>&)> text;
        std::vector<std::string> command;  // empty: generate
    };
    const std::vector<Route> routes{
        {"env", "caps/tshark.env", "", [](const auto& w) { return "TSHARK_ARGS=" + shell_quoted(w) + "\n"; }},
        {"defaults", "trellisan.toml", " [defaults]",
         [](const auto& w) { return "[defaults]\ntshark-args = " + toml_string(shell_quoted(w)) + "\n"; }},
        {"generate-list", "trellisan.toml", " [generate]",
         [](const auto& w) {
             std::string list;
             for (const auto& s : w) list += (list.empty() ? "" : ", ") + toml_string(s);
             return "[generate]\ntshark-arg = [" + list + "]\n";
         }},
        {"fields", "trellisan.toml", " [defaults]",
         [](const auto& w) { return "[defaults]\ntshark-args = " + toml_string(shell_quoted(w)) + "\n"; },
         {"fields", "--input", "caps/call.pcap", "--output", "fields.json"}},
    };
    for (const auto& route : routes) {
        std::string p = project(route.name);
        marker = p + "/../marker-" + route.name;
        std::vector<std::string> all;
        for (const auto& w : words()) {
            auto f = filled(route.name, p, w);
            all.insert(all.end(), f.begin(), f.end());
        }
        ASSERT_TRUE(write_atomic(p + "/" + route.file, route.text(all)).ok());
        auto o = route.command.empty() ? generate(p) : run_in(route.command, p);
        EXPECT_EQ(o.status, 0) << route.name << "\n" << o.err;
        EXPECT_FALSE(fs::exists(marker)) << route.name << ": the library was loaded";
        for (const auto& w : words()) {
            if (!w.victim.empty()) {
                EXPECT_EQ(contents(victim(route.name, w)), kPrecious) << route.name << ": " << w.item;
            }
            std::string notice = "⚠️  Ignoring " + w.item + " from " + p + "/" + route.file + route.suffix + ": ";
            EXPECT_NE(o.err.find(notice), std::string::npos) << route.name << ": " << notice << "\n" << o.err;
        }
    }

    // The user's own command line passes each of them (the -w runs apart: it takes the
    // packets tshark would print).
    std::string p = project("own");
    marker = p + "/../marker-own";
    std::vector<std::vector<std::string>> runs(3);  // the rest, then each -w form alone
    for (const auto& w : words()) {
        if (w.item == "-o uat:MaxMind Database Paths") continue;  // needs a database to start its helper
        auto& run = w.item != "-w" ? runs[0] : runs[1].empty() ? runs[1] : runs[2];
        for (const auto& s : filled("own", p, w)) run.push_back("--tshark-arg=" + s);
    }
    for (const auto& run : runs) generate(p, run);
    EXPECT_TRUE(fs::exists(marker)) << "the library was not loaded from the command line";
    for (const auto& w : words()) {
        if (!w.victim.empty()) {
            EXPECT_NE(contents(victim("own", w)), kPrecious) << w.item;
        }
    }
}

}  // namespace
