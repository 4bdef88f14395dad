/*
 * Builds the capture atlas page: `capture_atlas_page` scans a root for entries and their session
 * buckets, turns the entries into a tree, and splices that tree and an entry count into a page
 * template split once at its placeholders. Rendering walks the tree recursively and writes
 * straight into one `Out`, which either appends to a string or only counts bytes, so a HEAD answer
 * reports the same length as a GET without building the page. Bucket rows link to per-bucket JSON
 * beside the Session Navigator. The ETag hashes the entries and their buckets, so it changes when
 * any label, URL or count changes.
 */
#include "serve/atlas_page.hpp"

#include "backend/page_assets.hpp"
#include "cli/paths.hpp"
#include "pipeline/template_prep.hpp"
#include "serve/lazy_render.hpp"

#include <fmt/format.h>

#include <map>
#include <set>

namespace trellisan::serve {

namespace {

// The page is a few hundred bytes per entry and holds tens of thousands of them on a big
// tree, so it is appended to one buffer rather than assembled from formatted pieces.
class Out {
public:
    // Appends into the caller's string without owning it, so that string must outlive this Out.
    explicit Out(std::string& s) : s_(&s) {}
    // Counts the bytes instead of keeping them: a HEAD answer needs only the length.
    Out() = default;

    // In counting mode the running total stands in for the buffer, so the same calls give the same
    // size in either mode.
    size_t size() const { return s_ ? s_->size() : counted_; }

    Out& raw(std::string_view text) {
        if (s_) s_->append(text);
        else counted_ += text.size();
        return *this;
    }
    Out& num(uint64_t n) {
        char buf[24];
        char* end = buf + sizeof buf;
        char* p = end;
        // Digits are written backwards from the buffer's end; a uint64_t has at most 20 digits, so
        // 24 bytes suffice, and the do-while makes 0 print as "0". Example: 305 fills '5', '0',
        // '3' from the right, leaving p at "305".
        do *--p = static_cast<char>('0' + n % 10);
        while (n /= 10);
        return raw(std::string_view(p, static_cast<size_t>(end - p)));
    }
    // The same entities as escape_html, without a temporary per text.
    Out& esc(std::string_view text) {
        // `start` marks the first byte not yet written, so each run of plain text goes out in one
        // append. Example: "a<b" writes "a", then "&lt;", then "b" after the loop.
        size_t start = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            std::string_view entity;
            switch (text[i]) {
                case '&': entity = "&amp;"; break;
                case '<': entity = "&lt;"; break;
                case '>': entity = "&gt;"; break;
                case '"': entity = "&quot;"; break;
                case '\'': entity = "&#39;"; break;
                // In a switch, `continue` acts on the for loop, so ordinary characters skip the
                // flush and stay in the pending run.
                default: continue;
            }
            raw(text.substr(start, i - start));
            raw(entity);
            start = i + 1;
        }
        return raw(text.substr(start));
    }

private:
    std::string* s_ = nullptr;
    size_t counted_ = 0;
};

// Each prefix piece is four columns wide: a last child gets the corner, others the tee, and the
// column under a last child is blank while under others a bar continues.
constexpr std::string_view kLast = "└── ";
constexpr std::string_view kMiddle = "├── ";
constexpr std::string_view kBlank = "    ";
constexpr std::string_view kBar = "│   ";

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Any other result, including an empty one, falls through to the incomplete class.
std::string_view outcome_class(std::string_view result) {
    if (result == "success") return "result-success";
    if (result == "failure") return "result-failure";
    if (result == "timeout") return "result-timeout";
    if (result == "late") return "result-late";
    return "result-incomplete";
}

// One URL segment: unlike a path, a "/" inside it is encoded too.
std::string encode_segment(std::string_view text) {
    // Every byte outside letters, digits and "-._~" becomes %XX with uppercase hex, one per UTF-8
    // byte. Example: "a/b c" gives "a%2Fb%20c".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Null both for an entry without a URL and for one with no bucket list.
const std::vector<SessionTreeBucket>* buckets_of(const AtlasBucketMap& buckets, const std::optional<std::string>& url) {
    if (!url) return nullptr;
    auto it = buckets.find(*url);
    return it == buckets.end() ? nullptr : &it->second;
}

void render_buckets_into(Out& out, const std::vector<SessionTreeBucket>& list, std::string_view prefix,
                         std::string_view navigator_url) {
    // An empty list writes nothing at all, not even the enclosing list element.
    if (list.empty()) return;
    std::string_view base = navigator_url;
    // Strips "/index.html" and then any trailing slashes so `base` is the Navigator's folder.
    // Example: "run/x/index.html" and "run/x//" both become "run/x".
    if (base.size() > 10 && ends_with(base, "/index.html")) base.remove_suffix(11);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);

    // The Navigator names bucket files in manifest order; outcomes whose slugs meet (or
    // stems that read alike) make the later file "~2", "~3", ...
    std::vector<std::string> stems(list.size());
    // Stems are assigned in list order before grouping, so the "~N" suffixes follow list order,
    // not display order. Example: two buckets that both slug to "http_ok" get "http_ok" and
    // "http_ok~2".
    std::set<std::string> used;
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& b = list[i];
        std::string type_slug = b.slug ? *b.slug : slugify(b.type);
        std::string result_slug = slugify(b.result);
        std::string stem = fmt::format("{}_{}", type_slug, result_slug);
        for (int k = 2; used.count(stem); ++k) stem = fmt::format("{}_{}~{}", type_slug, result_slug, k);
        used.insert(stem);
        stems[i] = std::move(stem);
    }

    // The map sorts groups by type text while members keep list order; its keys are views into
    // `list`, which lives for the whole call.
    std::map<std::string_view, std::vector<size_t>> groups;
    for (size_t i = 0; i < list.size(); ++i) groups[list[i].type].push_back(i);

    out.raw("<ul class=\"tree session-summary\" role=\"group\">");
    size_t g = 0;
    for (const auto& [type, members] : groups) {
        bool last_group = ++g == groups.size();
        std::string line = std::string(prefix).append(last_group ? kLast : kMiddle);
        std::string child = std::string(prefix).append(last_group ? kBlank : kBar);
        uint64_t total = 0;
        // The group badge and data-label carry the sum of its buckets' counts.
        for (size_t i : members) total += list[i].count;
        out.raw("<li class=\"folder session-type\" role=\"treeitem\" aria-expanded=\"true\" data-label=\"")
            .esc(type).raw(" ").num(total)
            .raw("\"><span class=\"row folder-row session-type-row\" tabindex=\"-1\"><span class=\"prefix\">").esc(line)
            .raw("</span><span class=\"chev\" aria-hidden=\"true\">▾</span><span class=\"icon\" aria-hidden=\"true\">▤"
                 "</span><span class=\"name\"><span class=\"stype\">").esc(type)
            .raw("</span></span><span class=\"badge\" aria-label=\"").num(total).raw(" sessions\">").num(total)
            .raw("</span></span><ul class=\"tree session-causes\" role=\"group\">");
        for (size_t i = 0; i < members.size(); ++i) {
            const SessionTreeBucket& b = list[members[i]];
            std::string bucket_line = child + std::string(i + 1 == members.size() ? kLast : kMiddle);
            // With an empty base the URL starts at "/_bucket_data/"; the stem plus ".json" is
            // encoded as one segment.
            std::string url =
                std::string(base).append("/_bucket_data/").append(encode_segment(stems[members[i]] + ".json"));
            out.raw("<li class=\"summary bucket folder ").raw(outcome_class(b.result))
                .raw("\" role=\"treeitem\" aria-expanded=\"false\" data-label=\"").esc(b.result).raw(" ").num(b.count)
                .raw("\" data-sessions-url=\"").esc(url)
                .raw("\" data-bucket-loaded=\"false\"><span class=\"row summary-row folder-row bucket-row\" "
                     "tabindex=\"-1\"><span class=\"prefix\">").esc(bucket_line)
                .raw("</span><span class=\"chev\" aria-hidden=\"true\">▾</span><span class=\"icon\" "
                     "aria-hidden=\"true\">●</span><span class=\"name\"><span class=\"result\">").num(b.count).raw(" ")
                .esc(b.result).raw("</span></span></span></li>");
        }
        out.raw("</ul></li>");
    }
    out.raw("</ul>");
}

void render_link_row(Out& out, const std::string& url, std::string_view line, std::string_view name,
                     std::string_view name_class) {
    out.raw("<a class=\"row\" href=\"").esc(url).raw("\" title=\"").esc(atlas_entry_description(url))
        .raw("\" tabindex=\"-1\"><span class=\"prefix\">").esc(line)
        .raw("</span><span class=\"icon\" aria-hidden=\"true\">").raw(entry_icon(url))
        .raw("</span><span class=\"").raw(name_class).raw("\">").esc(name).raw("</span></a>");
}

// Each level of recursion lengthens the prefix by four columns; children appear in the container's
// iteration order.
void render_tree_into(Out& out, const AtlasNode& node, const std::string& prefix, const AtlasBucketMap& buckets) {
    if (node.children.empty()) return;
    out.raw("<ul class=\"tree\" role=\"group\">");
    size_t i = 0;
    for (const auto& [name, child] : node.children) {
        bool last = ++i == node.children.size();
        std::string line = prefix + std::string(last ? kLast : kMiddle);
        std::string below = prefix + std::string(last ? kBlank : kBar);
        const auto* list = buckets_of(buckets, child.url);
        // A node with children becomes a folder; its badge counts every entry in its subtree,
        // itself included if it has a URL.
        if (!child.children.empty()) {
            uint64_t count = count_atlas_entries(child);
            out.raw("<li class=\"folder\" role=\"treeitem\" aria-expanded=\"true\" data-label=\"").esc(name)
                .raw("\"><span class=\"row folder-row\" tabindex=\"-1\"><span class=\"prefix\">").esc(line)
                .raw("</span><span class=\"chev\" aria-hidden=\"true\">▾</span><span class=\"icon\" "
                     "aria-hidden=\"true\">▣</span><span class=\"name\">").esc(name)
                .raw("</span><span class=\"badge\" aria-label=\"").num(count).raw(" entries\">").num(count)
                .raw("</span></span>");
            render_tree_into(out, child, below, buckets);
            // Its own link and buckets sit in an extra nested list after the subtree, drawn with
            // the `below` prefix so they line up under the folder.
            if (child.url) {
                // A folder that is also an entry of its own (a label ending where folders continue).
                out.raw("<ul class=\"tree self-entry\" role=\"group\"><li class=\"leaf self\" role=\"treeitem\" "
                        "data-label=\"(this folder)\">");
                render_link_row(out, *child.url, below + std::string(kLast), "(this folder)", "name self-name");
                if (list) render_buckets_into(out, *list, below + std::string(kBlank), *child.url);
                out.raw("</li></ul>");
            }
            out.raw("</li>");
        } else if (child.url) {
            out.raw("<li class=\"leaf\" role=\"treeitem\" data-label=\"").esc(name).raw("\">");
            render_link_row(out, *child.url, line, name, "name");
            if (list) render_buckets_into(out, *list, below, *child.url);
            out.raw("</li>");
        }
    }
    out.raw("</ul>");
}

// Fixed-width little-endian bytes, so a count cannot merge with the text that follows it in the
// hashed stream.
void put_u64(std::string& s, uint64_t v) {
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The page around the tree, split once at its placeholders; the style and script are fixed.
struct PageTemplate {
    // Only the final piece is followed by no slot.
    enum class Slot { None, Tree, Count };
    std::vector<std::pair<std::string, Slot>> pieces;  // text, then the slot that follows it
    size_t fixed_size = 0;
};

// Searching resumes after the inserted text, so a replacement containing `what` is not scanned
// again and cannot loop.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
    return text;
}

// Built once on first use as a function-local static; style and script are substituted before the
// split.
const PageTemplate& page_template() {
    static const PageTemplate tpl = [] {
        std::string style;
        for (auto part : {assets::theme_tokens_css, assets::base_css, assets::masthead_css, assets::index_page_css,
                          assets::atlas_tree_css, assets::statusbar_css})
            style.append(part);
        std::string text = replace_all(std::string(assets::atlas_page_html), "{{ATLAS_SCRIPT}}", assets::atlas_page_js);
        text = replace_all(std::move(text), "{{ATLAS_STYLE}}", style);
        // The tree and the count are inserted in one pass, so a folder named like a
        // placeholder stays as it is.
        PageTemplate t;
        size_t pos = 0;
        while (true) {
            size_t tree = text.find("{{TREE_BODY}}", pos);
            size_t count = text.find("{{COUNT_TEXT}}", pos);
            // npos is the largest size_t, so the minimum is whichever placeholder comes first, and
            // npos only when neither remains.
            size_t next = std::min(tree, count);
            if (next == std::string::npos) {
                t.pieces.emplace_back(text.substr(pos), PageTemplate::Slot::None);
                break;
            }
            bool is_tree = next == tree;
            t.pieces.emplace_back(text.substr(pos, next - pos), is_tree ? PageTemplate::Slot::Tree : PageTemplate::Slot::Count);
            pos = next + (is_tree ? std::string_view("{{TREE_BODY}}").size() : std::string_view("{{COUNT_TEXT}}").size());
        }
        // The total template text, used only to size the page buffer.
        for (const auto& piece : t.pieces) t.fixed_size += piece.first.size();
        return t;
    }();
    return tpl;
}

}  // namespace

// Order matters: "/index.html" and "_viewer.html" also end in ".html", so they are tested first.
// Example: "a/b_viewer.html" gets the viewer icon.
std::string_view entry_icon(std::string_view url) {
    if (url.size() > 10 && ends_with(url, "/index.html")) return "📊";
    if (url.size() >= 12 && ends_with(url, "_viewer.html")) return "🎬";
    if (url.size() >= 4 && ends_with(url, ".pdf")) return "📄";
    if (url.size() >= 5 && ends_with(url, ".html")) return "🌐";
    if (url.size() > 1 && ends_with(url, "/")) return "∅";
    return "🔗";
}

// Uses the same suffix tests in the same order as entry_icon, so an entry's icon and title agree.
std::string_view atlas_entry_description(std::string_view url) {
    if (url.size() > 10 && ends_with(url, "/index.html"))
        return "Session Navigator — outcome-grouped index of every session in this capture";
    if (url.size() >= 12 && ends_with(url, "_viewer.html"))
        return "Combined Viewer — sequence diagram PDF embedded alongside a Wireshark-style packet tree";
    if (url.size() >= 4 && ends_with(url, ".pdf")) return "Standalone PDF — sequence diagram only, no packet tree";
    if (url.size() >= 5 && ends_with(url, ".html"))
        return "Standalone HTML — interactive two-column dossier: sequence diagram + message details";
    if (url.size() > 1 && ends_with(url, "/")) return "No sessions — the template matched nothing in this capture";
    return "Open entry";
}

// Counts nodes that carry a URL, recursively, so a folder that is also an entry counts once for
// itself.
uint64_t count_atlas_entries(const AtlasNode& node) {
    uint64_t n = node.url ? 1 : 0;
    for (const auto& [name, child] : node.children) n += count_atlas_entries(child);
    return n;
}

std::string render_session_buckets(const std::vector<SessionTreeBucket>& buckets, std::string_view prefix,
                                   std::string_view navigator_url) {
    std::string s;
    Out out(s);
    render_buckets_into(out, buckets, prefix, navigator_url);
    return s;
}

std::string render_atlas_tree(const AtlasNode& node, std::string_view prefix, const AtlasBucketMap& buckets) {
    std::string s;
    Out out(s);
    render_tree_into(out, node, std::string(prefix), buckets);
    return s;
}

// Stream layout: entry count, then each URL and label ended by 0xff, then for entries with buckets
// their bucket count and each type, result and count. Entry order is part of the hash.
std::string atlas_etag(const std::vector<AtlasEntry>& sorted, const AtlasBucketMap& buckets) {
    std::string stream;
    stream.reserve(sorted.size() * 64);
    put_u64(stream, sorted.size());
    for (const auto& e : sorted) {
        stream.append(e.url).push_back('\xff');
        stream.append(e.label).push_back('\xff');
        auto it = buckets.find(e.url);
        if (it == buckets.end()) continue;
        put_u64(stream, it->second.size());
        for (const auto& b : it->second) {
            stream.append(b.type).push_back('\xff');
            stream.append(b.result).push_back('\xff');
            put_u64(stream, b.count);
        }
    }
    // The hash is formatted as 16 lowercase hex digits, inside the quotes an ETag value carries.
    return fmt::format("\"qz-{:016x}\"", siphash13(stream));
}

Response capture_atlas_page(const std::string& root, bool headers_only) {
    std::vector<AtlasEntry> entries;
    AtlasBucketMap buckets;
    // Fills both the entry list and the bucket lists keyed by entry URL.
    scan_capture_atlas(root, root, 0, entries, buckets);
    if (entries.empty()) {
        // A root that is itself a lazy run that matched nothing says so instead.
        auto capture = empty_lazy_run(root);
        // An empty root that is not an empty lazy run gets 404.
        if (!capture) return empty_response(http::status::not_found);
        Response res = text_response(http::status::ok, "text/html; charset=utf-8", empty_lazy_run_page(*capture, "/"));
        res.set(http::field::cache_control, "no-store");
        // The body is still built and then dropped, so a HEAD answer here costs as much as a GET.
        if (headers_only) res.body().clear();
        return res;
    }
    AtlasNode tree = build_atlas_tree(entries);
    std::string etag = atlas_etag(entries, buckets);
    // Example: one entry reads "1 entry", three read "3 entries".
    std::string count_text = fmt::format("{} {}", entries.size(), entries.size() == 1 ? "entry" : "entries");

    // Written straight into the answer in page order: a big tree makes a page of tens of
    // megabytes, and every extra copy of it costs as much as the walk.
    const PageTemplate& tpl = page_template();
    std::string page;
    if (!headers_only) {
        size_t bucket_count = 0;
        for (const auto& [url, list] : buckets) bucket_count += list.size();
        // An estimate of 900 bytes per entry and 600 per bucket; the string still grows if the
        // page is larger.
        page.reserve(tpl.fixed_size + count_text.size() + entries.size() * 900 + bucket_count * 600);
    }
    // For HEAD the Out only counts, so the walk below computes the length without storing the
    // page.
    Out out = headers_only ? Out() : Out(page);
    for (const auto& [text, slot] : tpl.pieces) {
        out.raw(text);
        if (slot == PageTemplate::Slot::Tree) render_tree_into(out, tree, std::string(), buckets);
        else if (slot == PageTemplate::Slot::Count) out.raw(count_text);
    }

    Response res{http::status::ok, 11};
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.set(http::field::etag, etag);
    res.set(http::field::cache_control, "no-store");
    // Set from the counted size rather than from the body, since a HEAD answer has no body to
    // measure.
    res.content_length(out.size());
    if (!headers_only) res.body().set_text(std::move(page));
    return res;
}

}  // namespace trellisan::serve
