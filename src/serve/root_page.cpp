/*
 * Decides once, from listings of the served root, what "/" answers, and builds the handler for
 * that answer. Preference runs from the root's own index file to viewer pages, then PDFs, then the
 * atlas. One match becomes a redirect, several become a sorted HTML list, and none falls through
 * to the next kind. next_matching drives readdir through a per-kind accept function and keeps only
 * UTF-8 names that are regular files. items and index_html turn those names into escaped links
 * inside one page.
 */
#include "serve/root_page.hpp"

#include "backend/page_kit.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "serve/atlas_page.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

namespace trellisan::serve {

namespace {

constexpr std::string_view kViewerSuffix = "_viewer.html";
constexpr std::string_view kPdfSuffix = ".pdf";

// A regular file by the entry's type, or by its own metadata when the entry does not say.
bool is_regular_entry(DIR* listing, const dirent* entry) {
    // d_type saves a stat call where the file system fills it in; DT_LNK and every other known
    // type are refused, so links never count.
    if (entry->d_type == DT_REG) return true;
    if (entry->d_type != DT_UNKNOWN) return false;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a link report itself rather than its target, so links stay out
    // even when the type is unknown.
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISREG(st.st_mode);
}

template <class Accept>
std::optional<std::string> next_matching(DIR* listing, Accept accept) {
    while (true) {
        // readdir leaves errno alone at the end of a listing, so it is cleared before each call;
        // either way a null entry ends the walk.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) return std::nullopt;
        std::string_view name(entry->d_name);
        if (!utf8::is_valid(name)) continue;
        // The name is tested before the file type, so only candidate names cost an fstatat.
        auto recorded = accept(name);
        if (!recorded) continue;
        if (!is_regular_entry(listing, entry)) continue;
        return recorded;
    }
}

// Every trailing copy of the suffix goes: "a_viewer.html_viewer.html" loses one copy, then the
// other, and shows as "a".
std::string strip_all(std::string_view name, std::string_view suffix) {
    while (name.ends_with(suffix)) name.remove_suffix(suffix.size());
    return std::string(name);
}

std::vector<std::string> items(const std::vector<std::string>& names, std::string_view suffix) {
    std::vector<std::string> out;
    out.reserve(names.size());
    // The href is the name percent-encoded after a leading "/" and then HTML-escaped; the label is
    // the escaped name without its suffix, so "x.pdf" is labelled "x".
    for (const auto& name : names)
        out.push_back(fmt::format("<li><a href=\"{}\">{}</a></li>", escape_html("/" + percent_encode_path(name)),
                                  escape_html(strip_all(name, suffix))));
    return out;
}

std::string index_html(std::string_view title, const std::string& joined) {
    // The CSS braces are doubled because fmt reads single braces as fields; title and joined items
    // are the only two fields.
    return fmt::format(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>{}</title><style>body{{font-family:system-ui,"
        "sans-serif;max-width:600px;margin:2em auto;padding:0 1em}}a{{color:#0066cc}}</style></head><body><h1>"
        "Available Diagrams</h1><ul>{}</ul><script src=\"/__qzreload.js\" defer></script></body></html>",
        title, joined);
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Listing = std::unique_ptr<DIR, DirCloser>;

Result<Listing> open_listing(const std::string& root) {
    DIR* d = ::opendir(root.c_str());
    // The system error becomes the failure of decide_root_page through TRY.
    if (!d) return Error(file_io::os_error_cause(errno));
    return Listing(d);
}

}  // namespace

std::optional<std::string> next_viewer_file(DIR* listing) {
    return next_matching(listing, [](std::string_view name) -> std::optional<std::string> {
        // A compressed viewer counts as the page it holds: "a_viewer.html.gz" is recorded as
        // "a_viewer.html", so its link names the uncompressed file.
        if (name.ends_with(".gz")) name.remove_suffix(3);
        if (!name.ends_with(kViewerSuffix)) return std::nullopt;
        return std::string(name);
    });
}

std::optional<std::string> next_pdf_file(DIR* listing) {
    return next_matching(listing, [](std::string_view name) -> std::optional<std::string> {
        if (!name.ends_with(kPdfSuffix)) return std::nullopt;
        return std::string(name);
    });
}

std::vector<std::string> list_pdf_names(DIR* listing) {
    std::vector<std::string> names;
    while (auto name = next_pdf_file(listing)) names.push_back(std::move(*name));
    return names;
}

std::vector<std::string> viewer_index_items(const std::vector<std::string>& names) { return items(names, kViewerSuffix); }
std::vector<std::string> pdf_index_items(const std::vector<std::string>& names) { return items(names, kPdfSuffix); }

std::string viewer_index_html(const std::string& joined) { return index_html("Trellisan Viewer Index", joined); }
std::string pdf_index_html(const std::string& joined) { return index_html("Trellisan PDF Index", joined); }

bool has_root_index(const std::string& root) {
    for (const char* name : {"index.html", "index.html.gz"}) {
        struct stat st {};
        if (::stat(file_io::join_path(root, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    }
    return false;
}

Result<RootPage> decide_root_page(const std::string& root) {
    // A root index wins outright; no listing is read and the text stays empty.
    if (has_root_index(root)) return RootPage{RootPage::Kind::RootIndex, {}};
    std::vector<std::string> viewers;
    {
        // Each kind reads a fresh listing because the first walk uses up its directory stream; the
        // scope closes one before the next opens.
        Listing listing = TRY(open_listing(root));
        while (auto name = next_viewer_file(listing.get())) viewers.push_back(std::move(*name));
    }
    // A single viewer is redirected to rather than listed.
    if (viewers.size() == 1) return RootPage{RootPage::Kind::SingleViewer, "/" + percent_encode_path(viewers.front())};
    if (viewers.size() > 1) {
        // readdir gives no fixed order, so names are sorted to keep the list stable between
        // starts.
        std::sort(viewers.begin(), viewers.end());
        return RootPage{RootPage::Kind::ViewerIndex, viewer_index_html(join_lines(viewer_index_items(viewers)))};
    }
    std::vector<std::string> pdfs;
    {
        Listing listing = TRY(open_listing(root));
        pdfs = list_pdf_names(listing.get());
    }
    if (pdfs.size() == 1) return RootPage{RootPage::Kind::SinglePdf, "/" + percent_encode_path(pdfs.front())};
    if (pdfs.size() > 1) {
        std::sort(pdfs.begin(), pdfs.end());
        return RootPage{RootPage::Kind::PdfIndex, pdf_index_html(join_lines(pdf_index_items(pdfs)))};
    }
    // With no viewer and no PDF, the atlas is chosen and the text stays empty.
    return RootPage{RootPage::Kind::Atlas, {}};
}

Handler root_page_handler(const RootPage& page, std::string served_root) {
    switch (page.kind) {
        case RootPage::Kind::SingleViewer:
        case RootPage::Kind::SinglePdf:
            return [target = page.text](const Request&, Reply reply) {
                // A 307 keeps the request method, so a HEAD to "/" is redirected as a HEAD.
                Response res = empty_response(http::status::temporary_redirect);
                res.set(http::field::location, target);
                reply(std::move(res));
            };
        case RootPage::Kind::ViewerIndex:
        case RootPage::Kind::PdfIndex:
            return [html = page.text](const Request& req, Reply reply) {
                Response res = text_response(http::status::ok, "text/html; charset=utf-8", html);
                // The response is built as for GET, then its body is emptied for HEAD.
                if (req.method() == http::verb::head) res.body().clear();
                reply(std::move(res));
            };
        case RootPage::Kind::Atlas:
            // Walked afresh on every request, so new outputs show without a restart.
            return [root = std::move(served_root)](const Request& req, Reply reply) {
                reply(capture_atlas_page(root, req.method() == http::verb::head));
            };
        case RootPage::Kind::RootIndex:
            break;
    }
    // The root's own index page is served as a file; no handler is mounted for it.
    return [](const Request&, Reply reply) { reply(empty_response(http::status::not_found)); };
}

}  // namespace trellisan::serve
