#pragma once
// Validation of an FXT template file: the strict schema check, the loading passes and
// every lint, as one ordered list of issues.

#include "fxt/model.hpp"
#include "wireshark/field_registry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellisan::fxt {

enum class IssueSeverity : uint8_t { Error, Warning };

enum class IssueCode : uint8_t {
    XmlParse,
    Io,
    Schema,
    Extends,
    Field,
    Regex,
    Lifecycle,
    MultiMatch,
    Filter,
    Transport,
    EncapOrder,
    Twin,
    OpcodeAnchor,
    OpcodeDisplay,
    Autov6Redundant,
    Autov6Shadow,
    V4OnlyKey,
    TwoPass,
    UnknownField,
};

// "FXT-XML-PARSE" ... "FXT-UNKNOWN-FIELD".
std::string_view issue_code_text(IssueCode code);
// "error" or "warning".
std::string_view severity_text(IssueSeverity severity);

struct FxtIssue {
    std::string message;
    std::vector<std::pair<std::string, SourceSpan>> notes;
    uint64_t line = 1;
    uint64_t column = 1;
    uint64_t end_line = 1;
    uint64_t end_column = 2;
    IssueSeverity severity = IssueSeverity::Error;
    IssueCode code = IssueCode::XmlParse;

    bool is_whole_file() const { return line == 1 && column == 1 && end_line == 1 && end_column == 2; }
};

// Never fails: whatever is wrong with the text becomes an issue. `path` only decides
// whether this is an explore template; no file is opened. Without a registry field
// names are not checked.
std::vector<FxtIssue> validate_fxt(std::string_view text, const std::string& path,
                                   const FieldRegistry* registry);

// True when the path's final component is "explore.fxt.xml" in any ASCII case.
bool is_explore_path(std::string_view path);

// One issue as MCP clients receive it; the severity and code as their texts.
struct FxtValidationIssue {
    std::string severity;
    std::string message;
    std::optional<uint32_t> line;
    std::optional<uint32_t> column;
    std::optional<uint32_t> end_line;
    std::optional<uint32_t> end_column;
    std::optional<std::string> code;
};

// Same order; notes are dropped and positions keep their low 32 bits.
std::vector<FxtValidationIssue> issues_to_mcp(std::vector<FxtIssue> issues);

}  // namespace trellisan::fxt
