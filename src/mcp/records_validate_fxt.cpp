// Field tables of the validate fxt records: JSON names, documentation texts, defaults and
// omission rules, in declaration order. The texts are what clients read in the schemas.
#include "mcp/record_codec.hpp"

namespace trellisan::mcp::codec {


// Specialization giving FxtValidationIssue its table: each field<&Member> entry pairs a member
// pointer with its JSON key, the documentation text clients read and an omission flag.
template <>
const Record<FxtValidationIssue>& record_of<FxtValidationIssue>() {
    // A function-local static, so the table is built on the first call only; C++ guarantees
    // concurrent first calls initialize it once, and the returned reference stays valid for the
    // rest of the program. severity, message and line carry kRequired, while column, end_line,
    // end_column and code carry kOmitAbsent. Per the texts, end_column is exclusive: an issue
    // covering columns 5 to 7 of one line reports column 5 and end_column 8.
    static const Record<FxtValidationIssue> record{
        "FxtValidationIssue",
        "A validation issue found in the FXT.",
        {
            field<&FxtValidationIssue::severity>("severity",
                "Severity: \"error\", \"warning\", or \"info\"",
                kRequired),
            field<&FxtValidationIssue::message>("message",
                "Issue message",
                kRequired),
            field<&FxtValidationIssue::line>("line",
                "Start line (1-based, if available).",
                kRequired),
            field<&FxtValidationIssue::column>("column",
                "Start column (1-based, if available). Lets editors draw a\n"
                "precise squiggle instead of underlining the whole line.",
                kOmitAbsent),
            field<&FxtValidationIssue::end_line>("end_line",
                "End line (1-based, if available).",
                kOmitAbsent),
            field<&FxtValidationIssue::end_column>("end_column",
                "End column (1-based, exclusive, if available).",
                kOmitAbsent),
            field<&FxtValidationIssue::code>("code",
                "Stable diagnostic code, e.g. `\"FXT-SCHEMA\"`, `\"FXT-LIFECYCLE\"`.\n"
                "Clients use this for filtering, grouping, and \"explain this\".",
                kOmitAbsent),
        },
    };
    // Every call returns this same object rather than building a new table.
    return record;
}

// Table for the input parameters of the validate_fxt tool.
template <>
const Record<ValidateFxtParams>& record_of<ValidateFxtParams>() {
    // fxt_file alone is kRequired; the other four fields carry kDefault. Per its text, max_packets
    // of 100000 caps PCAP validation at that many packets, 0 lifts the cap, and the value has no
    // effect without pcap_file. The tshark_args text comes from the constant kTsharkArgsPcapDoc,
    // so its wording is edited there, not in this table.
    static const Record<ValidateFxtParams> record{
        "ValidateFxtParams",
        "Input parameters for the `validate_fxt` tool.",
        {
            field<&ValidateFxtParams::fxt_file>("fxt_file",
                "Path to the FXT file to validate.\n"
                "Supports absolute paths, CWD-relative paths, and sample-relative paths\n"
                "(e.g., \"kerberos/explore.fxt.xml\" resolves to the built-in sample).",
                kRequired),
            field<&ValidateFxtParams::pcap_file>("pcap_file",
                "Optional path to a PCAP file to validate the FXT against.\n"
                "When provided, the tool will check which templates match messages\n"
                "in the PCAP and report fields referenced but not found.",
                kDefault),
            field<&ValidateFxtParams::tshark_args>("tshark_args",
                kTsharkArgsPcapDoc,
                kDefault),
            field<&ValidateFxtParams::max_packets>("max_packets",
                "Maximum number of packets to process during PCAP validation.\n"
                "For large captures, validation uses a representative sample rather than\n"
                "scanning every packet. Default: 100000 (100K packets).\n"
                "Set to 0 to process all packets (no limit).\n"
                "Only used when pcap_file is provided.",
                kDefault),
            field<&ValidateFxtParams::detail>("detail",
                "Output verbosity. Default `\"summary\"` (lean). Set `\"full\"` to get the\n"
                "complete `message_templates` + `session_types` dump and all conflicts.\n"
                "Mechanical rule: use `\"full\"` only when re-validating a specific finding\n"
                "the summary surfaced, or when debugging which templates parsed.",
                kDefault),
        },
    };
    // Same single instance on every call, as with every record in this file.
    return record;
}

// Table for one session type reported in the validate_fxt result.
template <>
const Record<SessionTypeInfo>& record_of<SessionTypeInfo>() {
    // All four fields are kRequired; besides name, the three entries are flags describing how the
    // session type matches and starts.
    static const Record<SessionTypeInfo> record{
        "SessionTypeInfo",
        "Information about a session type found in the FXT.",
        {
            field<&SessionTypeInfo::name>("name",
                "Name of the session type",
                kRequired),
            field<&SessionTypeInfo::is_default>("is_default",
                "Whether this is the default session type",
                kRequired),
            field<&SessionTypeInfo::direction_agnostic>("direction_agnostic",
                "Whether direction-agnostic matching is enabled",
                kRequired),
            field<&SessionTypeInfo::auto_start>("auto_start",
                "Whether auto-start is enabled for mid-capture handling",
                kRequired),
        },
    };
    return record;
}

// Table for one message template, listed in the result only when detail is "full" according to the
// result's own texts.
template <>
const Record<MessageTemplateInfo>& record_of<MessageTemplateInfo>() {
    // Six fields, all kRequired; description's text says it is derived from the template's opcode
    // or first param, work done where the struct is filled rather than in this table.
    static const Record<MessageTemplateInfo> record{
        "MessageTemplateInfo",
        "Information about a message template found in the FXT.",
        {
            field<&MessageTemplateInfo::element_type>("element_type",
                "Message element type (e.g., \"tcp-message\", \"udp-message\")",
                kRequired),
            field<&MessageTemplateInfo::session_type>("session_type",
                "Associated session type (if any)",
                kRequired),
            field<&MessageTemplateInfo::priority>("priority",
                "Template priority (if specified)",
                kRequired),
            field<&MessageTemplateInfo::session_start>("session_start",
                "Whether this template starts a session",
                kRequired),
            field<&MessageTemplateInfo::session_stop>("session_stop",
                "Whether this template stops a session",
                kRequired),
            field<&MessageTemplateInfo::description>("description",
                "Brief description derived from opcode or first param",
                kRequired),
        },
    };
    return record;
}

// Table for one field name that the FXT references but the PCAP scan did not find.
template <>
const Record<MissingFieldInfo>& record_of<MissingFieldInfo>() {
    // All three fields are kRequired; usage names the role the field plays (opcode, param, qualify
    // or key) and suggestions holds similarly named fields that the PCAP does contain.
    static const Record<MissingFieldInfo> record{
        "MissingFieldInfo",
        "Information about a field referenced in the FXT but not found in the PCAP.",
        {
            field<&MissingFieldInfo::field_name>("field_name",
                "The field name that was not found",
                kRequired),
            field<&MissingFieldInfo::usage>("usage",
                "Where this field is used (opcode, param, qualify, key)",
                kRequired),
            field<&MissingFieldInfo::suggestions>("suggestions",
                "Fuzzy match suggestions (similar fields that exist in the PCAP)",
                kRequired),
        },
    };
    return record;
}

// Table for one template taking part in a conflict; these entries fill TemplateConflict's
// matching_templates list.
template <>
const Record<ConflictingTemplate>& record_of<ConflictingTemplate>() {
    // index counts from 0 in definition order, so the third template in the FXT file reports index
    // 2. pattern is the only kOmitAbsent field. wins marks the template that took the match, and
    // bookmark lets the report show a bookmarked loser hidden by an unbookmarked winner.
    static const Record<ConflictingTemplate> record{
        "ConflictingTemplate",
        "Information about a template that participated in a conflict.",
        {
            field<&ConflictingTemplate::index>("index",
                "Template index in the FXT file (0-based, in definition order)",
                kRequired),
            field<&ConflictingTemplate::opcode_field>("opcode_field",
                "Opcode field name (e.g., \"http2.header\", \"http2.headers.status\")",
                kRequired),
            field<&ConflictingTemplate::pattern>("pattern",
                "Pattern that matched (text-match or match value), if any",
                kOmitAbsent),
            field<&ConflictingTemplate::wins>("wins",
                "Whether this template won the match",
                kRequired),
            field<&ConflictingTemplate::priority>("priority",
                "Template priority (from FXT priority attribute)",
                kRequired),
            field<&ConflictingTemplate::bookmark>("bookmark",
                "Whether this template has bookmark=\"true\". Surfaced so a shadowed\n"
                "bookmark (an unbookmarked winner hiding a bookmarked loser) is visible\n"
                "in the conflict report.",
                kRequired),
        },
    };
    return record;
}

// Table for one conflict pattern, listed under the result's conflicts field.
template <>
const Record<TemplateConflict>& record_of<TemplateConflict>() {
    // frames is a sample capped at 10 while frame_count is the full total: a pattern seen on 15
    // frames reports frame_count 15 and at most 10 frame numbers. recommendation is the only
    // kOmitEmpty field, matching its text: expected first-match-wins conflicts have it blanked,
    // and it is then left out.
    static const Record<TemplateConflict> record{
        "TemplateConflict",
        "Information about a template conflict (multiple templates matching same frames).",
        {
            field<&TemplateConflict::frames>("frames",
                "Sample of frame numbers where this conflict pattern occurred (up to 10)",
                kRequired),
            field<&TemplateConflict::frame_count>("frame_count",
                "Total number of frames affected by this conflict pattern",
                kRequired),
            field<&TemplateConflict::matching_templates>("matching_templates",
                "Templates that matched these frames",
                kRequired),
            field<&TemplateConflict::is_expected>("is_expected",
                "Whether this conflict is expected behavior (first-match-wins working as intended).\n"
                "Expected conflicts occur when:\n"
                "- A more specific template (higher layer, has pattern) wins over a generic fallback\n"
                "- Templates are intentionally ordered by specificity\n"
                "\n"
                "Suspicious conflicts should be reviewed - they may indicate unintended template overlap.",
                kRequired),
            field<&TemplateConflict::recommendation>("recommendation",
                "Recommendation to resolve the conflict. Populated for **suspicious**\n"
                "conflicts (the ones to review); blanked (and omitted) for *expected*\n"
                "first-match-wins conflicts, whose count is already in `conflict_summary`.",
                kOmitEmpty),
        },
    };
    return record;
}

// Table for the result of the validate_fxt tool, which nests every record above.
template <>
const Record<ValidateFxtResult>& record_of<ValidateFxtResult>() {
    // valid, fxt_file, issues and summary are kRequired; per its text, valid stays true when
    // issues holds only warnings or info. session_types and message_templates are kOmitEmpty,
    // fitting their texts: filled only with detail set to "full". The PCAP-only fields from
    // missing_fields through conflict_summary are kOmitAbsent, as are truncated and detail_hint,
    // which per its text is absent in full mode.
    static const Record<ValidateFxtResult> record{
        "ValidateFxtResult",
        "Result from the `validate_fxt` tool.",
        {
            field<&ValidateFxtResult::valid>("valid",
                "Whether the FXT is valid (no errors, warnings are allowed)",
                kRequired),
            field<&ValidateFxtResult::fxt_file>("fxt_file",
                "Path to the validated FXT file",
                kRequired),
            field<&ValidateFxtResult::session_types>("session_types",
                "Session types defined in the FXT.\n"
                "Omitted from the lean default response; populated only with `detail:\"full\"`.",
                kOmitEmpty),
            field<&ValidateFxtResult::message_templates>("message_templates",
                "Message templates defined in the FXT.\n"
                "Omitted from the lean default response; populated only with `detail:\"full\"`.",
                kOmitEmpty),
            field<&ValidateFxtResult::issues>("issues",
                "Validation issues found (errors, warnings, info)",
                kRequired),
            field<&ValidateFxtResult::summary>("summary",
                "Summary message",
                kRequired),
            field<&ValidateFxtResult::missing_fields>("missing_fields",
                "Fields referenced in the FXT but not found in the PCAP.\n"
                "Only populated when pcap_file parameter is provided.",
                kOmitAbsent),
            field<&ValidateFxtResult::packets_scanned>("packets_scanned",
                "Total number of packets scanned from the PCAP.\n"
                "Only populated when pcap_file parameter is provided.",
                kOmitAbsent),
            field<&ValidateFxtResult::messages_matched>("messages_matched",
                "Number of messages that matched at least one template.\n"
                "Only populated when pcap_file parameter is provided.",
                kOmitAbsent),
            field<&ValidateFxtResult::conflicts>("conflicts",
                "Template conflicts detected (multiple templates matching same frames).\n"
                "Only populated when pcap_file parameter is provided.",
                kOmitAbsent),
            field<&ValidateFxtResult::conflict_summary>("conflict_summary",
                "Summary of template conflicts (e.g., \"3 conflict pattern(s) across 15 frame(s)\").\n"
                "Only populated when pcap_file parameter is provided.",
                kOmitAbsent),
            field<&ValidateFxtResult::truncated>("truncated",
                "If set, indicates the output was truncated to fit within the MCP token budget.\n"
                "Contains a human-readable summary of what was removed.",
                kOmitAbsent),
            field<&ValidateFxtResult::detail_hint>("detail_hint",
                "One-line hint advertising `detail:\"full\"`, populated only in the lean\n"
                "summary response so an agent can drill down reactively when a finding\n"
                "warrants it. Absent in full mode.",
                kOmitAbsent),
        },
    };
    return record;
}

}  // namespace trellisan::mcp::codec
