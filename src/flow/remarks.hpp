#pragma once
// Remarks files: Markdown notes about single messages, addressed by frame number and
// sub-number, kept beside the capture in "{stem}.remarks/"; and their overlay onto the
// lines of an NDJSON flow.

#include "cli/value_types.hpp"
#include "common/result.hpp"

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

struct RemarkKey {
    uint32_t frame = 0;
    uint32_t sub = 1;

    auto operator<=>(const RemarkKey&) const = default;
    bool operator==(const RemarkKey&) const = default;
    // "frame.sub"
    std::string text() const;
};

using RemarkMap = std::map<RemarkKey, std::string>;

struct RemarksHeader {
    std::optional<std::string> pcap;
    std::optional<std::string> session_key;
    std::optional<std::string> session;
};

struct RemarkPatchResult {
    std::vector<std::string> lines;
    std::vector<RemarkKey> unmatched;
    size_t patched = 0;
    size_t total_messages = 0;
};

struct RemarksSidecar {
    std::string folder;
    bool add_ndjson = false;  // no ndjson or lazy output was asked for
};

RemarksHeader parse_remarks_header(std::string_view text);

// Fails on a key given twice, and on a marker whose number does not fit 32 bits.
Result<RemarkMap> parse_remarks_sections(std::string_view text);

// The first `flow.key` that a line carries; lines that cannot be read are skipped.
std::optional<std::string> read_flow_key(std::span<const std::string> lines);

Result<RemarkPatchResult> patch_ndjson_remarks(std::span<const std::string> lines, const RemarkMap& remarks);

std::optional<RemarksSidecar> find_remarks_sidecar(std::string_view capture_path,
                                                   std::span<const OutputFormat> formats, bool no_annotate);

}  // namespace trellisan
