// Field tables of the analyze capture records: JSON names, documentation texts, defaults and
// omission rules, in declaration order. The texts are what clients read in the schemas.
#include "mcp/record_codec.hpp"

namespace trellisan::mcp::codec {


// Field table for the analyze_capture inputs. pcap_file is the only entry marked kRequired, while
// protocols, tshark_args, full_scan and detail are marked kDefault. The type-level text is made of
// adjacent string literals, which the compiler joins into one string; the lone "\n" pieces become
// the blank line between paragraphs. The text for tshark_args comes from the kTsharkArgsDoc
// constant rather than an inline literal, so editing that constant changes what appears here.
template <>
const Record<AnalyzeCaptureParams>& record_of<AnalyzeCaptureParams>() {
    // A function-local static is built the first time this function runs, and C++ makes that setup
    // thread-safe. Every later call gets the same object, so the table is never rebuilt.
    static const Record<AnalyzeCaptureParams> record{
        "AnalyzeCaptureParams",
        "Input parameters for the `analyze_capture` tool.\n"
        "\n"
        "Note: Environment configuration (tshark path) is read from environment\n"
        "variables, not from these parameters. Set `TRELLISAN_TSHARK_PATH` if needed.",
        {
            field<&AnalyzeCaptureParams::pcap_file>("pcap_file",
                "Path to the PCAP/PCAPNG file to analyze",
                kRequired),
            field<&AnalyzeCaptureParams::protocols>("protocols",
                "Optional list of protocols to detect.\n"
                "If specified, only these protocols will be checked.\n"
                "If empty/null, all known protocols will be scanned.\n"
                "Valid values: \"Diameter\", \"S1AP\", \"NAS-EPS\", \"GTPv2\", \"GTP\", \"SIP\", \"HTTP\", \"BGP\", \"DNS\", \"LDAP\", \"X2AP\", \"NGAP\"",
                kDefault),
            field<&AnalyzeCaptureParams::tshark_args>("tshark_args",
                kTsharkArgsDoc,
                kDefault),
            field<&AnalyzeCaptureParams::full_scan>("full_scan",
                "When true, disables the early-stop heuristic and scans the entire PCAP file.\n"
                "Use when the default scan misses protocols (check warnings for early-stop notice).\n"
                "Default: false.",
                kDefault),
            field<&AnalyzeCaptureParams::detail>("detail",
                "Output verbosity. Default `\"summary\"` (lean) — drops the static\n"
                "per-protocol `gotchas` (FXT-authoring cheatsheets/caveats), which are\n"
                "the same on every call and dwarf the capture-specific detection result.\n"
                "Set `\"full\"` when authoring FXTs from scratch (no full-coverage sample\n"
                "in `suggested_templates`) to get the gotchas back.",
                kDefault),
        },
    };
    // Returns a reference to the static rather than a copy, and it stays valid for the rest of the
    // program.
    return record;
}

// Table for a match and replace pair. Both entries are kRequired, so neither may be missing. The
// example texts show the syntax clients are told to use: a capture group in the match pattern and
// $1 in the replacement.
template <>
const Record<OpcodeRegex>& record_of<OpcodeRegex>() {
    // Built once and then shared, like the other tables in this namespace.
    static const Record<OpcodeRegex> record{
        "OpcodeRegex",
        "Regex pattern for transforming verbose opcode values into concise message labels.",
        {
            field<&OpcodeRegex::match_pattern>("match_pattern",
                "Regex match pattern (e.g., `r\"Command: (.*) \\(\\d+\\)\"`)",
                kRequired),
            field<&OpcodeRegex::replace_pattern>("replace_pattern",
                "Replacement pattern (e.g., `\"$1\"`)",
                kRequired),
        },
    };
    return record;
}

// Address-field names for traffic without IP. source_field is the only kRequired entry; dest_field
// and both fallback fields are kOmitAbsent. So a record that names only a source address still
// fits this table.
template <>
const Record<NonIpAddressing>& record_of<NonIpAddressing>() {
    // The first constructor argument is the record name, the second is the type-level text, and
    // the braced list holds the per-field entries.
    static const Record<NonIpAddressing> record{
        "NonIpAddressing",
        "Non-IP addressing fields for protocols like 802.15.4, Bluetooth, etc.",
        {
            field<&NonIpAddressing::source_field>("source_field",
                "Source address field (e.g., \"wpan.src64\")",
                kRequired),
            field<&NonIpAddressing::dest_field>("dest_field",
                "Destination address field (e.g., \"wpan.dst64\")",
                kOmitAbsent),
            field<&NonIpAddressing::fallback_source_field>("fallback_source_field",
                "Fallback source address field (e.g., \"wpan.src16\")",
                kOmitAbsent),
            field<&NonIpAddressing::fallback_dest_field>("fallback_dest_field",
                "Fallback destination address field (e.g., \"wpan.dst16\")",
                kOmitAbsent),
        },
    };
    return record;
}

// Port-to-name mapping used for hosts-file grouping. All three entries, port, entity_name and
// domain, are kRequired. None of them uses an omission flag, so each is part of every instance of
// the record.
template <>
const Record<EntityHint>& record_of<EntityHint>() {
    static const Record<EntityHint> record{
        "EntityHint",
        "Entity hint for hosts file generation.\n"
        "Maps well-known ports to entity names for hierarchical grouping.",
        {
            field<&EntityHint::port>("port",
                "Well-known port number",
                kRequired),
            field<&EntityHint::entity_name>("entity_name",
                "Entity name (e.g., \"Proxy\", \"Registrar\")",
                kRequired),
            field<&EntityHint::domain>("domain",
                "Domain for hierarchical grouping (e.g., \"SIP\")",
                kRequired),
        },
    };
    return record;
}

// Six session hints, all marked kRequired, including the three booleans. The direction_agnostic
// text speaks of a default of true, but that default belongs to the FXT attribute clients write.
// In this table the field itself is required, not kDefault.
template <>
const Record<SessionRecommendation>& record_of<SessionRecommendation>() {
    // The type text names the `<session-type>` element that clients are expected to build from
    // these hints.
    static const Record<SessionRecommendation> record{
        "SessionRecommendation",
        "Session type recommendation for sessions FXT generation.\n"
        "\n"
        "Provides AI-consumable hints derived from the protocol registry.\n"
        "AI should combine these structural hints with protocol domain knowledge\n"
        "to generate complete `<session-type>` XML elements.",
        {
            field<&SessionRecommendation::session_type_name>("session_type_name",
                "Suggested session type name (e.g., \"bgp-session\", \"dns-query\")",
                kRequired),
            field<&SessionRecommendation::direction_agnostic>("direction_agnostic",
                "Whether sessions should be direction-agnostic (default is true — omit the attribute unless false).\n"
                "true (default): protocols with a single session ID (e.g., diameter.Session-Id, dns.id)\n"
                "  or transport-4-tuple-keyed protocols. Do NOT emit direction-agnostic=\"true\" in the FXT.\n"
                "false: only for protocols tracked by source/destination pairs where direction matters\n"
                "  (e.g., BGP peering, SSH connections). Emit direction-agnostic=\"false\" explicitly.",
                kRequired),
            field<&SessionRecommendation::needs_tcp_lifecycle>("needs_tcp_lifecycle",
                "Whether this protocol runs over TCP and needs SYN/FIN/RST lifecycle templates.",
                kRequired),
            field<&SessionRecommendation::auto_start>("auto_start",
                "Whether auto-start should be enabled for mid-capture session handling.",
                kRequired),
            field<&SessionRecommendation::transport>("transport",
                "Transport type: \"tcp\", \"udp\", \"sctp\", \"ip\", or \"mac\"",
                kRequired),
            field<&SessionRecommendation::filter_recommended>("filter_recommended",
                "Whether this is a data-plane protocol that should have filter=\"true\"\n"
                "to prevent crowding out signaling in diagrams.",
                kRequired),
        },
    };
    return record;
}

// The largest table in the file, mixing all four flags. name, field_count, opcode_field,
// opcode_examples, key_fields and priority are kRequired, and frame_count is the only kDefault
// entry. The list-like entries (response_key_fields, brief_fields, gotchas, entity_hints,
// well_known_ports) are kOmitEmpty, and the single optional values are kOmitAbsent. The priority
// text fixes the bands 100, 80, 60, 40, 20 and 10, so any change to those values must also be made
// in this string.
template <>
const Record<ProtocolInfo>& record_of<ProtocolInfo>() {
    // Texts such as the one for session_key_hint are long, multi-line literals joined by the
    // compiler, so each schema description is a single string with embedded newlines.
    static const Record<ProtocolInfo> record{
        "ProtocolInfo",
        "Information about a detected protocol in the capture.",
        {
            field<&ProtocolInfo::name>("name",
                "Protocol name (e.g., \"Diameter\", \"S1AP\", \"GTPv2\")",
                kRequired),
            field<&ProtocolInfo::field_count>("field_count",
                "Approximate field count for this protocol (indicates presence, not packet count)",
                kRequired),
            field<&ProtocolInfo::frame_count>("frame_count",
                "Number of frames in which this protocol appears (from a tshark io,phs\n"
                "pass). Drives volume-aware template suggestion so trace-volume background\n"
                "chatter (mDNS/LLMNR/ARP) doesn't outweigh the high-volume application\n"
                "protocol. 0 when counts are unavailable — scoring then falls back to the\n"
                "unweighted count-based F1.",
                kDefault),
            field<&ProtocolInfo::opcode_field>("opcode_field",
                "The field typically used as opcode/message type for this protocol",
                kRequired),
            field<&ProtocolInfo::opcode_examples>("opcode_examples",
                "Sample opcode values found in the capture (max 3)",
                kRequired),
            field<&ProtocolInfo::key_fields>("key_fields",
                "Key parameter fields for this protocol (max 10)",
                kRequired),
            field<&ProtocolInfo::message_element>("message_element",
                "FXT message element type (e.g., \"tcp-message\", \"udp-message\", \"sctp-message\")",
                kOmitAbsent),
            field<&ProtocolInfo::response_opcode_field>("response_opcode_field",
                "Separate opcode field for response messages (e.g., \"kafka.response_key\").\n"
                "When set, FXT generation should create separate templates for requests and responses.",
                kOmitAbsent),
            field<&ProtocolInfo::response_key_fields>("response_key_fields",
                "Separate parameter fields for response messages",
                kOmitEmpty),
            field<&ProtocolInfo::session_key_hint>("session_key_hint",
                "Free-form hint about session `<key>` shape. For plain TCP / UDP /\n"
                "SCTP transports the default is the Wireshark stream index\n"
                "(`tcp.stream`, `udp.stream`, `sctp.assoc_index`) — these stay\n"
                "globally unique under `--merge-inputs` because dissection is fronted\n"
                "by `mergecap`. This hint says how to override or extend that:\n"
                "often a bare field name (`\"diameter.Session-Id\"`, `\"sip.Call-ID\"`,\n"
                "`\"dns.id\"`, `\"http2.streamid\"`, `\"mac-lte.rnti\"`) meaning \"use the\n"
                "protocol's native id instead\"; sometimes a multi-sentence\n"
                "explanation of multi-tier or multi-homing trade-offs. Absent means\n"
                "the transport stream index alone is recommended.",
                kOmitAbsent),
            field<&ProtocolInfo::session_start_trigger>("session_start_trigger",
                "Opcode regex pattern that triggers session start",
                kOmitAbsent),
            field<&ProtocolInfo::session_stop_trigger>("session_stop_trigger",
                "Opcode regex pattern that triggers session stop",
                kOmitAbsent),
            field<&ProtocolInfo::opcode_regex>("opcode_regex",
                "Regex for transforming opcode values into concise labels",
                kOmitAbsent),
            field<&ProtocolInfo::opcode_display>("opcode_display",
                "Display mode for the opcode field: \"brief\" for numeric-valued opcodes\n"
                "(use display=\"brief\" on the opcode element and numeric match patterns),\n"
                "null/absent for text-valued opcodes (default display with text-matching regex).",
                kOmitAbsent),
            field<&ProtocolInfo::response_opcode_display>("response_opcode_display",
                "Display mode for the response opcode field: \"brief\" for numeric-valued response opcodes\n"
                "(e.g., http.response.code outputs \"200\" not \"HTTP 200 OK\").\n"
                "Only present when `response_opcode_field` is set and outputs numeric values.",
                kOmitAbsent),
            field<&ProtocolInfo::brief_fields>("brief_fields",
                "Fields that output raw numeric values and need `display=\"brief\"` when used as FXT opcodes.\n"
                "Lists fields beyond the primary opcode (covered by `opcode_display`) that are commonly\n"
                "used as `<opcode>` elements in session FXT — e.g., response codes, error codes, type fields.\n"
                "Add `display=\"brief\"` to any FXT `<opcode>` element using one of these fields.",
                kOmitEmpty),
            field<&ProtocolInfo::gotchas>("gotchas",
                "Tips, caveats, and gotchas for FXT creation with this protocol",
                kOmitEmpty),
            field<&ProtocolInfo::non_ip_addressing>("non_ip_addressing",
                "Non-IP addressing info for protocols like 802.15.4, Bluetooth",
                kOmitAbsent),
            field<&ProtocolInfo::entity_hints>("entity_hints",
                "Port-to-entity mappings for hosts file generation",
                kOmitEmpty),
            field<&ProtocolInfo::well_known_ports>("well_known_ports",
                "Well-known ports for this protocol.\n"
                "Use these for `<qualify>` elements in session type definitions.",
                kOmitEmpty),
            field<&ProtocolInfo::priority>("priority",
                "Priority for template ordering (100=app-layer, 80=telecom, 60=messaging/IoT,\n"
                "40=infrastructure, 20=security/auth, 10=transport/data-plane).\n"
                "Use as the `priority` attribute on FXT message templates.",
                kRequired),
            field<&ProtocolInfo::session_recommendation>("session_recommendation",
                "Session type recommendation for sessions FXT generation.\n"
                "Provides hints for constructing `<session-type>` elements.\n"
                "AI should combine these hints with protocol domain knowledge.",
                kOmitAbsent),
        },
    };
    // Callers receive the single shared instance of this table.
    return record;
}

// Template ranking entry with four kRequired fields. The match_score text tells clients the score
// is the F1 of recall (covered / detected) and precision (covered / claimed). For example, a
// template covering 2 of 3 detected protocols while claiming 4 would score
// 2·(0.667·0.5)/(0.667+0.5) ≈ 0.57. Any change to the scoring must keep this text in step.
template <>
const Record<TemplateMatch>& record_of<TemplateMatch>() {
    // The template_path text tells clients to pass the value straight to explore or
    // extract_sessions, so its form is part of the contract stated here.
    static const Record<TemplateMatch> record{
        "TemplateMatch",
        "A built-in FXT template that matches detected protocols.",
        {
            field<&TemplateMatch::template_path>("template_path",
                "Path to the FXT template file (relative to samples/).\n"
                "Pass this value directly to the fxt_file parameter of explore or extract_sessions.",
                kRequired),
            field<&TemplateMatch::protocols_covered>("protocols_covered",
                "Protocols covered by this template",
                kRequired),
            field<&TemplateMatch::match_score>("match_score",
                "Match score (0.0-1.0): the F1 of protocol recall (covered / detected)\n"
                "and precision (covered / claimed). Rewards templates that both explain\n"
                "the capture and fit it, so a broad template claiming absent protocols\n"
                "doesn't outrank a focused one.",
                kRequired),
            field<&TemplateMatch::full_coverage>("full_coverage",
                "Whether this template covers ALL detected protocols",
                kRequired),
        },
    };
    return record;
}

// Pairs a tool name with a short description. Both entries are kRequired, so every suggestion
// carries both strings.
template <>
const Record<NextStepSuggestion>& record_of<NextStepSuggestion>() {
    static const Record<NextStepSuggestion> record{
        "NextStepSuggestion",
        "Suggested next step with tool name.",
        {
            field<&NextStepSuggestion::tool>("tool",
                "The MCP tool to call next",
                kRequired),
            field<&NextStepSuggestion::description>("description",
                "Brief description of what this step accomplishes",
                kRequired),
        },
    };
    return record;
}

// Extra session-key advice for multiplexed transports. All four entries (protocol,
// recommended_key, reason, without_key_behavior) are kRequired strings. The type text says the
// recommended field is folded into `<key>` alongside the 4-tuple rather than replacing it.
template <>
const Record<SessionKeyRecommendation>& record_of<SessionKeyRecommendation>() {
    // The type-level text is itself a multi-paragraph string; the lone "\n" literal inserts the
    // blank line.
    static const Record<SessionKeyRecommendation> record{
        "SessionKeyRecommendation",
        "Session key recommendation for multiplexed protocols.\n"
        "\n"
        "For protocols that multiplex multiple logical sessions over a single transport\n"
        "connection (HTTP/2, QUIC, SCTP), the transport 4-tuple alone groups all logical\n"
        "sessions together. This struct provides protocol-specific session key\n"
        "recommendations to fold into the `<key>` alongside the 4-tuple for proper\n"
        "per-session tracking.",
        {
            field<&SessionKeyRecommendation::protocol>("protocol",
                "Protocol that triggers this recommendation (e.g., \"HTTP/2\", \"QUIC\", \"SCTP\")",
                kRequired),
            field<&SessionKeyRecommendation::recommended_key>("recommended_key",
                "Recommended session key field (e.g., \"http2.streamid\", \"quic.stream_id\")",
                kRequired),
            field<&SessionKeyRecommendation::reason>("reason",
                "Human-readable explanation of why this key is recommended",
                kRequired),
            field<&SessionKeyRecommendation::without_key_behavior>("without_key_behavior",
                "Example of what happens without this key (e.g., \"All streams appear as Session 0\")",
                kRequired),
        },
    };
    return record;
}

// Axis advice for loopback traffic. recommended_axis, reason and detected_pattern are all
// kRequired, so a recommendation always carries its value, its reason and the pattern that
// triggered it.
template <>
const Record<AxisRecommendation>& record_of<AxisRecommendation>() {
    // The type text ties the advice to the case where source and destination IP are the same, and
    // names "port" as the axis to use instead.
    static const Record<AxisRecommendation> record{
        "AxisRecommendation",
        "Axis recommendation for traffic patterns where the default axis=\"ip\" is suboptimal.\n"
        "\n"
        "When traffic is loopback (same source and destination IP), using axis=\"ip\"\n"
        "collapses all endpoints into one. This recommends axis=\"port\" to distinguish\n"
        "endpoints by IP:port pairs instead.",
        {
            field<&AxisRecommendation::recommended_axis>("recommended_axis",
                "Recommended axis value (e.g., \"port\")",
                kRequired),
            field<&AxisRecommendation::reason>("reason",
                "Human-readable explanation of why this axis is recommended",
                kRequired),
            field<&AxisRecommendation::detected_pattern>("detected_pattern",
                "Detected traffic pattern that triggered this recommendation",
                kRequired),
        },
    };
    return record;
}

// Eight kRequired entries that together form one verification recipe. verification_tool and
// verification_args name the call to make. check_field names the output field to inspect.
// keep_flag_if and remove_flag_if list the substrings to look for in that field's values, and
// flag_to_remove gives the exact tshark argument pair to delete. The verification_args text
// promises JSON-encoded arguments that clients may pass on unchanged.
template <>
const Record<CipherVerification>& record_of<CipherVerification>() {
    // The long type text is the schema-facing explanation of why the hint exists, so clients read
    // it next to each entry.
    static const Record<CipherVerification> record{
        "CipherVerification",
        "Cipher-verification hint emitted when NAS-5GS or NAS-EPS is detected.\n"
        "\n"
        "Bundled 5G samples (5g-attach, 5g-core-establishment, 5g-core-free5gc,\n"
        "5g-nr-radio, 5g-srsran-ngap) and the 4G-NSA sample (4g-5g-nsa-connection)\n"
        "ship with `nas-5gs.null_decipher:TRUE` or `nas-eps.null_decipher:TRUE` in\n"
        "their `catalog.toml` tshark_args. The dissector applies those preferences\n"
        "UNCONDITIONALLY (it does not check the negotiated cipher), so a project\n"
        "bootstrapped from one of those samples and retargeted at a real-cipher\n"
        "capture will silently surface fabricated message_type / cause IEs.\n"
        "\n"
        "This struct gives the agent everything it needs to verify the cipher in\n"
        "the target pcap before running explore/extract_sessions, and tells it\n"
        "exactly what to remove from `trellisan.toml` if the cipher turns out\n"
        "to be real.",
        {
            field<&CipherVerification::protocol>("protocol",
                "Which NAS protocol triggered this hint (e.g., \"NAS-5GS\", \"NAS-EPS\").",
                kRequired),
            field<&CipherVerification::reason>("reason",
                "Why this verification is needed — short, one-line.",
                kRequired),
            field<&CipherVerification::verification_tool>("verification_tool",
                "Tool the agent should call to verify the cipher (always \"extract_fields\").",
                kRequired),
            field<&CipherVerification::verification_args>("verification_args",
                "Arguments to pass to the verification tool.\n"
                "JSON-encoded so the agent can pass them verbatim.",
                kRequired),
            field<&CipherVerification::check_field>("check_field",
                "Field name to inspect in the extract_fields output\n"
                "(e.g., \"nas-5gs.mm.nas_sec_algo_enc\", \"nas-eps.emm.toc\").",
                kRequired),
            field<&CipherVerification::keep_flag_if>("keep_flag_if",
                "Cipher labels that mean \"the null_decipher flag is correct — keep it\".\n"
                "The agent should look for these substrings in the example values\n"
                "of the check_field (e.g., \"5G-EA0\", \"EEA0\").",
                kRequired),
            field<&CipherVerification::remove_flag_if>("remove_flag_if",
                "Cipher labels that mean \"remove the null_decipher flag before running\".\n"
                "(e.g., \"128-5G-EA1\", \"128-5G-EA2\", \"128-5G-EA3\" for NAS-5GS;\n"
                "\"128-EEA1\", \"128-EEA2\", \"128-EEA3\" for NAS-EPS.)",
                kRequired),
            field<&CipherVerification::flag_to_remove>("flag_to_remove",
                "The exact tshark argument pair to remove from the bootstrapped\n"
                "`trellisan.toml`'s tshark_args entry when the cipher turns out\n"
                "to be real (e.g., \"-o nas-5gs.null_decipher:TRUE\").",
                kRequired),
        },
    };
    // Shared single instance, as with the tables above.
    return record;
}

// Result table for analyze_capture. success, detected_protocols, samples_root,
// suggested_templates, suggested_protocols_filter, recommendation, next_steps and error are
// kRequired. session_key_recommendations, warnings, cipher_verifications and
// unrecognized_protocols are kOmitEmpty. axis_recommendation, truncated, auto_applied_tshark_args,
// auto_applied_dlt and detail_hint are kOmitAbsent. auto_applied_dlt also carries kDlt, joined
// with | so the flags act as bits; it is the only entry in this file with that flag. Its text
// gives the range 147..152, which is six values.
template <>
const Record<AnalyzeCaptureResult>& record_of<AnalyzeCaptureResult>() {
    // The samples_root and suggested_templates texts depend on each other: template_path is
    // described as relative to samples_root. Changing how either is built means updating both
    // strings.
    static const Record<AnalyzeCaptureResult> record{
        "AnalyzeCaptureResult",
        "Result from the `analyze_capture` tool.",
        {
            field<&AnalyzeCaptureResult::success>("success",
                "Whether the operation succeeded",
                kRequired),
            field<&AnalyzeCaptureResult::detected_protocols>("detected_protocols",
                "Detected protocols with field counts and key information (only known protocols with FXT support)",
                kRequired),
            field<&AnalyzeCaptureResult::samples_root>("samples_root",
                "Absolute on-disk path to the built-in FXT samples directory.\n"
                "Each `suggested_templates[].template_path` is relative to this root —\n"
                "join them to get a readable path, e.g. `samples_root + \"/\" + template_path`,\n"
                "then read the sample's `explore.fxt.xml` / `sessions.fxt.xml` and adapt\n"
                "it to the user's capture before writing into the pcap directory.",
                kRequired),
            field<&AnalyzeCaptureResult::suggested_templates>("suggested_templates",
                "Built-in FXT templates that match detected protocols, ranked by coverage.\n"
                "`template_path` is relative to `samples_root` (above).",
                kRequired),
            field<&AnalyzeCaptureResult::suggested_protocols_filter>("suggested_protocols_filter",
                "Suggested protocols filter for extract_fields to reduce output size.\n"
                "Use these values directly with the `protocols` parameter when extracting fields.\n"
                "Example: if this returns [\"diameter\", \"s1ap\"], use protocols=[\"diameter\", \"s1ap\"]",
                kRequired),
            field<&AnalyzeCaptureResult::recommendation>("recommendation",
                "Human-readable recommendation for next steps",
                kRequired),
            field<&AnalyzeCaptureResult::next_steps>("next_steps",
                "Structured next steps with suggested tool calls.\n"
                "Use these to know exactly what tool to call next based on the analysis results.",
                kRequired),
            field<&AnalyzeCaptureResult::session_key_recommendations>("session_key_recommendations",
                "Session key recommendations for multiplexed protocols (HTTP/2, QUIC, SCTP).\n"
                "When these protocols are detected, the transport 4-tuple alone groups all\n"
                "multiplexed streams into a single session. Fold the recommended key field\n"
                "into the session `<key>` for proper per-stream/per-session tracking.",
                kOmitEmpty),
            field<&AnalyzeCaptureResult::axis_recommendation>("axis_recommendation",
                "Axis recommendation when loopback traffic is detected.\n"
                "When most traffic has the same source and destination IP (e.g., 127.0.0.1 → 127.0.0.1),\n"
                "this field suggests using axis=\"port\" to distinguish endpoints by port instead of IP.",
                kOmitAbsent),
            field<&AnalyzeCaptureResult::warnings>("warnings",
                "Warnings from tshark or other non-fatal issues.\n"
                "Populated when tshark writes to stderr but exits successfully.",
                kOmitEmpty),
            field<&AnalyzeCaptureResult::cipher_verifications>("cipher_verifications",
                "Cipher-verification hints emitted when NAS-5GS or NAS-EPS is detected.\n"
                "\n"
                "Several bundled samples ship with `nas-5gs.null_decipher:TRUE` or\n"
                "`nas-eps.null_decipher:TRUE` in their `catalog.toml` tshark_args because\n"
                "their bundled pcaps use the null NAS cipher (5G-EA0 / EEA0). The Wireshark\n"
                "dissector applies that preference UNCONDITIONALLY — it does NOT check the\n"
                "negotiated cipher. If a project bootstrapped from one of those samples is\n"
                "retargeted at a real-cipher capture (NEA1/NEA2/NEA3 or EEA1/EEA2/EEA3),\n"
                "the dissector mis-parses ciphertext as 5GMM/5GSM/EMM/ESM IEs and surfaces\n"
                "plausible-looking but completely fabricated message_type and cause values.\n"
                "\n"
                "When this field is non-empty, the agent MUST verify the cipher in the\n"
                "target capture before running explore/extract_sessions with a sample-\n"
                "derived `trellisan.toml`. Each entry includes the exact verification\n"
                "recipe and the flag to remove from `trellisan.toml` if the cipher\n"
                "turns out to be real rather than null.",
                kOmitEmpty),
            field<&AnalyzeCaptureResult::unrecognized_protocols>("unrecognized_protocols",
                "Protocols found in the PCAP that are not in Trellisan's known protocol database.\n"
                "Trellisan has no built-in metadata for these, but you can still create FXT templates\n"
                "for them using extract_fields to discover their field names and example values.",
                kOmitEmpty),
            field<&AnalyzeCaptureResult::truncated>("truncated",
                "When set, indicates protocol details were trimmed to fit within the response budget.\n"
                "Use extract_fields with suggested_protocols_filter for full field details.",
                kOmitAbsent),
            field<&AnalyzeCaptureResult::auto_applied_tshark_args>("auto_applied_tshark_args",
                "When the auto-apply DLT_USER hint path fired, this carries the exact\n"
                "`tshark_args` vector that was injected on the retry scan — ready to\n"
                "paste into a subsequent `explore` / `extract_sessions` call, or into\n"
                "the `[defaults]` section of `trellisan.toml`.\n"
                "\n"
                "`None` when the first scan succeeded on its own, or when auto-apply\n"
                "was disabled / not applicable (no `user_dlt`, no matching hint,\n"
                "caller already supplied tshark_args).",
                kOmitAbsent),
            field<&AnalyzeCaptureResult::auto_applied_dlt>("auto_applied_dlt",
                "The DLT_USER number (147..152) the auto-apply path matched on.\n"
                "`None` when the auto-apply path did not fire. Surfaced alongside\n"
                "`auto_applied_tshark_args` for transparency / logging.",
                kOmitAbsent|kDlt),
            field<&AnalyzeCaptureResult::detail_hint>("detail_hint",
                "One-line hint advertising `detail:\"full\"`, populated only in the lean\n"
                "summary response when per-protocol `gotchas` were dropped. Tells an\n"
                "agent to re-call with `detail:\"full\"` for the FXT-authoring cheatsheets\n"
                "when no full-coverage sample template exists. Absent in full mode.",
                kOmitAbsent),
            field<&AnalyzeCaptureResult::error>("error",
                "Error message if operation failed",
                kRequired),
        },
    };
    // Returns the shared result table, built once on first use.
    return record;
}

}  // namespace trellisan::mcp::codec
