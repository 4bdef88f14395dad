// The validate_fxt tool: an FXT template checked before anything is rendered with it —
// the validator's findings, checks that matter to an assistant, the inventory, and with a
// capture how many frames the template matched and which frames templates compete for.
#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/shell_words.hpp"
#include "common/utf8.hpp"
#include "config/sample_catalog.hpp"
#include "fxt/loading.hpp"
#include "fxt/parse.hpp"
#include "fxt/queries.hpp"
#include "fxt/validate.hpp"
#include "mcp/self_cli.hpp"
#include "mcp/tool_child_runs.hpp"
#include "mcp/tool_inputs.hpp"
#include "mcp/tools.hpp"
#include "mcp/validate_fxt_support.hpp"
#include "wireshark/field_registry.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <unistd.h>

namespace trellisan::mcp {

namespace fs = std::filesystem;

namespace {

// Builds an issue with no position (line, column, end line and end column all empty) and an
// optional code; callers that know a position, such as the two-pass hint, fill it in afterwards.
FxtValidationIssue issue(std::string severity, std::string message, std::optional<std::string> code = std::nullopt) {
    return {std::move(severity), std::move(message), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            std::move(code)};
}

// True when any issue carries exactly this code; an issue whose code is empty never matches.
bool has_code(const std::vector<FxtValidationIssue>& issues, std::string_view code) {
    return std::any_of(issues.begin(), issues.end(), [&](const auto& i) { return i.code == code; });
}

// Only severity "error" counts; warnings and info never make the template invalid.
bool has_errors(const std::vector<FxtValidationIssue>& issues) {
    return std::any_of(issues.begin(), issues.end(), [](const auto& i) { return i.severity == "error"; });
}

// Builds an info issue that prints a `tshark -G fields` command reproducing the registry run. The
// program is "tshark" unless TRELLISAN_TSHARK_PATH is set to valid UTF-8. The POSIX form always
// appears, and a PowerShell form is added when it differs.
FxtValidationIssue discovery_hint(const std::vector<std::string>& registry_args) {
    std::string program = "tshark";
    if (const char* p = std::getenv("TRELLISAN_TSHARK_PATH"); p && utf8::is_valid(p)) program = p;
    // tshark takes "-G" only as its first option, as the registry run passes it.
    std::vector<std::string> words = {program, "-G", "fields"};
    words.insert(words.end(), registry_args.begin(), registry_args.end());
    std::string posix;
    // When shell_words::join gives no result, the words are joined with single spaces and no
    // quoting at all.
    if (auto joined = shell_words::join(words)) {
        posix = *joined;
    } else {
        for (size_t i = 0; i < words.size(); ++i) posix += (i ? " " : "") + words[i];
    }
    std::string ps;
    // The PowerShell form quotes each word on its own with quote_shell_arg.
    for (size_t i = 0; i < words.size(); ++i) ps += (i ? " " : "") + quote_shell_arg(words[i]);
    // A program name that quoting changed needs PowerShell's call operator, so "& " is prefixed to
    // the whole line.
    if (quote_shell_arg(program) != program) ps = "& " + ps;
    std::string note =
        ps == posix ? ""
                    : fmt::format(" In PowerShell, run it as `{}` — PowerShell needs the call operator before a quoted "
                                  "program name and doubles an embedded single quote rather than backslash-escaping "
                                  "it; sh, bash and zsh take the first form as printed.",
                                  ps);
    // The advice on registration arguments only where the command carries some.
    const std::string keep_args = registry_args.empty()
                                      ? ""
                                      : " Run these registration arguments exactly as shown — a dump taken without "
                                        "them omits every field a preference-gated dissector registers.";
    // Tagged FXT-FIELD-DISCOVERY-HINT; validate_fxt adds it only when an FXT-UNKNOWN-FIELD issue
    // exists.
    return issue("info",
                 fmt::format("to find the right field name, browse this Wireshark's registry with `{}` and filter for "
                             "the protocol (grep, or Select-String on Windows).{}{} This tool remains the "
                             "authoritative check.",
                             posix, note, keep_args),
                 "FXT-FIELD-DISCOVERY-HINT");
}

// Records one protocol-level template in the inventory and warns when its session-type is not a
// declared name. The check is skipped when nothing is declared, so a session-type in a document
// without session types passes silently.
void list_template(ValidateFxtResult& r, std::vector<FxtValidationIssue>& issues, std::string_view element,
                   const fxt::MessageFields& t, const std::set<std::string>& declared) {
    if (t.session_type && !declared.empty() && !declared.count(*t.session_type)) {
        std::string names;
        // Names come from a std::set, so they are listed sorted and comma-separated, e.g.
        // {"a","b"} gives "a, b".
        for (const auto& n : declared) names += (names.empty() ? "" : ", ") + n;
        issues.push_back(issue("warning", fmt::format("{} template references unknown session-type '{}'. Available: {}",
                                                      element, *t.session_type, names)));
    }
    MessageTemplateInfo info;
    info.element_type = std::string(element);
    info.session_type = t.session_type;
    // The description comes from the opcode text only when it is non-empty; a priority of 0 is
    // treated as absent.
    if (!t.opcode.text.empty()) info.description = t.opcode.text;
    if (t.priority != 0) info.priority = t.priority;
    // A missing session-start or session-stop reads as false.
    info.session_start = t.session_start.value_or(false);
    info.session_stop = t.session_stop.value_or(false);
    r.message_templates.push_back(std::move(info));
}

// The part of a child's stderr a warning quotes: at most 200 bytes, cut on a character.
std::string cut_stderr(const std::string& text) {
    // Text of 200 bytes or less is returned whole.
    if (text.size() <= 200) return text;
    size_t keep = 200;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    return fmt::format("{}... [truncated, {} more bytes]", text.substr(0, keep), text.size() - keep);
}

// `text` with every mention of `folder/` (and of `folder` itself) taken out.
std::string without_folder(std::string text, const std::string& folder) {
    // "folder/" is removed first so "dir/out.ndjson" becomes "out.ndjson", not "/out.ndjson". Each
    // pass searches again from the start after every erase, and an empty pattern is skipped
    // because find("") would match forever.
    for (const std::string& f : {folder + "/", folder}) {
        for (size_t at; !f.empty() && (at = text.find(f)) != std::string::npos;) text.erase(at, f.size());
    }
    return text;
}

// Both counts stay empty when the check stopped before any scan; they are set together at its end.
struct CaptureCheck {
    std::optional<uint32_t> packets_scanned;
    std::optional<uint32_t> messages_matched;
};

// Runs this program's own generate command on the capture into a private folder, reads its JSON
// summary, and for captures up to 50 MiB runs a conflict scan. It returns packet and message
// counts. Each failure becomes a warning and returns empty counts.
CaptureCheck check_capture(ValidateFxtResult& r, std::vector<FxtValidationIssue>& issues, const ValidateFxtParams& params,
                           const std::string& resolved, const std::optional<TsharkArgsValue>& tshark) {
    CaptureCheck out;
    // A private folder per call: two calls in one millisecond must not share one.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    // The six X's are replaced by mkdtemp, which creates the folder atomically. A clock before the
    // epoch gives 0 rather than a negative number.
    std::string pattern = file_io::join_path(temp_dir(), fmt::format("validate_fxt_{}_XXXXXX", std::max<int64_t>(0, ms.count())));
    std::error_code ec;
    // Ensures the parent exists; its error is ignored here because a failing mkdtemp reports the
    // problem.
    fs::create_directories(temp_dir(), ec);
    // mkdtemp rewrites its argument in place, so it needs a mutable NUL-terminated copy of the
    // pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        issues.push_back(issue("warning", fmt::format("Could not create temp directory for PCAP validation: {}",
                                                      std::error_code(errno, std::generic_category()).message())));
        return out;
    }
    const std::string dir = buf.data();
    // Removes the whole private folder and ignores any error; every return after creation calls
    // it.
    auto cleanup = [&] { fs::remove_all(dir, ec); };
    const std::string& pcap = *params.pcap_file;
    std::vector<std::string> args = {"generate", "--fxt=" + resolved, "--input=" + pcap, "--output=" + dir,
                                     "--format=ndjson", "--output-mode=json"};
    // The default limit is 100000 packets. A limit of 0 scans everything and adds no info note;
    // otherwise `-c N` goes to tshark as two separate --tshark-arg flags.
    uint32_t limit = params.max_packets.value_or(100000);
    if (limit > 0) {
        issues.push_back(issue("info", fmt::format("PCAP validation limited to first {} packets (set max_packets=0 to "
                                                   "scan all).",
                                                   limit)));
        args.push_back("--tshark-arg=-c");
        args.push_back(fmt::format("--tshark-arg={}", limit));
    }
    // The caller's tshark arguments follow the packet limit.
    if (tshark) push_tshark_arg_flags(*tshark, args);
    auto run = run_self_cli(args);
    if (!run) {
        cleanup();
        issues.push_back(issue("warning", fmt::format("Failed to run PCAP validation: {}", run.error().message())));
        return out;
    }
    // Both streams are decoded lossily. `summary` can be absent when stdout is not the expected
    // summary.
    const std::string err = lossy(run->stderr_bytes);
    auto summary = read_generate_summary(lossy(run->stdout_bytes));
    if (!run->success()) {
        cleanup();
        std::string failure;
        // The failure text is the summary's errors joined with "; " when there are any, else
        // stderr cut to 200 bytes.
        if (summary && !summary->errors.empty())
            for (size_t i = 0; i < summary->errors.size(); ++i) failure += (i ? "; " : "") + summary->errors[i];
        else
            failure = cut_stderr(err);
        issues.push_back(issue("warning", fmt::format("PCAP validation command failed: {}", failure)));
        return out;
    }
    // Only tshark's own lines are tshark's; the program's notes of the run speak of its
    // private output folder, which the caller never sees.
    for (auto& w : collect_sourced_child_warnings(err))
        issues.push_back(issue("warning", w.from_tshark ? "tshark: " + w.text : without_folder(w.text, dir)));
    cleanup();
    // No summary or no count means 0 matched, which produces the no-match warning.
    uint32_t matched = summary ? summary->matched_frames_count.value_or(0) : 0;
    if (matched > 0)
        issues.push_back(issue("info", fmt::format("PCAP validation: {} frames matched templates.", matched)));
    else
        issues.push_back(issue("warning", fmt::format("No messages matched any FXT template. Check that the FXT "
                                                      "templates match the protocol in the PCAP. See {} for template "
                                                      "syntax.",
                                                      fxt_syntax_reference_path())));
    ConflictScan scan;
    std::error_code size_ec;
    auto size = fs::file_size(pcap, size_ec);
    // 52428800 bytes is 50 MiB. The size is reported in whole MiB rounded down, e.g. 75000000
    // bytes shows as 71. If the size cannot be read, the scan still runs.
    if (!size_ec && size > 52428800) {
        issues.push_back(issue("info", fmt::format("Conflict detection skipped for performance (PCAP is {} MB). Coverage "
                                                   "data is from the generate pass only.",
                                                   size / 1048576)));
    } else {
        // The same packet limit as the generate pass, so both summaries speak of one capture.
        std::vector<std::string> conflict_args;
        // The scan takes plain tshark arguments: `-c` and the limit first, then the caller's
        // words.
        if (limit > 0) conflict_args = {"-c", std::to_string(limit)};
        if (tshark) {
            auto words = tshark_args_to_vec(*tshark);
            conflict_args.insert(conflict_args.end(), words.begin(), words.end());
        }
        scan = detect_template_conflicts(resolved, pcap, conflict_args, issues);
        r.conflicts = scan.conflicts;
        r.conflict_summary = scan.conflict_summary;
    }
    // Counts from the generate summary win; the scan's figures are the fallback.
    uint32_t packets = summary && summary->total_packets_scanned ? *summary->total_packets_scanned : scan.packets;
    uint64_t dedup = summary && summary->filter_deduplicated_count ? *summary->filter_deduplicated_count
                                                                   : scan.filter_duplicates;
    // Frames matched plus frames dropped as filter duplicates, capped at the packet count.
    uint64_t accounted = std::min<uint64_t>(uint64_t(matched) + dedup, packets);
    uint32_t messages = 0;
    if (packets > 0) {
        // The percentage is taken and turned back into a count, so `messages` is `accounted` after
        // float rounding. Example: 30 matched, 10 deduplicated, 100 packets gives 40.0% and 40
        // messages. With 0 packets it stays 0.
        float coverage = static_cast<float>(accounted) / static_cast<float>(packets) * 100.0f;
        messages = static_cast<uint32_t>(std::llround(coverage / 100.0f * static_cast<float>(packets)));
    }
    // Conflicts mean templates did match frames in the scan. If generate still produced nothing,
    // the warning reports the summed frame counts of all conflicts.
    if (scan.conflicts && !scan.conflicts->empty() && messages == 0) {
        uint64_t frames = 0;
        for (const auto& c : *scan.conflicts) frames += c.frame_count;
        issues.push_back(issue("warning", fmt::format("Templates matched {} frames at pipeline level but generate "
                                                      "produced 0 output. Check tshark_args or session configuration "
                                                      "(missing session-start trigger, wrong session key, etc.).",
                                                      frames)));
    }
    out.packets_scanned = packets;
    out.messages_matched = messages;
    return out;
}

}  // namespace

// Judges one FXT template in stages. It reads the file, refuses disallowed tshark arguments, vets
// the capture paths and runs the text validator against a tshark field registry. It stops early on
// structural errors; otherwise it parses the template into a model to list session types and
// templates and to add semantic warnings. It then sets `valid` and the summary, runs the optional
// capture check, and finally hands the result to fit_validate_result.
ValidateFxtResult validate_fxt(ValidateFxtParams params) {
    ValidateFxtResult r;
    r.fxt_file = params.fxt_file;
    const std::string resolved = resolve_fxt_path(params.fxt_file);
    // Reading is capped at kTemplateFileLimit. Invalid UTF-8 is turned into a read error so it
    // takes the same FXT-IO path.
    auto text = file_io::read_side_file(resolved, file_io::kTemplateFileLimit);
    if (text && !utf8::is_valid(*text)) text = Error("stream did not contain valid UTF-8");
    if (!text) {
        const auto& e = text.error();
        r.issues.push_back(issue("error",
                                 fmt::format("Failed to read FXT file: {}", e.causes().empty() ? e.message() : e.causes().back()),
                                 "FXT-IO"));
        r.summary = fmt::format("Failed to read FXT file '{}'", params.fxt_file);
        return r;
    }
    auto tshark = tshark_args_value(params.tshark_args);
    std::vector<FxtValidationIssue>& issues = r.issues;
    // Arguments that would load code or write files are refused before any child runs.
    if (auto refused = check_mcp_tshark_args(tshark); !refused) {
        issues.push_back(issue("error", refused.error().message(), "FXT-TSHARK-ARGS"));
        r.summary = fmt::format("FXT file '{}' has validation errors", params.fxt_file);
        return r;
    }
    // A capture that cannot be read safely is never handed to a child; the template is
    // still judged on its own, and the capture check ends in a warning as for a missing file.
    std::optional<std::string> unfit_capture;
    HeldCaptures held;  // for the conflict scan run here
    if (params.pcap_file) {
        // On success the held captures stay in `held` until validate_fxt returns, which covers the
        // conflict scan. On failure the reason is kept and the template is still judged.
        if (auto fit = check_capture_paths({*params.pcap_file})) held = std::move(*fit);
        else unfit_capture = fit.error().message();
    }
    // The registry arguments are the caller's tshark words plus decode arguments taken from a
    // matching sample. Loading the registry with them lets fields of preference-gated dissectors
    // appear.
    std::vector<std::string> args = tshark ? tshark_args_to_vec(*tshark) : std::vector<std::string>{};
    auto arg_warning = check_tshark_args(tshark);
    auto sample_args = sample_decode_args_for_fxt(resolved, find_data_dir("samples"));
    args.insert(args.end(), sample_args.begin(), sample_args.end());
    const std::vector<std::string> registry_args = filter_registry_tshark_args(args);
    auto registry = load_field_registry(registry_args);

    // The validator gets the registry or null; with null the field names go unchecked, which the
    // warning below states. Each issue is copied with its position.
    for (auto& i : fxt::issues_to_mcp(fxt::validate_fxt(*text, params.fxt_file, registry ? &*registry : nullptr)))
        issues.push_back({i.severity, i.message, i.line, i.column, i.end_line, i.end_column, i.code});
    if (arg_warning) issues.push_back(issue("warning", *arg_warning, "FXT-TSHARK-ARGS"));
    if (!registry)
        issues.push_back(issue("warning",
                               fmt::format("field-name check skipped: could not build a tshark field registry ({}) — "
                                           "session keys, qualifiers, and opcodes were NOT checked against tshark for "
                                           "unresolvable field names in this run",
                                           registry.error().message()),
                               "FXT-FIELD-CHECK-SKIPPED"));
    // The hint uses the same registry arguments, so the printed command reproduces the registry
    // this run checked against.
    if (has_code(issues, "FXT-UNKNOWN-FIELD")) issues.push_back(discovery_hint(registry_args));
    xml_comment_dash_hint(issues);

    // A template that could not be read into a model ends here.
    for (const auto& i : issues) {
        if (i.severity != "error") continue;
        if (!(i.code == "FXT-XML-PARSE" || i.code == "FXT-IO" || i.code == "FXT-SCHEMA" || i.code == "FXT-EXTENDS"))
            continue;
        const FxtValidationIssue* first = nullptr;
        for (const auto& j : issues)
            if (j.severity == "error") {
                first = &j;
                break;
            }
        if (first->code == "FXT-SCHEMA")
            r.summary = fmt::format("FXT file '{}' failed schema validation at line {}", params.fxt_file,
                                    first->line.value_or(0));
        else if (first->code == "FXT-EXTENDS")
            r.summary = fmt::format("FXT file '{}' has an unresolved extends=\"...\" reference", params.fxt_file);
        else if (first->code == "FXT-XML-PARSE")
            r.summary = fmt::format("FXT file '{}' has XML syntax errors", params.fxt_file);
        else
            r.summary = fmt::format("FXT file '{}' failed validation", params.fxt_file);
        return r;
    }

    // A second parse builds the model. If it fails, the call returns without an inventory.
    auto parsed = fxt::parse_fxt_str(*text);
    if (!parsed.ok()) {
        r.summary = fmt::format("FXT file '{}' failed validation", params.fxt_file);
        return r;
    }
    fxt::Fxt doc = std::move(parsed).value();
    // Spans are recorded on the raw model before groups are flattened. Extends errors were already
    // reported by the validator, so the resolve result is dropped. Auto-v6 expansion comes last,
    // and the inventory lists templates as they stand after all of these steps.
    fxt::record_template_spans(doc, *text);
    fxt::flatten_template_groups(doc);
    (void)fxt::resolve_extends(doc);
    fxt::expand_auto_v6(doc);

    // The declared names feed list_template's unknown-session-type check.
    std::set<std::string> declared;
    for (const auto& st : doc.session_types) {
        r.session_types.push_back({st.name, st.default_, st.direction_agnostic, st.auto_start});
        declared.insert(st.name);
    }
    for (const auto& item : doc.templates) {
        // A plain message template records only its element type and its opcode description.
        if (const auto* m = item.message()) {
            MessageTemplateInfo info;
            info.element_type = "message";
            if (!m->opcode.text.empty()) info.description = m->opcode.text;
            r.message_templates.push_back(std::move(info));
            continue;
        }
        // The six protocol-level kinds go through list_template under their element name; any
        // other kind is not listed.
        switch (item.kind) {
            case fxt::TemplateKind::WifiMessage:
            case fxt::TemplateKind::MacMessage:
            case fxt::TemplateKind::IpMessage:
            case fxt::TemplateKind::UdpMessage:
            case fxt::TemplateKind::TcpMessage:
            case fxt::TemplateKind::SctpMessage:
                list_template(r, issues, item.name(), *item.protocol_message(), declared);
                break;
            default:
                break;
        }
    }

    // Default-session checks run only when session types are declared: zero defaults and more than
    // one default each get a warning.
    if (!doc.session_types.empty()) {
        size_t defaults = std::count_if(doc.session_types.begin(), doc.session_types.end(),
                                        [](const auto& st) { return st.default_; });
        if (defaults == 0)
            issues.push_back(issue("warning", "No session type is marked as default. Messages without explicit "
                                              "session-type may not be tracked."));
        else if (defaults > 1)
            issues.push_back(issue("warning", fmt::format("Multiple session types ({}) are marked as default. Only one "
                                                          "should be default.",
                                                          defaults)));
        // With no default, a template that starts a session but names no session type is counted
        // and warned about.
        if (defaults == 0) {
            size_t n = std::count_if(r.message_templates.begin(), r.message_templates.end(),
                                     [](const auto& t) { return t.session_start && !t.session_type; });
            if (n > 0)
                issues.push_back(issue("warning", fmt::format("{} template(s) have session-start=\"true\" but no "
                                                              "session-type and no default session type is defined.",
                                                              n)));
        }
        size_t untyped = std::count_if(r.message_templates.begin(), r.message_templates.end(),
                                       [](const auto& t) { return !t.session_type; });
        // The note on untyped templates is given only when a default exists to receive them.
        if (untyped > 0 && defaults > 0)
            issues.push_back(issue("info", fmt::format("{} template(s) without explicit session-type will use the "
                                                       "default session type.",
                                                       untyped)));
    }
    // Counts message templates with a brief opcode display that also carry a session type,
    // session-start or session-stop; this runs only when the document uses sessions.
    if (fxt::fxt_uses_sessions(doc)) {
        size_t brief = 0;
        for (const auto& item : doc.templates)
            if (const auto* m = item.message())
                if (m->opcode.display == fxt::DisplayMode::Brief &&
                    (m->session_type || m->session_start.value_or(false) || m->session_stop.value_or(false)))
                    ++brief;
        if (brief > 0)
            issues.push_back(issue("warning", fmt::format("{} session-tracked template(s) have display=\"brief\" on "
                                                          "opcode. This uses the raw 'show' value instead of "
                                                          "'showname' which may affect session matching. Consider "
                                                          "removing display=\"brief\" if sessions aren't being created.",
                                                          brief)));
    }
    // The two-pass note names at most four fields through join_with_more and points at the span
    // find_two_pass_fields returns.
    if (auto two = fxt::find_two_pass_fields(doc)) {
        FxtValidationIssue i = issue("info",
                                     fmt::format("References two-pass-only field(s) ({}) that only populate when tshark "
                                                 "runs with -2 (two-pass analysis). materialize_config threads -2 into "
                                                 "trellisan.toml automatically; for a hand-run generate add "
                                                 "--tshark-arg=-2.",
                                                 join_with_more(two->names, 4)),
                                     "FXT-TWO-PASS");
        i.line = two->span.line;
        i.column = two->span.column;
        issues.push_back(std::move(i));
    }

    // `valid` is fixed here, before the capture check, so issues that check adds cannot change it.
    const bool errors = has_errors(issues);
    const size_t warnings = std::count_if(issues.begin(), issues.end(), [](const auto& i) { return i.severity == "warning"; });
    r.valid = !errors;
    const size_t types = r.session_types.size(), templates = r.message_templates.size();
    if (errors)
        r.summary = fmt::format("FXT file '{}' has validation errors", params.fxt_file);
    else if (warnings > 0)
        r.summary = fmt::format("FXT file '{}' is valid with {} warning(s). Found {} session type(s) and {} message "
                                "template(s).",
                                params.fxt_file, warnings, types, templates);
    else
        r.summary = fmt::format("FXT file '{}' is valid. Found {} session type(s) and {} message template(s).",
                                params.fxt_file, types, templates);

    // A capture summary replaces the general one only when there are no errors.
    if (params.pcap_file) {
        CaptureCheck check;
        if (unfit_capture)
            issues.push_back(issue("warning", fmt::format("PCAP validation skipped: {}", *unfit_capture)));
        else
            check = check_capture(r, issues, params, resolved, tshark);
        r.packets_scanned = check.packets_scanned;
        r.messages_matched = check.messages_matched;
        if (!errors && unfit_capture) {
            // Nothing was measured: a coverage figure of 0% would read as a template that matched nothing.
            r.summary = fmt::format("FXT valid. {} session type(s), {} template(s). PCAP: the capture was not read, "
                                    "so there is no coverage figure.",
                                    types, templates);
        } else if (!errors) {
            uint32_t packets = check.packets_scanned.value_or(0), messages = check.messages_matched.value_or(0);
            // The message count is capped at packets; e.g. 40 of 100 prints "40% coverage", and 0
            // packets prints 0%.
            double coverage = packets ? double(std::min(messages, packets)) / packets * 100.0 : 0.0;
            r.summary = fmt::format("FXT valid. {} session type(s), {} template(s). PCAP: {} messages matched from {} "
                                    "packets scanned ({:.0f}% coverage).",
                                    types, templates, messages, packets, coverage);
        }
    }
    // Runs last, after every issue and summary is set, with the requested detail.
    fit_validate_result(r, params.detail);
    return r;
}

}  // namespace trellisan::mcp
