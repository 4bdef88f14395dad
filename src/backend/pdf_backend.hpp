#pragma once
// One flow drawn as a PDF sequence-diagram document: lanes, arrows with labels,
// parameters and remarks, file and outcome dividers, page decoration, written atomically.

#include "backend/pdf_lanes.hpp"
#include "cli/value_types.hpp"
#include "common/result.hpp"
#include "engine/flow_message.hpp"
#include "flow/hosts.hpp"
#include "pdf/paper_size.hpp"
#include "pdf/sequence.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellisan {

struct PdfFontSettings {
    std::optional<std::filesystem::path> fonts_dir;
    bool multilingual_line_height = false;
};

// Per-document options; every pointer is borrowed for the duration of the call.
struct PdfRenderOptions {
    std::optional<uint32_t> max_params;  // absent: 15
    std::optional<float> remark_width;   // points; absent: 150; 0 or less: no remark column
    std::string page_title;              // Markdown
    std::string axis = "ip";
    std::optional<std::string> closing_text;
    std::optional<std::string> session_result;  // outcome category alone
    const HostsMap* hosts = nullptr;
    std::optional<std::filesystem::path> viewer_path;
    std::optional<pdf::PaperSize> paper_size;  // absent: Tabloid
    const std::vector<std::string>* source_files = nullptr;
    std::optional<std::filesystem::path> input_path;
    std::optional<std::string> footer;
    const HostsLaneOrder* lane_order = nullptr;
    bool monochrome = false;
    bool frame_numbers = false;
    TimestampFormat timestamp_format = TimestampFormat::Absolute;
};

// Draws the messages (flow order) into a PDF at `output_path`. No messages: success,
// and no file is written.
Status render_flow_pdf(const PdfFontSettings& fonts, std::span<const engine::FlowMessage> messages,
                       const std::string& output_path, const PdfRenderOptions& options);
Status render_flow_pdf(const PdfFontSettings& fonts, std::span<const engine::FlowMessage* const> messages,
                       const std::string& output_path, const PdfRenderOptions& options);

std::string prefix_remark_with_frame(const std::optional<std::string>& prefix, std::string_view remark);
bool starts_markdown_block(std::string_view text);

using ParamPairs = std::vector<std::pair<std::string, std::string>>;
ParamPairs truncate_params(ParamPairs pairs, std::optional<uint32_t> max_params);

pdf::PageDecorations with_page_title(pdf::PageDecorations decorations, std::string_view title);

// The error of a failed PDF write for an errno value.
Error pdf_write_error(const std::string& path, int err);

// The background of the closing divider for an outcome category.
pdf::Rgb closing_divider_background(const std::optional<std::string>& category);

}  // namespace trellisan
