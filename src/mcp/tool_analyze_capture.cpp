// The analyze_capture tool: the first call on an unknown capture. A `protocols` child run
// says which protocols it holds, two tshark statistics passes how often, and the result
// says which sample to reuse or how to author templates, with the decoding it applied.
#include "mcp/analyze_capture_advice.hpp"
#include "mcp/gtpu_note.hpp"
#include "mcp/tool_child_runs.hpp"
#include "mcp/tool_inputs.hpp"
#include "mcp/tools.hpp"

#include "cli/paths.hpp"
#include "common/subprocess.hpp"
#include "common/utf8.hpp"
#include "wireshark/dlt_user.hpp"
#include "wireshark/link_probes.hpp"
#include "wireshark/tools.hpp"
#include "wireshark/tshark_lines.hpp"
#include "wireshark/tool_words.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace trellisan::mcp {

namespace {

// Outcome of one `protocols` child run. `error` is set only when the result file cannot be made,
// the child cannot run, or it exits unsuccessfully. An unreadable or unparsable result leaves both
// `error` and `protocols` empty, so callers treat it as a scan that found nothing.
struct ProtocolScan {
    std::vector<ScannedProtocol> protocols;
    std::vector<std::string> warnings;
    std::optional<std::string> error;
};

// Runs this program's own `protocols` subcommand as a child, with compact output written to a
// temporary result file. `flags` follow the fixed arguments, so the flags built by the caller and
// by the L2-over-UDP re-scan reach the child's tshark.
ProtocolScan run_protocols_scan(const std::string& capture, bool full_scan, const std::vector<std::string>& flags) {
    ProtocolScan scan;
    auto file = tool_result_file("trellisan_analyze_protocols");
    if (!file.ok()) {
        scan.error = fmt::format("Failed to run trellisan protocols: {}", file.error().message());
        return scan;
    }
    std::vector<std::string> args = {"protocols", "--input=" + capture, "--output=" + file->path(), "--compact"};
    if (full_scan) args.push_back("--full-scan");
    args.insert(args.end(), flags.begin(), flags.end());
    auto run = run_self_cli(args);
    if (!run.ok()) {
        scan.error = fmt::format("Failed to run trellisan protocols: {}", run.error().message());
        return scan;
    }
    // Collected before the status check, so a failed run still hands back what the child printed
    // on stderr.
    scan.warnings = collect_child_warnings(lossy(run->stderr_bytes));
    if (!run->success()) {
        // When exit_code() is empty it is reported as -1.
        scan.error = fmt::format("trellisan protocols failed with status: {}", run->exit_code().value_or(-1));
        return scan;
    }
    auto text = file->read();
    // The file is removed once read, whether or not the read succeeded.
    file->remove();
    // A read or parse failure returns the warnings with no protocols and no error.
    if (!text.ok()) return scan;
    auto content = parse_protocol_scan(*text);
    if (!content) return scan;
    scan.protocols = std::move(content->protocols);
    // Added only for a partial scan, with the number of packets the child got through; with
    // full_scan the child was told to read everything.
    if (!full_scan && content->early_stopped) scan.warnings.push_back(early_stop_warning(content->packets_scanned));
    return scan;
}

// Working state for auto_apply_link_decoding. The three references point at the caller's scan,
// authoring hints and warnings, so a successful step replaces them in place, and the struct must
// not outlive them. `args` stays empty when no step applied; `dlt` is set only for a DLT_USER
// mapping.
struct LinkDecoding {
    std::vector<ScannedProtocol>& scan;
    std::vector<ProtocolInfo>& hints;
    std::vector<std::string>& warnings;
    std::optional<std::vector<std::string>> args;
    std::optional<uint16_t> dlt;
};

const char* kReuseArgs = "Reuse `auto_applied_tshark_args` on explore / extract_sessions, or persist it to trellisan.toml.";

// Tries three ways of decoding the link layer, in order, and stops at the first that applies. Step
// 1 runs even when the caller passed tshark_args; steps 2 and 3 run only when it did not. Only
// step 1 re-scans and replaces the protocol list and hints. Steps 2 and 3 only add a warning and
// record the arguments and link type.
void auto_apply_link_decoding(const AnalyzeCaptureParams& params, const std::vector<std::string>& flags,
                              LinkDecoding& state) {
    // 1. An undissected UDP payload may be a radio L2 stack framed in UDP.
    if (!params.protocols && state.hints.empty()) {
        // Step 1 needs both a `udp` entry and an undissected payload (`data` or
        // `fake-field-wrapper`); either alone is not enough.
        bool udp = false, undissected = false;
        for (const auto& p : state.scan) {
            udp = udp || p.name == "udp";
            undissected = undissected || p.name == "data" || p.name == "fake-field-wrapper";
        }
        if (udp && undissected) {
            if (auto detection = probe_l2_over_udp(params.pcap_file)) {
                // The probe's heuristic arguments are appended after the existing flags, so the
                // decryption and caller flags still apply on the re-scan.
                std::vector<std::string> rescan_flags = flags;
                for (const auto& a : detection->heuristic_args) rescan_flags.push_back("--tshark-arg=" + a);
                ProtocolScan rescan = run_protocols_scan(params.pcap_file, params.full_scan, rescan_flags);
                // Adopted only when the re-scan ran and yields at least one hint. Otherwise its
                // protocols and warnings are dropped and control goes on past step 1 unchanged.
                if (!rescan.error) {
                    auto hints = build_authoring_hints(rescan.protocols, params.protocols);
                    if (!hints.empty()) {
                        for (auto& w : rescan.warnings) state.warnings.push_back(std::move(w));
                        std::string names;
                        for (size_t i = 0; i < detection->protocols.size(); ++i)
                            names += (i ? ", " : "") + detection->protocols[i];
                        state.warnings.push_back(fmt::format(
                            "Initial scan found no known protocol — the UDP payload was undissected. Re-scanned with "
                            "the L2-over-UDP heuristics and detected a {} radio stack ({}). These flags are in "
                            "`auto_applied_tshark_args`; reuse them on explore / extract_sessions, or persist them to "
                            "trellisan.toml.",
                            detection->family, names));
                        state.scan = std::move(rescan.protocols);
                        state.hints = std::move(hints);
                        state.args = detection->heuristic_args;
                        // The heuristics ride on an ordinary link type, so no DLT_USER number goes
                        // with them.
                        state.dlt.reset();
                        return;
                    }
                }
            }
        }
    }
    // A caller that passed tshark_args keeps its own decoding: no DLT_USER mapping or L2
    // heuristics are added.
    if (params.tshark_args) return;
    // 2. A user link type.
    if (auto dlt = detect_dlt_user(params.pcap_file)) {
        // For 147..152 the known hint row is applied only when the first scan already produced
        // hints. With no hints this branch does nothing and control passes to step 3.
        if (*dlt >= 147 && *dlt <= 152) {
            if (!state.hints.empty()) {
                const DltUserHint* row = find_dlt_user_hint(*dlt);
                state.warnings.push_back(fmt::format(
                    "Auto-applied DLT_USER hint for DLT={} ({} → {}). Pass `auto_applied_tshark_args` to subsequent "
                    "explore / extract_sessions calls, or — better — run the `materialize_config` tool to write the "
                    "recipe into trellisan.toml, so every later call (and `query_fields`, which reads that toml) "
                    "inherits it without threading the args through by hand.",
                    row->dlt, row->encap_label, row->protocol));
                // No re-scan runs, so `scan` and `hints` stay those of the first scan.
                state.args = user_dlts_hint_args(*row);
                state.dlt = row->dlt;
                return;
            }
        } else if (auto mapping = probe_user_dlt_mapping(params.pcap_file, *dlt)) {
            if (auto* mac = std::get_if<DirectMacFraming>(&*mapping)) {
                std::string detected;
                for (size_t i = 0; i < mac->detected.size(); ++i) detected += (i ? ", " : "") + mac->detected[i];
                state.warnings.push_back(fmt::format(
                    "Auto-applied DLT_USER → {} mapping for DLT={} ({} direct MAC framing; detected {}). {}",
                    mac->protocol, mac->dlt, mac->family, detected, kReuseArgs));
                state.args = mac->tshark_args;
                state.dlt = mac->dlt;
            } else if (auto* app = std::get_if<ApplicationProtocol>(&*mapping)) {
                state.warnings.push_back(fmt::format(
                    "Auto-applied DLT_USER → {} mapping for DLT={} ({} application protocol, bare ASN.1-PER with no "
                    "IP/SCTP wrapper). {}",
                    app->protocol, app->dlt, app->family, kReuseArgs));
                state.args = app->tshark_args;
                state.dlt = app->dlt;
            } else if (auto* gtp = std::get_if<BareGtpU>(&*mapping)) {
                state.warnings.push_back(fmt::format(
                    "Auto-applied DLT_USER → gtp mapping for DLT={} (bare GTP-U). {}", gtp->dlt, kReuseArgs));
                // Bare GTP-U without an inner IP layer also gets the GTP-U note after the mapping
                // warning.
                if (!gtp->inner_ip) state.warnings.emplace_back(GTPU_NOTE);
                state.args = gtp->tshark_args;
                state.dlt = gtp->dlt;
            }
            return;
        }
    }
    // 3. The L2 stack already dissected over UDP by the child's own decoding.
    static constexpr std::array<std::string_view, 6> kL2 = {"mac-lte", "mac-nr",   "rlc-lte",
                                                           "rlc-nr",  "pdcp-lte", "pdcp-nr"};
    // The first scanned name found in kL2 triggers the heuristics. The return means at most one
    // warning, however many of the six names are present.
    for (const auto& p : state.scan) {
        if (std::find(kL2.begin(), kL2.end(), p.name) == kL2.end()) continue;
        state.warnings.push_back(
            "Auto-applied L2-over-UDP heuristics — the 3GPP L2 stack is carried in a UDP payload over an ordinary link "
            "type (no DLT_USER number). These flags are in `auto_applied_tshark_args`; reuse them on explore / "
            "extract_sessions, or — better — run the `materialize_config` tool to write them into trellisan.toml, so "
            "every later call (and `query_fields`, which reads that toml) inherits them automatically.");
        state.args = udp_framed_l2_heuristic_args();
        state.dlt.reset();
        return;
    }
}

// The most frames any line of `tshark -z io,phs` counts: the frames tshark read.
uint64_t hierarchy_frames_read(std::string_view out) {
    // Each word starting `frames:` carries a count after its 7-character prefix. The largest count
    // wins, because the outermost layer counts every frame read. Example: "frames:120" and
    // "frames:37" give 120. Unparsable counts are skipped, and output with no such word gives 0.
    uint64_t most = 0;
    for (std::string_view word : split_white_space(out))
        if (word.starts_with("frames:"))
            if (auto n = parse_frame_count(word.substr(7))) most = std::max(most, *n);
    return most;
}

// The most frames a column of the interval row of `tshark -z io,stat,0,...` counts.
uint64_t interval_frames_read(std::string_view out) {
    // Only the first line containing `<>` is read. Example: "| 0.0 <> 9.5 | 40 | 3200 | 7 | 560 |"
    // gives the cells "0.0 <> 9.5", "40", "3200", "7", "560". Indexes 1 and 3 give 40 and 7, so
    // the result is 40.
    uint64_t most = 0;
    for (std::string_view line : split_all(out, '\n')) {
        if (line.find("<>") == std::string_view::npos) continue;
        // The interval, then a frame and a byte count per column.
        std::vector<std::string_view> cells;
        for (std::string_view cell : split_all(line, '|'))
            if (!utf8::trim(cell).empty()) cells.push_back(utf8::trim(cell));
        for (size_t i = 1; i < cells.size(); i += 2)
            if (auto n = parse_frame_count(cells[i])) most = std::max(most, *n);
        break;
    }
    return most;
}

// A tshark statistics run: its stdout, or nothing when it cannot start or fails, with a
// warning naming the pass and tshark's reason (a silent failure would leave every count at
// 0 and change the ranking without a word). On a capture cut short tshark still prints the
// statistics of the frames before the damage and then fails: those counts are kept, as the
// probes keep what they read; the scan's warnings already carry tshark's reason.
std::optional<std::string> run_tshark_stats(std::vector<std::string> argv, std::string_view pass,
                                            uint64_t (*frames_read)(std::string_view),
                                            std::vector<std::string>& warnings) {
    // stdin is the null device, so tshark cannot block waiting for input. stdout carries the
    // statistics and stderr the reason for any failure.
    SpawnOptions options;
    options.argv = std::move(argv);
    options.in = Stdio::Null;
    options.out = Stdio::Pipe;
    options.err = Stdio::Pipe;
    auto run = run_captured(std::move(options));
    if (run.ok()) {
        std::string out = lossy(run->out);
        if (tshark_output_kept(run->status, frames_read(out))) return out;
    }
    std::string status, said;
    if (!run.ok()) {
        // When the spawn itself failed, the last cause is reported if the error has causes;
        // otherwise the error's message is used.
        status = run.error().causes().empty() ? run.error().message() : run.error().causes().back();
    } else {
        status = run->status.to_string();
        auto lines = collect_child_warnings(lossy(run->err));
        // Only the last warning line from tshark's stderr is quoted, after a colon. With no such
        // line the status stands alone.
        if (!lines.empty()) said = ": " + lines.back();
    }
    warnings.push_back(fmt::format("Frame counting pass `tshark -z {}` failed ({}){}. The frame_count of the protocols "
                                   "it counts stays 0, so the sample ranking does not weigh them by volume.",
                                   pass, status, said));
    return std::nullopt;
}

// Fills in frame counts on `hints` with two tshark passes, each given the same extra `args`. The
// hierarchy counts are applied before interval_filters reads the hints. The io,stat pass runs only
// when at least one filter results. A failed pass leaves its counts at 0 and adds a warning.
void count_protocol_frames(const std::string& capture, std::vector<ProtocolInfo>& hints,
                           const std::vector<std::string>& args, std::vector<std::string>& warnings) {
    std::string tshark = tshark_program();
    std::vector<std::string> phs = {tshark, "-q", "-z", "io,phs"};
    append_capture(phs, capture);
    // The extra arguments carry the decoding that produced the hints, so the counting decodes the
    // capture the same way.
    phs.insert(phs.end(), args.begin(), args.end());
    if (auto out = run_tshark_stats(std::move(phs), "io,phs", hierarchy_frames_read, warnings))
        apply_hierarchy_counts(*out, hints);

    auto filters = interval_filters(hints);
    if (filters.empty()) return;
    // An interval of 0 makes tshark report one interval spanning the whole capture, so each filter
    // column holds a total. Example: filters f1 and f2 give "io,stat,0,f1,f2". `filters` goes to
    // apply_interval_counts together with the output.
    std::string spec = "io,stat,0";
    for (const auto& [_, f] : filters) spec += "," + f;
    std::vector<std::string> stat = {tshark, "-q"};
    append_option(stat, "-z", spec);
    append_capture(stat, capture);
    stat.insert(stat.end(), args.begin(), args.end());
    if (auto out = run_tshark_stats(std::move(stat), "io,stat", interval_frames_read, warnings))
        apply_interval_counts(*out, filters, hints);
}

// Every check that can refuse the request runs before any child process starts. Early failures
// return success false with the warnings gathered so far. Frame counts, sample suggestions and
// cipher checks run only when the knowledge base matched something. With no hints the function
// returns authoring advice, still carrying any decoding found by probing.
AnalyzeCaptureResult handle_analyze_capture(AnalyzeCaptureParams params) {
    AnalyzeCaptureResult result;
    auto tshark_args = tshark_args_value(params.tshark_args);
    // 1.
    if (auto warning = check_tshark_args(tshark_args)) result.warnings.push_back(*warning);
    // 2.
    result.samples_root = utf8::to_valid(find_data_dir("samples"));
    // 3.
    std::vector<std::string> flags;
    // Two forms of the same arguments: `flags` for the child runs of this program, `direct` as
    // plain tshark arguments for the statistics passes run from this process.
    std::vector<std::string> direct;
    if (tshark_args) {
        push_tshark_arg_flags(*tshark_args, flags);
        // The string form splits into shell words here too, as the child runs split it.
        direct = tshark_args_to_vec(*tshark_args);
    }
    // Checked on every form the arguments take, and the capture, before any child runs; the
    // capture is held for the probes run here.
    HeldCaptures held;
    {
        // The arguments as given are checked first. The split form is checked only when that
        // passes, and the capture paths only when both pass. The first refusal found is the one
        // reported.
        std::optional<std::string> refusal;
        if (auto refused = check_mcp_tshark_args(tshark_args); !refused.ok())
            refusal = refused.error().message();
        else
            refusal = find_refused_tshark_arg(direct);
        if (!refusal) {
            // On success `held` keeps the capture for the rest of the call, through the probes and
            // the tshark passes.
            if (auto fit = check_capture_paths({params.pcap_file})) held = std::move(*fit);
            else refusal = fit.error().message();
        }
        if (refusal) {
            result.success = false;
            result.error = std::move(refusal);
            return result;
        }
    }
    // The flags as they stand before any decryption material is added. apply_decryption_material
    // gets this text with both argument lists, which it may extend.
    std::string flags_text;
    for (size_t i = 0; i < flags.size(); ++i) flags_text += (i ? " " : "") + flags[i];
    // 4.
    std::vector<std::string> skipped;
    auto material = find_decryption_material(params.pcap_file, skipped);
    for (auto& w : skipped) result.warnings.push_back(std::move(w));
    if (auto warning = apply_decryption_material(material, flags_text, flags, direct))
        result.warnings.push_back(std::move(*warning));
    // 5.
    ProtocolScan first = run_protocols_scan(params.pcap_file, params.full_scan, flags);
    for (auto& w : first.warnings) result.warnings.push_back(std::move(w));
    if (first.error) {
        result.success = false;
        result.error = std::move(first.error);
        return result;
    }
    std::vector<ScannedProtocol> scan = std::move(first.protocols);
    // 6.
    std::vector<ProtocolInfo> hints = build_authoring_hints(scan, params.protocols);
    // 7.
    LinkDecoding link{scan, hints, result.warnings, std::nullopt, std::nullopt};
    auto_apply_link_decoding(params, flags, link);
    // 8.
    result.unrecognized_protocols = filter_link_transport_protocols(scan);
    std::string reference = fxt_syntax_reference_path();

    // 9. Nothing the knowledge base knows.
    if (hints.empty()) {
        // The DLT_USER recipe is offered only when `user_dlt` is unrecognized and the caller
        // passed no tshark_args of its own.
        bool user_dlt = std::find(result.unrecognized_protocols.begin(), result.unrecognized_protocols.end(),
                                  "user_dlt") != result.unrecognized_protocols.end() &&
                        !params.tshark_args;
        // Order of precedence: a protocols filter that matched nothing, then the DLT_USER recipe,
        // then generic authoring advice.
        if (params.protocols)
            result.recommendation = "None of the specified protocols were detected in the capture.";
        else if (user_dlt)
            result.recommendation = dlt_user_recipe_text(find_user_dlt(scan)) +
                                    fmt::format("\n\nIf the FXT must be authored from scratch, read {} first.", reference);
        else
            result.recommendation = fmt::format(
                "No known protocols detected in the capture. You may need to create a custom FXT template. IMPORTANT: "
                "Before creating FXT files, read {} for the correct XML syntax.",
                reference);
        result.next_steps = user_dlt ? dlt_user_next_steps(find_user_dlt(scan), reference) : authoring_next_steps(reference);
        result.session_key_recommendations = session_key_recommendations(scan);
        result.axis_recommendation = recommend_axis_from_endpoints(scan);
        // A mapping found by probing is what the warnings and the DLT_USER steps tell the
        // caller to reuse, so it travels with this answer too.
        result.auto_applied_tshark_args = std::move(link.args);
        result.auto_applied_dlt = link.dlt;
        result.success = true;
        return result;
    }

    // 10.
    std::vector<std::string> count_args = direct;
    if (link.args) count_args.insert(count_args.end(), link.args->begin(), link.args->end());
    count_protocol_frames(params.pcap_file, hints, count_args, result.warnings);
    // Comes after counting, because the ranking weighs protocols by the frame counts just filled
    // in.
    SampleSuggestion samples = suggest_sample_templates(hints);
    result.suggested_templates = std::move(samples.templates);
    result.recommendation = std::move(samples.paragraph);
    append_authoring_advice(hints, result.recommendation);
    // 11.
    result.suggested_protocols_filter = suggested_protocols_filter(hints, installed_registry_spelling);
    // 12.
    result.next_steps = main_next_steps(result.suggested_templates, hints, reference);
    // 13.
    result.session_key_recommendations = session_key_recommendations(scan);
    result.axis_recommendation = recommend_axis_from_endpoints(scan);
    // 14.
    result.cipher_verifications = nas_cipher_verifications(hints, nas_cipher_fields);
    // 15.
    if (auto sctp = sctp_payload_advice(scan, hints)) {
        result.warnings.push_back(std::move(sctp->warning));
        result.next_steps.push_back(std::move(sctp->step));
    }
    // 16.
    result.detected_protocols = std::move(hints);
    result.success = true;
    result.auto_applied_tshark_args = std::move(link.args);
    result.auto_applied_dlt = link.dlt;
    // 17.
    fit_analyze_result(result, params.detail);
    return result;
}

}  // namespace

// Any std::exception escaping the handler becomes an error message in the result instead of
// propagating. Only `error` is set there, so every other field, success included, keeps its
// default.
AnalyzeCaptureResult analyze_capture(AnalyzeCaptureParams params) {
    try {
        return handle_analyze_capture(std::move(params));
    } catch (const std::exception& e) {
        AnalyzeCaptureResult result;
        result.error = fmt::format("analyze_capture failed: {}", e.what());
        return result;
    }
}

}  // namespace trellisan::mcp
