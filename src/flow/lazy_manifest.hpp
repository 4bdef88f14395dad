#pragma once
// ".trellisan.json": the render settings of a lazy output folder, so that a PDF drawn
// later on request looks like one `generate` would have drawn.

#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace trellisan {

inline constexpr const char* kLazyManifestName = ".trellisan.json";

struct LazyRenderManifest {
    uint32_t version = 1;
    std::string axis;
    std::string axis_order;
    std::optional<std::string> hosts_file;
    std::string timestamp_format;
    bool monochrome = false;
    std::optional<std::string> paper_size;
    std::optional<uint32_t> max_params;
    std::optional<std::string> fonts_dir;
    bool multilingual_line_height = false;
    std::optional<std::string> input_file;
    std::optional<uint32_t> max_pages;  // absent: no limit
    std::optional<uint32_t> max_axes;   // absent: no limit
    std::optional<std::string> page_footer;
    std::optional<std::string> remark_width;
    bool frame_numbers = false;
    bool filter_hosts = false;

    bool operator==(const LazyRenderManifest&) const = default;
};

// Pretty-printed JSON, members in field order, empty optionals left out.
std::string serialize_lazy_render_manifest(const LazyRenderManifest& manifest);

// Replaces ".trellisan.json" in `folder` atomically; the folder must exist.
Status write_lazy_render_manifest(const std::string& folder, const LazyRenderManifest& manifest);

// Nothing when the folder holds no regular ".trellisan.json".
Result<std::optional<LazyRenderManifest>> read_lazy_render_manifest(const std::string& folder);

Result<LazyRenderManifest> parse_lazy_render_manifest(std::string_view text);

inline LazyRenderManifest clone_lazy_render_manifest(const LazyRenderManifest& m) { return m; }

}  // namespace trellisan
