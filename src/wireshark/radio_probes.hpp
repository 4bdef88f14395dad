#pragma once
// Quick checks of a radio capture under decoding preferences the caller chooses: one
// field's values, RRC messages per frame, and which UEs' PDCP payload decodes. Each runs
// one tshark process; every failure reads as the empty result.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace trellisan {

struct PdcpDecodeCounts {
    uint64_t decoded_frames = 0;
    std::map<uint32_t, uint64_t> per_ue;  // UE id -> decoded frames, ascending
};

// `tshark` with `extra_args`, then "-r capture -T fields -e field" over the whole
// capture: one trimmed item per printed frame (empty where the field is absent).
std::vector<std::string> run_tshark_field_probe(const std::string& tshark, const std::string& capture,
                                                const std::string& field, const std::vector<std::string>& extra_args);

// The most RRC messages seen in one frame of the first 2000 packets (NR or LTE RRC).
uint32_t probe_rrc_messages(const std::string& capture, const std::vector<std::string>& extra_args, bool nr);

// "-o" and the PDCP preference that ignores RRC security parameters.
std::vector<std::string> ignore_rrc_sec_params_args(bool nr);

// Frames whose PDCP payload decodes, in total and per UE id.
PdcpDecodeCounts probe_pdcp_ue_ciphering(const std::string& capture, const std::vector<std::string>& extra_args,
                                         bool nr);

// The NAS fields that show the negotiated cipher, spelled as the installed tshark's field
// registry has them (loaded once per tshark program; the later spelling when it cannot be).
struct NasCipherFields {
    std::string nas_5gs_enc = "nas-5gs.mm.nas_sec_algo_enc";
    std::string nas_eps_toc = "nas-eps.emm.toc";
};
NasCipherFields nas_cipher_fields();

// The counting of the two probes above over their output lines.
uint32_t max_rrc_messages(const std::vector<std::string>& lines);
PdcpDecodeCounts count_pdcp_decoded(const std::vector<std::string>& lines);

}  // namespace trellisan
