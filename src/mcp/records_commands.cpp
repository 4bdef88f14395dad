// Field tables of the commands records: JSON names, documentation texts, defaults and
// omission rules, in declaration order. The texts are what clients read in the schemas.
#include "mcp/record_codec.hpp"

namespace trellisan::mcp::codec {

// Read and shown as a plain boolean; decoding records that the caller gave it.
template <>
struct Codec<CallerFlag> : CodecBase {
    // Uses the bool codec's schema, so clients see a plain JSON boolean and nothing in the schema
    // reveals the extra given bit.
    static json schema(SchemaContext& ctx) { return Codec<bool>::schema(ctx); }
    // Decodes into the wrapped value and records that the caller supplied the key. This lets later
    // code tell an explicit false apart from a flag that was left at its default.
    static bool decode(const json& j, CallerFlag& v, std::string& err) {
        // When the boolean decode fails, this returns false with the bool codec's error and does
        // not touch given, so a rejected value is never marked as supplied by this call.
        if (!Codec<bool>::decode(j, v.value, err)) return false;
        // Reached only after a successful decode, so this call marks given only for a value that
        // passed the boolean check.
        v.given = true;
        return true;
    }
    // Emits only the bare boolean and drops given, so a flag that was never supplied comes back
    // with given set to true if its encoding is decoded again.
    static json encode(const CallerFlag& v) { return Codec<bool>::encode(v.value); }
    // Text output shows only the value, the same as encode, so the given bit never shows up in any
    // rendered form.
    static void write(const CallerFlag& v, TextSink& s) { Codec<bool>::write(v.value, s); }
    // Reports the flag as non-empty whatever its value or given state, so a false flag is never
    // treated as an empty value by an emptiness test.
    static bool is_empty(const CallerFlag&) { return false; }
};

// Each record_of specialization returns a reference to a function-local static that is built on
// the first call. C++ initializes such a static once, even when first calls happen at the same
// time, so every caller shares one table and the reference stays valid for the rest of the
// program.
template <>
const Record<ConvertParams>& record_of<ConvertParams>() {
    // Fifteen fields, and input is the only one marked kRequired, so a request naming just one
    // flow file is complete. The texts say that axis_order "hosts" and filter_hosts depend on
    // hosts_file, but no entry in this table expresses that link. Whatever code enforces it has to
    // stay in step with these texts.
    static const Record<ConvertParams> record{
        "ConvertParams",
        "Input parameters for the `convert` tool: render an NDJSON flow to a\n"
        "combined PDF+HTML viewer (or a PDF-only document when explicitly asked).",
        {
            field<&ConvertParams::input>("input",
                "One or more .ndjson flow files (annotated or raw) to render.",
                kRequired),
            field<&ConvertParams::output>("output",
                "Directory to write the output to. Default: current directory.",
                kDefault),
            field<&ConvertParams::format>("format",
                "`combined` (DEFAULT), `pdf`, or `html`. `combined` = the PDF sequence\n"
                "diagram PLUS an HTML viewer carrying the per-message packet trees (from a\n"
                "`<stem>.trees.ndjson` sidecar, when present), auto-served in the browser.\n"
                "`html` = a single self-contained `<stem>.html` sequence diagram (cards +\n"
                "remarks, no PDF, no viewer sidecar) you can host or hand off. Use `pdf`\n"
                "(PDF diagram alone) only when the user explicitly asks for a PDF-only\n"
                "document.",
                kDefault),
            field<&ConvertParams::gzip>("gzip",
                "Gzip the combined HTML/JSON for serving. No effect on pdf. Left out, the\n"
                "project's trellisan.toml `[convert] gzip` decides; `false` writes plain\n"
                "files even when it says true.",
                kDefault),
            field<&ConvertParams::paper_size>("paper_size",
                "Paper size: a0-a4, letter, legal, tabloid, ledger, or custom (e.g. 8.5x11in).",
                kDefault),
            field<&ConvertParams::axis>("axis",
                "Axis level: `ip` (default) or `port`. Use `port` when the capture's\n"
                "participants share an IP address (loopback / one host, multiple ports,\n"
                "e.g. two RAN nodes on 127.0.0.1) — otherwise every message collapses\n"
                "onto a single lane.",
                kDefault),
            field<&ConvertParams::axis_order>("axis_order",
                "Left-to-right lane order: `\"first-appearance\"` (default) or `\"hosts\"`\n"
                "(follow the hosts file's line order). `\"hosts\"` requires `hosts_file`\n"
                "— without one, ordering is skipped and lanes keep first-appearance\n"
                "order.",
                kDefault),
            field<&ConvertParams::hosts_file>("hosts_file",
                "Path to a hosts file for IP/port to hostname substitution. Also\n"
                "required by `filter_hosts` and `axis_order: \"hosts\"`.",
                kDefault),
            field<&ConvertParams::fonts_dir>("fonts_dir",
                "Directory with additional fonts (CJK/RTL packs).",
                kDefault),
            field<&ConvertParams::multilingual_line_height>("multilingual_line_height",
                "Use multilingual line height (CJK/RTL-friendly).",
                kDefault),
            field<&ConvertParams::monochrome>("monochrome",
                "Monochrome (black & white) output for printing.",
                kDefault),
            field<&ConvertParams::footer>("footer",
                "One-line page footer; `{page}` is replaced with the page number.",
                kDefault),
            field<&ConvertParams::max_params>("max_params",
                "Max parameters shown per message (default 15; 0 disables the cap).",
                kDefault),
            field<&ConvertParams::remark_width>("remark_width",
                "PDF remark-column width preset: none, small (default), medium, large,\n"
                "xlarge. Widen it when a remark contains a markdown table so cells don't\n"
                "wrap to one glyph per line. PDF-only (ignored for format `html`).",
                kDefault),
            field<&ConvertParams::filter_hosts>("filter_hosts",
                "Restrict the diagram to conversations between hosts listed in a hosts\n"
                "file (drops any message touching an unlisted address). Requires\n"
                "`hosts_file`. Default: false.",
                kDefault),
        },
    };
    // The same object is returned on every call, so no table is rebuilt per request and every
    // schema reader sees identical texts.
    return record;
}

// Describes what the convert tool hands back. The field order here is the order the record lists
// them in.
template <>
const Record<ConvertResult>& record_of<ConvertResult>() {
    // Seven fields: success is marked kRequired, the three lists are kOmitEmpty, and the two URLs
    // and error are kOmitAbsent. As the texts describe them, two inputs a and b converted as
    // combined without gzip give six output_files (a.pdf, a.html, a_viewer.html and the same three
    // for b) and pdf_paths a.pdf, b.pdf. Any change to how either list is filled must keep
    // pdf_paths a subset of output_files, in input order.
    static const Record<ConvertResult> record{
        "ConvertResult",
        "Result of the `convert` tool.",
        {
            field<&ConvertResult::success>("success",
                "",
                kRequired),
            field<&ConvertResult::pdf_paths>("pdf_paths",
                "The rendered `.pdf` path per input, in input order; an input with\n"
                "nothing to draw has none. Kept for backward compatibility with #319\n"
                "callers; a subset of `output_files`.",
                kOmitEmpty),
            field<&ConvertResult::output_files>("output_files",
                "Every file `convert` wrote, in input order: for `pdf`, each input's\n"
                "`.pdf`; for `combined`, each input's `.pdf`/`.html`/`_viewer.html`\n"
                "(`.html.gz`/`_viewer.html.gz` when gzipped); for `html`, each input's\n"
                "`.html`. A flow with nothing to draw gets no `.pdf` (see `warnings`).",
                kOmitEmpty),
            field<&ConvertResult::viewer_url>("viewer_url",
                "The direct artifact URL that was auto-served and opened: the primary\n"
                "(first) input's `_viewer.html` for `combined`, its `.pdf` for `pdf`.\n"
                "`None` when auto-serve failed or no input was rendered.",
                kOmitAbsent),
            field<&ConvertResult::serve_root_url>("serve_root_url",
                "Root URL of the auto-spawned/reused `trellisan serve` backing\n"
                "`viewer_url`, e.g. `http://127.0.0.1:PORT/`. Unlike `explore` /\n"
                "`extract_sessions`, this is NOT a Zarizur Ozadi — `convert`'s flat\n"
                "output has no Atlas entry — it's just the plain HTTP root the direct\n"
                "artifact URL is served under.",
                kOmitAbsent),
            field<&ConvertResult::warnings>("warnings",
                "Non-fatal advisories from the conversion (e.g. a flow with nothing to\n"
                "draw, so no PDF was written for it). Empty when there is nothing to report.",
                kOmitEmpty),
            field<&ConvertResult::error>("error",
                "",
                kOmitAbsent),
        },
    };
    return record;
}

// Parameter record for field discovery. Its long description is the guidance clients read before
// calling.
template <>
const Record<ExtractFieldsParams>& record_of<ExtractFieldsParams>() {
    // Five fields, and only pcap_file is kRequired. tshark_args takes its text from the shared
    // kTsharkArgsDoc constant, while the other two tshark_args entries in this file write their
    // own, so editing that constant changes only this record's text here. The texts set
    // max_examples to 5 and max_example_length to 80; for example, a 100-character value is cut
    // and marked with [...], and 0 lifts the length limit.
    static const Record<ExtractFieldsParams> record{
        "ExtractFieldsParams",
        "Input parameters for the `extract_fields` tool.\n"
        "\n"
        "This tool extracts all available fields from a PCAP file, organized by protocol.\n"
        "It's useful for discovering what fields are available before writing FXT templates,\n"
        "and for debugging why certain regex patterns aren't matching.\n"
        "\n"
        "## Usage Recommendation\n"
        "\n"
        "**IMPORTANT**: Always specify the `protocols` parameter when you know which protocols\n"
        "you're interested in. This significantly reduces output size (often by 70-90%) by\n"
        "filtering out transport layer fields (ip, tcp, udp, etc.) that are rarely needed\n"
        "for FXT template development.\n"
        "\n"
        "## Example Workflow\n"
        "\n"
        "1. Use `analyze_capture` to detect protocols in the PCAP\n"
        "2. Call this tool with `protocols: [\"detected_protocol\"]` to get focused output\n"
        "3. Use the field examples to design regex patterns for your FXT template",
        {
            field<&ExtractFieldsParams::pcap_file>("pcap_file",
                "Path to the input PCAP/PCAPNG file",
                kRequired),
            field<&ExtractFieldsParams::protocols>("protocols",
                "**Recommended**: List of protocol prefixes to filter fields.\n"
                "Specifying protocols dramatically reduces output size and focuses on relevant fields.\n"
                "Examples: [\"diameter\", \"s1ap\"], [\"sip\", \"rtp\"], [\"http2\", \"tls\"]\n"
                "Get protocol names from `analyze_capture` results.\n"
                "**Batching**: With 10+ protocols, use 5-8 per call to preserve field examples\n"
                "and endpoint data. Multiple calls can cover all protocols.",
                kDefault),
            field<&ExtractFieldsParams::max_examples>("max_examples",
                "Maximum number of example values to collect per field. Default: 5.\n"
                "These examples help understand field value formats for regex pattern design.",
                kDefault),
            field<&ExtractFieldsParams::max_example_length>("max_example_length",
                "Maximum length for example values. Default: 80.\n"
                "Longer values are truncated with [...] indicator.\n"
                "Set to 0 for unlimited length.",
                kDefault),
            field<&ExtractFieldsParams::tshark_args>("tshark_args",
                kTsharkArgsDoc,
                kDefault),
        },
    };
    return record;
}

// Describes one discovered field together with its sample values.
template <>
const Record<FieldInfo>& record_of<FieldInfo>() {
    // Both fields are marked kRequired. The examples text describes Wireshark showname strings,
    // which is what clients match their regex designs against.
    static const Record<FieldInfo> record{
        "FieldInfo",
        "Information about a field found in the PCAP.",
        {
            field<&FieldInfo::name>("name",
                "The full field name (e.g., \"diameter.Session-Id\", \"s1ap.procedureCode\")",
                kRequired),
            field<&FieldInfo::examples>("examples",
                "Sample values found for this field (showname format from Wireshark).\n"
                "These examples are useful for designing regex patterns.",
                kRequired),
        },
    };
    return record;
}

// Groups FieldInfo-like entries under one protocol prefix.
template <>
const Record<ProtocolFields>& record_of<ProtocolFields>() {
    // field_count is stored on its own and is not derived from fields by this table. Whatever
    // fills the record must keep it equal to the number of unique fields listed, and keep fields
    // sorted by name as the text promises.
    static const Record<ProtocolFields> record{
        "ProtocolFields",
        "Fields grouped by protocol prefix.",
        {
            field<&ProtocolFields::protocol>("protocol",
                "Protocol prefix (e.g., \"diameter\", \"s1ap\", \"sip\")",
                kRequired),
            field<&ProtocolFields::field_count>("field_count",
                "Number of unique fields for this protocol",
                kRequired),
            field<&ProtocolFields::fields>("fields",
                "Fields in this protocol, sorted by name",
                kRequired),
        },
    };
    return record;
}

// Result of field discovery, grouped by protocol.
template <>
const Record<ExtractFieldsResult>& record_of<ExtractFieldsResult>() {
    // Seven fields. error is marked kRequired here, while the other result records in this file
    // mark error kOmitAbsent. truncated here is kOmitAbsent and its text describes a
    // human-readable summary, whereas QueryFieldsResult uses the same JSON name as a kRequired
    // flag. Clients therefore cannot read truncated the same way across both tools.
    static const Record<ExtractFieldsResult> record{
        "ExtractFieldsResult",
        "Result from the `extract_fields` tool.",
        {
            field<&ExtractFieldsResult::success>("success",
                "Whether the operation succeeded",
                kRequired),
            field<&ExtractFieldsResult::error>("error",
                "Error message if operation failed",
                kRequired),
            field<&ExtractFieldsResult::packets_scanned>("packets_scanned",
                "Number of packets scanned",
                kRequired),
            field<&ExtractFieldsResult::total_fields>("total_fields",
                "Total number of unique fields found",
                kRequired),
            field<&ExtractFieldsResult::protocols>("protocols",
                "Fields grouped by protocol prefix, sorted by protocol name.\n"
                "Each protocol contains its fields sorted by field name.",
                kRequired),
            field<&ExtractFieldsResult::warnings>("warnings",
                "Warnings from tshark or other non-fatal issues.\n"
                "Populated when tshark writes to stderr but exits successfully.",
                kOmitEmpty),
            field<&ExtractFieldsResult::truncated>("truncated",
                "If set, indicates the output was truncated to fit within the MCP token budget.\n"
                "Contains a human-readable summary of what was removed.",
                kOmitAbsent),
        },
    };
    // Shared static, as with every record in this file.
    return record;
}

// Parameter record for the frame-indexed field matrix.
template <>
const Record<QueryFieldsParams>& record_of<QueryFieldsParams>() {
    // Five fields; pcap_file and fields are marked kRequired. By the texts, asking for fields
    // ["esp.seq"] yields columns ["frame.number", "esp.seq"], because frame.number is always put
    // first. max_rows defaults to 2000. The texts point callers to display_filter rather than a
    // larger cap, because aggregates over clipped rows are unreliable.
    static const Record<QueryFieldsParams> record{
        "QueryFieldsParams",
        "Input parameters for the `query_fields` tool.\n"
        "\n"
        "A frame-indexed `tshark -T fields` matrix. Use this AFTER `extract_fields`\n"
        "has confirmed the exact field names — this is the investigative / pre-FXT\n"
        "tool: pull any field across frames to test a cross-frame hypothesis (HARQ\n"
        "round-robin, monotonic ESP sequence, SFN/slot or BSR timelines) WITHOUT\n"
        "authoring an FXT template first. The `trellisan.toml` decrypt/framing\n"
        "recipe next to the pcap is applied automatically — pass no decode args for\n"
        "ciphered / DLT_USER captures.",
        {
            field<&QueryFieldsParams::pcap_file>("pcap_file",
                "Path to the input PCAP/PCAPNG file.",
                kRequired),
            field<&QueryFieldsParams::fields>("fields",
                "Wireshark field names to extract, in column order. `frame.number` is\n"
                "always prepended as the first column — do not list it. Get exact names\n"
                "from `extract_fields` (they are easy to mis-guess: the short-BSR buffer\n"
                "size is `mac-nr.control.bsr.bs-lcg0`, not `short-bsr.buffer-size`).",
                kRequired),
            field<&QueryFieldsParams::display_filter>("display_filter",
                "Optional tshark display filter (`-Y`), e.g. \"esp\" or\n"
                "\"mac-nr.harqid && mac-nr.direction==1\". Strongly recommended — scope the\n"
                "query with a filter instead of relying on the row cap so aggregates stay\n"
                "complete.",
                kDefault),
            field<&QueryFieldsParams::max_rows>("max_rows",
                "Maximum rows returned. Default 2000. On truncation `truncated=true` and a\n"
                "loud warning are set; aggregates over a truncated set are unreliable, so\n"
                "narrow `display_filter` rather than raising this blindly.",
                kDefault),
            field<&QueryFieldsParams::tshark_args>("tshark_args",
                "Additional tshark args, layered ON TOP of the auto-applied\n"
                "trellisan.toml recipe. Array (recommended) or string (shell-parsed).",
                kDefault),
        },
    };
    return record;
}

// Result envelope around the TSV matrix.
template <>
const Record<QueryFieldsResult>& record_of<QueryFieldsResult>() {
    // Eight fields, six of them kRequired; error is kOmitAbsent and warnings kOmitEmpty. As the
    // texts describe it, three matching frames with max_rows 2 give row_count 2 and truncated
    // true. A frame holding two values of one field shows them comma-joined in a single cell.
    // columns, row_count and table must describe the same rows and order.
    static const Record<QueryFieldsResult> record{
        "QueryFieldsResult",
        "Result from the `query_fields` tool.\n"
        "\n"
        "The bulk payload is bare TSV in `table` (rows `\\n`-separated, cells\n"
        "`\\t`-separated) — same shape and token cost as raw `tshark -T fields`, which\n"
        "LLMs read natively. The envelope adds exactly what a hand-rolled tshark call\n"
        "does not: a `columns` header, a `decode_recipe_applied` proof, a loud\n"
        "`truncated` flag, and a guaranteed `frame.number` first column.",
        {
            field<&QueryFieldsResult::success>("success",
                "Whether the operation succeeded.",
                kRequired),
            field<&QueryFieldsResult::error>("error",
                "Error message if the operation failed.",
                kOmitAbsent),
            field<&QueryFieldsResult::columns>("columns",
                "Column names, in `table` order. Always `[\"frame.number\", ...requested]`.",
                kRequired),
            field<&QueryFieldsResult::row_count>("row_count",
                "Number of rows (frames) in `table`.",
                kRequired),
            field<&QueryFieldsResult::truncated>("truncated",
                "True if the result was clipped at `max_rows`. When true, aggregates\n"
                "(round-robin order, monotonic-sequence checks, counts) are UNRELIABLE —\n"
                "narrow `display_filter` and re-run.",
                kRequired),
            field<&QueryFieldsResult::decode_recipe_applied>("decode_recipe_applied",
                "True if decode/framing tshark args (from the project's trellisan.toml,\n"
                "auto DLT_USER injection, or the caller) were applied. When true, an empty\n"
                "cell means the field is genuinely absent on that frame, not undecoded.",
                kRequired),
            field<&QueryFieldsResult::table>("table",
                "The per-frame matrix as TSV: rows separated by `\\n`, cells by `\\t`,\n"
                "columns per `columns`. Multiple occurrences of a field within one frame\n"
                "are comma-joined (e.g. a frame with two ESP PDUs → \"0x0100,0x0100\").",
                kRequired),
            field<&QueryFieldsResult::warnings>("warnings",
                "Warnings from tshark or other non-fatal issues.",
                kOmitEmpty),
        },
    };
    // Shared static, as with every record in this file.
    return record;
}

// Parameter record for listing endpoints.
template <>
const Record<ExtractEndpointsParams>& record_of<ExtractEndpointsParams>() {
    // Three fields, and only pcap_file is kRequired. The axis text names "ip", "port" and "mac",
    // the same three formats the result's endpoints text describes, so a new axis value needs both
    // texts updated together.
    static const Record<ExtractEndpointsParams> record{
        "ExtractEndpointsParams",
        "Input parameters for the `extract_endpoints` tool.",
        {
            field<&ExtractEndpointsParams::pcap_file>("pcap_file",
                "Path to the input PCAP/PCAPNG file",
                kRequired),
            field<&ExtractEndpointsParams::axis>("axis",
                "Endpoint format: \"ip\" returns unique IP addresses (default),\n"
                "\"port\" returns unique IP:port pairs (e.g., `10.0.0.1:443`, `[::1]:8080`),\n"
                "\"mac\" returns unique link-layer addresses (Ethernet and IEEE 802.11), as\n"
                "tshark's endpoint statistics list them.\n"
                "Use \"ip\" for hosts file generation on IP captures, \"mac\" for WiFi or\n"
                "link-layer captures whose diagram axis is MAC, \"port\" for detailed\n"
                "IP-level endpoint analysis.",
                kDefault),
            field<&ExtractEndpointsParams::tshark_args>("tshark_args",
                "Additional command-line arguments passed directly to tshark.\n"
                "Supports array (recommended) or string (legacy shorthand).",
                kDefault),
        },
    };
    return record;
}

// Result of endpoint listing.
template <>
const Record<ExtractEndpointsResult>& record_of<ExtractEndpointsResult>() {
    // Six fields. success, endpoints and packets_scanned are marked kRequired; error and hint are
    // kOmitAbsent and warnings is kOmitEmpty. Each format in the endpoints text mirrors the
    // matching axis in the parameter record.
    static const Record<ExtractEndpointsResult> record{
        "ExtractEndpointsResult",
        "Result from the `extract_endpoints` tool.",
        {
            field<&ExtractEndpointsResult::success>("success",
                "Whether the operation succeeded",
                kRequired),
            field<&ExtractEndpointsResult::error>("error",
                "Error message if operation failed",
                kOmitAbsent),
            field<&ExtractEndpointsResult::endpoints>("endpoints",
                "Unique endpoints found in the capture.\n"
                "Format depends on axis: \"ip\" → plain IPs (IPv4 + IPv6),\n"
                "\"port\" → IP:port pairs, \"mac\" → link-layer addresses (Ethernet + 802.11).",
                kRequired),
            field<&ExtractEndpointsResult::packets_scanned>("packets_scanned",
                "Number of packets scanned",
                kRequired),
            field<&ExtractEndpointsResult::hint>("hint",
                "Hint for how to use the endpoints (e.g., save as hosts.txt).",
                kOmitAbsent),
            field<&ExtractEndpointsResult::warnings>("warnings",
                "Warnings from tshark or other non-fatal issues.",
                kOmitEmpty),
        },
    };
    return record;
}

// Parameter record for overlaying a remarks file onto a flow.
template <>
const Record<ApplyRemarksParams>& record_of<ApplyRemarksParams>() {
    // Three fields; ndjson and remarks are marked kRequired and output is kDefault. Following the
    // output text, input run.ndjson with no output gives run.annotated.ndjson. A chosen name must
    // also end in .annotated.ndjson, and a symbolic link at that path is refused while a regular
    // file is replaced.
    static const Record<ApplyRemarksParams> record{
        "ApplyRemarksParams",
        "Input parameters for the `apply_remarks` tool.",
        {
            field<&ApplyRemarksParams::ndjson>("ndjson",
                "Base .ndjson flow (from `explore` / `generate --format ndjson`).",
                kRequired),
            field<&ApplyRemarksParams::remarks>("remarks",
                "Markdown remarks file with `<!-- frame: N -->` sections. Author this\n"
                "beside the pcap, outside the output tree, at\n"
                "`<capture_dir>/<pcap_stem>.remarks/explore.remarks.md` (whole-capture)\n"
                "or `<capture_dir>/<pcap_stem>.remarks/<session-type>/<outcome>/NNNNN.remarks.md`\n"
                "(per-session) — this keeps it durable across `clean` and committable\n"
                "to version control. A per-session file may open with an optional\n"
                "`<!-- session-key: ... -->` header; this call warns (non-fatal) if it\n"
                "disagrees with the flow.",
                kRequired),
            field<&ApplyRemarksParams::output>("output",
                "Annotated .ndjson to write. Default: `<ndjson-stem>.annotated.ndjson`.\n"
                "The name must end in `.annotated.ndjson`; an existing regular file there is\n"
                "replaced, and a symbolic link or other entry is refused.",
                kDefault),
        },
    };
    return record;
}

// Result of the remarks overlay.
template <>
const Record<ApplyRemarksResult>& record_of<ApplyRemarksResult>() {
    // Seven fields. success, patched and total_messages are marked kRequired; unmatched and
    // warnings are kOmitEmpty; output and error are kOmitAbsent. Per the unmatched text, a sidecar
    // key for frame 42, sub 1 that is missing from the flow is reported as "42.1".
    static const Record<ApplyRemarksResult> record{
        "ApplyRemarksResult",
        "Result of the `apply_remarks` tool.",
        {
            field<&ApplyRemarksResult::success>("success",
                "",
                kRequired),
            field<&ApplyRemarksResult::patched>("patched",
                "",
                kRequired),
            field<&ApplyRemarksResult::unmatched>("unmatched",
                "Sidecar `(frame, sub)` keys not found in the NDJSON, formatted `\"frame.sub\"`\n"
                "(the client's self-correction signal).",
                kOmitEmpty),
            field<&ApplyRemarksResult::total_messages>("total_messages",
                "",
                kRequired),
            field<&ApplyRemarksResult::output>("output",
                "Path to the annotated NDJSON, ready for `convert`.",
                kOmitAbsent),
            field<&ApplyRemarksResult::warnings>("warnings",
                "Non-fatal advisories from the overlay (e.g. a session-key header that\n"
                "disagrees with the flow). Empty when there is nothing to report.",
                kOmitEmpty),
            field<&ApplyRemarksResult::error>("error",
                "",
                kOmitAbsent),
        },
    };
    return record;
}

// Parameter record for wiping generated output from a directory.
template <>
const Record<CleanParams>& record_of<CleanParams>() {
    // Three fields, and only output_dir is marked kRequired; the texts give false as the default
    // for dry_run and force. The list of preserved input patterns in the description is
    // documentation only. The matching code in the clean tool has to keep the same list, or the
    // text promises protection that no code provides.
    static const Record<CleanParams> record{
        "CleanParams",
        "Input parameters for the `clean` tool.\n"
        "\n"
        "Wipe Trellisan-generated output (rendered diagrams and their\n"
        "sidecar data files) from an output directory before regenerating\n"
        "with a different format, or when leftover files from earlier runs\n"
        "confuse the Zarizur Ozadi's per-directory entry selection rules.\n"
        "\n"
        "User-input files (`*.pcap`, `*.pcapng`, `*.pcap.gz`, `*.pcapng.gz`,\n"
        "`*.fxt.xml`, `hosts.txt`, `trellisan.toml`, `README.md`) are\n"
        "always preserved.",
        {
            field<&CleanParams::output_dir>("output_dir",
                "Directory to clean. The directory itself is preserved; only its\n"
                "contents matching Trellisan artifact patterns are removed.\n"
                "Empty subdirectories are pruned after the file pass.",
                kRequired),
            field<&CleanParams::dry_run>("dry_run",
                "When true, report what would be removed without deleting anything.\n"
                "Default: false.",
                kDefault),
            field<&CleanParams::force>("force",
                "When true, skip the safety check that refuses to clean directories\n"
                "containing no tell-tale Trellisan artifacts. Default: false.\n"
                "Use sparingly — the safety check exists to prevent accidental\n"
                "deletion when the wrong directory is supplied.",
                kDefault),
        },
    };
    // Shared static, as with every record in this file.
    return record;
}

// Result of a clean run or dry run.
template <>
const Record<CleanResult>& record_of<CleanResult>() {
    // Nine fields; all are marked kRequired except error, which is kOmitAbsent. By the texts, 40
    // preserved files give files_kept_sample with 16 paths and files_kept_total 40. dirs_removed
    // counts emptied subdirectories and removed _bucket_data subtrees together. In a dry run, the
    // counts describe what would be removed.
    static const Record<CleanResult> record{
        "CleanResult",
        "Result from the `clean` tool.",
        {
            field<&CleanResult::success>("success",
                "Whether the clean operation completed successfully.",
                kRequired),
            field<&CleanResult::output_dir>("output_dir",
                "The directory that was cleaned (or would have been, in dry-run).",
                kRequired),
            field<&CleanResult::dry_run>("dry_run",
                "Whether this was a preview rather than an actual deletion.",
                kRequired),
            field<&CleanResult::files_removed>("files_removed",
                "Number of artifact files removed (or that would be removed).",
                kRequired),
            field<&CleanResult::dirs_removed>("dirs_removed",
                "Number of directories pruned (emptied subdirs + wholesale-removed\n"
                "`_bucket_data/` subtrees).",
                kRequired),
            field<&CleanResult::files_kept_sample>("files_kept_sample",
                "Up to 16 paths (relative to `output_dir`) of files preserved\n"
                "because they look like user input rather than Trellisan output.",
                kRequired),
            field<&CleanResult::files_kept_total>("files_kept_total",
                "Total count of preserved files (may exceed `files_kept_sample.len()`).",
                kRequired),
            field<&CleanResult::summary>("summary",
                "Human-readable summary suitable for surfacing to the user.",
                kRequired),
            field<&CleanResult::error>("error",
                "Error message if `success` is false.",
                kOmitAbsent),
        },
    };
    // Shared static, as with every record in this file.
    return record;
}

}  // namespace trellisan::mcp::codec
