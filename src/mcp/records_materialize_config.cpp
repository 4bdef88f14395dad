// Field tables of the materialize config records: JSON names, documentation texts, defaults and
// omission rules, in declaration order. The texts are what clients read in the schemas.
#include "mcp/record_codec.hpp"

namespace trellisan::mcp::codec {


// Supplies one lazily built schema description for each type used by materialize_config, as
// specializations of record_of and enum_of: four struct records and two enum tables. Each record
// holds the C++ type name, a type-level text and a list of fields. Each field binds a member
// pointer to a JSON key, a text and a flag set. Each enum table binds enumerators to wire strings
// and texts. Every specialization keeps its table in a function-local static, so the first call
// builds it and every later call returns that same object by reference.
template <>
const Record<PdcpUeKey>& record_of<PdcpUeKey>() {
    // C++ initializes a function-local static once, on the first call, even when several threads
    // make that call at once, and the object lives until program exit. Adjacent string literals
    // are joined at compile time, so the embedded \n escapes are the only line breaks the text
    // carries. ueid is the lone kRequired field here; the four key fields share kDefault, which
    // fits the text's note that an unavailable key may be left empty.
    static const Record<PdcpUeKey> record{
        "PdcpUeKey",
        "One UE's PDCP security keys (NR or LTE). All keys are 128-bit hex\n"
        "strings (32 hex chars; an optional `0x` prefix is tolerated). Leave a\n"
        "key as `None`/empty when it isn't available — cipher keys are what\n"
        "enable decryption; integrity keys only gate MAC-I verification.",
        {
            field<&PdcpUeKey::ueid>("ueid",
                "UE identifier — must match the capture's `pdcp-nr.ueid` /\n"
                "`pdcp-lte.ueid` (decimal, as the dissector's UE Keys table uses it).",
                kRequired),
            field<&PdcpUeKey::rrc_cipher_key>("rrc_cipher_key",
                "RRC (signalling-plane) ciphering key.",
                kDefault),
            field<&PdcpUeKey::up_cipher_key>("up_cipher_key",
                "User-plane ciphering key — required to decipher DRB user plane\n"
                "(and thus surface SDAP / inner IP).",
                kDefault),
            field<&PdcpUeKey::rrc_integrity_key>("rrc_integrity_key",
                "RRC integrity key (optional; for MAC-I verification only).",
                kDefault),
            field<&PdcpUeKey::up_integrity_key>("up_integrity_key",
                "User-plane integrity key (optional; for MAC-I verification only).",
                kDefault),
        },
    };
    // Hands back the shared static itself rather than a copy, so each caller sees one instance per
    // type and the reference never dangles.
    return record;
}

// Record for the tool's input. Of its fourteen fields, only pcap_file is flagged kRequired; the
// other thirteen all carry kDefault.
template <>
const Record<MaterializeConfigParams>& record_of<MaterializeConfigParams>() {
    // The member template_ is published under the JSON key "template", because template is a
    // reserved C++ keyword and cannot name a member. The explicit key string in each field entry
    // is what gives the wire its natural name. The texts state allowed values and refusals, such
    // as SN lengths "12" or "18" for NR and "7" through "18" for LTE, or a rejected
    // timestamp_format. This table only stores those statements as text; no value is checked here.
    static const Record<MaterializeConfigParams> record{
        "MaterializeConfigParams",
        "Input parameters for the `materialize_config` tool.\n"
        "\n"
        "Detects DLT_USER framing and cipher-safety from a pcap and writes a\n"
        "`trellisan.toml` next to it so subsequent CLI runs (or other\n"
        "reviewers reading the directory) inherit the right tshark args\n"
        "without having to re-discover them. Idempotent by default — refuses\n"
        "to overwrite an existing `trellisan.toml` unless `force: true` is\n"
        "also set. Pair this with the explore.fxt.xml / sessions.fxt.xml the\n"
        "agent writes during FXT authoring so a downstream `trellisan\n"
        "generate --input <pcap>` Just Works.",
        {
            field<&MaterializeConfigParams::pcap_file>("pcap_file",
                "Path to the PCAP/PCAPNG file to inspect.",
                kRequired),
            field<&MaterializeConfigParams::output_path>("output_path",
                "Optional destination: a file named `trellisan.toml` in any\n"
                "folder but the home folder and the folders holding it (any\n"
                "other name, or such a folder, is refused). Defaults to\n"
                "`<pcap-dir>/trellisan.toml`.",
                kDefault),
            field<&MaterializeConfigParams::force>("force",
                "Overwrite an existing trellisan.toml at the destination.\n"
                "Default `false` — the tool refuses to clobber user edits.",
                kDefault),
            field<&MaterializeConfigParams::tshark_arg>("tshark_arg",
                "Additional tshark arguments to append verbatim to the\n"
                "`[defaults].tshark-arg` array in the generated toml. Use this for\n"
                "caller-specific decode tweaks (e.g. `-d tcp.port==N,proto`,\n"
                "`-o some.preference:TRUE`) the auto-detection paths don't cover.\n"
                "Auto-detected DLT_USER args and null_decipher come first; these\n"
                "caller args land at the tail of the array.",
                kDefault),
            field<&MaterializeConfigParams::keylog_file>("keylog_file",
                "Optional TLS session keys file (the\n"
                "`SSLKEYLOGFILE` export browsers, curl, and similar tools\n"
                "produce). When set, the generated toml carries\n"
                "`-o tls.keylog_file:<path>` so generate/analyse can decrypt\n"
                "TLS streams. Pass through verbatim — relative paths resolve\n"
                "at tshark-invocation time.",
                kDefault),
            field<&MaterializeConfigParams::keytab_file>("keytab_file",
                "Optional Kerberos keytab file. When set, the generated toml\n"
                "carries `-o kerberos.decrypt:TRUE` plus\n"
                "`-o kerberos.file:<path>` so generate/analyse can decrypt\n"
                "Kerberos service tickets. Pass through verbatim.",
                kDefault),
            field<&MaterializeConfigParams::output_dir>("output_dir",
                "Value to write as `[generate].output` / `[clean].output`\n"
                "(also the entry added to `.gitignore`). Defaults to `\"output/\"`,\n"
                "matching what `trellisan new` writes. A relative value is taken\n"
                "from the toml's folder; a value that leads outside that folder\n"
                "(`..`, another absolute folder, a link out) is refused and nothing\n"
                "is written, since the project's own runs write only inside it.",
                kDefault),
            field<&MaterializeConfigParams::timestamp_format>("timestamp_format",
                "How per-message timestamps are displayed in the rendered diagrams,\n"
                "written as `[generate].timestamp-format`. One of:\n"
                "- `\"absolute\"` (default if unset) — wall-clock RFC3339 timestamps.\n"
                "- `\"relative-first\"` — elapsed since the first message. This is the\n"
                "  right choice for \"show time relative to the start\": in the\n"
                "  per-session view (`extract_sessions`) it resets per session, so\n"
                "  each session's timeline starts at `0.000` at its own first message,\n"
                "  while `explore` is relative to the capture's first frame.\n"
                "- `\"relative-previous\"` (alias `\"delta\"`) — delta from the previous\n"
                "  message, best for spotting per-step latency.\n"
                "\n"
                "Prefer this over hand-adding a `frame.time_relative` param in the FXT:\n"
                "that field is always capture-global and will NOT reset per session.\n"
                "Invalid values are rejected (the toml is not written).",
                kDefault),
            field<&MaterializeConfigParams::write_gitignore>("write_gitignore",
                "Manage a `.gitignore` next to the generated toml so the\n"
                "output directory doesn't pollute git status. Default `true`;\n"
                "set to `false` to skip entirely.",
                kDefault),
            field<&MaterializeConfigParams::pdcp_nr_keys>("pdcp_nr_keys",
                "PDCP-NR UE security keys for deciphering a 5G NR capture's\n"
                "signalling / user plane. Extract these from the capture's\n"
                "provenance (e.g. a Wireshark issue) or the user's prompt and pass\n"
                "them here; `materialize_config` assembles the full NR-decrypt\n"
                "recipe into the toml (the `pdcp_nr_ue_keys` UAT row(s),\n"
                "`pdcp-nr.decipher_userplane:TRUE`,\n"
                "`mac-nr.lcid_to_drb_mapping_source:\"From configuration protocol\"`,\n"
                "and `rlc-nr.call_pdcp_for_{ul,dl}_drb`), probes the capture to\n"
                "cross-check, and runs a verification pass that reports whether the\n"
                "keys actually decrypted any user plane. Empty (default) → no NR\n"
                "decrypt args are emitted and nothing else changes.",
                kDefault),
            field<&MaterializeConfigParams::pdcp_lte_keys>("pdcp_lte_keys",
                "PDCP-LTE UE security keys for a 4G LTE capture — same contract as\n"
                "`pdcp_nr_keys` but for the LTE stack (`pdcp_lte_ue_keys` UAT,\n"
                "`pdcp-lte.*`, `mac-lte.*`, `rlc-lte.call_pdcp_for_drb`,\n"
                "`lte-rrc.cipheringAlgorithm`). Empty (default) → no LTE decrypt\n"
                "args are emitted.",
                kDefault),
            field<&MaterializeConfigParams::pdcp_nr_sn_length>("pdcp_nr_sn_length",
                "PDCP SN length (\"12\" or \"18\") used for the\n"
                "`rlc-nr.call_pdcp_for_{ul,dl}_drb` knob that makes RLC hand DRB\n"
                "SDUs to PDCP. Required for the recipe to decode (RLC won't call\n"
                "PDCP otherwise); the per-DRB value is RRC config that often can't\n"
                "be probed, so it defaults to \"18\" (the common NR DRB size). Set\n"
                "explicitly if the verification pass reports nothing decrypted.\n"
                "Only consulted when `pdcp_nr_keys` is non-empty.",
                kDefault),
            field<&MaterializeConfigParams::pdcp_lte_sn_length>("pdcp_lte_sn_length",
                "PDCP SN length (\"7\", \"12\", \"15\", or \"18\") for the LTE\n"
                "`rlc-lte.call_pdcp_for_drb` knob. Only consulted when\n"
                "`pdcp_lte_keys` is non-empty. Defaults to \"18\".",
                kDefault),
            field<&MaterializeConfigParams::template_>("template",
                "Built-in sample whose template pair (the pair `trellisan new`\n"
                "renders) should be copied into the project directory as\n"
                "`explore.fxt.xml` / `sessions.fxt.xml` (beside the toml)\n"
                "before validation runs — the sample name `analyze_capture`\n"
                "suggests (`\"bgp\"`, `\"5g-srsran-ngap\"`); a sample-relative\n"
                "`template_path` such as `\"bgp/explore.fxt.xml\"` is accepted too\n"
                "and names its sample. The sample's own decoding arguments (the\n"
                "ones `trellisan new` writes, e.g. a Decode As port) go into\n"
                "`[defaults]` before `tshark_arg`, and a key file they name is\n"
                "copied beside the templates.\n"
                "Existing FXTs in the project dir are never overwritten, so a\n"
                "user-edited template always wins. Use this instead of passing a\n"
                "sample path straight to explore / extract_sessions: it leaves the\n"
                "capture directory self-contained (FXT pair + trellisan.toml)\n"
                "so a flag-less `trellisan generate` and later re-analysis work\n"
                "from the pcap's own directory. Unknown names are an error and\n"
                "nothing is written.",
                kDefault),
        },
    };
    // Every field<> takes a pointer to a member, so renaming or removing a struct member stops
    // this file from compiling. Editing a key string, such as "pcap_file", compiles fine but
    // silently changes the name clients must send.
    return record;
}

// Record for one validated FXT. path and valid are kRequired. issues is kOmitEmpty, which by its
// text drops the key when the list is empty, as it is whenever valid is true.
template <>
const Record<FxtValidationEntry>& record_of<FxtValidationEntry>() {
    // The valid text defines the flag from issue severity: one "error" issue makes it false, while
    // any number of warnings leave it true. This is consistent with issues holding error-severity
    // entries only.
    static const Record<FxtValidationEntry> record{
        "FxtValidationEntry",
        "Per-FXT validation result, surfaced when `materialize_config`\n"
        "inspects FXTs in the destination directory before writing the toml.",
        {
            field<&FxtValidationEntry::path>("path",
                "Absolute path of the FXT file that was validated.",
                kRequired),
            field<&FxtValidationEntry::valid>("valid",
                "`true` iff there are no `severity == \"error\"` issues.",
                kRequired),
            field<&FxtValidationEntry::issues>("issues",
                "Blocking diagnostics only — `severity == \"error\"` issues that gate\n"
                "materialization. `materialize_config` is a finalize *gate*, not a\n"
                "linter: info/warning advisories (auto-start notes, conflicts, tshark\n"
                "chatter) are `validate_fxt`'s job and are intentionally omitted here so\n"
                "the same findings aren't echoed across the author→validate→materialize\n"
                "pipeline. Empty (and omitted from JSON) when the FXT is `valid`.",
                kOmitEmpty),
        },
    };
    // Same static, built once. The fxt_validation field of MaterializeConfigResult describes
    // entries of this shape, one per FXT found beside the toml.
    return record;
}

// The result record mixes four flag kinds. success, null_decipher and gitignore_action are
// kRequired. written_to, auto_applied_dlt and error are kOmitAbsent, and the texts of written_to
// and error tie their presence to success. template_copied is kOmitEmpty. The remaining three are
// kDefault.
template <>
const Record<MaterializeConfigResult>& record_of<MaterializeConfigResult>() {
    // auto_applied_dlt combines kOmitAbsent and kDlt with bitwise OR, so flags are bit values that
    // can be stacked on one field; it is the only field in this file carrying kDlt. The
    // null_decipher and gitignore_action texts point at NullDecipherDecision and GitignoreAction,
    // whose enum_of tables follow below. Renaming either enum means updating those bracketed
    // references by hand.
    static const Record<MaterializeConfigResult> record{
        "MaterializeConfigResult",
        "Result of the `materialize_config` tool.",
        {
            field<&MaterializeConfigResult::success>("success",
                "`true` when a trellisan.toml was written. `false` when the\n"
                "tool detected no DLT_USER hint (so there's nothing to write),\n"
                "refused to overwrite an existing file, or refused because\n"
                "destination-dir FXTs failed structural validation.",
                kRequired),
            field<&MaterializeConfigResult::written_to>("written_to",
                "Absolute path of the file written, present iff `success` is true.",
                kOmitAbsent),
            field<&MaterializeConfigResult::auto_applied_dlt>("auto_applied_dlt",
                "The DLT number whose hint was applied to the generated toml.",
                kOmitAbsent|kDlt),
            field<&MaterializeConfigResult::auto_applied_tshark_args>("auto_applied_tshark_args",
                "The exact `tshark_args` that landed in `[defaults]`. Matches the\n"
                "shape MCP callers would pass on subsequent\n"
                "explore / extract_sessions calls — handy as a checksum.",
                kDefault),
            field<&MaterializeConfigResult::null_decipher>("null_decipher",
                "Outcome of the null_decipher safety probe. See\n"
                "[`NullDecipherDecision`].",
                kRequired),
            field<&MaterializeConfigResult::gitignore_action>("gitignore_action",
                "What happened to the destination directory's `.gitignore`.\n"
                "See [`GitignoreAction`].",
                kRequired),
            field<&MaterializeConfigResult::fxt_validation>("fxt_validation",
                "One entry per `explore.fxt.xml` / `sessions.fxt.xml` present\n"
                "in the destination directory. When any entry has\n"
                "`valid == false`, the tool refused to write the toml.\n"
                "Empty when no FXTs were present.",
                kDefault),
            field<&MaterializeConfigResult::template_copied>("template_copied",
                "Files copied from the `template` sample into the project dir by\n"
                "this call (absolute paths): its FXT pair and a key file its\n"
                "decoding arguments name. Files that already existed\n"
                "are skipped and reported in `messages`. Omitted when no\n"
                "`template` was given or nothing was copied.",
                kOmitEmpty),
            field<&MaterializeConfigResult::messages>("messages",
                "Human-readable messages — what got detected, why null_decipher\n"
                "was or wasn't enabled, refusal reasons.",
                kDefault),
            field<&MaterializeConfigResult::error>("error",
                "Error message if `success` is false because of an actual error\n"
                "(file I/O, tshark failure) rather than a clean \"no hint\n"
                "detected\" outcome.",
                kOmitAbsent),
        },
    };
    // Returns the one shared result record.
    return record;
}

// Enum tables carry no flags. Each entry is an enumerator, its lowercase snake_case wire string
// and its text. By the type text, only safe_to_enable leads to the null_decipher flag being
// written. Each of the other three outcomes, unsafe_to_enable, indeterminate and not_applicable,
// leaves the flag out.
template <>
const EnumTable<NullDecipherDecision>& enum_of<NullDecipherDecision>() {
    // The wire strings are the only link between enumerators and JSON. Renaming one, for example
    // unsafe_to_enable, changes what clients receive even though the C++ enumerator stays the
    // same. Two entries sharing a string would be indistinguishable on the wire, so each string
    // must stay unique within the table.
    static const EnumTable<NullDecipherDecision> table{
        "NullDecipherDecision",
        "Outcome of the `null_decipher` cipher-safety probe.\n"
        "\n"
        "`null_decipher` makes the NAS-5GS / NAS-EPS dissector parse the\n"
        "post-Security-Mode-Complete inner NAS message as plaintext\n"
        "UNCONDITIONALLY. That's correct for NEA0/EEA0 (null cipher, typical\n"
        "of srsRAN+Open5GS test rigs) and catastrophic for real ciphers\n"
        "(NEA1/NEA2/NEA3, EEA1/EEA2/EEA3) — the dissector mis-parses\n"
        "ciphertext as plausible-looking but fabricated 5GMM/5GSM IEs.\n"
        "\n"
        "`materialize_config` only writes `nas-5gs.null_decipher:TRUE` /\n"
        "`nas-eps.null_decipher:TRUE` into the generated toml when the\n"
        "captured Security Mode Command frame proves the negotiated cipher\n"
        "is the null one (`SafeToEnable`). Anything else falls back to\n"
        "\"don't enable\" — the user can flip it manually after verifying.",
        {
            {NullDecipherDecision::SafeToEnable, "safe_to_enable",
             "Negotiated cipher observed and is null (NEA0 / EEA0) — toml\n"
             "includes the `null_decipher:TRUE` flag."},
            {NullDecipherDecision::UnsafeToEnable, "unsafe_to_enable",
             "Negotiated cipher observed and is a real cipher\n"
             "(NEA1/NEA2/NEA3, EEA1/EEA2/EEA3) — toml omits the flag."},
            {NullDecipherDecision::Indeterminate, "indeterminate",
             "No Security Mode Command frame in the capture (or the relevant\n"
             "field is absent) — conservative: toml omits the flag."},
            {NullDecipherDecision::NotApplicable, "not_applicable",
             "Capture carries no NAS-5GS / NAS-EPS protocol → the flag is\n"
             "irrelevant for this pcap."},
        },
    };
    // Returns the shared static table built on the first call.
    return table;
}

// Five outcomes for the .gitignore step. The texts separate the cases by whether the file existed
// and whether it already covered the output directory. skipped_by_request answers write_gitignore
// set to false in the input record, and not_applicable covers runs where nothing else was written.
template <>
const EnumTable<GitignoreAction>& enum_of<GitignoreAction>() {
    // Same pattern as the table above. The texts of written and appended say the ignore line names
    // the output directory, which the output_dir text of the input record says defaults to
    // "output/". That default value lives in that text, not in this table.
    static const EnumTable<GitignoreAction> table{
        "GitignoreAction",
        "Outcome of the `.gitignore` management step inside\n"
        "`materialize_config`.",
        {
            {GitignoreAction::Written, "written",
             "`.gitignore` didn't exist; we wrote one carrying the\n"
             "output-directory ignore line."},
            {GitignoreAction::AlreadyCoversOutput, "already_covers_output",
             "`.gitignore` existed and already contained an entry covering\n"
             "the output directory — no modification."},
            {GitignoreAction::Appended, "appended",
             "`.gitignore` existed but didn't cover the output directory;\n"
             "we appended a single new line at EOF, preserving every\n"
             "existing entry."},
            {GitignoreAction::SkippedByRequest, "skipped_by_request",
             "Caller passed `write_gitignore: false`."},
            {GitignoreAction::NotApplicable, "not_applicable",
             "No applicable action (e.g. nothing else got written so we\n"
             "didn't touch `.gitignore` either)."},
        },
    };
    // Returns the shared table. Both enum_of specializations and all four record_of
    // specializations sit in trellisan::mcp::codec, so callers get them by explicit template
    // argument.
    return table;
}

}  // namespace trellisan::mcp::codec
