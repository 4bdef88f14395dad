#pragma once
// Pieces of the validate_fxt tool that other tools reuse (materialize_config checks its
// templates with them): name lists, the XML-comment hint, PowerShell quoting, template
// conflict detection over a capture and the response budget.

#include "mcp/catalogue.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan::mcp {

// "a, b, c" or "a, b, +3 more" when more than `limit` names are given.
std::string join_with_more(const std::vector<std::string>& names, size_t limit);

// Extends every issue reporting an XML comment with "--" with how to reword it.
void xml_comment_dash_hint(std::vector<FxtValidationIssue>& issues);

// One word quoted for a PowerShell command line: unchanged unless it is empty or holds
// white space or a character PowerShell reads specially; then in single quotes.
std::string quote_shell_arg(std::string_view word);

// True for an absent pattern and for the catch-alls ".*", "^.*", ".*$", "^.*$", "(.*)" and
// "^(.*)$" (white space around ignored).
bool is_generic_pattern(const std::optional<std::string>& pattern);

struct ConflictScan {
    std::optional<std::vector<TemplateConflict>> conflicts;
    std::optional<std::string> conflict_summary;
    uint32_t packets = 0;
    uint32_t filter_duplicates = 0;
};

// Runs tshark's PDML over the capture through the template's matchers and reports the
// frames two or more templates match, with the bookmark-shadowing case as a warning.
// Never fails: problems become warnings in `issues` and an empty scan.
ConflictScan detect_template_conflicts(const std::string& fxt_path, const std::string& pcap,
                                       const std::vector<std::string>& tshark_args,
                                       std::vector<FxtValidationIssue>& issues);

// Lean mode, then the 35,000-byte budget with its notes in `truncated`.
void fit_validate_result(ValidateFxtResult& result, ResponseDetail detail);

}  // namespace trellisan::mcp
