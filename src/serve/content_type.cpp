/*
 * Maps a file name to a content type by looking up its last extension, lowered to ASCII, in a
 * fixed table, falling back to application/octet-stream.
 */
#include "serve/content_type.hpp"

#include "common/utf8.hpp"

#include <array>
#include <utility>

namespace trellisan::serve {

namespace {

// Text types carry their charset: the output tree writes UTF-8 only.
constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"ndjson", "application/x-ndjson"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"xml", "application/xml"},
    {"fxt", "application/xml"},
    {"toml", "application/toml"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"wasm", "application/wasm"},
    {"pcap", "application/vnd.tcpdump.pcap"},
    {"pcapng", "application/octet-stream"},
}};

}  // namespace

std::string_view content_type_for(std::string_view file_name) {
    // Only the last path segment counts, so a dot in a folder name is never taken for an
    // extension.
    size_t slash = file_name.rfind('/');
    if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
    size_t dot = file_name.rfind('.');
    // A name with no dot, or only a leading one such as ".gitignore", has no extension.
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    // Lowered so "Report.PDF" matches "pdf"; for "a.tar.gz" the extension is "gz", which is not in
    // the table and gives octet-stream.
    std::string ext = utf8::ascii_lower(file_name.substr(dot + 1));
    for (const auto& [e, type] : kTypes)
        if (e == ext) return type;
    return "application/octet-stream";
}

}  // namespace trellisan::serve
