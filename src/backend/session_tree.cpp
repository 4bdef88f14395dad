// The "Session Tree" of the Session Navigator (type, then outcome, then one link per
// session) and the bucket and overflow data files beside the page.

#include "backend/page_kit.hpp"
#include "backend/session_index_parts.hpp"
#include "cli/paths.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <set>

namespace trellisan::session_index_detail {

namespace {

// Number of sessions shown inline in each outcome bucket before the rest move into deferred
// records behind a "Show more" button. For example, a bucket of 27 sessions renders 20 leaves and
// 7 records, and the button reads "Show more (7 remaining)".
constexpr size_t TREE_INITIAL_DISPLAY = 20;

// Adds the "result-" prefix to result_class's value. The same string becomes the CSS class on the
// bucket's item, its toggle and every leaf, and the "rc" field in both JSON forms.
std::string tree_class(std::string_view outcome) { return fmt::format("result-{}", result_class(outcome)); }

// The size check comes first so that substr never gets a start past the end of the string. An
// empty suffix always matches.
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// If the link already names an annotated file, it is returned unchanged; a trailing ".gz" is
// ignored only for this check, so "x.annotated.pdf.gz" comes back as is. Otherwise the first
// kAnnotatedSuffixRules entry whose suffix ends the full link, ".gz" included, has that suffix
// replaced by its target. An empty link, or one no rule matches, gives nullopt.
std::optional<std::string> annotated_path(const std::string& link) {
    if (link.empty()) return std::nullopt;
    std::string_view bare = link;
    if (ends_with(bare, ".gz")) bare.remove_suffix(3);
    for (std::string_view done : {".annotated_viewer.html", ".annotated.html", ".annotated.pdf", ".annotated.ndjson"})
        if (ends_with(bare, done)) return link;
    for (const auto& [from, to] : kAnnotatedSuffixRules)
        if (ends_with(link, from)) return link.substr(0, link.size() - from.size()) + std::string(to);
    return std::nullopt;
}

// A skipped session gets ⊘ whatever its link is. "_viewer.html" is tested before ".html" because a
// viewer link ends with both.
std::string_view icon_for(const SessionIndexEntry& e, std::string_view link) {
    if (e.skip_reason) return "⊘";
    if (ends_with(link, "_viewer.html")) return "🎬";
    if (ends_with(link, ".pdf")) return "📄";
    if (ends_with(link, ".html")) return "🌐";
    return "🔗";
}

// Builds by hand one JSON object per overflow session, with the same keys as compact_session.
// Strings go through escape_json_for_html because these records may sit inside a script element in
// the page. rc is inserted as is, "dur" is fixed to three decimals, and "sk" and "ac" appear only
// when the entry has them.
std::string tree_record(const SessionIndexEntry& e, const std::string& link, const std::string& rc) {
    std::string out = fmt::format(
        "{{\"seq\":{},\"key\":\"{}\",\"mc\":{},\"ts\":{},\"dur\":{},\"vp\":\"{}\",\"rc\":\"{}\"", e.number,
        escape_json_for_html(e.key), e.message_count, timestamp_millis(e.first_time), fixed(duration_millis(e), 3),
        escape_json_for_html(link), rc);
    if (e.skip_reason) out += fmt::format(",\"sk\":\"{}\"", escape_json_for_html(*e.skip_reason));
    if (e.axis_count) out += fmt::format(",\"ac\":{}", *e.axis_count);
    out += '}';
    return out;
}

// Gives the same fields as tree_record, but uses ordered_json so the keys keep this order. "dur"
// stays a raw number here rather than a three-decimal text.
nlohmann::ordered_json compact_session(const SessionIndexEntry& e, const std::string& link, const std::string& rc) {
    nlohmann::ordered_json j;
    j["seq"] = e.number;
    j["key"] = e.key;
    j["mc"] = e.message_count;
    j["ts"] = timestamp_millis(e.first_time);
    j["dur"] = duration_millis(e);
    j["vp"] = link;
    j["rc"] = rc;
    if (e.skip_reason) j["sk"] = *e.skip_reason;
    if (e.axis_count) j["ac"] = *e.axis_count;
    return j;
}

// Renders one session as a list item. Every value is HTML-escaped. The two onclick arguments are
// JS-string-escaped first and then HTML-escaped, because they sit inside an attribute. A skipped
// session also gets the "session-skipped" class, its reason as both title and
// data-pdf-skip-reason, and a badge that names the axis count when one is known.
std::string leaf(const SessionIndexEntry& e, const std::string& link, const std::string& rc) {
    std::string elink = escape_html(link);
    std::string key = escape_html(e.key);
    std::string skip_attrs, badge;
    if (e.skip_reason) {
        std::string reason = escape_html(*e.skip_reason);
        skip_attrs = fmt::format(" title=\"{0}\" data-pdf-skip-reason=\"{0}\"", reason);
        badge = e.axis_count ? fmt::format("<span class=\"skip-badge\">📏 Won't render — {} axes</span>", *e.axis_count)
                             : std::string("<span class=\"skip-badge\">📏 Won't render</span>");
    }
    // data-annotated-path is emitted only when annotated_path finds a path.
    auto annotated = annotated_path(link);
    std::string annotated_attr =
        annotated ? fmt::format(" data-annotated-path=\"{}\"", escape_html(*annotated)) : std::string();
    // Positional arguments are reused: {0} is both the href and data-viewer-path, {8} is the key
    // in data-session-key and in the meta line, and {6} is the message count in its data attribute
    // and in the meta line.
    return fmt::format(
        "                        <li class=\"tree-item\"><a href=\"{0}\" class=\"session-link {1}{2}\"{3} "
        "data-sequence=\"{4}\" data-timestamp=\"{5}\" data-messages=\"{6}\" data-duration=\"{7}\" "
        "data-session-key=\"{8}\" data-viewer-path=\"{0}\"{9}><span class=\"session-icon\">{10}</span>"
        "<span class=\"session-info\"><span class=\"session-title\">Session {11}{12}</span>"
        "<span class=\"session-meta\">{8} • {6} messages</span></span><div class=\"session-actions\">"
        "<button class=\"action-btn\" onclick=\"openInNewTab({13}, event)\" title=\"Open in new tab\">New Tab</button>"
        "<button class=\"action-btn\" onclick=\"copySessionKey({14}, event)\" title=\"Copy session key\">Copy Key"
        "</button></div></a></li>\n",
        elink, rc, e.skip_reason ? " session-skipped" : "", skip_attrs, e.number, timestamp_millis(e.first_time),
        e.message_count, fixed(duration_millis(e), 3), key, annotated_attr, icon_for(e, link), pad5(e.number), badge,
        escape_html(escape_js_string(link)), escape_html(escape_js_string(e.key)));
}

}  // namespace

// Runs over each type and each of its outcome buckets in grouping order. For each bucket it emits
// a folder holding at most 20 leaves and writes the whole bucket to _bucket_data. Buckets over 20
// also carry their remaining sessions as records, either written to _tree_data/<stem>.json when
// ctx.deferred is set or inlined in a script element. A JSON serialization failure returns an
// Error, and write failures are passed on by TRY; in both cases the HTML built so far is dropped.
Result<std::string> render_session_tree_section(const Grouping& grouping, const IndexContext& ctx) {
    std::string out;
    // Bucket file stems must stay apart: outcomes may share a slug ("failure::x" and
    // "failure x"), and "{type}_{outcome}" is ambiguous ("a"+"b_c" against "a_b"+"c").
    // The first bucket keeps the plain stem, later ones get "~2", "~3", ...
    std::set<std::string> used_stems;
    for (const auto& [type, outcomes] : grouping) {
        size_t n = 0;
        for (const auto& [_, bucket] : outcomes) n += bucket.size();
        // A type with 6 or more sessions in total starts collapsed. The same class and
        // aria-expanded value go on the type folder and on every outcome folder and list under it.
        // For example, buckets of 3 and 4 sessions give 7, so the tree is collapsed with
        // aria-expanded="false".
        bool collapsed = n >= 6;
        std::string_view collapsed_text = collapsed ? " collapsed" : "";
        std::string_view aria = collapsed ? "false" : "true";
        std::string etype = escape_html(type);
        std::string type_slug = slug_of_type(ctx, type);
        out += fmt::format(
            "            <li class=\"tree-item\">\n"
            "                <div class=\"tree-toggle{}\" onclick=\"toggleTree(this)\" role=\"button\" tabindex=\"0\" "
            "aria-expanded=\"{}\" aria-label=\"Toggle {}\"><span class=\"icon\">▼</span>"
            "<span class=\"folder-icon session-type-folder\">▤</span><span class=\"stype\">{}</span>"
            "<span class=\"count\">{} sessions</span></div>\n"
            "                <ul class=\"tree-children{}\">\n",
            collapsed_text, aria, etype, etype, n, collapsed_text);
        for (const auto& [outcome, bucket] : outcomes) {
            size_t m = bucket.size();
            std::string rc = tree_class(outcome);
            std::string eoutcome = escape_html(outcome);
            std::string file_stem = bucket_file_stem(type_slug, slugify(outcome));
            // Tries "~2", "~3" and so on until a stem is free. used_stems covers every type in
            // this call, so clashes between types are separated too. For example, two outcomes
            // that both slug to "x" under type slug "t" give "t_x" and then "t_x~2".
            for (int k = 2; used_stems.count(file_stem); ++k) file_stem = bucket_file_stem(type_slug, slugify(outcome), k);
            used_stems.insert(file_stem);
            out += fmt::format(
                "                    <li class=\"tree-item {0}\">\n"
                "                        <div class=\"tree-toggle {0}{1}\" onclick=\"toggleTree(this)\" "
                "role=\"button\" tabindex=\"0\" aria-expanded=\"{2}\" aria-label=\"Toggle {3} sessions\">"
                "<span class=\"icon\">▼</span><span class=\"folder-icon result-dot\">●</span>"
                "<span class=\"result\">{3}</span><span class=\"count\">{4}</span></div>\n",
                rc, collapsed_text, aria, eoutcome, m);
            // The test is strictly greater than: a bucket of exactly 20 shows every leaf and gets
            // no tree id, records or button.
            bool overflow = m > TREE_INITIAL_DISPLAY;
            // data-tree-id is added only for an overflowing bucket. The deferred URL is added only
            // when ctx.deferred is also set; it is percent-encoded as a path and then
            // HTML-escaped.
            out += fmt::format("                    <ul class=\"tree-children{}\"{}{}>\n", collapsed_text,
                               overflow ? fmt::format(" data-tree-id=\"{}\"", escape_html(file_stem)) : std::string(),
                               overflow && ctx.deferred
                                   ? fmt::format(" data-tree-deferred-url=\"{}\"",
                                                 escape_html(percent_encode_path("_tree_data/" + file_stem + ".json")))
                                   : std::string());
            std::vector<std::string> links;
            links.reserve(m);
            // Links are computed once for all m sessions, and the leaves, compact list and records
            // then share them by index.
            for (const SessionIndexEntry* e : bucket) links.push_back(session_link(*e, ctx));
            for (size_t i = 0; i < m && i < TREE_INITIAL_DISPLAY; ++i) out += leaf(*bucket[i], links[i], rc);

            std::string compact;
            try {
                nlohmann::ordered_json list = nlohmann::ordered_json::array();
                for (size_t i = 0; i < m; ++i) list.push_back(compact_session(*bucket[i], links[i], rc));
                // Indent -1 gives compact output, and ensure_ascii false keeps non-ASCII text as
                // is. error_handler_t::replace substitutes invalid UTF-8 instead of throwing, but
                // any other exception is still turned into an Error below.
                compact = list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            } catch (const std::exception& ex) {
                return Error("Failed to serialize bucket compact sessions", {ex.what()});
            }
            // Every bucket gets a _bucket_data file, whether it overflows or not, and it lists all
            // m sessions rather than only the hidden ones.
            TRY(write_data_file(ctx, "_bucket_data", file_stem, compact));

            if (overflow) {
                std::string records = "[";
                // Records start at index 20, and each one after the first is preceded by a comma.
                // For example, m = 23 gives records for indices 20, 21 and 22.
                for (size_t i = TREE_INITIAL_DISPLAY; i < m; ++i) {
                    if (i > TREE_INITIAL_DISPLAY) records += ',';
                    records += tree_record(*bucket[i], links[i], rc);
                }
                records += ']';
                if (ctx.deferred) {
                    TRY(write_data_file(ctx, "_tree_data", file_stem, records));
                } else {
                    // When output is not deferred, the overflow records are embedded in the page.
                    // They depend on tree_record's HTML-safe JSON escaping to stay inside the
                    // script element.
                    out += "                        <script type=\"application/json\" class=\"tree-deferred-data\">";
                    out += records;
                    out += "</script>\n";
                }
                out += fmt::format(
                    "                        <li class=\"tree-item tree-item-show-more\"><button class=\"tree-show-more\" "
                    "onclick=\"showMoreTreeItems(this)\">Show more ({} remaining)</button></li>\n",
                    m - TREE_INITIAL_DISPLAY);
            }
            // Closes the bucket's list and its item. The type's list and item are closed after the
            // outcome loop.
            out += "                    </ul>\n                    </li>\n";
        }
        out += "                </ul>\n            </li>\n";
    }
    return out;
}

}  // namespace trellisan::session_index_detail

namespace trellisan {

// A repeat of 1 or less gives the plain "{type}_{outcome}" stem; a higher repeat appends "~N". For
// example, ("t", "x", 3) gives "t_x~3".
std::string bucket_file_stem(std::string_view type_slug, std::string_view outcome_slug, int repeat) {
    if (repeat > 1) return fmt::format("{}_{}~{}", type_slug, outcome_slug, repeat);
    return fmt::format("{}_{}", type_slug, outcome_slug);
}

}  // namespace trellisan
