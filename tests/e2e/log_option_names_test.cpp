// Wireshark's tools take a word that begins "--log-file" as their log file wherever it
// stands. A capture whose name is such a word is still just a capture: every command that
// hands a capture to tshark, capinfos or mergecap reads it, and the file the word names
// keeps its bytes.
#include "e2e_support.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string kRoot = TRELLISAN_SOURCE_DIR;
const std::string kCapture = "--log-file=V";
const std::string kSecond = "--log-file=W";

class LogOptionNames : public e2e::QuietScratch {
protected:
    void SetUp() override {
        QuietScratch::SetUp();
        // The second one follows the first in time, so that the two merge as a series.
        fs::copy_file(kRoot + "/tests/fixtures/captures/sip_call_udp.pcap", work() + "/" + kCapture);
        fs::copy_file(kRoot + "/tests/fixtures/captures/sip_tcp_two_requests.pcap", work() + "/" + kSecond);
        for (const char* victim : {"V", "W"}) std::ofstream(work() + "/" + victim) << "precious\n";
        std::ofstream(work() + "/explore.fxt.xml") << "<FXT>\n  <udp-message>\n"
                                                     "    <opcode display=\"brief\">sip.Method</opcode>\n"
                                                     "  </udp-message>\n</FXT>\n";
    }
    std::string slurp(const std::string& name) {
        std::ifstream in(work() + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Whether the file, or some file below the folder, holds `text`.
    bool holds(const std::string& name, const std::string& text) {
        const std::string path = work() + "/" + name;
        if (!fs::is_directory(path)) return slurp(name).find(text) != std::string::npos;
        for (const auto& e : fs::recursive_directory_iterator(path))
            if (e.is_regular_file() && holds(fs::relative(e.path(), work()).string(), text)) return true;
        return false;
    }
    void expect_victims_kept(const std::string& what) {
        EXPECT_EQ(slurp("V"), "precious\n") << what;
        EXPECT_EQ(slurp("W"), "precious\n") << what;
    }
};

TEST_F(LogOptionNames, EveryCommandFamilyReadsTheCapture) {
    struct Case {
        std::vector<std::string> args;
        std::string output;  // a file the command writes when it read the capture
        std::string shows;   // text that file holds only then
    };
    const Case cases[] = {
        {{"generate", "--input=" + kCapture, "--fxt", "explore.fxt.xml", "--output", "gen", "--format", "ndjson"},
         "gen", "INVITE"},
        {{"generate", "--merge-inputs", "--input=" + kCapture, "--input=" + kSecond, "--fxt", "explore.fxt.xml",
          "--output", "merged", "--format", "ndjson"},
         "merged", "INVITE"},
        {{"fields", "--input=" + kCapture, "--output", "fields.json", "--compact"}, "fields.json", "sip.Method"},
        {{"protocols", "--input=" + kCapture, "--output", "protocols.json"}, "protocols.json", "sip"},
        {{"endpoints", "--input=" + kCapture, "--output", "endpoints.json"}, "endpoints.json", "\"packets_scanned\""},
        {{"query-fields", "--input=" + kCapture, "--fields=sip.Method", "--display-filter=sip", "--output", "q.json"},
         "q.json", "INVITE"},
        {{"analyze", "--no-open", "--output", "fields.html", "--", kCapture}, "fields.html", "sip.Method"},
        {{"validate", "explore.fxt.xml", "--input=" + kCapture}, "", ""},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        std::string what = c.args[0] + (c.args[1] == "--merge-inputs" ? " --merge-inputs" : "");
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        if (!c.output.empty()) EXPECT_TRUE(holds(c.output, c.shows)) << what;
        expect_victims_kept(what);
    }
}

TEST_F(LogOptionNames, CallerValuesAreNeverWordsOfTheirOwn) {
    // A filter or field that is such a word is refused by tshark as a filter or field.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"query-fields", "--input=" + kCapture, "--fields=sip.Method", "--display-filter=--log-file=V"},
             {"query-fields", "--input=" + kCapture, "--fields=--log-file=V"},
         }) {
        auto r = run(args);
        EXPECT_EQ(r.status, 1) << args.back() << "\n" << r.err;
        expect_victims_kept(args.back());
    }
}

}  // namespace
