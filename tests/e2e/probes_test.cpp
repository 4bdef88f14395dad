// The probe commands through the built binary, with trellisan.toml discovery and
// automatic link-type decoding as a user meets them.
#include "common/file_io.hpp"
#include "e2e_support.hpp"

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

using e2e::Scratch;
using trellisan::file_io::read_file;
using trellisan::file_io::write_atomic;

namespace {
// Capture fixtures are read in place from the source tree; only tests that need a capture beside a
// project file copy one into the scratch folder.
const std::string kCaptures = std::string(TRELLISAN_SOURCE_DIR) + "/tests/fixtures/captures";

// The first stdout line that starts with "{", as tools that drive the program read it.
nlohmann::json json_line(const std::string& out) {
    // The search is for the last "\n{", so parsing starts at the final line that opens with a
    // brace, and without any such line the whole output is parsed; for "note\n{\"a\":1}\n" the
    // text from "{" is parsed.
    size_t at = out.rfind("\n{");
    return nlohmann::json::parse(out.substr(at == std::string::npos ? 0 : at + 1));
}
}  // namespace

// Scratch supplies dir, work(), env and run(); this fixture only adds one variable to env.
class Probes : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        // This is pushed in SetUp, before any test body calls run(), so it reaches every run in
        // this file.
        env.push_back({"TRELLISAN_NO_WELCOME", "1"});
    }
};

TEST_F(Probes, EndpointsFindsConfigInAncestorOfCapture) {
    std::filesystem::create_directories(dir + "/proj/sub/dir");
    std::filesystem::copy_file(kCaptures + "/sip_udp_one.pcap", dir + "/proj/sub/dir/u.pcap");
    // The project file is two folders above the capture and absent from the working folder, so
    // loading it shows the search climbs from the capture's own path; axis = "port" is why the
    // endpoints below carry ports.
    ASSERT_TRUE(write_atomic(dir + "/proj/trellisan.toml", "[endpoints]\naxis = \"port\"\n").ok());
    auto r = run({"endpoints", "--input", dir + "/proj/sub/dir/u.pcap", "--output", "e.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("⚙️ Loaded config from: " + dir + "/proj/trellisan.toml"), std::string::npos);
    EXPECT_NE(r.out.find("✅ Found 2 endpoints from 1 packets"), std::string::npos);
    // The relative --output lands in dir + "/work", the folder run() uses when no working folder
    // is given.
    auto j = nlohmann::json::parse(*read_file(dir + "/work/e.json"));
    EXPECT_EQ(j["endpoints"], nlohmann::json::array({"10.0.0.1:5060", "10.0.0.2:5061"}));
}

TEST_F(Probes, BrokenConfigFailsEveryCommandThatSearches) {
    ASSERT_TRUE(write_atomic(dir + "/work/trellisan.toml", "[generate]\noutput = \n").ok());
    // None of these commands names a path that leads to the project file, so each one meets it
    // only as the working folder's file; clean is given no arguments at all.
    for (std::vector<std::string> args : {std::vector<std::string>{"generate", "--fxt", "x.fxt.xml"},
                                         {"protocols", "-i", kCaptures + "/udp_many.pcap"},
                                         {"clean"}}) {
        auto r = run(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("Error: Failed to parse config file " + dir + "/work/trellisan.toml\n\nCaused by:\n    "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
    }
}

TEST_F(Probes, UserLinkTypesAreDecodedWithANotice) {
    // The capture uses user link type 150, and the run succeeds only because the program applies a
    // decode hint by itself and says so on stderr.
    auto dlt = run({"protocols", "--input", kCaptures + "/linktype/dlt150_s1ap.pcap", "--output", "d.json", "--compact"});
    EXPECT_EQ(dlt.status, 0) << dlt.err;
    EXPECT_NE(dlt.err.find("⚙️ Auto-applied DLT_USER hint for DLT=150 (User 3 (DLT=150) → s1ap). Persist it by adding "
                           "the equivalent `tshark-arg` array entries to `[defaults]` in `trellisan.toml`.\n"),
              std::string::npos)
        << dlt.err;
    EXPECT_TRUE(nlohmann::json::parse(*read_file(dir + "/work/d.json")).contains("s1ap"));

    auto l2 = run({"endpoints", "--input", kCaptures + "/linktype/mac_lte_over_udp.pcap", "--output", "e.json"});
    EXPECT_NE(l2.err.find("⚙️ Auto-applied L2-over-UDP heuristics"), std::string::npos) << l2.err;

    // The plain UDP capture needs no recipe: there must be no notice, and the JSON envelope must
    // report decode_recipe_applied as false.
    auto plain = run({"query-fields", "--input", kCaptures + "/udp_many.pcap", "--fields", "udp.srcport", "--max-rows", "1"});
    EXPECT_EQ(plain.err.find("Auto-applied"), std::string::npos);
    EXPECT_EQ(json_line(plain.out)["decode_recipe_applied"], false);
}

TEST_F(Probes, QueryFieldsEnvelopeWithNoRows) {
    // With --max-rows 0 the table stays empty while the columns are still listed, and truncated is
    // true; ends_with pins the whole envelope, key order included.
    auto r = run({"query-fields", "--input", kCaptures + "/sip_udp_one.pcap", "--fields", "frame.number,udp.srcport",
                  "--max-rows", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.ends_with("\n{\"columns\":[\"frame.number\",\"udp.srcport\"],\"decode_recipe_applied\":false,"
                                "\"row_count\":0,\"table\":\"\",\"truncated\":true}\n"))
        << r.out;
    EXPECT_NE(r.err.find("Dropped `frame.number`"), std::string::npos);
}

TEST_F(Probes, ConfigSearchFollowsTheCommandsPaths) {
    // validate looks beside its capture before the template's folder; a broken file
    // there shows which one was read.
    std::filesystem::create_directories(dir + "/caps");
    std::filesystem::create_directories(dir + "/tmpl");
    // "[fields" and "[generate" are unterminated table headers, so each broken file makes the run
    // fail, and its path in the error shows which file was read; c.pcap and t.fxt.xml are never
    // created.
    ASSERT_TRUE(write_atomic(dir + "/caps/trellisan.toml", "[fields\n").ok());
    ASSERT_TRUE(write_atomic(dir + "/tmpl/trellisan.toml", "[generate\n").ok());
    auto v = run({"validate", "-i", dir + "/caps/c.pcap", dir + "/tmpl/t.fxt.xml"});
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.err.find("Failed to parse config file " + dir + "/caps/trellisan.toml"), std::string::npos) << v.err;
    auto t = run({"validate", dir + "/tmpl/t.fxt.xml"});
    EXPECT_NE(t.err.find("Failed to parse config file " + dir + "/tmpl/trellisan.toml"), std::string::npos) << t.err;
    // Commands without paths read only the working directory's file.
    auto l = run({"list"}, dir + "/caps");
    EXPECT_NE(l.err.find("Failed to parse config file " + dir + "/caps/trellisan.toml"), std::string::npos) << l.err;
}

TEST_F(Probes, QueryFieldsDropsEmptyFieldNames) {
    // A trailing comma or a blank item names no field; tshark must not see an empty "-e".
    auto r = run({"query-fields", "--input", kCaptures + "/sip_udp_one.pcap", "--fields", "udp.srcport,", "--fields",
                  " ,udp.dstport"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto j = json_line(r.out);
    // frame.number leads the columns although it was not requested, and the blank items from both
    // --fields are gone, leaving one row of three values.
    EXPECT_EQ(j["columns"], nlohmann::json::parse(R"(["frame.number","udp.srcport","udp.dstport"])"));
    EXPECT_EQ(j["table"], "1\t5060\t5061");

    // When every item is blank no field is left, which is an error rather than an empty query.
    auto none = run({"query-fields", "--input", kCaptures + "/sip_udp_one.pcap", "--fields", ",,"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("🛑 --fields requires at least one Wireshark field name"), std::string::npos) << none.err;
}

// The format `fields --help` sketches for --compact has the shape of the file it writes.
TEST_F(Probes, FieldsHelpSketchesTheCompactFile) {
    auto help = run({"fields", "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    const auto at = help.out.find("Format: ");
    ASSERT_NE(at, std::string::npos) << help.out;
    // The offset 8 is the length of "Format: ", so sketch is the rest of that line up to its
    // newline.
    std::string sketch = help.out.substr(at + 8, help.out.find('\n', at) - at - 8);
    // Placeholders are rewritten until the text parses as JSON: ", ..." and ", N" are deleted and
    // " N " becomes " 0 "; each find starts again from 0 after a replacement.
    for (const char* elided : {", ...", ", N", " N "}) {
        for (auto p = sketch.find(elided); p != std::string::npos; p = sketch.find(elided))
            sketch.replace(p, std::string(elided).size(), std::string(elided) == " N " ? " 0 " : "");
    }
    // Parsing with exceptions off yields a discarded value instead of throwing when the sketch is
    // not JSON.
    auto want = nlohmann::json::parse(sketch, nullptr, false);
    ASSERT_FALSE(want.is_discarded()) << sketch;
    auto r = run({"fields", "--input", kCaptures + "/sip_call_udp.pcap", "--output", "f.json", "--compact"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto text = read_file(work() + "/f.json");
    ASSERT_TRUE(text.ok());
    auto got = nlohmann::json::parse(*text);
    // Only the top-level keys and their JSON types are compared, never the values.
    ASSERT_EQ(got.size(), want.size()) << sketch;
    for (auto& [key, value] : want.items()) {
        ASSERT_TRUE(got.contains(key)) << key;
        EXPECT_EQ(got[key].type(), value.type()) << key;
    }
    EXPECT_TRUE(got["fields"]["sip.Method"].is_array());
}

TEST_F(Probes, CaptureCutShortKeepsThePacketsReadWithTsharksReason) {
    // The last of the call's seven packets loses its tail; tshark reads the first six.
    auto bytes = read_file(kCaptures + "/sip_call_udp.pcap");
    ASSERT_TRUE(bytes.ok());
    // Dropping the final 100 bytes cuts into the seventh packet, so tshark stops with an error
    // after reading six.
    ASSERT_TRUE(write_atomic(work() + "/cut.pcap", bytes->substr(0, bytes->size() - 100)).ok());
    // Cut inside the first packet there is nothing to keep: that stays a failure.
    ASSERT_TRUE(write_atomic(work() + "/stub.pcap", bytes->substr(0, 60)).ok());
    const std::string reason = "appears to have been cut short in the middle of a packet";

    using Args = std::function<std::vector<std::string>(const std::string& in, const std::string& out)>;
    // args builds a command from input and output names, so the same command runs on both the cut
    // capture and the stub; check then inspects the file that the command wrote.
    struct Case {
        Args args;
        std::function<void(const std::string&)> check;
    };
    const Case cases[] = {
        {[](auto& in, auto& out) { return std::vector<std::string>{"protocols", "--input", in, "--output", out, "--compact"}; },
         [](const std::string& text) {
             auto j = nlohmann::json::parse(text);
             EXPECT_EQ(j["_metadata"]["packets_scanned"], 6);
             EXPECT_TRUE(j.contains("sip")) << text;
         }},
        {[](auto& in, auto& out) { return std::vector<std::string>{"fields", "--input", in, "--output", out, "--compact"}; },
         [](const std::string& text) {
             auto j = nlohmann::json::parse(text);
             EXPECT_EQ(j["packets_scanned"], 6);
             EXPECT_TRUE(j["fields"].contains("sip.Method")) << text;
         }},
        {[](auto& in, auto& out) { return std::vector<std::string>{"endpoints", "--input", in, "--output", out}; },
         [](const std::string& text) {
             auto j = nlohmann::json::parse(text);
             EXPECT_EQ(j["packets_scanned"], 6);
             EXPECT_EQ(j["endpoints"], nlohmann::json::array({"10.0.0.1", "10.0.0.2"}));
         }},
        {[](auto& in, auto& out) {
             return std::vector<std::string>{"query-fields", "--input", in, "--fields", "sip.Method", "--output", out};
         },
         [](const std::string& text) {
             auto j = nlohmann::json::parse(text);
             EXPECT_EQ(j["row_count"], 6);
             EXPECT_NE(j["table"].get<std::string>().find("1\tINVITE"), std::string::npos) << text;
         }},
        {[](auto& in, auto& out) { return std::vector<std::string>{"analyze", in, "--no-open", "-o", out}; },
         [](const std::string& text) {
             EXPECT_NE(text.find("fields from 6 packets"), std::string::npos);
             EXPECT_NE(text.find("sip.Method"), std::string::npos);
         }},
    };
    for (const auto& c : cases) {
        // Every case writes out.txt, overwriting the previous one, so the file is read and checked
        // before the next case runs.
        auto args = c.args("cut.pcap", "out.txt");
        auto r = run(args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("[tshark stderr]: "), std::string::npos) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << args[0] << ": " << r.err;
        // In generate's words: the answer is not the whole capture's.
        EXPECT_NE(r.err.find("⚠️  tshark exited with exit status: 2 after 6 packets of cut.pcap; the output holds "
                             "only those packets\n"),
                  std::string::npos)
            << args[0] << ": " << r.err;
        // The output exists even though tshark failed, because the six packets read are kept.
        auto text = read_file(work() + "/out.txt");
        ASSERT_TRUE(text.ok()) << args[0];
        c.check(*text);

        // The stub must fail with tshark's reason and leave no output file behind.
        auto stub = run(c.args("stub.pcap", "stub.txt"));
        EXPECT_EQ(stub.status, 1) << args[0] << ": " << stub.err;
        EXPECT_NE(stub.err.find(reason), std::string::npos) << args[0] << ": " << stub.err;
        EXPECT_FALSE(std::filesystem::exists(work() + "/stub.txt")) << args[0];
    }
}
