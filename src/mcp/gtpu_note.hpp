#pragma once
// The note given when a user link type turns out to carry bare GTP-U without an inner IP
// layer: both the capture analysis and the configuration writer say it, word for word.

#include <string_view>

namespace trellisan::mcp {

inline constexpr std::string_view GTPU_NOTE =
    "Mapped DLT_USER → gtp: this is bare GTP-U with no IP/UDP wrapper (e.g. srsRAN_Project DU F1-U). "
    "The GTP-U T-PDU carries NR-U/NRUP (TS 38.425) + a PDCP-NR PDU, not plain IP, so the inner user "
    "plane (VoNR SIP/RTP) is not directly visible — tshark cannot set the PDCP-NR SN length over the "
    "GTP path. If the PDCP is NEA0/cleartext you can reconstruct the inner-IP pcap by stripping the "
    "PDCP/SDAP prefix off each T-PDU; see the \"GTP-U over DLT_USER (srsRAN F1-U)\" section of the "
    "MCP usage guide. For the F1-U transport view itself, reuse the bundled `samples/f1u` template "
    "(`explore.fxt.xml` renders every frame on constant CU-UP/DU lifelines and drives direction from "
    "`nrup.pdu_type`; `sessions.fxt.xml` groups one session per GTP-U tunnel on `gtp.teid`) rather "
    "than authoring the FXT from scratch.";

}  // namespace trellisan::mcp
