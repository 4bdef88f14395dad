/*
 * Shared page helpers: HTML entity escaping with or without apostrophes, a JavaScript/JSON string
 * literal that cannot end a script element, percent-encoding of link paths, one-shot gzip, and
 * whole-file writes through file_io::write_atomic with an optional ".gz" target.
 */
#include "backend/page_kit.hpp"

#include "common/file_io.hpp"
#include "common/utf8.hpp"

#include <fmt/format.h>
#include <zlib.h>

namespace trellisan {

namespace {

std::string escape_entities(std::string_view text, bool apostrophe) {
    std::string out;
    // Reserves an extra eighth for entity growth; longer output just reallocates.
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'':
            if (apostrophe) out += "&#39;";
            else out += c;
            break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string escape_html(std::string_view text) { return escape_entities(text, true); }
std::string escape_html_text(std::string_view text) { return escape_entities(text, false); }

std::string escape_js_string(std::string_view text) {
    std::string out = "\"";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        // Decodes one code point and moves `pos` past the bytes it used, so `start..pos` is its
        // source span.
        char32_t cp = utf8::decode(text, pos);
        switch (cp) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        // Escaping "<" keeps "</script>" from appearing inside the literal.
        case '<': out += "\\u003c"; break;
        default:
            if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f))
                out += fmt::format("\\u{:04x}", static_cast<uint32_t>(cp));
            else if (cp == 0xFFFD && !(pos - start == 3 && text.substr(start, 3) == "\xEF\xBF\xBD"))
                utf8::append(out, 0xFFFD);  // invalid bytes: keep the literal valid UTF-8
            else
                out.append(text.substr(start, pos - start));
        }
    }
    out += '"';
    return out;
}

std::string percent_encode_path(std::string_view path) {
    std::string out;
    for (unsigned char c : path) {
        // "/" is kept so separators survive. Each other byte, including every byte of a multi-byte
        // character, becomes %XX in upper-case hex, e.g. "a b#.html" gives "a%20b%23.html".
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

Result<std::string> gzip_bytes(std::string_view data) {
    z_stream zs{};
    // 15 window bits + 16: a gzip wrapper with a blank header (no name, mtime 0).
    if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return Error("Failed to start gzip compression");
    std::string out;
    // deflateBound plus slack lets the single Z_FINISH call below finish in one pass.
    out.resize(deflateBound(&zs, data.size()) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    // total_out is read before deflateEnd frees the stream.
    size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return Error("Failed to finish gzip stream");
    out.resize(produced);
    return out;
}

Result<std::string> write_page_file(const std::string& path, std::string_view content, bool gzip) {
    if (!gzip) {
        TRY(file_io::write_atomic(path, content));
        return path;
    }
    std::string target = path + ".gz";
    // The compression error gets the ".gz" target path as context.
    std::string packed = TRY(std::move(gzip_bytes(content)).context(fmt::format("Failed to finish gzip {}", target)));
    TRY(file_io::write_atomic(target, packed));
    // Returns the ".gz" path actually written, not the path passed in.
    return target;
}

}  // namespace trellisan
