/*
 * Builds the declarative command tree of the command-line interface: a root command, its
 * subcommands and the argument specs of each. The small fluent builder A fills one ArgSpec,
 * deriving its long flag and value name from the id, and converts implicitly to ArgSpec, so brace
 * lists of A(...) chains can initialize a command's args directly. Enum-typed options copy their
 * choices from enum_spec, and custom options wrap the parse functions from value_types. build
 * assembles every subcommand, cli_command returns a freshly built tree on each call, and
 * build_command_tree builds it once and hands out a shared read-only reference.
 */
#include "cli/grammar.hpp"

#include "cli/value_types.hpp"
#include "common/utf8.hpp"

namespace trellisan::cli {

namespace {

// Replaces every underscore with a hyphen, so the id "axis_order" gives the long flag
// "axis-order". The string is taken by value, so the caller's id stays untouched.
std::string kebab(std::string s) {
    for (auto& c : s)
        if (c == '_') c = '-';
    return s;
}

// Copies enum_spec<E>().values into owned EnumChoice records in the same order. Each name, alias
// and help text becomes its own std::string, so the spec holds no reference back into the enum
// table. An enum whose spec lists no values yields an empty choice list.
template <typename E>
std::vector<EnumChoice> choices() {
    std::vector<EnumChoice> out;
    for (const auto& v : enum_spec<E>().values) {
        // Aliases start empty in the brace initializer and are appended one by one on the next
        // line.
        EnumChoice c{std::string(v.name), {}, std::string(v.help)};
        for (auto a : v.aliases) c.aliases.emplace_back(a);
        out.push_back(std::move(c));
    }
    return out;
}

// Fluent construction of one argument; the long flag and value name follow the id.
struct A {
    // The spec under construction. Every setter mutates it and returns *this so calls chain, and
    // the conversion operator copies it out.
    ArgSpec s;
    // The id keeps its underscores. Only the long flag is kebab-cased, so A("max_params") gets the
    // long flag "max-params", while the value name is utf8::ascii_upper applied to the raw id, not
    // to the kebab form.
    explicit A(const std::string& id) {
        s.id = id;
        s.long_flag = kebab(id);
        s.value_name = utf8::ascii_upper(id);
    }
    A& short_flag(char c) { s.short_flag = c; return *this; }
    // A flag takes no value, so its value name is cleared. Calling value_name after flag would set
    // one again, so the order of the chain matters.
    A& flag() { s.occurs = Occurs::Flag; s.value_name.clear(); return *this; }
    // list and repeatable both write the same occurs field, and flag writes it too, so the last of
    // these calls in a chain wins.
    A& list() { s.occurs = Occurs::List; return *this; }
    A& repeatable() { s.occurs = Occurs::Repeatable; return *this; }
    A& required() { s.required = true; return *this; }
    // The default is kept as text, e.g. "3" for max_examples or "true" for exclude_empty, whatever
    // the argument's kind.
    A& def(std::string v) { s.default_value = std::move(v); return *this; }
    A& heading(std::string h) { s.heading = std::move(h); return *this; }
    A& help(std::string h) { s.help = std::move(h); return *this; }
    A& long_help(std::string h) { s.long_help = std::move(h); return *this; }
    // Sets allow_hyphen_values. The tshark pass-through options use it because their values are
    // themselves tshark options such as "-o ...".
    A& hyphen_values() { s.allow_hyphen_values = true; return *this; }
    A& commas() { s.split_commas = true; return *this; }
    A& kind(ValueKind k) { s.kind = k; return *this; }
    A& value_name(std::string v) { s.value_name = std::move(v); return *this; }
    // An empty long flag is what marks the argument as positional. The constructor always sets
    // one, so positional has to clear it afterwards. validate later restores a long flag by
    // writing the field directly.
    A& positional() { s.long_flag.clear(); return *this; }
    A& conflicts_with(std::string id) { s.conflicts_with = std::move(id); return *this; }
    // Sets the kind and the function together. A later kind() call in the same chain would change
    // the kind but leave the function stored.
    A& custom(ValueFn f) { s.kind = ValueKind::Custom; s.custom = std::move(f); return *this; }
    // Makes the argument an enum choice and fills its choices from E's enum_spec at build time.
    // Calling it again with another type replaces the list.
    template <typename E>
    A& enumeration() { s.kind = ValueKind::Enum; s.choices = choices<E>(); return *this; }
    // The implicit conversion copies s out. This lets an A chain stand wherever an ArgSpec is
    // expected, including inside the brace-initialized args vectors and the project_args return
    // list.
    operator ArgSpec() const { return s; }
};

// Adapts parse_session_filter to the ValueFn shape, handing it the error string by pointer so the
// parser can fill it in on failure.
ValueFn fn_session_filter() {
    return [](std::string_view t, std::string& err) { return parse_session_filter(t, &err); };
}
ValueFn fn_paper_size() {
    return [](std::string_view t, std::string& err) { return parse_paper_size_arg(t, &err); };
}
// The remark width is checked leniently (trimmed, any case) and stored by name.
ValueFn fn_remark_width() {
    // A failed parse returns nullopt and leaves the parser's message in err. A successful one
    // stores enum_name of the parsed value, so any accepted spelling reaches the matches as the
    // one canonical name.
    return [](std::string_view t, std::string& err) -> std::optional<std::string> {
        auto w = parse_remark_width(t, &err);
        if (!w) return std::nullopt;
        return std::string(enum_name(*w));
    };
}
// Same pattern as fn_remark_width. The convert format is parsed into its enum and stored as its
// canonical name, and a failure yields nullopt with err set by parse_convert_format.
ValueFn fn_convert_format() {
    return [](std::string_view t, std::string& err) -> std::optional<std::string> {
        auto f = parse_convert_format(t, &err);
        if (!f) return std::nullopt;
        return std::string(enum_name(*f));
    };
}

// Help texts used by more than one command are kept here so that every command that reuses them
// shows identical wording.
const char* kTsharkArgsHelp =
    "Additional command-line arguments to pass to tshark (e.g., \"-o kerberos.decrypt:TRUE -o "
    "kerberos.file:/path/to/file.keytab\")";
const char* kTsharkArgHelp =
    "Additional tshark argument passed literally (repeatable). Use for args containing special characters like "
    "double quotes.";
const char* kFullScanHelp =
    "Disable early-stop heuristic and scan the entire file. Use when protocols appear late in the capture.";
const char* kFooterHelp =
    "One-line page footer for PDF output. Supports markdown (e.g. `**bold**`, `*italic*`, "
    "`[link](https://example.com)`). The placeholder `{page}` is replaced with the page number.";
const char* kMaxParamsHelp =
    "Maximum number of parameters to display per message. Parameters beyond this limit are summarized with '...' "
    "(default: 15, 0 = disable)";
const char* kHostsFileHelp =
    "Path to hosts file for IP/port to hostname substitution. Overrides TRELLISAN_HOSTS_FILE environment variable.";
const char* kAxisOrderHelp =
    "Left-to-right lane order: first-appearance (default) or hosts (follow the hosts file's line order). 'hosts' "
    "requires --hosts-file.";
const char* kRemarkWidthHelp =
    "Width of the PDF remark column: none, small (default, 150pt), medium, large, or xlarge. Use a wider preset when "
    "annotations contain tables. PDF-only (no effect on --format html).";

// Adds the options of `generate` to the command, in help order.
CommandSpec define_generate_args(CommandSpec c) {
    // The order of this list is the order of the help output, and heading() groups options under
    // section titles. format combines list with commas, so "--format pdf,html" yields two values.
    // field_check declares its conflict with no_field_check on its own side only.
    c.args = {
        A("input").short_flag('i').list()
            .help("Input files or glob patterns (e.g., '*.pcap', 'capture_*.pcapng'). If omitted, auto-discovers captures in the current directory")
            .long_help("Input files or glob patterns (e.g., '*.pcap', 'capture_*.pcapng').\n\nIf omitted (and no `input` is set in trellisan.toml), Trellisan auto-discovers capture files by scanning the current directory for *.pcap, *.pcapng, *.pcap.gz, *.pcapng.gz, *.cap, and *.cap.gz. This scan is top-level only — it does NOT recurse into subdirectories, so pass an explicit recursive glob such as '**/*.pcapng' to include captures in nested folders."),
        A("fxt").short_flag('f')
            .help("FXT template file. If omitted, auto-runs explore.fxt.xml and sessions.fxt.xml from the current directory when present")
            .long_help("FXT template file.\n\nIf omitted (and no `fxt` is set in trellisan.toml), Trellisan auto-runs the canonical pair from the current directory — explore.fxt.xml and sessions.fxt.xml — generating once per file that exists. An explicit --fxt or a toml `fxt` still wins; a toml `fxt` may also be a list of templates, rendered one after the other."),
        A("axis").enumeration<Axis>().heading("Diagram Options")
            .help("Specify the axis level in sequence diagram: ip or port"),
        A("axis_order").enumeration<AxisOrder>().heading("Diagram Options").help(kAxisOrderHelp),
        A("output").short_flag('o').help("Directory to output generated files to."),
        A("format").enumeration<OutputFormat>().list().commas().heading("Output Format")
            .help("Output format(s). Multiple formats can be comma-separated.")
            .long_help("Output format(s). Multiple formats can be comma-separated.\n\nFormats:\n"
                       "  auto       Smart detection (default): combined ≤15 MB; >15 MB picks lazy in sessions mode, pdf in explore mode\n"
                       "  combined   Full PDF+HTML split-pane viewer. No auto-downgrade\n"
                       "  pdf        PDF sequence diagrams only\n"
                       "  html       HTML message details only\n"
                       "  lazy       NDJSON + session navigator. PDFs render on demand via auto-served `trellisan serve`\n"
                       "  ndjson     NDJSON data export only\n"
                       "  markdown   Markdown output (alias: md)"),
        A("output_mode").enumeration<OutputMode>().def("text").heading("Output Format")
            .help("Output mode for programmatic use: text (default) or json"),
        A("emit_trees").flag().heading("Output Format")
            .help("Also write a <stem>.trees.ndjson packet-tree sidecar next to the NDJSON, for `convert --format combined`. Requires --format ndjson; honored only for captures under the field-tree size cap."),
        A("no_annotate").flag().heading("Output Format")
            .help("Skip rebuilding AI-annotated documents from <stem>.remarks/. By default a capture with a remarks tree gets its annotated views re-rendered after the flows, so commentary never drifts from the diagram it describes."),
        A("session_filter").custom(fn_session_filter()).heading("Session Options")
            .help("Override FXT <session-filter outcome-in=\"...\"> at runtime. Space-delimited outcomes: success failure late timeout incomplete. Example: --session-filter \"failure late\""),
        A("fonts_dir").heading("PDF Options")
            .help("Optional directory containing additional fonts (NotoSans/CJK/RTL packs)"),
        A("multilingual_line_height").flag().heading("PDF Options")
            .help("Use multilingual line height (CJK/RTL-friendly)"),
        A("timestamp_format").enumeration<TimestampFormat>().heading("Diagram Options")
            .help("Timestamp format: absolute (default), relative-first, or relative-previous (delta)"),
        A("monochrome").flag().heading("PDF Options").help("Use monochrome (black & white) output for printing"),
        A("paper_size").custom(fn_paper_size()).heading("PDF Options")
            .help("Paper size for PDF output: a0, a1, a2, a3, a4, letter, legal, tabloid, ledger, or custom (e.g., 8.5x11in, 210x297mm)"),
        A("remark_width").custom(fn_remark_width()).heading("PDF Options").help(kRemarkWidthHelp),
        A("footer").heading("PDF Options").help(kFooterHelp),
        A("max_params").kind(ValueKind::U32).heading("Diagram Options").help(kMaxParamsHelp),
        A("gzip").flag().heading("Output Format")
            .help("Gzip-compress HTML and external JSON files. They decompress transparently in the browser when served by `trellisan serve` (or --serve), not when opened from disk."),
        A("serve").flag().heading("Output Format")
            .help("Auto-spawn `trellisan serve` for the folder that holds the output directory (its parent: every file in it is served too, captures and key logs included) and open the Zarizur Ozadi in the default browser. If a serve is already bound to that root, no new browser tab is opened. Default: produce the output only — start the server later with `trellisan serve <output>`, which serves the output alone."),
        A("hosts_file").heading("Diagram Options").help(kHostsFileHelp),
        A("filter_hosts").flag().heading("Diagram Options")
            .help("Restrict the diagram to conversations between hosts listed in the hosts file (drops any message touching an unlisted address). Requires --hosts-file."),
        A("merge_inputs").flag().heading("Batch Mode Options")
            .help("Treat all --input paths as one logical capture (mergecap-style, e.g. ring-buffer pcaps). Without this flag, each --input is rendered as an independent capture in its own subdirectory."),
        A("tshark_args").hyphen_values().heading("Advanced Options").help(kTsharkArgsHelp),
        A("tshark_arg").repeatable().hyphen_values().heading("Advanced Options").help(kTsharkArgHelp),
        A("field_check").flag().conflicts_with("no_field_check").heading("Advanced Options")
            .help("Check FXT field names against the installed tshark's field registry even when nothing changed since the last check. Adds about a second; generate normally checks only after the template, Trellisan, or Wireshark changed."),
        A("no_field_check").flag().heading("Advanced Options")
            .help("Skip checking FXT field names against the installed tshark's field registry. Use only if a dissector registers fields in a way the check does not see."),
    };
    // c is taken and returned by value. build passes in a spec holding only the name and sets
    // about on the result afterwards.
    return c;
}

// The input and output options here are optional. max_examples, exclude_empty and
// max_example_length carry textual defaults, and exclude_empty is of Bool kind rather than a flag,
// so turning it off takes an explicit value such as --exclude-empty=false.
CommandSpec fields_command() {
    CommandSpec c;
    c.name = "fields";
    c.about = "Extract a tree of fields from a PCAP file.";
    c.args = {
        A("input").short_flag('i').help("Wireshark pcap/pcapng/pdml files"),
        A("output").short_flag('o').help("JSON file to output the fields to."),
        A("protocols").repeatable().commas()
            .help("Filter fields by protocol prefixes (comma-separated). Examples: 'diameter,sip' or 'pbf' for protobuf fields."),
        A("compact").flag().heading("Compact Mode")
            .help("Output flat compact JSON format optimized for LLM token efficiency. Format: { \"fields\": { \"field.name\": [\"example1\", ...], ... }, \"packets_scanned\": N }"),
        A("max_examples").kind(ValueKind::Usize).def("3").heading("Compact Mode")
            .help("Maximum number of showname examples per field in compact mode."),
        A("exclude_empty").kind(ValueKind::Bool).def("true").heading("Compact Mode")
            .help("Exclude fields with no examples in compact mode (default: true). Use --exclude-empty=false for full output."),
        A("max_example_length").kind(ValueKind::Usize).def("80").heading("Compact Mode")
            .help("Maximum length for example values in compact mode (default: 80, 0 = unlimited). Long values are truncated with [...] indicator."),
        A("full_scan").flag().heading("Advanced Options").help(kFullScanHelp),
        A("tshark_args").hyphen_values().heading("Advanced Options").help(kTsharkArgsHelp),
        A("tshark_arg").repeatable().hyphen_values().heading("Advanced Options").help(kTsharkArgHelp),
    };
    return c;
}

// Unlike fields, input and output are both marked required here. The grammar therefore rejects a
// call that lacks either before extraction runs.
CommandSpec endpoints_command() {
    CommandSpec c;
    c.name = "endpoints";
    c.about = "List a capture's endpoints (IP addresses, address:port pairs or link-layer addresses) as tshark's own endpoint statistics list them.";
    c.args = {
        A("input").short_flag('i').required().help("Wireshark pcap/pcapng file"),
        A("output").short_flag('o').required().help("JSON file to output the endpoints to."),
        A("axis").enumeration<EndpointAxis>()
            .help("Endpoint axis: ip (the IPv4 and IPv6 addresses, default), port (address:port pairs of TCP, UDP and SCTP), or mac (Ethernet and IEEE 802.11 addresses). Each lists what tshark's endpoint statistics list for the axis, layers carried inside other protocols included."),
        A("tshark_args").hyphen_values().heading("Advanced Options").help("Additional command-line arguments to pass to tshark. A display filter (-Y F, or -2 with -R F) narrows the endpoints and the packet count to the packets that pass."),
        A("tshark_arg").repeatable().hyphen_values().heading("Advanced Options").help("Additional tshark argument passed literally (repeatable). A display filter narrows the endpoints as with --tshark-args."),
    };
    return c;
}

// fields is the only required option. Being repeatable with comma splitting, "--fields a,b
// --fields c" gives three columns in that order. max_rows defaults to "2000".
CommandSpec query_fields_command() {
    CommandSpec c;
    c.name = "query-fields";
    c.about = "Dump a frame-indexed tshark -T fields matrix (per-frame field query).";
    c.long_about =
        "Arguments for the `query-fields` subcommand.\n\nA read-only, frame-indexed `tshark -T fields` probe. Unlike "
        "`fields` (which discovers what fields exist, grouped by protocol), this dumps the per-frame value matrix for a "
        "caller-chosen field list so cross-frame hypotheses (HARQ round-robin, monotonic ESP sequence, BSR timelines) "
        "can be checked without authoring an FXT template. The decode/framing recipe from `trellisan.toml` is inherited "
        "via `[defaults].tshark-arg`.";
    c.args = {
        A("input").short_flag('i').help("Wireshark pcap/pcapng file"),
        A("output").short_flag('o').help("JSON file to write the result envelope to."),
        A("fields").repeatable().commas().required()
            .help("Field names to extract, in column order (frame.number is auto-prepended). Comma-separated. Get exact names from `trellisan fields`."),
        A("display_filter").help("tshark display filter (-Y), e.g. \"esp\" or \"mac-nr.harqid && mac-nr.direction==1\"."),
        A("max_rows").kind(ValueKind::Usize).def("2000")
            .help("Maximum rows to return. On truncation the result flags `truncated:true`; narrow --display-filter rather than raising this for aggregate queries."),
        A("tshark_args").hyphen_values().heading("Advanced Options").help("Additional command-line arguments to pass to tshark"),
        A("tshark_arg").repeatable().hyphen_values().heading("Advanced Options").help("Additional tshark argument passed literally (repeatable)."),
    };
    return c;
}

// None of these options has a heading, unlike the same options under fields, and full_scan comes
// first in help order.
CommandSpec protocols_command() {
    CommandSpec c;
    c.name = "protocols";
    c.about = "Extract a list of protocols from a PCAP file.";
    c.args = {
        A("full_scan").flag().help(kFullScanHelp),
        A("input").short_flag('i').help("Wireshark pcap/pcapng/pdml files"),
        A("output").short_flag('o').help("JSON file to output the protocols to."),
        A("compact").flag()
            .help("Output flat compact JSON format optimized for LLM token efficiency. Format: { \"protocol_name\": [\"showname1\", ...], ... }"),
        A("max_examples").kind(ValueKind::Usize).def("3").help("Maximum number of showname examples per protocol."),
        A("tshark_args").hyphen_values().help(kTsharkArgsHelp),
        A("tshark_arg").repeatable().hyphen_values().help(kTsharkArgHelp),
    };
    return c;
}

// Shared by init and new, which differ only in the sample's help text and whether it is required:
// init passes false and new passes true.
std::vector<ArgSpec> project_args(const std::string& sample_help, bool sample_required) {
    // The builder is kept as a local so required() can be applied conditionally before the return
    // list converts it to an ArgSpec.
    A sample = A("sample").positional().help(sample_help);
    if (sample_required) sample.required();
    return {
        sample,
        A("tshark_args").hyphen_values().help(kTsharkArgsHelp),
        A("tshark_arg").repeatable().hyphen_values().help(kTsharkArgHelp),
        A("no_serve").flag().help("Skip the post-render browser/viewer open."),
        A("footer").help("One-line page footer for PDF output. Supports markdown; `{page}` is replaced with the page number."),
    };
}

// Both subcommand_required and help_when_empty are set, so the command is a pure group whose work
// is done by its four subcommands.
CommandSpec mcp_command() {
    CommandSpec c;
    c.name = "mcp";
    c.about = "MCP server management.";
    c.subcommand_required = true;
    c.help_when_empty = true;
    // scope is built once as an ArgSpec and copied into both install and uninstall, so the two
    // accept an identical argument.
    ArgSpec scope = A("scope").required().help("Config scope: 'user' (~/.claude.json) or 'project' (.mcp.json in CWD)");
    // Designated initializers have to follow the declaration order of CommandSpec's fields, so
    // name, about and args must keep this order.
    CommandSpec server{.name = "server", .about = "Start MCP server (stdio transport)."};
    CommandSpec install{.name = "install",
                        .about = "Register Trellisan MCP server with Claude Code (other clients: `mcp config`).",
                        .args = {scope}};
    CommandSpec uninstall{.name = "uninstall", .about = "Remove Trellisan MCP server from Claude Code.", .args = {scope}};
    CommandSpec config{.name = "config", .about = "Print MCP server config for manual registration with any MCP client."};
    c.subcommands = {server, install, uninstall, config};
    return c;
}

CommandSpec serve_command() {
    CommandSpec c;
    c.name = "serve";
    c.about = "Serve generated output via HTTP with plain and gzip support.";
    c.args_exclude_subcommands = true;
    c.args = {
        A("root").positional()
            .help("Directory to serve. Works with the output of any trellisan generate / extract_sessions / explore run (web mode, lazy mode, or single combined viewer). When the directory holds multiple per-pcap subdirs, a Zarizur Ozadi tree view is synthesized at /."),
        A("port").kind(ValueKind::U16).def("3000").help("Port to listen on"),
        A("bind").def("127.0.0.1").help("Address to bind to"),
        A("no_open").flag().help("Don't auto-open the browser"),
        A("idle_timeout").kind(ValueKind::U64).value_name("SECS")
            .help("Auto-exit when no HTTP request has been received for this many seconds. Live-reload polls from open browser tabs count as activity, so the server stays alive as long as any tab is open — this only fires once every tab has been closed (or was never opened). Disabled by default."),
    };
    // stop takes a single all flag, while list takes no arguments at all.
    CommandSpec stop{
        .name = "stop",
        .about = "Stop the auto-spawned background serve (the singleton the MCP server / auto-serve starts). Add the `all` flag to also stop every serve you started with `trellisan serve`.",
        .args = {A("all").flag().help("Also stop every serve you started with `trellisan serve`, not just the auto-spawned singleton. Each is verified via an HTTP signature check first.")}};
    CommandSpec list{
        .name = "list",
        .about = "List the Trellisan serves currently running (auto-spawned singleton and your own `trellisan serve` instances) with their ports and served roots."};
    // The subcommands are attached after the serve command's own args are defined;
    // args_exclude_subcommands is set above on the parent.
    c.subcommands = {stop, list};
    return c;
}

// input is a positional list, so several flow files can follow the subcommand name. format uses
// the custom converter with the textual default "combined".
CommandSpec convert_command() {
    CommandSpec c;
    c.name = "convert";
    c.about = "Render an edited/AI-annotated NDJSON flow to PDF (no pcap, no FXT).";
    c.args = {
        A("input").positional().list().help("One or more .ndjson flow files (the edited intermediate representation)."),
        A("output").short_flag('o').help("Directory to write the rendered PDF(s) to."),
        A("format").custom(fn_convert_format()).def("combined").heading("Output Format")
            .help("Output format: `combined` (default — PDF diagram + HTML packet-tree viewer), `pdf` (PDF diagram only), or `html` (a single self-contained HTML sequence diagram)."),
        A("gzip").flag().heading("Output Format")
            .help("Gzip-compress the combined HTML/JSON output for web serving. No effect on `pdf`."),
        A("paper_size").custom(fn_paper_size()).heading("PDF Options")
            .help("Paper size for PDF output: a0-a4, letter, legal, tabloid, ledger, or custom (e.g., 8.5x11in, 210x297mm)."),
        A("axis").enumeration<Axis>().heading("Diagram Options")
            .help("Axis level for the sequence diagram: ip (default) or port. Use `port` when participants share an IP address (e.g. a loopback capture with two nodes on 127.0.0.1 distinguished by port) — otherwise they collapse onto one lane."),
        A("axis_order").enumeration<AxisOrder>().heading("Diagram Options").help(kAxisOrderHelp),
        A("hosts_file").heading("Diagram Options").help(kHostsFileHelp),
        A("remark_width").custom(fn_remark_width()).heading("PDF Options").help(kRemarkWidthHelp),
        A("fonts_dir").heading("PDF Options")
            .help("Optional directory containing additional fonts (NotoSans/CJK/RTL packs)."),
        A("multilingual_line_height").flag().heading("PDF Options").help("Use multilingual line height (CJK/RTL-friendly)."),
        A("monochrome").flag().heading("PDF Options").help("Use monochrome (black & white) output for printing"),
        A("footer").heading("PDF Options").help(kFooterHelp),
        A("max_params").kind(ValueKind::U32).heading("Diagram Options").help(kMaxParamsHelp),
        A("frame_numbers").flag().heading("PDF Options")
            .help("Prefix each arrow label with its Wireshark frame number ([N], or [N.K] for a frame that expands into several messages) and head each authored remark with [Frame N]. Auto-derived from the capture; PDF output only."),
        A("filter_hosts").flag().heading("Diagram Options")
            .help("Restrict the diagram to conversations between hosts listed in a hosts file (drops any message touching an unlisted address). Requires --hosts-file."),
    };
    return c;
}

// Both input and remarks are required, while output may be omitted.
CommandSpec apply_remarks_command() {
    CommandSpec c;
    c.name = "apply-remarks";
    c.about = "Overlay a markdown remarks file onto an NDJSON flow (AI annotation).";
    c.args = {
        A("input").short_flag('i').required().help("The base .ndjson flow file (from `generate --format ndjson`)."),
        A("remarks").required().help("Markdown remarks file with `<!-- frame: N -->` sections."),
        A("output").short_flag('o')
            .help("Annotated .ndjson to write (default: <input>.annotated.ndjson next to the input)."),
        A("json").flag().help("Emit a one-line JSON summary instead of human-readable text."),
    };
    return c;
}

// output is deliberately not required and is of Path kind. Its value name DIR replaces the OUTPUT
// that the constructor would derive from the id.
CommandSpec clean_command() {
    CommandSpec c;
    c.name = "clean";
    c.about = "Remove Trellisan-generated artifacts from an output directory.";
    c.long_about =
        "Arguments for the `clean` subcommand.\n\nThe output directory is optional so that `trellisan.toml` can supply "
        "a default; the command fails with a helpful message when neither `--output` nor the configuration file sets "
        "it.";
    c.args = {
        A("output").short_flag('o').kind(ValueKind::Path).value_name("DIR")
            .help("Output directory to clean. Trellisan-generated artifacts (PDF, HTML, NDJSON, MD, KTL, session_tree.json, .trellisan.json, _bucket_data/, _tree_data/, _timeline_data/) are removed; user files (*.pcap*, *.fxt.xml, hosts.txt, trellisan.toml, README.md) and authored remark sidecars (*.remarks.md) are preserved. Falls back to [clean].output or [generate].output in trellisan.toml if omitted."),
        A("dry_run").flag().help("Show what would be deleted without removing any files."),
        A("force").flag().help("Clean even if the directory does not appear to contain Trellisan output."),
    };
    return c;
}

// The capture is a required positional here, unlike the -i option that most other commands use for
// their input.
CommandSpec analyze_command() {
    CommandSpec c;
    c.name = "analyze";
    c.about = "Generate an interactive HTML field navigator from a PCAP file.";
    c.args = {
        A("input").positional().required().help("Input PCAP/PCAPNG file"),
        A("output").short_flag('o').help("Output HTML file path (default: <stem>_fields.html next to input)"),
        A("protocols").help("Comma-separated protocol filter (e.g., 'bgp,tcp')"),
        A("full_scan").flag().help(kFullScanHelp),
        A("tshark_args").hyphen_values().help("Additional command-line arguments to pass to tshark"),
        A("tshark_arg").repeatable().hyphen_values().help(kTsharkArgHelp),
        A("no_open").flag().help("Don't auto-open the HTML in a browser"),
    };
    return c;
}

// The template may be given positionally or with -f/--fxt. tshark_arg sets no hyphen_values here,
// as its help text notes.
CommandSpec validate_command() {
    CommandSpec c;
    c.name = "validate";
    c.about = "Check an FXT template for problems without rendering a diagram.";
    c.long_about = "Check an FXT template for schema, semantic, and field-name problems without rendering a diagram.";
    c.args = {
        A("fxt").positional().help("FXT template file to validate"),
        A("fxt_flag").short_flag('f').value_name("FXT")
            .help("FXT template file to validate, as an alternative to the positional form."),
        A("input").short_flag('i')
            .help("Optional capture. When given, its trellisan.toml and decode settings are used to resolve field names the same way generate would."),
        A("tshark_arg").repeatable().value_name("ARG")
            .help("Additional argument passed directly to tshark. Repeat for each argument. A value that begins with '-' must be attached with '=', e.g. --tshark-arg=-o --tshark-arg=tls.keylog_file:keys.log (validate has no --tshark-args). Applied before the project's trellisan.toml [defaults] tshark args and any built-in sample's own decode settings, so a CLI value always wins."),
        A("no_field_check").flag().help("Skip checking FXT field names against the installed tshark's field registry."),
    };
    // Index 1 is fxt_flag, the second entry above, and this gives it the long flag "fxt" instead
    // of the derived "fxt-flag". Reordering the args list would point this assignment at the wrong
    // argument.
    c.args[1].long_flag = "fxt";
    // Ties the positional and flag forms of the template into one group named fxt_source. The
    // group refers to the arguments by id, so both ids must stay in step with the args above.
    c.groups = {ArgGroup{"fxt_source", {"fxt", "fxt_flag"}, true}};
    return c;
}

// The root takes no args of its own. It requires a subcommand, shows help when called without
// arguments, and carries kVersion as its version.
CommandSpec build() {
    CommandSpec root;
    root.name = "Trellisan";
    root.version = kVersion;
    root.after_help = "📖 Full guide: trellisan manual";
    root.subcommand_required = true;
    root.help_when_empty = true;

    // list, init, new and manual are small enough to be declared inline. init and new get their
    // arguments from project_args.
    CommandSpec list{.name = "list",
                     .about = "List built in protocol samples",
                     .args = {A("output").short_flag('o').kind(ValueKind::Path)
                                  .help("Output file for Markdown export (displays table if omitted)")}};
    CommandSpec init{.name = "init",
                     .about = "Initialize a Trellisan project in the current directory from a built-in sample.",
                     .args = project_args("Built-in sample to use as starting point.", false)};
    CommandSpec new_cmd{
        .name = "new",
        .about = "Create a new Trellisan project directory from a built-in sample.",
        .args = project_args(
            "Built-in sample to use as starting point. A directory with this name is created in the current directory.",
            true)};
    CommandSpec manual{.name = "manual", .about = "Open the Trellisan User Manual."};

    // generate is the one command whose spec is started here and filled by a helper, which returns
    // the spec with its args set. about is assigned afterwards.
    CommandSpec generate = define_generate_args(CommandSpec{.name = "generate"});
    generate.about = "Generate sequence diagram from Wireshark.";

    // generate is moved into the vector, while the remaining specs are copied. The vector keeps
    // the order written here.
    root.subcommands = {std::move(generate), list, fields_command(), endpoints_command(), query_fields_command(),
                        protocols_command(), init, new_cmd, mcp_command(), serve_command(), convert_command(),
                        apply_remarks_command(), clean_command(), analyze_command(), validate_command(), manual};
    return root;
}

}  // namespace

// Rebuilds the whole tree on every call, so each caller gets its own copy.
CommandSpec cli_command() { return build(); }

const CommandSpec& build_command_tree() {
    // The function-local static is initialized once on first use, thread-safely as C++11
    // guarantees, and the returned reference stays valid for the rest of the program.
    static const CommandSpec root = cli_command();
    return root;
}

}  // namespace trellisan::cli
