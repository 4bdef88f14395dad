// materialize_config's pieces: the file text read back by a TOML reader, .gitignore cases,
// the NAS decision, key handling, and the probes driven by a stand-in tshark.
#include "mcp/analyze_capture_advice.hpp"
#include "mcp/materialize_config.hpp"
#include "project/sample_coverage.hpp"
#include "wireshark/tools.hpp"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace trellisan::mcp;
namespace fs = std::filesystem;

namespace {

// mkdtemp fills in the XXXXXX of the writable buffer in place, which is why t.data() is passed.
// Destruction removes the directory and all it holds.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "mc-test-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
    std::string operator/(std::string_view name) const { return (path / name).string(); }
};

// Reads in binary so CR bytes survive, which the .gitignore cases with "\r\n" rely on.
std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// next line reads them.
void spit(const std::string& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// TRELLISAN_TSHARK_PATH pointing at a script for the test's lifetime; every run's words go to a log.
struct StandInTshark {
    TempDir dir;
    std::string log;
    explicit StandInTshark(std::string_view body) {
        std::string path = dir / "tshark";
        log = dir / "log";
        // The script first appends its arguments, joined into one line, to the log, then runs the
        // body. runs() therefore counts calls by log lines. owner_all makes the script executable,
        // and setenv overwrites any value already set.
        spit(path, "#!/bin/sh\necho \"$*\" >> '" + log + "'\n" + std::string(body) + "\n");
        fs::permissions(path, fs::perms::owner_all);
        ::setenv("TRELLISAN_TSHARK_PATH", path.c_str(), 1);
    }
    ~StandInTshark() { ::unsetenv("TRELLISAN_TSHARK_PATH"); }
    // With no calls the log does not exist and the count is 0.
    size_t runs() const {
        std::ifstream f(log);
        size_t n = 0;
        for (std::string line; std::getline(f, line);) ++n;
        return n;
    }
};

// A one-record pcap of the given link type.
void write_pcap(const std::string& path, uint32_t linktype) {
    // Writes a little-endian pcap header (magic, version 2.4, zero zone and accuracy, snaplen
    // 65535, the link type), then one record header with captured and original lengths of 4, then
    // four data bytes.
    std::string b;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff); };
    auto u16 = [&](uint16_t v) { b += static_cast<char>(v & 0xff); b += static_cast<char>(v >> 8); };
    u32(0xa1b2c3d4); u16(2); u16(4); u32(0); u32(0); u32(65535); u32(linktype);
    u32(1700000000); u32(0); u32(4); u32(4); b += "abcd";
    spit(path, b);
}

TEST(MaterializeConfig, RenderedFileReadsBack) {
    GenerateKeys keys;
    // With no args and default keys, only the generate and clean tables with output are written.
    EXPECT_EQ(render_materialized_toml({}, "output/", keys), "[generate]\noutput = \"output/\"\n\n[clean]\noutput = \"output/\"\n");

    // The args and the output value carry quotes, backslashes and control bytes. Parsing the text
    // back with toml++ must return each string unchanged, which proves the escaping round-trips.
    std::vector<std::string> args = {"-o", "uat:user_dlts:\"User 2 (DLT=149)\",\"udp\",\"0\",\"\",\"0\",\"\"",
                                     "back\\slash", "ctl\x01\x7f" "\b\f\r\t\n"};
    const std::string odd = "a\nb\"c\\d/";
    keys.hosts = true;
    keys.axis = "port";
    keys.timestamp_format = "relative-first";
    auto text = render_materialized_toml(args, odd, keys);
    auto doc = toml::parse(text);
    auto* list = doc["defaults"]["tshark-arg"].as_array();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), args.size());
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(list->at(i).value<std::string>(), args[i]);
    EXPECT_EQ(doc["generate"]["output"].value<std::string>(), odd);
    EXPECT_EQ(doc["clean"]["output"].value<std::string>(), odd);
    // Setting hosts renders hosts-file as hosts.txt.
    EXPECT_EQ(doc["generate"]["hosts-file"].value<std::string>(), "hosts.txt");
    EXPECT_EQ(doc["generate"]["axis"].value<std::string>(), "port");
    EXPECT_EQ(doc["generate"]["timestamp-format"].value<std::string>(), "relative-first");

    GenerateKeys note;
    // The link-layer note adds a MAC-keyed comment and drops the axis key.
    note.link_layer_note = true;
    auto with_note = render_materialized_toml({}, "out", note);
    EXPECT_NE(with_note.find("# MAC-keyed diagram."), std::string::npos);
    EXPECT_EQ(with_note.find("axis ="), std::string::npos);
}

TEST(MaterializeConfig, GitignoreCases) {
    struct Case {
        std::optional<std::string> before;
        std::string output;
        std::optional<GitignoreAction> action;
        std::string after;
    };
    const Case cases[] = {
        {std::nullopt, "output/", GitignoreAction::Written, "/output/\n"},
        {"output\n", "output/", GitignoreAction::AlreadyCoversOutput, "output\n"},
        {"/output  \r\n", "output/", GitignoreAction::AlreadyCoversOutput, "/output  \r\n"},
        // Git keeps leading spaces: that line names another folder.
        {"  output/\n", "output/", GitignoreAction::Appended, "  output/\n/output/\n"},
        {"node_modules", "output/", GitignoreAction::Appended, "node_modules\n/output/\n"},
        {"output/*\n", "output/", GitignoreAction::Appended, "output/*\n/output/\n"},
        {"build/out\n", "build/out/", GitignoreAction::AlreadyCoversOutput, "build/out\n"},
        {"", "./a//b/", GitignoreAction::Appended, "/a/b/\n"},
        {"*\n", "*", GitignoreAction::Appended, "*\n/\\*/\n"},
        {"\\*\n", "*", GitignoreAction::AlreadyCoversOutput, "\\*\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.before) spit(dir / ".gitignore", *c.before);
        auto got = manage_gitignore(dir.path.string(), trim_output_value(c.output), true);
        ASSERT_TRUE(std::holds_alternative<GitignoreAction>(got)) << c.output;
        EXPECT_EQ(std::get<GitignoreAction>(got), c.action) << c.before.value_or("(none)");
        EXPECT_EQ(slurp(dir / ".gitignore"), c.after);
    }
    // Outputs that name the root, the project folder itself, a path climbing out, or an absolute
    // path return an error string and create no file.
    for (const char* outside : {"///", ".", "../x", "a/../../x", "/abs/out"}) {
        TempDir none;
        EXPECT_TRUE(std::holds_alternative<std::string>(manage_gitignore(none.path.string(), trim_output_value(outside), true)))
            << outside;
        EXPECT_FALSE(fs::exists(none / ".gitignore")) << outside;
    }
    // Trailing spaces are backslash-escaped. With false, no slash is added at the end.
    EXPECT_EQ(gitignore_line("trellisan.toml  ", false).value(), "/trellisan.toml\\ \\ ");

    TempDir dir;
    // When the write flag is false, the result is SkippedByRequest and the existing file is left
    // as it was.
    spit(dir / ".gitignore", "x\n");
    EXPECT_EQ(std::get<GitignoreAction>(manage_gitignore(dir.path.string(), "output", false)),
              GitignoreAction::SkippedByRequest);
    EXPECT_EQ(slurp(dir / ".gitignore"), "x\n");

    TempDir folder;
    // A .gitignore that is a directory gives an error instead of an action.
    fs::create_directory(folder / ".gitignore");
    EXPECT_TRUE(std::holds_alternative<std::string>(manage_gitignore(folder.path.string(), "output", true)));

    // A link is never written through.
    TempDir linked;
    spit(linked / "elsewhere", "x\n");
    fs::create_symlink(linked / "elsewhere", linked / ".gitignore");
    EXPECT_TRUE(std::holds_alternative<std::string>(manage_gitignore(linked.path.string(), "output", true)));
    EXPECT_EQ(slurp(linked / "elsewhere"), "x\n");
}

TEST(MaterializeConfig, NasDecision) {
    using D = NullDecipherDecision;
    struct Case {
        // nas5 and eps hold the probe's output lines. The cases show "+0" and "5G-EA0 (null)"
        // reading as algorithm 0, a 2 on the EPS side making enabling unsafe, mixed "0,5" or "256"
        // staying undecided, and blank lines counting as no data.
        std::vector<std::string> nas5, eps;
        D want;
    } cases[] = {
        {{"0"}, {}, D::SafeToEnable},
        {{"0"}, {"2"}, D::UnsafeToEnable},
        {{"0,5"}, {}, D::Indeterminate},
        {{"", " "}, {""}, D::NotApplicable},
        {{}, {}, D::NotApplicable},
        {{"+0"}, {}, D::SafeToEnable},
        {{"5G-EA0 (null)"}, {}, D::SafeToEnable},
        {{"128-5G-EA2"}, {}, D::UnsafeToEnable},
        {{"256"}, {}, D::Indeterminate},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_nas_cipher_lines(c.nas5, c.eps), c.want) << (c.nas5.empty() ? "" : c.nas5[0]);

    // A protocol set without NAS carriers decides without running tshark.
    StandInTshark tshark("exit 1");
    std::vector<std::string> messages;
    // The script exits 1 on every call, so a zero run count proves the decision came from the
    // protocol list alone.
    EXPECT_EQ(decide_null_decipher(trellisan::tshark_program(), "x.pcap", {}, {"eth", "ip", "tcp"}, messages),
              D::NotApplicable);
    EXPECT_EQ(tshark.runs(), 0u);
}

TEST(MaterializeConfig, KeysAndRedaction) {
    // Surrounding spaces and a 0X prefix are stripped. A blank value or a bare prefix leaves no
    // key.
    EXPECT_EQ(normalize_pdcp_key(std::string("  0X00112233445566778899aabbccddeeff ")),
              "00112233445566778899aabbccddeeff");
    EXPECT_EQ(normalize_pdcp_key(std::string("   ")), std::nullopt);
    EXPECT_EQ(normalize_pdcp_key(std::string("0x")), std::nullopt);
    EXPECT_EQ(normalize_pdcp_key(std::nullopt), std::nullopt);
    // Every field after the UE id becomes <redacted>, empty ones included, and the field count is
    // kept.
    EXPECT_EQ(redact_ue_keys("uat:pdcp_lte_ue_keys:\"7\",\"aa\",\"\",\"bb\",\"\""),
              "uat:pdcp_lte_ue_keys:\"7\",\"<redacted>\",\"<redacted>\",\"<redacted>\",\"<redacted>\"");
    // A row shaped to a four-field table keeps its shape.
    EXPECT_EQ(redact_ue_keys("uat:pdcp_lte_ue_keys:\"7\",\"aa\",\"\",\"bb\""),
              "uat:pdcp_lte_ue_keys:\"7\",\"<redacted>\",\"<redacted>\",\"<redacted>\"");
    // A key's quote and backslash are escaped as the table reader reads them, so its quote
    // and comma stay within the key's field.
    EXPECT_EQ(trellisan::uat_table_row("t", {"1", "a\",\"b\\"}), "uat:t:\"1\",\"a\\x22,\\x22b\\x5c\"");
    // A key holding a quote, comma and backslash is written as \x22 and \x5c, so redaction still
    // sees exactly four fields.
    EXPECT_EQ(redact_ue_keys(trellisan::uat_table_row("pdcp_lte_ue_keys", {"7", "00\",\"x\\", "", ""})),
              "uat:pdcp_lte_ue_keys:\"7\",\"<redacted>\",\"<redacted>\",\"<redacted>\"");
    EXPECT_EQ(redact_ue_keys("uat:user_dlts:\"x\""), "uat:user_dlts:\"x\"");

    // Each line is algorithm, tab, UE ids. The ids are gathered across lines into sorted unique
    // values, and the non-numeric "x" is dropped.
    auto probe = read_cipher_probe({"\t", "2,1\t2", "0\t1,2,x", "\t2"});
    EXPECT_EQ(probe.algorithm, 2);
    EXPECT_EQ(probe.ue_ids, (std::vector<uint32_t>{1, 2}));
}

TEST(MaterializeConfig, PdcpFloodRepairedByMapping) {
    // Twelve RRC messages in a frame without the mapping, one with it.
    StandInTshark tshark(R"(case "$*" in
  *lcid_to_drb_mapping_source*nr-rrc.c1*) echo a ;;
  *nr-rrc.c1*) echo 1,2,3,4,5,6,7,8,9,10,11,12 ;;
  *) exit 1 ;;
esac)");
    std::vector<std::string> messages;
    // The script answers twelve RRC messages per frame without the mapping preference and one with
    // it. The expected result is the mapping source plus 12-bit SN for both DRB directions, and
    // one message.
    auto args = pdcp_stack_args(PDCP_NR_STACK, {}, std::string("12"), {}, "x.pcap", messages);
    EXPECT_EQ(args, (std::vector<std::string>{"-o", "mac-nr.lcid_to_drb_mapping_source:From configuration protocol",
                                              "-o", "rlc-nr.call_pdcp_for_dl_drb:12-bit SN", "-o",
                                              "rlc-nr.call_pdcp_for_ul_drb:12-bit SN"}));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("🛣️ NR: DRB user-plane", 0), 0u);
    EXPECT_EQ(tshark.runs(), 4u);  // two RRC probes, two decode passes

    std::vector<std::string> quiet;
    // Three messages per frame on LTE, with no SN length given, produce no args and no messages.
    StandInTshark few("echo 1,2,3");
    EXPECT_TRUE(pdcp_stack_args(PDCP_LTE_STACK, {}, std::nullopt, {}, "x.pcap", quiet).empty());
    EXPECT_TRUE(quiet.empty());
}

TEST(MaterializeConfig, PdcpKeysCrossCheck) {
    // Cipher algorithm 2, UE ids 1 and 2 in the capture; nothing decodes.
    StandInTshark tshark(R"(case "$*" in
  *cipheringAlgorithm*) printf '2\t1\n\t2\n' ;;
  *) exit 1 ;;
esac)");
    std::vector<std::string> messages;
    // UE 1 has a 4-character integrity key and UE 3 a 32-character key of g's. Both are warned
    // about, so a correct length alone does not clear the warning.
    std::vector<PdcpUeKey> keys(2);
    keys[0].ueid = 1;
    keys[0].rrc_integrity_key = "0011";
    keys[1].ueid = 3;
    keys[1].rrc_integrity_key = std::string(32, 'g');
    auto args = pdcp_stack_args(PDCP_NR_STACK, keys, std::nullopt, {"-base"}, "x.pcap", messages);
    // UE 3's row has five fields: id, two empty fields, the integrity key, and an empty field.
    EXPECT_EQ(args.back(), "uat:pdcp_nr_ue_keys:\"3\",\"\",\"\",\"" + std::string(32, 'g') + "\",\"\"");
    // Every UE-keys row must follow a "-o", or tshark would read it as a loose word.
    for (size_t i = 0; i < args.size(); ++i)
        if (is_ue_keys_row(args[i])) {
            EXPECT_EQ(args.at(i - 1), "-o") << "row " << i << " is not a preference";
        }
    // With no SN length given, the UL DRB preference uses 18-bit.
    EXPECT_EQ(args[7], "rlc-nr.call_pdcp_for_ul_drb:18-bit SN");
    const std::vector<std::string> want = {
        "Assembling NR PDCP decrypt recipe for 2 UE key(s) (PDCP SN length 18-bit).",
        "⚠️ NR UEId 1: RRC integrity key is 4 hex char(s), expected 32 (128-bit) — tshark may reject or misuse it.",
        "⚠️ NR UEId 3: RRC integrity key is 32 hex char(s), expected 32 (128-bit) — tshark may reject or misuse it.",
        "🔐 NR: capture negotiated cipher algorithm 2 (real cipher) — keys required to decrypt.",
        "⚠️ NR: a real cipher is in use but no ciphering key was supplied — nothing will decrypt.",
        std::string("⚠️ NR: UEId 2 is present in the capture but no key was supplied for it.") +
            std::string(PDCP_NR_STACK.unkeyed_note),
        "⚠️ NR: supplied UEId 3 was not seen in the capture (present: [1, 2]).",
        "⚠️ NR: no user-plane ciphering key supplied — DRB user plane (SDAP / inner IP) will stay opaque.",
        "⚠️ Verification: 0 NR user-plane frames decrypted. If this capture isn't signalling-only, re-check the key "
        "values and pdcp_nr_sn_length (assumed 18-bit).",
    };
    EXPECT_EQ(messages, want);
    // The UE keys table's shape (asked once), the cipher probe and the verification.
    EXPECT_EQ(tshark.runs(), 3u);
}

TEST(MaterializeConfig, UserLinkTypes) {
    StandInTshark tshark("exit 1");
    TempDir dir;
    MaterializeConfigParams params;
    std::vector<std::string> messages;
    write_pcap(dir / "u2.pcap", 149);
    // Link type 149 yields at least 14 words, opening with a user_dlts table row as an -o
    // preference, plus the detection message.
    auto d149 = derive_capture_tshark_args(params, dir / "u2.pcap", {}, messages);
    EXPECT_EQ(d149.dlt, 149);
    ASSERT_GE(d149.args.size(), 14u);
    EXPECT_EQ(d149.args[0], "-o");
    EXPECT_EQ(d149.args[1].rfind("uat:user_dlts:", 0), 0u);
    EXPECT_EQ(messages.at(0), "Detected DLT_USER 149 (User 2 (DLT=149) → udp); applying tshark args.");

    messages.clear();
    write_pcap(dir / "u13.pcap", 160);
    params.tshark_arg = {"-2"};
    TemplateTraits traits;
    traits.two_pass_fields = {"a.x", "b.y", "c.z", "d.w"};
    // Link type 160 is in the user band but has no hint, so no dlt is set. The caller's -2 is kept
    // once even though the traits list four two-pass fields.
    auto d160 = derive_capture_tshark_args(params, dir / "u13.pcap", traits, messages);
    EXPECT_EQ(d160.dlt, std::nullopt);
    EXPECT_EQ(messages.at(0), "DLT 160 is in the User band but not in DLT_USER_HINTS; no tshark args derived.");
    EXPECT_EQ(d160.args, (std::vector<std::string>{"-2"}));  // the caller's -2 stands for the two-pass one
    EXPECT_EQ(d160.null_decipher, NullDecipherDecision::NotApplicable);
}

// A sample's words come after what the capture showed and before the caller's; a null-cipher
// switch of the sample's is not repeated, and is left out when the capture shows a real cipher.
TEST(MaterializeConfig, SampleWordsFollowTheCapture) {
    TempDir dir;
    // The script reports a protocol chain ending in nas-5gs, and any nas query gets the cipher
    // value of the case.
    write_pcap(dir / "n.pcap", 1);
    MaterializeConfigParams params;
    params.tshark_arg = {"-n"};
    TemplateSample sample;
    sample.name = "5g";
    sample.words = {"-o", "nas-5gs.null_decipher:TRUE", "-d", "tcp.port==7777,http2"};
    // With cipher 0 all the sample's words precede the caller's -n. With cipher 2 the
    // null_decipher pair is dropped and a message says so.
    for (const auto& [cipher, want, left_out] :
         {std::tuple{"0", std::vector<std::string>{"-o", "nas-5gs.null_decipher:TRUE", "-d", "tcp.port==7777,http2", "-n"}, false},
          std::tuple{"2", std::vector<std::string>{"-d", "tcp.port==7777,http2", "-n"}, true}}) {
        SCOPED_TRACE(cipher);
        StandInTshark tshark(fmt::format("case \"$*\" in *frame.protocols*) echo eth:ip:sctp:ngap:nas-5gs;; "
                                         "*nas*) echo {};; esac",
                                         cipher));
        std::vector<std::string> messages;
        auto derived = derive_capture_tshark_args(params, dir / "n.pcap", {}, messages, sample);
        EXPECT_EQ(derived.args, want);
        const std::string leaving =
            "Leaving out sample `5g`'s nas-5gs.null_decipher:TRUE: this capture negotiates a real cipher.";
        EXPECT_EQ(std::find(messages.begin(), messages.end(), leaving) != messages.end(), left_out);
    }
}

TEST(MaterializeConfig, CreateOnlyWriteNeverReplaces) {
    TempDir dir;
    spit(dir / "t.toml", "old");
    // With both flags false, an existing file is refused with EEXIST and keeps its old content.
    // With both true, it is replaced.
    EXPECT_EQ(write_project_file(dir / "t.toml", "new", false, false), EEXIST);
    EXPECT_EQ(slurp(dir / "t.toml"), "old");
    EXPECT_EQ(write_project_file(dir / "t.toml", "new", true, true), 0);
    EXPECT_EQ(slurp(dir / "t.toml"), "new");
    // The replaced file ends with owner read and write only, and it is the directory's only entry.
    EXPECT_EQ(fs::status(dir / "t.toml").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    size_t entries = std::distance(fs::directory_iterator(dir.path), fs::directory_iterator());
    EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

}  // namespace

TEST(MaterializeConfig, AcceptsEveryTemplateAnalysisSuggests) {
    // Both forms a suggestion takes: the sample of the next step, and the row's own path.
    ::setenv("TRELLISAN_SAMPLES_DIR", TRELLISAN_SOURCE_DIR "/samples", 1);
    ASSERT_FALSE(trellisan::SAMPLE_COVERAGE.rows().empty());
    for (const auto& row : trellisan::SAMPLE_COVERAGE) {
        TemplateMatch match;
        match.template_path = row.template_path;
        auto steps = main_next_steps({match}, {}, "ref");
        const std::string& step = steps.at(0).description;
        // 11 is the length of `template: "`, so the substring runs from just past the opening
        // quote to the closing one.
        size_t open = step.find("template: \"") + 11;
        std::string sample = step.substr(open, step.find('"', open) - open);
        std::vector<std::string> sample_pair;
        // The sample name comes first, so sample_pair is filled before the row's path is compared
        // with it.
        for (const std::string& suggested : {sample, std::string(row.template_path)}) {
            SCOPED_TRACE(suggested);
            TempDir project;
            std::vector<std::string> messages, copied;
            auto st = copy_sample_templates(suggested, project.path.string(), messages, copied);
            ASSERT_TRUE(st.ok()) << st.error().message();
            // Each copy must give the project an explore.fxt.xml that passes the destination check
            // with no error.
            ASSERT_TRUE(fs::exists(project / "explore.fxt.xml"));
            auto check = check_destination_fxts(project.path.string());
            EXPECT_FALSE(check.any_error);
            std::vector<std::string> bytes;
            for (const auto& c : copied) bytes.push_back(slurp(c));
            // The row's own path names its sample: the same pair, the one `new` renders.
            if (suggested == sample) sample_pair = bytes;
            else EXPECT_EQ(bytes, sample_pair);
        }
    }
    ::unsetenv("TRELLISAN_SAMPLES_DIR");
}
