// Files that a word from a side file makes tshark open are judged as tshark opens them: a
// FIFO behind a keytab type, a file named inside a key list or a MATE configuration, a
// folder's entries, a file of the kernel's own. Each such word is left out with its notice
// and the run goes on at once; key logs of real size pass.
#include "common/file_io.hpp"
#include "e2e_support.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sys/stat.h>

namespace fs = std::filesystem;
using trellisan::file_io::read_file;
using trellisan::file_io::write_atomic;

namespace {

const std::string kSamples = TRELLISAN_SOURCE_DIR "/samples";

std::string toml_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string toml_list(const std::vector<std::string>& words) {
    std::string list;
    for (const auto& w : words) list += (list.empty() ? "" : ", ") + toml_string(w);
    return "[" + list + "]";
}

size_t lines_of(const std::string& path) {
    auto text = read_file(path);
    if (!text.ok()) return 0;
    size_t n = 0;
    for (char c : *text) n += c == '\n';
    return n;
}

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
        std::string item, why;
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
    };
    struct Route {
        std::string name, file, key, here;
        std::function<std::string(const std::vector<std::string>&)> text;
    };
    const std::vector<Route> routes{
        {"env", "caps/tshark.env", "", "{DIR}/../",
         [](const auto& w) {
             std::string line;
             for (const auto& s : w) line += (line.empty() ? "" : " ") + ("'" + s + "'");
             return "TSHARK_ARGS=" + line + "\n";
         }},
        {"list", "trellisan.toml", " [defaults] tshark-arg", "",
         [](const auto& w) { return "[defaults]\ntshark-arg = " + toml_list(w) + "\n"; }},
        {"text", "trellisan.toml", " [generate] tshark-args", "",
         [](const auto& w) {
             std::string line;
             for (const auto& s : w) line += (line.empty() ? "" : " ") + ("'" + s + "'");
             return "[generate]\ntshark-args = " + toml_string(line) + "\n";
         }},
    };
    std::vector<std::string> never;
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
                if (w != "-o" && w != "-H" && w != "-K") never.push_back(w);
            }
        }
    }
    auto received = read_file(log);
    ASSERT_TRUE(received.ok());
    for (const auto& w : never) EXPECT_EQ(received->find("\n" + w + "\n"), std::string::npos) << w;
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
    EXPECT_EQ(lines_of(p + "/out/tls/tls.ndjson"), 24u) << o.err;
}

}  // namespace
