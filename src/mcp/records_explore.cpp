// Field tables of the explore records: JSON names, documentation texts, defaults and
// omission rules, in declaration order. The texts are what clients read in the schemas.
#include "mcp/record_codec.hpp"

namespace trellisan::mcp::codec {


template <>
const Record<CaptureLink>& record_of<CaptureLink>() {
    // CaptureLink's table is a function-local static, so it is built once, on the first call, and
    // later calls skip the initializer. C++ also makes that first build safe when several threads
    // arrive together. The constructor takes the record's JSON name, then the record-level doc
    // text, then a braced list of field entries. Each field<&CaptureLink::member> pairs a
    // data-member pointer with its JSON key, its doc string and a tag from record_codec.hpp. Per
    // the file header, entries follow the struct's declaration order, so a new member belongs at
    // the matching position here.
    static const Record<CaptureLink> record{
        "CaptureLink",
        "One rendered capture's deep-link into the Zarizur Ozadi.\n"
        "\n"
        "`path` is RELATIVE to the run's `serve_root_url` (e.g.\n"
        "`bgp/bgp_viewer.html`) to keep the list token-frugal — prepend\n"
        "`serve_root_url` for the full URL. For `web=false` (file:// bundle) runs\n"
        "there is no serve, so `path` is the on-disk viewer path instead.",
        {
            field<&CaptureLink::name>("name",
                "The pcap stem (output subdirectory name), e.g. `bgp`.",
                kRequired),
            field<&CaptureLink::path>("path",
                "Viewer/navigator path relative to `serve_root_url`, e.g.\n"
                "`bgp/bgp_viewer.html`; an absolute file path when `web=false`.",
                kRequired),
        },
    };
    // The function returns a reference to the static rather than a copy. The static lives until
    // program exit, so every call yields the same object, and a caller may keep this reference for
    // the life of the process. For example, two calls to record_of<CaptureLink>() give equal
    // addresses.
    return record;
}

// This full specialization describes the explore tool's input. It holds fifteen field entries.
// Three of them carry kRequired: input, fxt_file and output_dir. The other twelve carry kDefault.
// ExtractSessionsParams below lists the same fifteen keys in the same order with the same tags;
// only the doc texts differ, for example fxt_file naming explore.fxt.xml here against
// sessions.fxt.xml there. Adding, renaming or retagging a parameter usually means editing both
// tables, or the two tools' schemas drift apart.
template <>
const Record<ExploreParams>& record_of<ExploreParams>() {
    // Adjacent string literals in each doc are joined at compile time into one string, and every
    // embedded \n becomes a real line break in the text clients read. For example, "Input
    // parameters for the `explore` tool.\n" followed by "\n" leaves one blank line before the glob
    // examples. Escaped quotes such as \"*.pcap\" come out as plain double quotes. Because these
    // strings are the schema documentation itself, rewording one changes what every client sees.
    // Changing a key string changes the JSON name that is read and written for that member.
    static const Record<ExploreParams> record{
        "ExploreParams",
        "Input parameters for the `explore` tool.\n"
        "\n"
        "Supports files and glob patterns in the `input` parameter:\n"
        "- Single file: `[\"capture.pcap\"]`\n"
        "- Multiple files: `[\"cap1.pcap\", \"cap2.pcap\"]`\n"
        "- Glob pattern: `[\"*.pcap\"]` or `[\"captures/*.pcapng\"]`\n"
        "- Mixed: `[\"specific.pcap\", \"test_*.pcap\"]`\n"
        "\n"
        "For batch mode (multiple files), each input is rendered as an independent\n"
        "capture in its own `<output_dir>/<stem>/` subdirectory. To treat the inputs\n"
        "as ONE logical capture (ring-buffer splits, mergecap-style), set\n"
        "`merge_inputs: true` — output goes to a single `<output_dir>/<series-stem>/`\n"
        "and TCP/app-layer state is carried across file boundaries.",
        {
            field<&ExploreParams::input>("input",
                "Input PCAP/PCAPNG files or glob patterns.\n"
                "Supports both explicit file paths and glob patterns (e.g., \"*.pcap\", \"capture_*.pcapng\").\n"
                "Multiple entries are processed in batch mode. By default each input is rendered\n"
                "as an independent capture; set `merge_inputs: true` to treat them as one logical\n"
                "stream (ring-buffer splits, mergecap-style). Files are sorted alphabetically.",
                kRequired),
            field<&ExploreParams::merge_inputs>("merge_inputs",
                "Treat all `input` paths as ONE logical capture (mergecap-style).\n"
                "Set to true when the inputs are a ring-buffer / split series (e.g.\n"
                "`capture_00000.pcapng`, `capture_00001.pcapng`, ...) so that TCP streams,\n"
                "HTTP keep-alive transactions, and other state crossing file boundaries are\n"
                "stitched together. Without this flag, each input renders as an independent\n"
                "capture in its own `<output_dir>/<stem>/` subdir, which makes cross-file\n"
                "sessions look broken (e.g. `incomplete::no-close` on every fragment).\n"
                "Default: false. Has no effect with a single input file.",
                kDefault),
            field<&ExploreParams::fxt_file>("fxt_file",
                "Path to explore.fxt.xml file. Use built-in samples or custom FXT.\n"
                "Supports absolute paths, CWD-relative paths, and sample-relative paths\n"
                "(e.g., \"kerberos/explore.fxt.xml\" resolves to the built-in sample).",
                kRequired),
            field<&ExploreParams::output_dir>("output_dir",
                "Directory for output files. **Convention**: pass `<pcap-dir>/output`\n"
                "exactly — do NOT append an `explore`/`sessions` (or any other) subdir.\n"
                "A per-pcap stem subdirectory is appended automatically\n"
                "(`<output_dir>/<pcap_stem>/`) so batch runs keep each input's artifacts\n"
                "separated, and explore + extract_sessions for the same capture MUST\n"
                "share that one `output/<stem>/` directory. Splitting them into\n"
                "`output/explore/<stem>` and `output/sessions/<stem>` makes the Capture\n"
                "Atlas list the capture twice — one entry with only the explore diagram,\n"
                "one with only the sessions. Passing plain `output` keeps both views\n"
                "under a single Atlas entry. A non-`output` name (e.g. `out/`) also forces\n"
                "the auto-spawned `trellisan serve` to restart and breaks open browser\n"
                "tabs. When `<output_dir>` already ends with the input's stem, the\n"
                "redundant layer is collapsed — `output` and `output/<stem>` are\n"
                "equivalent.",
                kRequired),
            field<&ExploreParams::format>("format",
                "Output format(s). Default: [\"auto\", \"ndjson\"]\n"
                "- \"auto\": Smart detection by mode and size:\n"
                "  - ≤15 MB                  → combined (per-message tree view)\n"
                "  - >15 MB + sessions mode  → lazy     (defer per-session PDFs to on-demand)\n"
                "  - >15 MB + explore mode   → pdf      (single PDF)\n"
                "\n"
                "  When auto selects lazy, web mode is enabled automatically.\n"
                "- \"combined\": HTML viewer (viewer.html) for humans (includes both PDF and HTML)\n"
                "- \"lazy\": NDJSON + session navigator with on-demand PDFs (implies web mode)\n"
                "- \"ndjson\": Newline-delimited JSON for LLM analysis (compact, structured)\n"
                "- Also supported: \"pdf\", \"markdown\", \"html\"\n"
                "\n"
                "Note: \"combined\" cannot be used together with \"pdf\" or \"html\" since it already includes both.\n"
                "When auto selects \"lazy\" for large captures, inform the user to run `trellisan serve <output_dir>`\n"
                "to view the results in a browser.\n"
                "\n"
                "Omitted (`null`) means \"no caller preference\": the project's\n"
                "`trellisan.toml` `[generate].format` is used if present (with\n"
                "`\"ndjson\"` merged in so structured output is always available),\n"
                "otherwise the `[\"auto\", \"ndjson\"]` default applies. An explicit value\n"
                "here overrides the toml.",
                kDefault),
            field<&ExploreParams::axis>("axis",
                "Axis level for grouping messages. `null` / omitted = **auto**:\n"
                "Trellisan applies \"port\" on loopback / same-host captures (which would\n"
                "otherwise collapse every endpoint into one swim-lane under \"ip\") and\n"
                "\"ip\" elsewhere, reporting the applied axis in the result. Set a value to\n"
                "force it:\n"
                "- \"ip\": Group by IP address\n"
                "- \"port\": Group by IP:port (services on the same host kept distinct)\n"
                "\n"
                "Only \"ip\" and \"port\" are permitted; any other value (e.g. \"mac\") is\n"
                "rejected. The \"mac\" axis exists only on `extract_endpoints` — link-layer\n"
                "diagrams here are driven by the `<mac-message>`/`<wifi-message>` element\n"
                "type in the FXT, not by this setting.",
                kDefault),
            field<&ExploreParams::axis_order>("axis_order",
                "Left-to-right lane order: `\"first-appearance\"` (default) or `\"hosts\"`\n"
                "(follow the hosts file's line order). `\"hosts\"` requires `hosts_file`\n"
                "— without one, ordering is skipped and lanes keep first-appearance\n"
                "order. Only these two values are permitted.",
                kDefault),
            field<&ExploreParams::timestamp_format>("timestamp_format",
                "How per-message timestamps are displayed: `\"absolute\"` (default),\n"
                "`\"relative-first\"`, or `\"relative-previous\"` (alias `\"delta\"`). An\n"
                "explicit value here overrides the project `trellisan.toml`\n"
                "`[generate].timestamp-format`; omit it to honor the toml (or the\n"
                "`absolute` default). Use `\"relative-first\"` to show each message's time\n"
                "relative to the first message — in this `explore` view that is the\n"
                "capture's first frame. (For per-session resets, the same option on\n"
                "`extract_sessions` restarts the clock at each session's first message.)\n"
                "\n"
                "NOT FOR ANNOTATION. `apply_remarks` and `convert` refuse a\n"
                "relative-timestamp flow (#388) — leave this unset when the run feeds\n"
                "the annotation pipeline.",
                kDefault),
            field<&ExploreParams::auto_open>("auto_open",
                "Open the viewer after generation.\n"
                "\n"
                "MCP outputs are always web-shaped, so the MCP server auto-spawns a\n"
                "`trellisan serve` child (or reuses an existing one when the new\n"
                "output_dir falls under the served root) and opens the resulting\n"
                "`http://127.0.0.1:PORT/...` URL.\n"
                "\n"
                "The auto-spawned serve is single-instance and reused across calls\n"
                "whose output_dir is under its served root; an unrelated tree\n"
                "triggers a kill-and-restart. The child is killed on graceful MCP\n"
                "shutdown.\n"
                "\n"
                "Default: true. **Setting this to false suppresses BOTH the browser\n"
                "open AND the auto-spawn of `trellisan serve`** — you get only the\n"
                "on-disk viewer_path, no http URL. Do not set false defensively in\n"
                "batch runs to \"avoid many tabs\": the auto-spawn is single-instance\n"
                "and `is_tab_active` already prevents duplicate browser opens, so\n"
                "leaving the default on a batch yields one ephemeral-port serve plus\n"
                "at most one new tab. Only set false when the user explicitly does\n"
                "not want a browser, or when running fully headless (e.g. CI).",
                kDefault),
            field<&ExploreParams::gzip>("gzip",
                "Gzip-compress HTML and external JSON files. Served correctly by\n"
                "the auto-spawned `trellisan serve` via its precompressed `.gz`\n"
                "sibling lookup — browsers transparently decompress.\n"
                "Default: false.",
                kDefault),
            field<&ExploreParams::emit_trees>("emit_trees",
                "Also write a per-frame packet-tree sidecar (`<stem>.trees.ndjson`) for\n"
                "`convert --format combined`. Small captures only — the field tree is\n"
                "kept under the size cap.",
                kDefault),
            field<&ExploreParams::hosts_file>("hosts_file",
                "Optional path to a hosts file for IP address substitution.\n"
                "Maps IP addresses to friendly names in the sequence diagram.\n"
                "If not specified, falls back to TRELLISAN_HOSTS_FILE environment variable.",
                kDefault),
            field<&ExploreParams::filter_hosts>("filter_hosts",
                "Restrict the diagram to conversations between hosts listed in the\n"
                "hosts file (drops any message touching an unlisted address). Requires\n"
                "`hosts_file`. Default: false.",
                kDefault),
            field<&ExploreParams::max_params>("max_params",
                "Maximum parameters to display per message (default: 15, 0 = disable).\n"
                "Parameters beyond this limit are summarized with \"...\".",
                kDefault),
            field<&ExploreParams::tshark_args>("tshark_args",
                kTsharkArgsDoc,
                kDefault),
        },
    };
    // As with CaptureLink, the same static ExploreParams table is handed back on every call. Its
    // fifteen field entries stay in the order given above for as long as the program runs.
    return record;
}

// This specialization describes what the explore tool returns. It holds nineteen field entries.
// Seven carry kRequired: success, viewer_path, viewer_opened, next_action, output_dir, fxt_file
// and error. Eleven carry kOmitAbsent, from serve_root_url through axis_source. One, warnings,
// carries kOmitEmpty. ExtractSessionsResult tags viewer_path, next_action and error kOmitAbsent
// instead, so the two result schemas disagree on whether those keys are required. Code that
// handles both results cannot assume the same keys are present in each.
template <>
const Record<ExploreResult>& record_of<ExploreResult>() {
    // The captures entry documents a list of CaptureLink records, so its key and rules tie to the
    // CaptureLink table at the top of the file. The applied_axis and axis_source docs describe one
    // pair: the first names the axis used, the second names where it came from. Their texts list
    // the accepted values, "ip" and "port" for the axis, and "caller", "toml", "auto-loopback" and
    // "default" for the source. Changing a value list in one doc without the other leaves clients
    // with mismatched descriptions.
    static const Record<ExploreResult> record{
        "ExploreResult",
        "Result from the `explore` tool.\n"
        "\n"
        "Designed for token efficiency - contains only essential information.\n"
        "The LLM can read files from output_dir if detailed analysis is needed.",
        {
            field<&ExploreResult::success>("success",
                "Whether the operation succeeded",
                kRequired),
            field<&ExploreResult::viewer_path>("viewer_path",
                "The page opened in the browser. Under the common auto-serve path\n"
                "(`web=true`) this is the **Zarizur Ozadi root** (`http://127.0.0.1:PORT/`,\n"
                "same as `serve_root_url`), which lists every rendered capture and\n"
                "live-reloads; use `captures` for the per-pcap deep links. For\n"
                "`web=false` (portable file:// bundle) it is the on-disk path to the\n"
                "primary capture's `<basename>_viewer.html`.",
                kRequired),
            field<&ExploreResult::serve_root_url>("serve_root_url",
                "Root URL of the auto-spawned `trellisan serve`, e.g.\n"
                "`http://127.0.0.1:PORT/`. Populated only when an auto-serve is\n"
                "active. This is the Zarizur Ozadi — the page the browser opens —\n"
                "listing every per-pcap subdir under the served root.",
                kOmitAbsent),
            field<&ExploreResult::captures>("captures",
                "Every pcap rendered by this run, with a serve-root-relative deep\n"
                "link (see [`CaptureLink`]). The browser opens the Atlas\n"
                "(`serve_root_url`); use these to name each capture and deep-link a\n"
                "specific one. Capped — when more captures exist than fit, the list\n"
                "is truncated and `next_action` notes how many were omitted.",
                kOmitAbsent),
            field<&ExploreResult::viewer_opened>("viewer_opened",
                "Whether the viewer was opened in the user's default browser.\n"
                "True covers both auto-serve http:// open and direct file:// open.",
                kRequired),
            field<&ExploreResult::next_action>("next_action",
                "Free-text guidance about what happened next. Populated with the\n"
                "auto-serve announcement (URL + reuse policy) when a serve was\n"
                "started or reused, otherwise with a hint to open `viewer_path`\n"
                "manually.",
                kRequired),
            field<&ExploreResult::output_dir>("output_dir",
                "The output directory path. Contains generated files (ndjson, html, pdf, etc.)\n"
                "organized by format. LLM can read ndjson files from here for analysis.",
                kRequired),
            field<&ExploreResult::fxt_file>("fxt_file",
                "Path to the FXT template file used for this visualization.\n"
                "IMPORTANT: This file should be preserved - it defines the protocol parsing rules\n"
                "and can be reused for future analysis of similar captures.",
                kRequired),
            field<&ExploreResult::files_processed>("files_processed",
                "For batch mode: list of the PCAP files that were drawn, in order (one left\n"
                "out is named in `warnings`)",
                kOmitAbsent),
            field<&ExploreResult::matched_frames_count>("matched_frames_count",
                "Number of distinct PCAP frames that matched a template (from CLI JSON summary).",
                kOmitAbsent),
            field<&ExploreResult::message_count>("message_count",
                "Number of rendered messages (NDJSON lines) in the flow this run wrote for\n"
                "the primary capture. Use this to apply the AI-annotation size gate (~200)\n"
                "without reading the whole NDJSON. Only the `ndjson` format (which the\n"
                "default adds) writes that flow, with a template that draws no sessions;\n"
                "`lazy` writes one flow per session instead. Absent when this run wrote none.",
                kOmitAbsent),
            field<&ExploreResult::ndjson_path>("ndjson_path",
                "Path to the NDJSON flow file this run wrote for the primary capture\n"
                "(`output/<stem>/<stem>.ndjson`), resolved from the returned `output_dir`\n"
                "(absolute when `output_dir` is absolute). Written only by the `ndjson`\n"
                "format (which the default adds), with a template that draws no sessions;\n"
                "`lazy` writes one flow per session instead. Absent when this run wrote none.",
                kOmitAbsent),
            field<&ExploreResult::filter_deduplicated_count>("filter_deduplicated_count",
                "Packets that matched a filter=\"true\" template but were deduplicated.",
                kOmitAbsent),
            field<&ExploreResult::total_packets_scanned>("total_packets_scanned",
                "Total packets scanned by the filter pipeline.",
                kOmitAbsent),
            field<&ExploreResult::resolved_auto_format>("resolved_auto_format",
                "When the caller specified `format: [\"auto\", ...]`, this reports the tier\n"
                "the auto-resolver picked: `\"combined\"` (<15 MB), `\"pdf\"` (15-50 MB), or\n"
                "`\"lazy\"` (>50 MB). `None` when the caller specified an explicit format\n"
                "(no resolution happened) or when the CLI summary could not be parsed.\n"
                "Use this to describe accurately what was generated; do not infer the\n"
                "tier from artifact shapes alone.",
                kOmitAbsent),
            field<&ExploreResult::applied_axis>("applied_axis",
                "The diagram axis actually applied to this render (`\"ip\"` or `\"port\"`),\n"
                "after resolving caller input, the project `trellisan.toml`, and the\n"
                "loopback/same-host auto-probe. Machine-readable companion to the free-text\n"
                "axis notice in `next_action`: unlike that notice (which is emitted only on\n"
                "some paths), this is populated on every successful render so a caller can\n"
                "tell — without parsing prose — whether same-host endpoints were split by\n"
                "IP:port (`\"port\"`) or collapsed under a single IP lane (`\"ip\"`). `None`\n"
                "when the call failed.",
                kOmitAbsent),
            field<&ExploreResult::axis_source>("axis_source",
                "Where `applied_axis` came from: `\"caller\"` (explicit `axis` param),\n"
                "`\"toml\"` (`[generate].axis` in trellisan.toml), `\"auto-loopback\"`\n"
                "(loopback/same-host probe recommended `\"port\"`), or `\"default\"` (no signal\n"
                "→ `\"ip\"`). Lets a caller distinguish an intentional axis from a silent\n"
                "default. `None` when the call failed.",
                kOmitAbsent),
            field<&ExploreResult::warnings>("warnings",
                "Warnings from tshark or other non-fatal issues.\n"
                "Populated when tshark writes to stderr but exits successfully.",
                kOmitEmpty),
            field<&ExploreResult::error>("error",
                "Error message if operation failed",
                kRequired),
        },
    };
    // The ExploreResult table is returned by reference, the same object on every call, built once
    // on first use.
    return record;
}

// This full specialization describes the extract_sessions tool's input. Its fifteen entries match
// ExploreParams key for key and tag for tag. Input, fxt_file and output_dir carry kRequired;
// merge_inputs, format, axis, axis_order, timestamp_format, auto_open, gzip, emit_trees,
// hosts_file, filter_hosts, max_params and tshark_args carry kDefault. The tshark_args doc is the
// shared constant kTsharkArgsDoc, not an inline literal, so editing that constant changes the text
// in both params tables at once.
template <>
const Record<ExtractSessionsParams>& record_of<ExtractSessionsParams>() {
    // The doc texts differ from the explore table where the sessions view behaves differently. The
    // format doc gives the auto rule for sessions mode only: at or below 15 MB combined, above it
    // lazy. The timestamp_format doc states that the relative-first clock restarts at each
    // session's first message. The emit_trees doc names the per-session sidecar by example,
    // 00004.trees.ndjson beside 00004.ndjson. Any rewording here reaches clients as part of the
    // extract_sessions schema.
    static const Record<ExtractSessionsParams> record{
        "ExtractSessionsParams",
        "Input parameters for the `extract_sessions` tool.\n"
        "\n"
        "Supports files and glob patterns in the `input` parameter:\n"
        "- Single file: `[\"capture.pcap\"]`\n"
        "- Multiple files: `[\"cap1.pcap\", \"cap2.pcap\"]`\n"
        "- Glob pattern: `[\"*.pcap\"]` or `[\"captures/*.pcapng\"]`\n"
        "- Mixed: `[\"specific.pcap\", \"test_*.pcap\"]`\n"
        "\n"
        "For batch mode (multiple files), each input is rendered as an independent\n"
        "capture by default. To treat the inputs as ONE logical capture (ring-buffer\n"
        "splits, mergecap-style) so sessions span across files and active sessions\n"
        "carry forward, set `merge_inputs: true`.",
        {
            field<&ExtractSessionsParams::input>("input",
                "Input PCAP/PCAPNG files or glob patterns.\n"
                "Supports both explicit file paths and glob patterns (e.g., \"*.pcap\", \"capture_*.pcapng\").\n"
                "Multiple entries are processed in batch mode. By default each input is rendered\n"
                "independently; set `merge_inputs: true` to let sessions span across files\n"
                "(required for ring-buffer / split captures). Files are sorted alphabetically.",
                kRequired),
            field<&ExtractSessionsParams::merge_inputs>("merge_inputs",
                "Treat all `input` paths as ONE logical capture (mergecap-style).\n"
                "Set to true when the inputs are a ring-buffer / split series so that\n"
                "sessions whose SYN is in file N and FIN is in file N+k get stitched\n"
                "into a single completed session. Without this flag, each fragment\n"
                "produces its own `incomplete::no-close` session because the closing\n"
                "packets are never connected back to the opening ones.\n"
                "Default: false. Has no effect with a single input file.",
                kDefault),
            field<&ExtractSessionsParams::fxt_file>("fxt_file",
                "Path to sessions.fxt.xml file with session tracking configuration.\n"
                "Supports absolute paths, CWD-relative paths, and sample-relative paths\n"
                "(e.g., \"sip/sessions.fxt.xml\" resolves to the built-in sample).",
                kRequired),
            field<&ExtractSessionsParams::output_dir>("output_dir",
                "Directory for output files. **Convention**: pass `<pcap-dir>/output`\n"
                "exactly — do NOT append an `explore`/`sessions` (or any other) subdir.\n"
                "A per-pcap stem subdirectory is appended automatically\n"
                "(`<output_dir>/<pcap_stem>/`) so batch runs keep each input's artifacts\n"
                "separated, and extract_sessions + explore for the same capture MUST\n"
                "share that one `output/<stem>/` directory. Splitting them into\n"
                "`output/sessions/<stem>` and `output/explore/<stem>` makes the Capture\n"
                "Atlas list the capture twice — one entry with only the sessions, one\n"
                "with only the explore diagram. Passing plain `output` keeps both views\n"
                "under a single Atlas entry. A non-`output` name (e.g. `out/`) also forces\n"
                "the auto-spawned `trellisan serve` to restart and breaks open browser\n"
                "tabs. When `<output_dir>` already ends with the input's stem, the\n"
                "redundant layer is collapsed — `output` and `output/<stem>` are\n"
                "equivalent.",
                kRequired),
            field<&ExtractSessionsParams::format>("format",
                "Output format(s). Default: [\"auto\", \"ndjson\"]\n"
                "- \"auto\": Smart detection. In sessions mode the rule is:\n"
                "  - ≤15 MB → combined (per-message tree view, single navigator file)\n"
                "  - >15 MB → lazy     (defer per-session PDFs to on-demand rendering)\n"
                "\n"
                "  When auto selects lazy, web mode is enabled automatically.\n"
                "- \"combined\": HTML viewer (index.html links to viewer.html per session) for humans (includes both PDF and HTML)\n"
                "- \"lazy\": NDJSON + session navigator with on-demand PDFs (implies web mode)\n"
                "- \"ndjson\": Newline-delimited JSON for LLM analysis (compact, structured)\n"
                "- Also supported: \"pdf\", \"markdown\", \"html\"\n"
                "\n"
                "Note: \"combined\" cannot be used together with \"pdf\" or \"html\" since it already includes both.\n"
                "When auto selects \"lazy\" for large captures, inform the user to run `trellisan serve <output_dir>`\n"
                "to view the results in a browser.\n"
                "\n"
                "Omitted (`null`) means \"no caller preference\": the project's\n"
                "`trellisan.toml` `[generate].format` is used if present (with\n"
                "`\"ndjson\"` merged in so structured output is always available),\n"
                "otherwise the `[\"auto\", \"ndjson\"]` default applies. An explicit value\n"
                "here overrides the toml.",
                kDefault),
            field<&ExtractSessionsParams::axis>("axis",
                "Axis level for grouping messages. `null` / omitted = **auto**:\n"
                "Trellisan applies \"port\" on loopback / same-host captures (which would\n"
                "otherwise collapse every endpoint into one swim-lane under \"ip\") and\n"
                "\"ip\" elsewhere, reporting the applied axis in the result. Set a value to\n"
                "force it:\n"
                "- \"ip\": Group by IP address\n"
                "- \"port\": Group by IP:port (services on the same host kept distinct)\n"
                "\n"
                "Only \"ip\" and \"port\" are permitted; any other value (e.g. \"mac\") is\n"
                "rejected. The \"mac\" axis exists only on `extract_endpoints` — link-layer\n"
                "diagrams here are driven by the `<mac-message>`/`<wifi-message>` element\n"
                "type in the FXT, not by this setting.",
                kDefault),
            field<&ExtractSessionsParams::axis_order>("axis_order",
                "Left-to-right lane order: `\"first-appearance\"` (default) or `\"hosts\"`\n"
                "(follow the hosts file's line order). `\"hosts\"` requires `hosts_file`\n"
                "— without one, ordering is skipped and lanes keep first-appearance\n"
                "order. Only these two values are permitted.",
                kDefault),
            field<&ExtractSessionsParams::timestamp_format>("timestamp_format",
                "How per-message timestamps are displayed: `\"absolute\"` (default),\n"
                "`\"relative-first\"`, or `\"relative-previous\"` (alias `\"delta\"`). An\n"
                "explicit value here overrides the project `trellisan.toml`\n"
                "`[generate].timestamp-format`; omit it to honor the toml (or the\n"
                "`absolute` default). `\"relative-first\"` is the right choice for \"time\n"
                "relative to the start\": in this per-session view the clock RESETS per\n"
                "session, so each session's timeline starts at `0.000` at its own first\n"
                "message — something a `frame.time_relative` FXT param cannot do (that\n"
                "field is always relative to the capture's first frame).\n"
                "\n"
                "NOT FOR ANNOTATION. A relative timestamp is written into the NDJSON\n"
                "already formatted for display, and `apply_remarks` / `convert` cannot\n"
                "turn it back into an instant — both now refuse such a flow outright\n"
                "(#388). If you intend to annotate a session, leave this unset and take\n"
                "the absolute default; the remarks can quote elapsed times in prose.",
                kDefault),
            field<&ExtractSessionsParams::auto_open>("auto_open",
                "Open the session navigator after generation.\n"
                "\n"
                "MCP outputs are always web-shaped, so the MCP server auto-spawns a\n"
                "`trellisan serve` child (or reuses an existing one when the new\n"
                "output_dir falls under the served root) and opens the resulting\n"
                "`http://127.0.0.1:PORT/.../index.html` URL.\n"
                "\n"
                "The auto-spawned serve is single-instance and reused across calls\n"
                "whose output_dir is under its served root; an unrelated tree\n"
                "triggers a kill-and-restart. The child is killed on graceful MCP\n"
                "shutdown.\n"
                "\n"
                "Default: true. **Setting this to false suppresses BOTH the browser\n"
                "open AND the auto-spawn of `trellisan serve`** — you get only the\n"
                "on-disk viewer_path, no http URL. Do not set false defensively in\n"
                "batch runs to \"avoid many tabs\": the auto-spawn is single-instance\n"
                "and `is_tab_active` already prevents duplicate browser opens, so\n"
                "leaving the default on a batch yields one ephemeral-port serve plus\n"
                "at most one new tab. Only set false when the user explicitly does\n"
                "not want a browser, or when running fully headless (e.g. CI).",
                kDefault),
            field<&ExtractSessionsParams::gzip>("gzip",
                "Gzip-compress HTML and external JSON files. Served correctly by\n"
                "the auto-spawned `trellisan serve` via its precompressed `.gz`\n"
                "sibling lookup — browsers transparently decompress.\n"
                "Default: false.",
                kDefault),
            field<&ExtractSessionsParams::emit_trees>("emit_trees",
                "Also write a per-session packet-tree sidecar — `00004.trees.ndjson`\n"
                "beside `00004.ndjson` — for a later `convert --format combined`.\n"
                "Set this when the user wants **one session explained/annotated**: it is\n"
                "what gives that session's rendered viewer its expandable Wireshark\n"
                "packet-detail pane. Without it the session still renders, just without\n"
                "the detail pane. Small captures only — the field tree is kept under the\n"
                "size cap; above it nothing is written and a warning is reported.\n"
                "Default: false.",
                kDefault),
            field<&ExtractSessionsParams::hosts_file>("hosts_file",
                "Optional path to a hosts file for IP address substitution.\n"
                "Maps IP addresses to friendly names in the sequence diagram.\n"
                "If not specified, falls back to TRELLISAN_HOSTS_FILE environment variable.",
                kDefault),
            field<&ExtractSessionsParams::filter_hosts>("filter_hosts",
                "Restrict the diagram to conversations between hosts listed in the\n"
                "hosts file (drops any message touching an unlisted address). Requires\n"
                "`hosts_file`. Default: false.",
                kDefault),
            field<&ExtractSessionsParams::max_params>("max_params",
                "Maximum parameters to display per message (default: 15, 0 = disable).\n"
                "Parameters beyond this limit are summarized with \"...\".",
                kDefault),
            field<&ExtractSessionsParams::tshark_args>("tshark_args",
                kTsharkArgsDoc,
                kDefault),
        },
    };
    // The ExtractSessionsParams static is returned by reference and kept for the whole run.
    // Repeated calls give the same table with its fifteen entries.
    return record;
}

// This full specialization describes one aggregated row of a session summary. Its three fields,
// session_type, outcome and count, all carry kRequired, so no row carries a default or omission
// rule. ExtractSessionsResult's session_summary field is documented as these counts by
// (session_type, outcome). For example, three successful sessions and one timeout of the same type
// would make two rows, one with count 3 and one with count 1.
template <>
const Record<SessionSummaryEntry>& record_of<SessionSummaryEntry>() {
    // The outcome doc lists six categories: success, failure, late, timeout, incomplete and
    // unknown. These are descriptive text only; nothing in this table checks a value against the
    // list. The count doc ties each number to exactly one (session_type, outcome) pair.
    static const Record<SessionSummaryEntry> record{
        "SessionSummaryEntry",
        "One entry in the structured session summary returned by `trellisan generate --output-mode json`.\n"
        "\n"
        "This mirrors the per-session summaries of a run, but is aggregated:\n"
        "counts by (session_type, outcome) rather than per-session.",
        {
            field<&SessionSummaryEntry::session_type>("session_type",
                "Session type name (from FXT)",
                kRequired),
            field<&SessionSummaryEntry::outcome>("outcome",
                "Session outcome category: success, failure, late, timeout, incomplete, unknown",
                kRequired),
            field<&SessionSummaryEntry::count>("count",
                "Count of sessions for this (session_type, outcome)",
                kRequired),
        },
    };
    // The SessionSummaryEntry table is a static built once and returned by reference on every
    // call.
    return record;
}

// This specialization describes what extract_sessions returns. It holds twelve field entries. Only
// success and output_dir carry kRequired. Session_summary and warnings carry kOmitEmpty. The other
// eight carry kOmitAbsent: viewer_path, serve_root_url, captures, next_action,
// resolved_auto_format, applied_axis, axis_source and error. Unlike ExploreResult it has no
// viewer_opened, fxt_file, files_processed or frame and packet count fields, and session_summary
// takes the place of those counts.
template <>
const Record<ExtractSessionsResult>& record_of<ExtractSessionsResult>() {
    // Session_summary documents a list of SessionSummaryEntry rows, so its rows follow the
    // three-field table defined just above. Captures likewise documents CaptureLink entries. The
    // record-level doc gives the on-disk layout
    // `output_dir/<session_type>/<outcome>/NNNNN.ndjson`. The error doc here also covers
    // truncation notes, not only failures, which the explore result's error doc does not mention.
    // Keep the axis and format wording aligned with ExploreResult so both tools describe these
    // fields alike.
    static const Record<ExtractSessionsResult> record{
        "ExtractSessionsResult",
        "Result from the `extract_sessions` tool.\n"
        "\n"
        "Designed for token efficiency - contains summary counts and directory paths.\n"
        "Individual session files are in: `output_dir/<session_type>/<outcome>/NNNNN.ndjson`\n"
        "The LLM can read specific ndjson files for detailed analysis.",
        {
            field<&ExtractSessionsResult::success>("success",
                "Whether the operation succeeded",
                kRequired),
            field<&ExtractSessionsResult::viewer_path>("viewer_path",
                "The page opened in the browser. Under the common auto-serve path\n"
                "(`web=true`) this is the **Zarizur Ozadi root** (`http://127.0.0.1:PORT/`,\n"
                "same as `serve_root_url`), which lists every rendered capture and\n"
                "live-reloads; use `captures` for the per-pcap navigator deep links.\n"
                "For `web=false` (portable file:// bundle) it is the on-disk path to\n"
                "the primary capture's `index.html`.",
                kOmitAbsent),
            field<&ExtractSessionsResult::serve_root_url>("serve_root_url",
                "Root URL of the auto-spawned `trellisan serve`, e.g.\n"
                "`http://127.0.0.1:PORT/`. Populated only when an auto-serve is\n"
                "active. This is the Zarizur Ozadi — the page the browser opens —\n"
                "listing every per-pcap subdir under the served root.",
                kOmitAbsent),
            field<&ExtractSessionsResult::captures>("captures",
                "Every pcap rendered by this run, with a serve-root-relative deep\n"
                "link (see [`CaptureLink`]). The browser opens the Atlas\n"
                "(`serve_root_url`); use these to name each capture and deep-link a\n"
                "specific one. Capped — when more captures exist than fit, the list\n"
                "is truncated and `next_action` notes how many were omitted.",
                kOmitAbsent),
            field<&ExtractSessionsResult::next_action>("next_action",
                "Free-text guidance about what happened next. Populated with the\n"
                "auto-serve announcement (URL + reuse / kill-on-unrelated-tree\n"
                "policy) when a serve was started or reused, otherwise with a hint\n"
                "to run `trellisan serve <output_dir>` manually.",
                kOmitAbsent),
            field<&ExtractSessionsResult::output_dir>("output_dir",
                "The output directory path. Contains generated files (ndjson, html, pdf, etc.)",
                kRequired),
            field<&ExtractSessionsResult::session_summary>("session_summary",
                "Detailed session counts by (session_type, outcome) combination.\n"
                "Use this to understand the distribution of sessions.",
                kOmitEmpty),
            field<&ExtractSessionsResult::resolved_auto_format>("resolved_auto_format",
                "When the caller specified `format: [\"auto\", ...]`, this reports the tier\n"
                "the auto-resolver picked: `\"combined\"` (<15 MB), `\"pdf\"` (15-50 MB), or\n"
                "`\"lazy\"` (>50 MB). `None` when the caller specified an explicit format\n"
                "(no resolution happened) or when the CLI summary could not be parsed.\n"
                "Use this to describe accurately what was generated; do not infer the\n"
                "tier from artifact shapes alone.",
                kOmitAbsent),
            field<&ExtractSessionsResult::applied_axis>("applied_axis",
                "The diagram axis actually applied to this render (`\"ip\"` or `\"port\"`),\n"
                "after resolving caller input, the project `trellisan.toml`, and the\n"
                "loopback/same-host auto-probe. Machine-readable companion to the free-text\n"
                "axis notice in `next_action`: populated on every successful render so a\n"
                "caller can tell — without parsing prose — whether same-host endpoints were\n"
                "split by IP:port (`\"port\"`) or collapsed under one IP lane (`\"ip\"`). `None`\n"
                "when the call failed.",
                kOmitAbsent),
            field<&ExtractSessionsResult::axis_source>("axis_source",
                "Where `applied_axis` came from: `\"caller\"` (explicit `axis` param),\n"
                "`\"toml\"` (`[generate].axis` in trellisan.toml), `\"auto-loopback\"`\n"
                "(loopback/same-host probe recommended `\"port\"`), or `\"default\"` (no signal\n"
                "→ `\"ip\"`). `None` when the call failed.",
                kOmitAbsent),
            field<&ExtractSessionsResult::warnings>("warnings",
                "Warnings from tshark or other non-fatal issues.\n"
                "Populated when tshark writes to stderr but exits successfully.",
                kOmitEmpty),
            field<&ExtractSessionsResult::error>("error",
                "Error message if operation failed, or truncation notes if results were limited",
                kOmitAbsent),
        },
    };
    // The ExtractSessionsResult table is returned by reference, the same static object on every
    // call for the life of the program.
    return record;
}

}  // namespace trellisan::mcp::codec
