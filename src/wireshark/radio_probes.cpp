/*
 * Builds tshark command lines for quick probes of a radio capture and runs each through
 * run_tshark_lines, then reduces the printed lines to a result: trimmed field values, the largest
 * RRC message count in a frame, or the PDCP frames that decode per UE. The counting lives in
 * max_rrc_messages and count_pdcp_decoded, which take plain lines, so the probes only assemble
 * arguments. Whenever run_tshark_lines yields nothing, a probe returns an empty list, zero or
 * empty counts.
 */
#include "wireshark/radio_probes.hpp"

#include "common/utf8.hpp"
#include "wireshark/field_registry.hpp"
#include "wireshark/tools.hpp"
#include "wireshark/tshark_lines.hpp"
#include "wireshark/tool_words.hpp"

#include <algorithm>

namespace trellisan {

std::vector<std::string> run_tshark_field_probe(const std::string& tshark, const std::string& capture,
                                                const std::string& field, const std::vector<std::string>& extra_args) {
    // Here extra_args come before the capture; the other probes put them after it.
    std::vector<std::string> args = extra_args;
    append_capture(args, capture);
    args.insert(args.end(), {"-T", "fields"});
    append_option(args, "-e", field);
    auto lines = run_tshark_lines(tshark, args);
    if (!lines) return {};
    for (auto& line : *lines) line = std::string(utf8::trim(line));
    return std::move(*lines);
}

NasCipherFields nas_cipher_fields() {
    NasCipherFields fields;
    // Without a registry spelling, the default field names stay.
    if (auto spelling = installed_registry_spelling()) {
        fields.nas_5gs_enc = spelling->field(fields.nas_5gs_enc);
        fields.nas_eps_toc = spelling->field(fields.nas_eps_toc);
    }
    return fields;
}

uint32_t max_rrc_messages(const std::vector<std::string>& lines) {
    uint32_t best = 0;
    for (const auto& line : lines) {
        // Each line lists one frame's occurrences of the field separated by commas. Blank pieces
        // don't count, so "a, ,b" gives 2, and the result is the maximum over all lines, or 0 for
        // none.
        auto pieces = split_all(line, ',');
        auto count = static_cast<uint32_t>(
            std::count_if(pieces.begin(), pieces.end(), [](std::string_view p) { return !utf8::trim(p).empty(); }));
        best = std::max(best, count);
    }
    return best;
}

uint32_t probe_rrc_messages(const std::string& capture, const std::vector<std::string>& extra_args, bool nr) {
    std::string field = nr ? "nr-rrc.c1" : "lte-rrc.c1";
    std::vector<std::string> args;
    append_capture(args, capture);
    // "-c 2000" reads only the first 2000 packets, and "-Y" keeps only frames that carry the
    // field.
    args.insert(args.end(), {"-c", "2000"});
    append_option(args, "-Y", field);
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    args.insert(args.end(), {"-T", "fields"});
    append_option(args, "-e", field);
    auto lines = run_tshark_lines(tshark_program(), args);
    return lines ? max_rrc_messages(*lines) : 0;
}

std::vector<std::string> ignore_rrc_sec_params_args(bool nr) {
    return {"-o", nr ? "pdcp-nr.ignore_rrc_sec_params:TRUE" : "pdcp-lte.ignore_rrc_sec_params:TRUE"};
}

PdcpDecodeCounts count_pdcp_decoded(const std::vector<std::string>& lines) {
    PdcpDecodeCounts counts;
    for (std::string_view line : lines) {
        size_t tab = line.find('\t');
        std::string_view chain = line.substr(0, tab);
        std::string_view ue;
        if (tab != std::string_view::npos) {
            ue = line.substr(tab + 1);
            ue = ue.substr(0, ue.find('\t'));
        }
        // A frame counts as decoded when its protocol chain reaches SDAP, or IP right after PDCP.
        // For example, "eth:...:pdcp-nr:ip:udp" with UE id 7 adds one to decoded_frames and one to
        // per_ue[7].
        bool decoded = chain.find("sdap") != std::string_view::npos ||
                       chain.find("pdcp-nr:ip") != std::string_view::npos ||
                       chain.find("pdcp-lte:ip") != std::string_view::npos;
        if (!decoded) continue;
        ++counts.decoded_frames;
        // A decoded frame without a readable UE id counts only in the total.
        if (auto id = parse_first_u32(ue)) ++counts.per_ue[*id];
    }
    return counts;
}

PdcpDecodeCounts probe_pdcp_ue_ciphering(const std::string& capture, const std::vector<std::string>& extra_args,
                                         bool nr) {
    std::vector<std::string> args;
    append_capture(args, capture);
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    args.insert(args.end(), {"-T", "fields", "-eframe.protocols", nr ? "-epdcp-nr.ueid" : "-epdcp-lte.ueid",
                             "-E", "separator=\t"});
    auto lines = run_tshark_lines(tshark_program(), args);
    return lines ? count_pdcp_decoded(*lines) : PdcpDecodeCounts{};
}

}  // namespace trellisan
