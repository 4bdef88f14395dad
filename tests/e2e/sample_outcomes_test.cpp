// Every shipped sample with a capture, set up as `new` does (its decoding arguments, hosts
// file and axis), renders each of its sessions templates to the outcomes that
// samples/expected_outcomes.txt lists for it, each session on the frame the table names: one
// ctest entry per sample. A sessions template that renders no session fails too, so every
// shipped sessions template has its rows. With TRELLISAN_PRINT_OUTCOMES=1 every sample
// prints its rendered rows in the table's own form, ready to paste.

#include "e2e/e2e_support.hpp"

#include "common/subprocess.hpp"
#include "config/sample_catalog.hpp"
#include "flow/json_message.hpp"
#include "project/scaffold.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <optional>
#include <tuple>

namespace fs = std::filesystem;

namespace {

const fs::path kSamples = fs::path(TRELLISAN_SOURCE_DIR) / "samples";
const fs::path kTable = kSamples / "expected_outcomes.txt";

// (session type folder, outcome folder) -> the frame of each session's last message, ascending;
// the number of sessions there is the length of the list.
using Outcomes = std::map<std::pair<std::string, std::string>, std::vector<uint32_t>>;

struct TableRow {
    int line = 0;
    std::string sample, type, outcome;
    std::vector<uint32_t> frames;
};

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    for (std::string piece; std::getline(ss, piece, '\t');) out.push_back(piece);
    return out;
}

// "7,12,30" -> {7, 12, 30}; nothing when a piece is not a frame number.
std::optional<std::vector<uint32_t>> parse_frames(const std::string& text) {
    static const std::regex frame(R"([1-9][0-9]{0,8})");
    std::vector<uint32_t> frames;
    std::stringstream ss(text);
    for (std::string piece; std::getline(ss, piece, ',');) {
        if (!std::regex_match(piece, frame)) return std::nullopt;
        frames.push_back(static_cast<uint32_t>(std::stoul(piece)));
    }
    if (frames.empty() || text.back() == ',') return std::nullopt;
    return frames;
}

// The table's rows; a malformed line becomes a failure of the test that reads it.
std::vector<TableRow> read_table() {
    std::ifstream in(kTable);
    EXPECT_TRUE(in.good()) << "cannot read " << kTable;
    std::vector<TableRow> rows;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty() || line.front() == '#') continue;
        auto cells = split_tabs(line);
        static const std::regex count(R"([1-9][0-9]*)");
        std::optional<std::vector<uint32_t>> frames;
        if (cells.size() == 5) frames = parse_frames(cells[4]);
        if (!frames || !std::regex_match(cells[3], count) || std::stoul(cells[3]) != frames->size() ||
            !std::is_sorted(frames->begin(), frames->end())) {
            ADD_FAILURE() << kTable << ":" << number
                          << ": want <sample>\\t<type>\\t<outcome>\\t<count>\\t<closing frames, ascending, as many as the "
                             "count>, got: "
                          << line;
            continue;
        }
        rows.push_back({number, cells[0], cells[1], cells[2], std::move(*frames)});
    }
    return rows;
}

std::vector<std::string> samples_with_captures() {
    std::vector<std::string> out;
    for (const auto& dir : fs::directory_iterator(kSamples)) {
        if (!dir.is_directory()) continue;
        for (const auto& file : fs::directory_iterator(dir.path()))
            if (file.is_regular_file() && trellisan::is_capture_file_name(file.path().filename().string())) {
                out.push_back(dir.path().filename().string());
                break;
            }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The frame of the last message of one session file; 0 when it has no readable message.
uint32_t closing_frame(const fs::path& session) {
    std::ifstream in(session);
    std::string last;
    for (std::string line; std::getline(in, line);)
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    auto message = trellisan::parse_json_message(last);
    EXPECT_TRUE(message.ok()) << session << ": last line does not read as a message: " << last;
    return message.ok() ? message->frame : 0;
}

// Session files under <output>/<capture>/<type>/<outcome>/, gathered per type and outcome
// over all captures of the sample.
Outcomes rendered_outcomes(const fs::path& output) {
    static const std::regex session_file(R"([0-9]{5,}\.ndjson)");
    Outcomes out;
    if (!fs::is_directory(output)) return out;
    for (const auto& capture : fs::directory_iterator(output)) {
        if (!capture.is_directory()) continue;
        for (const auto& type : fs::directory_iterator(capture.path())) {
            if (!type.is_directory()) continue;
            for (const auto& outcome : fs::directory_iterator(type.path())) {
                if (!outcome.is_directory()) continue;
                for (const auto& file : fs::directory_iterator(outcome.path()))
                    if (std::regex_match(file.path().filename().string(), session_file))
                        out[{type.path().filename().string(), outcome.path().filename().string()}].push_back(
                            closing_frame(file.path()));
            }
        }
    }
    for (auto& [where, frames] : out) std::sort(frames.begin(), frames.end());
    return out;
}

std::string frame_list(const std::vector<uint32_t>& frames) {
    std::string s;
    for (size_t i = 0; i < frames.size(); ++i) s += (i ? "," : "") + std::to_string(frames[i]);
    return s;
}

// The outcomes as lines of the table, for pasting; each line begins with a line feed.
std::string table_rows(const std::string& sample, const Outcomes& outcomes) {
    std::string s;
    for (const auto& [where, frames] : outcomes)
        s += "\n" + sample + "\t" + where.first + "\t" + where.second + "\t" + std::to_string(frames.size()) + "\t" +
             frame_list(frames);
    return s.empty() ? "\n(no sessions)" : s;
}

// The templates of a sample that declare session types, by file name.
std::vector<std::string> sessions_templates(const fs::path& sample_dir) {
    std::vector<std::string> out;
    for (const auto& file : fs::directory_iterator(sample_dir)) {
        const std::string name = file.path().filename().string();
        if (!name.ends_with(".fxt.xml")) continue;
        std::ifstream in(file.path());
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("<session-type") != std::string::npos) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class SampleOutcomes : public e2e::QuietScratch, public ::testing::WithParamInterface<std::string> {
protected:
    // Copies the sample as `new` does, then renders each of its sessions templates into an
    // output folder of its own, with the project's decoding arguments, hosts file and axis;
    // NDJSON only, for speed.
    Outcomes render(const std::string& sample) {
        const std::string target = work() + "/" + sample;
        auto project = trellisan::scaffold_project_files(kSamples.string(), {target, sample, true});
        if (!project) {
            ADD_FAILURE() << sample << ": " << project.error().joined();
            return {};
        }
        std::vector<std::string> common = {"--format", "ndjson", "--field-check"};
        if (project->primary_capture) common.insert(common.end(), {"--input", target + "/" + *project->primary_capture});
        for (const auto& capture : project->other_captures) common.insert(common.end(), {"--input", target + "/" + capture});
        if (project->hosts_file) common.insert(common.end(), {"--hosts-file", target + "/" + *project->hosts_file});
        if (project->axis) common.insert(common.end(), {"--axis", *project->axis});
        if (project->tshark_args)
            for (const auto& word : trellisan::rebase_decode_file_paths(*project->tshark_args, target))
                common.push_back("--tshark-arg=" + word);
        const auto templates = sessions_templates(kSamples / sample);
        Outcomes all;
        for (size_t i = 0; i < templates.size(); ++i) {
            const std::string output = target + "/output/" + std::to_string(i);
            std::vector<std::string> args = {"generate", "--fxt", target + "/" + templates[i], "--output", output};
            args.insert(args.end(), common.begin(), common.end());
            auto r = run(args, target);
            EXPECT_EQ(r.status, 0) << sample << " " << templates[i] << "\n" << r.out << r.err;
            const Outcomes outcomes = rendered_outcomes(output);
            EXPECT_FALSE(outcomes.empty()) << sample << "/" << templates[i] << " renders no session";
            for (const auto& [where, frames] : outcomes) {
                auto& into = all[where];
                into.insert(into.end(), frames.begin(), frames.end());
                std::sort(into.begin(), into.end());
            }
        }
        return all;
    }
};

TEST_P(SampleOutcomes, MatchTheTable) {
    const std::string sample = GetParam();
    Outcomes want;
    for (const auto& row : read_table())
        if (row.sample == sample) {
            auto& frames = want[{row.type, row.outcome}];
            frames.insert(frames.end(), row.frames.begin(), row.frames.end());
            std::sort(frames.begin(), frames.end());
        }
    const Outcomes got = render(sample);
    const std::string rendered = table_rows(sample, got);
    const char* print = std::getenv("TRELLISAN_PRINT_OUTCOMES");
    if (print && std::string(print) == "1") std::cout << rendered.substr(1) << std::endl;
    if (want.empty()) {
        EXPECT_TRUE(got.empty()) << "sample " << sample << " is missing from " << kTable
                                 << "; its rows would be:" << rendered;
        return;
    }
    std::string differences;
    std::set<std::pair<std::string, std::string>> folders;
    for (const auto& [where, frames] : want) folders.insert(where);
    for (const auto& [where, frames] : got) folders.insert(where);
    for (const auto& where : folders) {
        const auto rendered_frames = got.contains(where) ? got.at(where) : std::vector<uint32_t>{};
        const auto expected_frames = want.contains(where) ? want.at(where) : std::vector<uint32_t>{};
        if (rendered_frames != expected_frames)
            differences += "\n  " + where.first + "/" + where.second + ": closing frames rendered [" +
                           frame_list(rendered_frames) + "], table [" + frame_list(expected_frames) + "]";
    }
    EXPECT_TRUE(differences.empty()) << "sample " << sample << " differs from " << kTable << ":" << differences
                                     << "\nrendered rows:" << rendered;
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleOutcomes, ::testing::ValuesIn(samples_with_captures()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A request to retry is no final answer: a SIP call challenged with 401 or 407 and a MESSAGE
// challenged before its 202 each stay one session through the challenge and end on the answer
// that completes them; a truncated DNS answer, which asks for the query again over TCP, does
// not end the lookup; a RADIUS Access-Challenge is neither an accept nor a reject.
struct RetryCase {
    std::string fxt;   // sample/template
    std::string kind;  // what the capture holds
    std::string code;  // the challenge's status code, for SIP
    Outcomes want;
};

const char* kRetryCaptures = R"(
import sys
from scapy.all import Ether, IP, UDP, Raw, DNS, DNSQR, wrpcap
path, kind, code = sys.argv[1], sys.argv[2], sys.argv[3]
A, B = "10.0.0.1", "10.0.0.2"
pkts = []
def sip(src, dst, first, cseq, method):
    text = (first + "\r\nVia: SIP/2.0/UDP " + A + ":5060;branch=z9hG4bK-" + str(cseq) + "\r\n"
            "From: <sip:alice@" + A + ">;tag=a1\r\nTo: <sip:bob@" + B + ">" + (";tag=b1" if first.startswith("SIP/") else "") +
            "\r\nCall-ID: retry-1@" + A + "\r\nCSeq: " + str(cseq) + " " + method + "\r\nContent-Length: 0\r\n\r\n")
    pkts.append(Ether() / IP(src=src, dst=dst) / UDP(sport=5060, dport=5060) / Raw(text.encode()))
reason = {"401": "Unauthorized", "407": "Proxy Authentication Required"}[code] if code else ""
if kind == "call":
    sip(A, B, "INVITE sip:bob@" + B + " SIP/2.0", 1, "INVITE")
    sip(B, A, "SIP/2.0 " + code + " " + reason, 1, "INVITE")
    sip(A, B, "ACK sip:bob@" + B + " SIP/2.0", 1, "ACK")
    sip(A, B, "INVITE sip:bob@" + B + " SIP/2.0", 2, "INVITE")
    sip(B, A, "SIP/2.0 200 OK", 2, "INVITE")
    sip(A, B, "ACK sip:bob@" + B + " SIP/2.0", 2, "ACK")
    sip(A, B, "BYE sip:bob@" + B + " SIP/2.0", 3, "BYE")
    sip(B, A, "SIP/2.0 200 OK", 3, "BYE")
elif kind == "message":
    sip(A, B, "MESSAGE sip:bob@" + B + " SIP/2.0", 1, "MESSAGE")
    sip(B, A, "SIP/2.0 " + code + " " + reason, 1, "MESSAGE")
    sip(A, B, "MESSAGE sip:bob@" + B + " SIP/2.0", 2, "MESSAGE")
    sip(B, A, "SIP/2.0 202 Accepted", 2, "MESSAGE")
elif kind == "radius":
    from scapy.layers.radius import Radius, RadiusAttribute
    for i, (code_, ident, src, dst) in enumerate(((1, 1, A, B), (11, 1, B, A), (1, 2, A, B), (2, 2, B, A))):
        sport, dport = (40000, 1812) if src == A else (1812, 40000)
        attrs = [RadiusAttribute(type=1, value=b"alice")] if code_ == 1 else []
        pkts.append(Ether() / IP(src=src, dst=dst) / UDP(sport=sport, dport=dport) /
                    Radius(code=code_, id=ident, authenticator=bytes(16), attributes=attrs))
else:
    q = DNSQR(qname="big.example.")
    pkts.append(Ether() / IP(src=A, dst=B) / UDP(sport=40000, dport=53) / DNS(id=7, rd=1, qd=q))
    pkts.append(Ether() / IP(src=B, dst=A) / UDP(sport=53, dport=40000) / DNS(id=7, qr=1, tc=1, rd=1, ra=1, qd=q))
for i, p in enumerate(pkts):
    p.time = 1704103200 + i * 0.1
wrpcap(path, pkts)
)";

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.fxt << " " << c.kind << " " << c.code; }

class RetryAnswers : public e2e::QuietScratch, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryAnswers, StayInTheSession) {
    const RetryCase& c = GetParam();
    const std::string capture = work() + "/retry.pcap";
    auto made = trellisan::run_captured({.argv = {"/usr/bin/python3", "-c", kRetryCaptures, capture, c.kind, c.code}});
    ASSERT_TRUE(made.ok() && made->status.code == 0) << (made.ok() ? made->err : "");
    auto r = run({"generate", "--fxt", (kSamples / c.fxt).string(), "--input", capture, "--output", work() + "/out",
                  "--format", "ndjson"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Outcomes got = rendered_outcomes(work() + "/out");
    EXPECT_EQ(got, c.want) << c.fxt << " " << c.kind << " " << c.code << ":" << table_rows("retry", got);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, RetryAnswers,
    ::testing::Values(RetryCase{"tutorial/sessions.fxt.xml", "call", "401", {{{"call", "success"}, {8}}}},
                      RetryCase{"sip-rtp/sessions.fxt.xml", "call", "407", {{{"call", "success"}, {8}}}},
                      RetryCase{"sip-video/sessions.fxt.xml", "call", "401", {{{"call", "success"}, {8}}}},
                      RetryCase{"sigtran/sessions.fxt.xml", "call", "407", {{{"sip-dialog", "success"}, {8}}}},
                      RetryCase{"4g-lte-epc-flows/sessions.fxt.xml", "call", "401", {{{"call", "success"}, {8}}}},
                      RetryCase{"ims/sessions.fxt.xml", "call", "407", {{{"dialog", "success"}, {8}}}},
                      RetryCase{"4g-volte-sms/sessions.fxt.xml", "message", "401", {{{"sms", "success"}, {4}}}},
                      RetryCase{"tutorial/sessions.fxt.xml", "dns", "", {{{"lookup", "incomplete"}, {2}}}},
                      // The answer to the challenge comes under a new identifier: the
                      // challenged exchange ends without a verdict, the answered one succeeds.
                      RetryCase{"radius/sessions.fxt.xml", "radius", "",
                                {{{"access", "incomplete"}, {2}}, {{"access", "success"}, {4}}}}),
    [](const ::testing::TestParamInfo<RetryCase>& info) {
        std::string name = info.param.fxt.substr(0, info.param.fxt.find('/')) + "_" + info.param.kind;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// The table itself: every row names a sample that has a capture, once per type and
// outcome, and the rows are sorted so that two hands can merge them.
TEST(SampleOutcomeTable, RowsNameSamplesWithCapturesInOrder) {
    const auto samples = samples_with_captures();
    const auto rows = read_table();
    ASSERT_FALSE(rows.empty());
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        EXPECT_TRUE(std::binary_search(samples.begin(), samples.end(), row.sample))
            << kTable << ":" << row.line << ": no sample folder with a capture is named " << row.sample;
        if (i == 0) continue;
        const auto& before = rows[i - 1];
        EXPECT_LT(std::tie(before.sample, before.type, before.outcome), std::tie(row.sample, row.type, row.outcome))
            << kTable << ":" << row.line << ": out of order or repeated after line " << before.line;
    }
}

}  // namespace
