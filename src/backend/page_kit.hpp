#pragma once
// What every generated HTML page shares: the escapes, the live-reload tag and the
// way a page file reaches the disk (plain or gzip, always replaced atomically).

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace trellisan {

// "&", "<", ">", '"' and "'" as entities, in that order.
std::string escape_html(std::string_view text);
// The same, but apostrophes stay.
std::string escape_html_text(std::string_view text);
// A double-quoted literal that is both a JSON string and a script string that cannot
// close a script element: "<", control characters and U+007F..U+009F become \u00xx.
std::string escape_js_string(std::string_view text);

// Each "/"-separated segment percent-encoded (every byte outside A-Z a-z 0-9 - . _ ~),
// so that file names with "#", "?" or "%" still open as links.
std::string percent_encode_path(std::string_view path);

inline constexpr std::string_view kLiveReloadTag = "<script src=\"/__qzreload.js\" defer></script>\n";

// A gzip member (RFC 1952, no file name, modification time 0) at level 6.
Result<std::string> gzip_bytes(std::string_view data);

// Writes a page or data file whole: `path` plain, or `path` + ".gz" compressed. The file
// is replaced by rename, so a failure leaves any older file untouched. Returns the path written.
Result<std::string> write_page_file(const std::string& path, std::string_view content, bool gzip);

}  // namespace trellisan
