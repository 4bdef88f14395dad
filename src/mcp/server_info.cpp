// What the server tells a client at "initialize": identity, capabilities and the
// instructions that teach an assistant how to use the tools.
#include "cli/paths.hpp"
#include "mcp/record_codec.hpp"
#include "mcp/server.hpp"

#include <sys/stat.h>

#include <string>

namespace trellisan::mcp {

namespace {

// Hard-wrapped near 60 columns; @...@ marks the guide paths filled in per initialize.
constexpr std::string_view kInstructions = R"TXT(Trellisan: Analyze Wireshark PCAP files via sequence diagrams.

ANNOTATION GUIDE (read in full before annotating anything):
@ANNOTATION_GUIDE@

Parameter names: `analyze_capture`, `extract_fields`, `query_fields`,
`extract_endpoints` and `materialize_config` take `pcap_file`.
`explore`, `extract_sessions` and `convert` take `input`, an
ARRAY of paths (even for a single file). `explore` and
`extract_sessions` also need `fxt_file` and `output_dir`.
`validate_fxt` takes `fxt_file`; `apply_remarks` takes `ndjson`
(plus `remarks`).

## Quick Start

1. Look in the capture's directory for `explore.fxt.xml` and
   `sessions.fxt.xml`. Reuse them ONLY after confirming they
   cover the TARGET capture's protocols: the pair is a union
   for every capture in that directory, so extend it when it
   misses some. Then go to step 3. If they are absent, go to
   step 2.
2. Call `analyze_capture` on the capture: it detects the
   protocols and suggests a sample template. Then call
   `materialize_config` with that sample name as `template`:
   it copies the sample's two FXT files beside the capture
   (existing files are kept) and writes `trellisan.toml` and
   `.gitignore`. NEVER pass a `samples/` path straight to
   `explore`: the capture directory must end up
   self-contained.
3. Call `explore` with the capture directory's
   `explore.fxt.xml`: it renders the diagram and opens the
   browser. For per-session diagrams call `extract_sessions`
   with its `sessions.fxt.xml`.
4. ANNOTATE only when the user asks to annotate, explain or
   comment each message or frame, or wants a teaching
   diagram:
   - run `explore` with `emit_trees: true`;
   - read the ENTIRE NDJSON and understand the complete flow
     before writing a single remark;
   - verify every field-level claim against `query_fields` or
     the `<stem>.trees.ndjson` sidecar: the NDJSON is
     summarised by the FXT and can mislead (the annotation
     guide has a section on verifying before asserting);
   - a diagram that is itself wrong is a template fix to
     PROPOSE and ask about, never an edit of the installed
     `samples/` FXTs;
   - write ONE remarks file with `<!-- frame: N -->` sections
     at `<capture_dir>/<pcap_stem>.remarks/explore.remarks.md`
     (beside the capture, outside the output tree, so it
     survives `clean` and can be committed), in one holistic
     pass with a narrative;
   - then call `apply_remarks`, followed by `convert`.
   Read the annotation guide FIRST:
   @ANNOTATION_GUIDE@
   This is the ONLY correct way to put a per-message
   explanation on the diagram: never hand-roll an HTML page.
   `apply_remarks` REPLACES any existing remark on a targeted
   message, including the 💡 lightbulb remark that `explore`
   bakes in from the FXT.

FORMAT DEFAULT: generated documents default to `combined` (PDF
diagram plus an HTML viewer carrying the packet trees).
`convert` defaults to `format: "combined"`. Pass
`format: "pdf"` only when the user explicitly asks for a
PDF-only document.

Prefer these MCP tools over the `trellisan` CLI for every analysis
step. The tools coordinate the output layout, the shared
auto-spawned `trellisan serve`, browser opening and
live-reload; the command line does none of that. Fall back to
the CLI only when the user explicitly asks for it.

## FXT Authoring (when no .fxt.xml exists in the pcap directory)

A sample with full coverage needs no authoring:
`materialize_config` with `template: "<sample>"` copies its
pair beside the capture. With partial coverage do the same and
extend the COPIES, never the installed `samples/` files.
`analyze_capture` also returns `samples_root` (absolute) and a
`template_path` per suggested template (relative): join them
to read other samples' FXTs and borrow from them. Do not run
`trellisan new` for this; it is for CLI users starting a
project. With no covering sample: `extract_fields` (with a
protocols filter), then `extract_endpoints`, then author from
domain knowledge, then `validate_fxt`.

IMPROVE FXTs FROM ANALYSIS FINDINGS: the NDJSON is the first
place to look, not the last. Use `query_fields` for fields the
template did not surface, and feed recurring findings back as
a `<param>` or an FXT comment. Propose and ask first; never
edit installed samples. See the MCP guide's "Improving the FXT
From Analysis" section.

Two session types that share an opcode field cannot be told
apart by opcode alone: gate each template with a
`required="true"` param on a discriminating field (such as
`tcp.port`) so that a non-match falls through to the next
template. See "Gating semantics: opcode vs. param" in the FXT
reference and "Gating templates that share an opcode" in the
MCP guide.

After writing or extending FXTs by hand, call
`materialize_config` with the same `pcap_file` (when a
`template` scaffold already wrote the configuration: with
`force: true` and that `template` again, which keeps your
copies and writes the sample's decoding arguments again) to
finalise the project: it validates the FXTs
(refusing broken ones), probes DLT_USER framing and NAS cipher
safety, and writes `trellisan.toml` and `.gitignore`, so that a
later `trellisan generate --input <pcap>` needs no flags. Pass a
TLS key-log path as `keylog_file`, a Kerberos keytab as
`keytab_file` and extra tshark flags as `tshark_arg` (array
form). `tshark_arg` adds to the detected DLT_USER mapping: do
not pass the `uat:user_dlts:` array again for one extra
preference (tshark's last `-o` wins). Skipping this step still
works, but the detected configuration is then not kept beside
the FXTs.

For FXT syntax (elements, attributes, regex, lifecycle, examples)
read:
@FXT_REFERENCE@
For workflows, hosts files, batch processing, troubleshooting,
DLT_USER, encapsulation, `validate_fxt` codes and tshark
options read:
@USAGE_GUIDE@

## Behavioral defaults agents must respect

- **`output_dir`**: always `<pcap-dir>/output` exactly, never
  an `explore` or `sessions` subdirectory. `explore` and
  `extract_sessions` for one capture must share the
  automatically appended `output/<stem>/`, so that the Zarizur
  Ozadi lists the capture once.
- **`auto_open`**: leave it `true` for every call, batches
  included. `false` suppresses both the browser opening and
  the automatic start of the web server. The server is
  single-instance and reused, and `is_tab_active` skips
  redundant opens. Override only for CI or on the user's
  explicit request.
- **Live-reload**: viewers reload about 4 s after a
  regeneration, so never tell the user to refresh.
  `viewer_opened: false` means an open tab was found, not an
  error.
- **Hosts files**: skip them for large captures (over 50 MB or
  over 20 endpoints). Otherwise build them with
  `extract_endpoints` (not `extract_fields`), save them as
  `hosts.txt` in the capture directory. A dotted name is read
  as parent.child, the heading first: `5GC.AMF` and `5GC.SMF`
  draw the lanes "AMF" and "SMF" under one heading "5GC"
  (`AMF.5GC` would draw a heading "AMF" over a lane "5GC").
- **`axis`**: default `ip`; `port` for loopback or localhost
  traffic. `explore` and `extract_sessions` accept only `ip`
  or `port`; the `mac` axis belongs to `extract_endpoints`
  alone. `convert` also takes `axis`: participants that share
  one IP address must be rendered with `axis: "port"`, or
  every message lands on one lane.
- **Timestamps / "time relative to the start"**: pass
  `timestamp_format` (`absolute`, `relative-first` or
  `relative-previous`) to `explore` or `extract_sessions` for
  one render, or to `materialize_config` to keep it as
  `[generate].timestamp-format`. `relative-first` restarts at
  0.000 for each session in the `extract_sessions` view and
  counts from the capture's first frame in `explore`. Do not
  add a `frame.time_relative` FXT param for this (it is always
  capture-global); such a param stays right for per-milestone
  deltas.
- **Inspecting captured data**: an `explore` run with the
  default `format` (or any list holding `ndjson`) and a
  template without sessions writes
  `output/<stem>/<stem>.ndjson`, one JSON line per rendered
  message (`ndjson_path` names it): read it to answer "what
  happened" questions. Use
  `query_fields` (after `extract_fields` confirms the field
  names) for ad-hoc values across frames; both apply the
  capture's `trellisan.toml` decryption recipe. Use raw
  `tshark` only for packet-level aggregation the tools do not
  wrap (`-z conversations`, endpoints, expert, `io,phs`).
- **AI-annotated diagrams**: `explore` with
  `emit_trees: true`; a remarks file at
  `<capture_dir>/<pcap_stem>.remarks/explore.remarks.md`, or
  for one session
  `.../<session-type>/<outcome>/NNNNN.remarks.md`, which may
  open with an optional `<!-- session-key: ... -->` header (a
  mismatch with the flow draws a non-fatal warning from
  `apply_remarks`); then `apply_remarks` and `convert`,
  leaving `convert` at `combined`. Re-run both to edit. Never
  build an HTML or Markdown diagram by hand. Read the guide
  first:
  @ANNOTATION_GUIDE@
- **`null_decipher` cipher check**: a non-empty
  `cipher_verifications` array from `analyze_capture` means
  the capture holds NAS-5GS or NAS-EPS and one of the
  installed samples sets `nas-*.null_decipher:TRUE`, which the
  dissector applies unconditionally. On a real-cipher capture
  (NEA1/NEA2/NEA3 or EEA1/EEA2/EEA3) that fabricates message
  types and causes. Before `explore` or `extract_sessions`
  with such a `trellisan.toml`, run each entry's
  `verification_tool`, inspect its `check_field` examples, and
  remove `flag_to_remove` when the cipher matches
  `remove_flag_if[]` rather than `keep_flag_if[]`.

## Multi-File Captures — set `merge_inputs: true` when ANY apply

- a common prefix with a zero-padded index
  (`capture_00000_*.pcapng`);
- tcpdump or dumpcap rotation names
  (`*_NNNNN_YYYYMMDDHHMMSS.pcap[ng]`, `*-NN.pcap`);
- a common prefix with tightly clustered timestamps;
- the user speaks of a ring buffer, a file set, splits or a
  series, or passes a glob such as `split*.pcapng`.

Without `merge_inputs`, cross-file sessions show up as
`incomplete::no-close` fragments. With it, the output lands in
one `<output_dir>/<series-stem>/` and dissection runs as
`mergecap` writing the merged series to a pipe (`-w -`) that
`tshark` reads (`-r -`), so handshake state, stream tables,
reassembly and stream indices (`tcp.stream`, `udp.stream`,
`sctp.assoc_index`, `frame.number`) stay consistent across
the series.

Plain TCP, UDP and SCTP session types key on the stream index
(`tcp.stream`, `udp.stream`, `sctp.assoc_index`). Use a
4-tuple key (`addr.src` with the source port, `addr.dst` with
the destination port) when lanes must come from the key, or
when it is combined with an application-layer ID (for example
with `http2.streamid` for per-RPC sessions).

Read the FXT syntax reference before editing an FXT (child
ordering, `display="brief"`, XML regex escaping, multi-match
and TCP lifecycle, IPv6 `auto-v6` and `addr.*`, data-plane
filtering, direction-agnostic defaults). Pure analysis
against an existing FXT does not need it.

## When things look wrong

- `explore` shows only TCP SYN/ACK/FIN: enable
  `tcp.desegment_tcp_streams:TRUE`, or pass a
  `-d tcp.port==N,proto` decode-as through `tshark_args` for
  the application dissector; the FXT must order application
  templates before the TCP fallback.
- `analyze_capture` returns no protocols and lists `user_dlt`
  in `unrecognized_protocols`: a DLT_USER capture whose link
  type lies outside the automatic hint table (147..152).
  `next_steps` carries a ready-to-paste `tshark_args` array.
  For 147..152 the automatic mapping applies on the first
  call, so this path means an unknown link type or a capture
  that lacks the expected dissector chain.
- `validate_fxt` findings carry a stable `code` (`FXT-SCHEMA`,
  `FXT-REGEX`, `FXT-LIFECYCLE`, `FXT-TWIN`, …). Group by
  `code` when reporting; the full list is in the MCP usage
  guide.
)TXT";

// Replaces every occurrence of `what` in `s`, left to right, in place. The markers passed here are
// all non-empty, and one of them, @ANNOTATION_GUIDE@, appears three times in the instructions, so
// each occurrence gets the same path.
void replace_all(std::string& s, std::string_view what, const std::string& with) {
    // The next search starts just past the inserted text, not at `pos`, so a replacement that
    // itself contains `what` is not found and replaced again. Searching from `pos` would loop on
    // such input. Example: with `what` "@X@" and `with` "a@X@b", the hit at 0 becomes "a@X@b" and
    // the search resumes at 5, beyond the inserted copy of the marker.
    for (std::size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
        s.replace(pos, what.size(), with);
}

}  // namespace

// The guide's path in the installed documents, or the relative fallback when it is not
// a regular file there.
std::string guide_path(const std::string& documents, const char* file) {
    // `documents` is used as given and joined with a single slash. Example: "/opt/t/documents" and
    // "FXT_SYNTAX_REFERENCE.md" give "/opt/t/documents/FXT_SYNTAX_REFERENCE.md".
    const std::string joined = documents + "/" + file;
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts. A directory, a missing path
    // or any stat failure falls through to the relative form, so the absolute path is handed out
    // only when it names a regular file.
    if (::stat(joined.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return joined;
    // The fallback keeps only the "documents/" prefix and the file name and drops `documents`
    // entirely, so the text still names the guide when the installed copy is not found.
    return std::string("documents/") + file;
}

// Builds the instructions afresh on each call. The data directory is looked up again and each
// guide is checked with stat again, so a guide installed or removed while the server runs shows up
// at the next initialize.
std::string server_instructions() {
    // Whatever find_data_dir returns is used only as the prefix for the three stat checks in
    // guide_path.
    const std::string documents = find_data_dir("documents");
    // Copies the compile-time literal into a mutable string, since the markers are substituted in
    // place.
    std::string text(kInstructions);
    // The last line break is the literal's, not the text's.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // ANNOTATION_GUIDE appears in the header, in step 4 of the quick start and in the
    // annotated-diagram default. replace_all fills every one with the same path, so the three
    // references cannot disagree.
    replace_all(text, "@ANNOTATION_GUIDE@", guide_path(documents, "ANNOTATION_GUIDE.md"));
    replace_all(text, "@FXT_REFERENCE@", guide_path(documents, "FXT_SYNTAX_REFERENCE.md"));
    replace_all(text, "@USAGE_GUIDE@", guide_path(documents, "MCP_USAGE_GUIDE.md"));
    return text;
}

// ordered_json keeps keys in insertion order, so the object serialises as protocolVersion,
// capabilities, serverInfo, instructions. That is the same order initialize_result_text writes by
// hand. The protocol version here is always the latest, never a negotiated one.
nlohmann::ordered_json get_server_info() {
    nlohmann::ordered_json info;
    info["protocolVersion"] = kLatestProtocolVersion;
    // An empty `tools` object advertises tool support with no sub-options. No other capability is
    // announced, so a client should not expect resources or prompts.
    info["capabilities"] = {{"tools", nlohmann::ordered_json::object()}};
    // These identity fields are repeated as literal text in initialize_result_text. A change here
    // needs the same change there, or the two forms of the initialize result will differ.
    info["serverInfo"] = {
        {"name", "trellisan"},
        {"title", "Trellisan MCP Server"},
        {"version", "9.1.4"},
        {"description", "Generate sequence diagrams from Wireshark PCAP files"},
        {"websiteUrl", "https://trellisan.dev/"},
    };
    // Resolved at call time, so every call re-checks the three guide files on disk.
    info["instructions"] = server_instructions();
    return info;
}

// Writes the initialize result that get_server_info builds, but directly as compact JSON text and
// with `version` in place of the latest. Only the protocol version and the instructions vary, so
// only those two go through the codec. Everything else is fixed literal text.
std::string initialize_result_text(std::string_view version) {
    std::string s;
    // The sink points at `s`, so what put_string writes and the direct `+=` appends land in `s` in
    // the order the statements run. Reordering the statements would scramble the object.
    codec::TextSink sink{&s};
    s += R"({"protocolVersion":)";
    // Written as a JSON string value by put_string rather than pasted raw between quotes.
    codec::put_string(sink, version);
    // The literal opens with the comma that ends the version member and closes with
    // `"instructions":`, so the next put_string supplies exactly that member's value. Its empty
    // `tools` object and serverInfo fields must stay identical to get_server_info.
    s += R"(,"capabilities":{"tools":{}},"serverInfo":{"name":"trellisan","title":"Trellisan MCP Server",)"
         R"("version":"9.1.4","description":"Generate sequence diagrams from Wireshark PCAP files",)"
         R"("websiteUrl":"https://trellisan.dev/"},"instructions":)";
    // The instructions hold line breaks, double quotes and non-ASCII characters, so they cannot be
    // appended raw. The final `}` closes the object opened by the first append.
    codec::put_string(sink, server_instructions());
    s += "}";
    return s;
}

}  // namespace trellisan::mcp
