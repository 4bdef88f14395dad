/*
 * Runs the whole check of one FXT template text and returns its findings as one ordered list, then
 * converts them for MCP clients. validate_fxt runs the strict schema check and the parser first;
 * when parsing fails it returns a single issue. Otherwise it records spans, flattens template
 * groups and resolves inheritance, stopping on failure. It then runs the auto-v6 lints before
 * expansion, the other lints in a fixed order with a severity and code each, and the unknown-field
 * check when a registry is given.
 */
#include "fxt/validate.hpp"

#include "common/utf8.hpp"
#include "fxt/lints.hpp"
#include "fxt/loading.hpp"
#include "fxt/parse.hpp"
#include "fxt/strict_check.hpp"
#include "fxt/unknown_fields.hpp"

#include <fmt/format.h>

#include <array>

namespace trellisan::fxt {

namespace {

// Indexed by IssueCode's value, so the order must match the enum's declaration order: 19 texts for
// 19 enumerators.
constexpr std::array<std::string_view, 19> kCodeTexts = {
    "FXT-XML-PARSE",     "FXT-IO",         "FXT-SCHEMA",        "FXT-EXTENDS",          "FXT-FIELD",
    "FXT-REGEX",         "FXT-LIFECYCLE",  "FXT-MULTIMATCH",    "FXT-FILTER",           "FXT-TRANSPORT",
    "FXT-ENCAP-ORDER",   "FXT-TWIN",       "FXT-OPCODE-ANCHOR", "FXT-OPCODE-DISPLAY",   "FXT-AUTOV6-REDUNDANT",
    "FXT-AUTOV6-SHADOW", "FXT-V4-ONLY-KEY", "FXT-TWO-PASS",     "FXT-UNKNOWN-FIELD"};

FxtIssue make_issue(std::string message, SourceSpan span, IssueSeverity severity, IssueCode code) {
    FxtIssue issue;
    issue.message = std::move(message);
    issue.line = span.line;
    issue.column = span.column;
    issue.end_line = span.end_line;
    issue.end_column = span.end_column;
    issue.severity = severity;
    issue.code = code;
    return issue;
}

// Schema problems are always errors.
FxtIssue schema_issue(const StrictProblem& p) {
    FxtIssue issue;
    issue.message = p.message;
    issue.line = p.line;
    issue.column = p.column;
    issue.end_line = p.end_line;
    issue.end_column = p.end_column;
    issue.severity = IssueSeverity::Error;
    issue.code = IssueCode::Schema;
    return issue;
}

// Every record gets the same severity and code; a non-empty location becomes a "location: message"
// prefix.
void append(std::vector<FxtIssue>& issues, std::vector<LintRecord> records, IssueSeverity severity, IssueCode code) {
    for (LintRecord& r : records) {
        std::string message = r.location && !r.location->empty() ? fmt::format("{}: {}", *r.location, r.message)
                                                                  : std::move(r.message);
        issues.push_back(make_issue(std::move(message), r.span, severity, code));
    }
}

}  // namespace

// The enumerator's value is the index into kCodeTexts.
std::string_view issue_code_text(IssueCode code) { return kCodeTexts[static_cast<size_t>(code)]; }

std::string_view severity_text(IssueSeverity severity) {
    return severity == IssueSeverity::Error ? "error" : "warning";
}

// Example: "dir/Explore.FXT.xml/./" loses "/" and then "/." to give "dir/Explore.FXT.xml", whose
// name matches in any ASCII case. The size() > 1 test keeps a bare "/" from being stripped to
// empty.
bool is_explore_path(std::string_view path) {
    // The final component as a path library sees it: trailing "/" and "/." steps
    // do not count, and ".." is no name.
    while (true) {
        if (path.ends_with('/') && path.size() > 1) {
            path.remove_suffix(1);
        } else if (path.ends_with("/.")) {
            path.remove_suffix(2);
        } else {
            break;
        }
    }
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // A final component that is not valid UTF-8 is never an explore path.
    if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name)) return false;
    return utf8::iequals_ascii(name, "explore.fxt.xml");
}

std::vector<FxtIssue> validate_fxt(std::string_view text, const std::string& path, const FieldRegistry* registry) {
    using enum IssueSeverity;
    std::vector<FxtIssue> issues;
    bool explore = is_explore_path(path);
    // The strict check reads the raw text independently of the parser.
    std::optional<StrictProblem> strict = check_fxt_xml(text);

    FxtParseResult parsed = parse_fxt_str(text);
    // If parsing fails, a strict problem replaces the parse error as the single issue; buffer
    // errors become I/O issues covering the whole file.
    if (!parsed.ok()) {
        if (strict) return {schema_issue(*strict)};
        const FxtParseError& err = parsed.error();
        if (err.form == FxtParseError::Form::Buffer)
            return {make_issue(fmt::format("I/O error: {}", err.message), SourceSpan::whole_file(), Error,
                               IssueCode::Io)};
        return {make_issue(err.message, err.span(), Error, IssueCode::XmlParse)};
    }
    // With a successful parse the strict problem is still reported and validation continues.
    if (strict) issues.push_back(schema_issue(*strict));

    Fxt fxt = std::move(parsed).value();
    record_template_spans(fxt, text);
    flatten_template_groups(fxt);
    // On an inheritance failure no lint runs, and the result holds at most the schema issue and
    // this one.
    if (Status inherited = resolve_extends(fxt); !inherited.ok()) {
        issues.push_back(make_issue(fmt::format("template inheritance error: {}", inherited.error().message()),
                                    SourceSpan::whole_file(), Error, IssueCode::Extends));
        return issues;
    }

    std::vector<LintRecord> redundant, shadow;
    // These two lints must see the document before expand_auto_v6 changes it; their records are
    // held so they keep their places later in the list.
    if (fxt.auto_v6) {
        redundant = lint_autov6_redundant(fxt);
        shadow = lint_autov6_shadow(fxt);
    }
    expand_auto_v6(fxt);
    bool sessions = !fxt.session_types.empty();

    append(issues, lint_remark_param_overlaps(fxt), Error, IssueCode::Field);
    append(issues, lint_regexes(fxt), Error, IssueCode::Regex);
    // Protocol overlap is checked only for non-explore templates without multi-match.
    if (!explore && !fxt.multi_match) append(issues, lint_protocol_overlap(fxt), Warning, IssueCode::MultiMatch);
    if (fxt.multi_match) append(issues, lint_catch_all_opcodes(fxt), Warning, IssueCode::MultiMatch);
    if (explore && fxt.multi_match) append(issues, lint_explore_multi_match(fxt), Warning, IssueCode::MultiMatch);
    if (sessions) {
        LifecycleFindings lifecycle = lint_session_lifecycle(fxt);
        append(issues, std::move(lifecycle.warnings), Warning, IssueCode::Lifecycle);
        append(issues, std::move(lifecycle.errors), Error, IssueCode::Lifecycle);
        append(issues, lint_unreferenced_session_types(fxt), Warning, IssueCode::Lifecycle);
    }
    append(issues, std::move(redundant), Warning, IssueCode::Autov6Redundant);
    append(issues, lint_opcode_anchors(fxt), Warning, IssueCode::OpcodeAnchor);
    append(issues, lint_opcode_display(fxt), Warning, IssueCode::OpcodeDisplay);
    if (!fxt.auto_v6) append(issues, lint_twin_coverage(fxt), Warning, IssueCode::Twin);
    if (!fxt.multi_match) append(issues, lint_encapsulation_order(fxt), Warning, IssueCode::EncapOrder);
    append(issues, lint_filter_lifecycle(fxt), Warning, IssueCode::Filter);
    if (fxt.auto_v6 && sessions) append(issues, lint_v4_only_keys(fxt), Warning, IssueCode::V4OnlyKey);
    append(issues, std::move(shadow), Warning, IssueCode::Autov6Shadow);
    append(issues, lint_opcode_transport(fxt), Error, IssueCode::Transport);
    // A null registry skips the field-name check entirely.
    if (registry) {
        for (FxtIssue& issue : check_unknown_fields(fxt, *registry)) issues.push_back(std::move(issue));
    }
    return issues;
}

// Order is kept; the casts keep only the low 32 bits of each position, and notes are not copied.
std::vector<FxtValidationIssue> issues_to_mcp(std::vector<FxtIssue> issues) {
    std::vector<FxtValidationIssue> out;
    out.reserve(issues.size());
    for (FxtIssue& issue : issues) {
        FxtValidationIssue r;
        r.severity = severity_text(issue.severity);
        r.message = std::move(issue.message);
        r.line = static_cast<uint32_t>(issue.line);
        r.column = static_cast<uint32_t>(issue.column);
        r.end_line = static_cast<uint32_t>(issue.end_line);
        r.end_column = static_cast<uint32_t>(issue.end_column);
        r.code = std::string(issue_code_text(issue.code));
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace trellisan::fxt
