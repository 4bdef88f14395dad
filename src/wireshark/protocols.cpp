// The protocols command: which protocols a capture holds, with a few summary lines
// (shownames) each, from tshark's PDML stream.

#include "wireshark/protocols.hpp"

#include "cli/console.hpp"
#include "common/pdml_tokenizer.hpp"
#include "common/utf8.hpp"
#include "wireshark/commands.hpp"
#include "wireshark/pretty_json.hpp"
#include "wireshark/probe_support.hpp"
#include "wireshark/tools.hpp"
#include "wireshark/tool_words.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fmt/format.h>
#include <map>
#include <sys/stat.h>
#include <unordered_map>

namespace trellisan {

namespace {

// Number of packets in a row that add no new protocol and no new showname after which the scan
// stops. run_protocols passes 0 instead under full_scan, which turns the stop off.
constexpr uint32_t kEarlyStopPackets = 2000;
// Cap on distinct shownames kept per protocol. Once a protocol holds this many, its further
// shownames are neither stored nor counted as news for the early stop.
constexpr size_t kMaxShownames = 10;

struct ProtocolCollection {
    std::vector<ProtocolScanEntry> protocols;  // in order of first appearance
    // Counts finished packet elements and stays at UINT32_MAX instead of wrapping.
    uint32_t packets = 0;
    bool early_stopped = false;
};

// Spawns tshark with "-T pdml", the capture and the extra arguments, and streams its stdout
// through the PDML tokenizer, recording each proto element's name and trimmed showname. A parse
// error or a failed wait gives an error. After a full run, tshark's exit status and stderr decide
// between failing and only warning.
Result<ProtocolCollection> collect_protocols(const std::string& input, const std::string& tshark,
                                             const std::vector<std::string>& extra, uint32_t threshold) {
    std::vector<std::string> argv = {"-T", "pdml"};
    append_capture(argv, input);
    argv.insert(argv.end(), extra.begin(), extra.end());
    Subprocess child = TRY(probe::spawn_tshark(tshark, argv));
    if (child.stdout_fd() < 0) return Error("Failed to capture tshark stdout");
    auto drain = spawn_stderr_raw_drain(child);
    if (!drain) return Error("Failed to capture tshark stderr");

    ProtocolCollection out;
    std::unordered_map<std::string, size_t> index;
    // Packets in a row since the last one that added something. It resets on news and saturates at
    // UINT32_MAX.
    uint32_t stale = 0;
    bool packet_new = false;
    auto loop_start = std::chrono::steady_clock::now();
    pdml::Tokenizer tok(child.stdout_fd(), probe::kReadBuffer);
    // name_buf and showname_buf own the decoded values of the current proto element. This keeps
    // the views in name and showname valid while later attributes are decoded into decode_buf.
    std::string name_buf, showname_buf, decode_buf;
    while (true) {
        pdml::Token t = tok.next();
        if (t == pdml::Token::End) break;
        if (t == pdml::Token::Error) {
            // The child is killed and reaped so no tshark is left writing into a pipe that nobody
            // reads any more.
            child.kill_and_reap();
            return Error(fmt::format("Error parsing PDML XML: {}", tok.error()));
        }
        // An empty tag carries the same attributes as a start tag, so both are read.
        if ((t == pdml::Token::StartTag || t == pdml::Token::EmptyTag) && tok.name() == "proto") {
            std::optional<std::string_view> name, showname;
            // A repeat keeps the last readable value; one that fails to decode must not
            // clobber the buffer an earlier value lives in, so decoding goes to a spare.
            auto take = [&](std::string_view raw, std::string& kept, std::optional<std::string_view>& slot) {
                std::string_view v;
                if (!pdml::decoded_value(raw, decode_buf, v)) return;
                // When the decoded view points into decode_buf, the text moves to the kept buffer
                // by a swap and the view is rebuilt over it. A view into raw is used as it is.
                if (v.data() == decode_buf.data()) {
                    kept.swap(decode_buf);
                    v = kept;
                }
                slot = v;
            };
            for (const auto& a : tok.attributes()) {
                if (a.name == "name") take(a.raw, name_buf, name);
                else if (a.name == "showname") take(a.raw, showname_buf, showname);
            }
            // A proto element without a readable name is skipped entirely, showname included.
            if (!name) continue;
            // index maps each name to its position in out.protocols, which keeps the order of
            // first appearance. A new name gets an entry with no shownames yet.
            auto it = index.find(std::string(*name));
            if (it == index.end()) {
                it = index.emplace(std::string(*name), out.protocols.size()).first;
                out.protocols.push_back({std::string(*name), {}});
                packet_new = true;
            }
            std::string_view shown = showname ? utf8::trim(*showname) : std::string_view();
            auto& list = out.protocols[it->second].shownames;
            // The linear search stays short, since the list never grows past kMaxShownames
            // entries.
            if (!shown.empty() && list.size() < kMaxShownames && std::find(list.begin(), list.end(), shown) == list.end()) {
                list.emplace_back(shown);
                packet_new = true;
            }
        } else if (t == pdml::Token::EndTag && tok.name() == "packet") {
            if (out.packets != UINT32_MAX) ++out.packets;
            // Example with threshold 2000: if packet 500 was the last to add anything, stale
            // reaches 2000 at the end of packet 2500, and the loop stops there with packets equal
            // to 2500.
            if (packet_new) stale = 0;
            else if (stale != UINT32_MAX) ++stale;
            packet_new = false;
            if (threshold != 0 && stale >= threshold) {
                out.early_stopped = true;
                break;
            }
        }
    }
    // The early-stop notice is printed only when timing output is enabled.
    if (out.early_stopped && timing_enabled()) {
        fmt::print(stderr, "[info] Early-stop: no new protocols/examples for {} packets (at packet {})\n", threshold,
                   out.packets);
    }
    log_timing("parse + collect protocols (pdml)", loop_start);

    // After an early stop tshark is still running, so it is killed and reaped here. That is also
    // why no wait follows for it below.
    if (out.early_stopped) child.kill_and_reap();
    auto wait_start = std::chrono::steady_clock::now();
    child.close_stdout();
    Result<ExitStatus> status = out.early_stopped ? Result<ExitStatus>(ExitStatus{}) : child.wait();
    if (!status) {
        Error e(fmt::format("Failed waiting for tshark (path='{}')", tshark));
        // The wait's causes are carried over under a headline that names the tshark path.
        for (const auto& c : status.error().causes()) e.with_cause(c);
        return e;
    }
    log_timing("wait tshark", wait_start);
    if (!out.early_stopped) {
        // The killed tshark of an early stop has nothing to report.
        std::string err_text = probe::trimmed_lossy(drain->join());
        // tshark_output_kept judges, from the exit status and the packet count, whether the
        // collected result is still used. If it is not, the error holds tshark's stderr when there
        // is any.
        if (!tshark_output_kept(*status, out.packets)) {
            if (!err_text.empty()) {
                return Error::ending_in_lines(
                    fmt::format("🛑 tshark exited with status {}. stderr:", probe::exit_code_text(*status)),
                    "\n" + err_text);
            }
            return Error(fmt::format("🛑 tshark exited with status {} and produced no stderr output",
                                     probe::exit_code_text(*status)));
        }
        // With the result kept, any stderr text is still echoed to stderr before the early-end
        // check.
        if (!err_text.empty()) fmt::print(stderr, "[tshark stderr]: {}\n", utf8::visible_keeping_lines(err_text));
        probe::warn_if_ended_early(*status, out.packets, input);
    }
    return out;
}

// Writes at most max_examples shownames as a JSON array. The list itself never holds more than
// kMaxShownames, so the smaller of the two counts sets the length.
void write_shownames(PrettyJson& json, const std::vector<std::string>& shownames, size_t max_examples) {
    json.begin_array();
    for (size_t i = 0; i < shownames.size() && i < max_examples; ++i) json.string(shownames[i]);
    json.end_array();
}

}  // namespace

// Checks the input and output paths, collects protocols through tshark and writes them as pretty
// JSON. The compact form is one object keyed by protocol name; the other form is an array of
// name/shownames objects in order of first appearance.
Status run_protocols(const ProtocolsArgs& args) {
    fmt::print("🔍 Extracting protocols from PCAP...\n\n");
    std::fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    std::string tshark = tshark_program();
    // Fails before tshark starts when input or output is missing or the capture does not exist; it
    // also creates the output's folder.
    auto files = TRY(probe::require_probe_files(args.input, args.output));
    const std::string& input = files.input;
    const std::string& output = files.output;

    std::vector<std::string> extra = build_tshark_args(args.tshark_args, args.tshark_arg);
    // A threshold of 0 never satisfies the early-stop test, so the whole capture is read.
    uint32_t threshold = args.full_scan ? 0 : kEarlyStopPackets;
    auto collect_start = std::chrono::steady_clock::now();
    auto collected = collect_protocols(input, tshark, extra, threshold);
    // On failure the collector's error gets the capture's name as context.
    if (!collected) return std::move(collected).error().context(fmt::format("Failed collecting protocols from {}", input));
    ProtocolCollection& c = *collected;
    log_timing("collect_protocols_from_tshark_pdml total", collect_start);
    if (timing_enabled()) fmt::print(stderr, "[timing] unique protocols collected: {}\n", c.protocols.size());

    auto write_start = std::chrono::steady_clock::now();
    PrettyJson json;
    if (args.compact) {
        // Members sorted by key; a protocol named "_metadata" takes that member's place.
        std::map<std::string, const ProtocolScanEntry*> members;
        // The placeholder goes in first, so operator[] replaces it when a protocol has that name.
        // std::map then orders "_metadata" bytewise among the protocol keys.
        members.emplace("_metadata", nullptr);
        for (const auto& p : c.protocols) members[p.name] = &p;
        json.begin_object();
        for (const auto& [key, entry] : members) {
            json.key(key);
            if (entry) {
                write_shownames(json, entry->shownames, args.max_examples);
            } else {
                json.begin_object();
                json.key("early_stopped");
                json.boolean(c.early_stopped);
                json.key("packets_scanned");
                json.number(c.packets);
                json.end_object();
            }
        }
        json.end_object();
    } else {
        // The array form carries no early_stopped or packets_scanned; only the compact object has
        // them.
        json.begin_array();
        for (const auto& p : c.protocols) {
            json.begin_object();
            json.key("name");
            json.string(p.name);
            json.key("shownames");
            write_shownames(json, p.shownames, args.max_examples);
            json.end_object();
        }
        json.end_array();
    }
    // The file is written through a temporary beside it, so a failure is almost always
    // the creation of that file.
    TRY(probe::write_output(output, json.text(), fmt::format("Failed to create output file: {}", output)));
    log_timing("write output json", write_start);
    log_timing("run_protocols total", start);
    fmt::print("✅ Saved protocols to {}\n", utf8::visible(output));
    std::fflush(stdout);
    return {};
}

// Walks members from it, absorbing each "_metadata" member into packets_scanned and early_stopped,
// and returns the first other member as an entry. It leaves it one past that member so the next
// call resumes there, and it returns nothing once end is reached.
std::optional<ProtocolScanEntry> parse_protocol_scan_metadata(nlohmann::json::const_iterator& it,
                                                              nlohmann::json::const_iterator end,
                                                              uint32_t& packets_scanned, bool& early_stopped) {
    for (; it != end; ++it) {
        const auto& value = it.value();
        if (it.key() == "_metadata") {
            // A "_metadata" value that is not an object leaves both outputs as they were.
            if (!value.is_object()) continue;
            auto p = value.find("packets_scanned");
            // Only a non-negative integer counts; a missing, negative, fractional or non-numeric
            // value reads as 0. The writer's counter saturates at UINT32_MAX, so its own output
            // fits the cast.
            packets_scanned = (p != value.end() && p->is_number_unsigned())
                                  ? static_cast<uint32_t>(p->get<uint64_t>())
                                  : 0;
            auto e = value.find("early_stopped");
            // early_stopped becomes true only for a JSON true.
            early_stopped = e != value.end() && e->is_boolean() && e->get<bool>();
            continue;
        }
        ProtocolScanEntry entry{it.key(), {}};
        // A value that is not an array yields an entry with no shownames, and non-string items in
        // an array are dropped.
        if (value.is_array()) {
            for (const auto& s : value)
                if (s.is_string()) entry.shownames.push_back(s.get<std::string>());
        }
        ++it;
        return entry;
    }
    return std::nullopt;
}

}  // namespace trellisan
