/*
 * Builds the Session Navigator page, its session_tree.json manifest and the data files, all from
 * one list of session entries. write_session_index groups the entries by type and then outcome,
 * and writes the manifest first. A failed manifest only prints a warning. It then renders the
 * timeline, chart and tree sections, and the section writers may write data files through
 * write_data_file before the page exists. The page itself is written last. A single IndexContext
 * carries the index folder, link kind, gzip and deferred flags, the type slugs and the list of
 * written paths, and the session_index_detail helpers read it. Every outcome outside the four
 * known results is counted, coloured and labelled as incomplete.
 */
#include "backend/session_index.hpp"

#include "backend/masthead.hpp"
#include "backend/page_assets.hpp"
#include "backend/page_kit.hpp"
#include "backend/session_index_parts.hpp"
#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <set>
#include <sys/stat.h>

namespace trellisan {

namespace sid = session_index_detail;

// ---- shared pieces -----------------------------------------------------------------

namespace session_index_detail {

// Any other text, such as an empty outcome or "Success" with a capital letter, maps to incomplete.
// For the four known classes the returned view points into the argument, so it lives only as long
// as outcome does.
std::string_view result_class(std::string_view outcome) {
    if (outcome == "success" || outcome == "failure" || outcome == "late" || outcome == "timeout") return outcome;
    return "incomplete";
}

// Falls back to slugify(type) when the type is missing from ctx.type_slugs, so the lookup never
// fails. write_session_index fills the map for every type present in the entries before any link
// is built.
std::string slug_of_type(const IndexContext& ctx, const std::string& type) {
    auto it = ctx.type_slugs.find(type);
    return it != ctx.type_slugs.end() ? it->second : slugify(type);
}

// An explicit page_path wins and is only percent-encoded. Otherwise the path is type slug, outcome
// slug, then the number padded to five digits plus the extension. Number 42 with the Pdf kind ends
// in "/00042.pdf", while 123456 keeps all six digits because {:05} only pads.
std::string session_link(const SessionIndexEntry& e, const IndexContext& ctx) {
    if (e.page_path) return percent_encode_path(*e.page_path);
    // The last branch catches every kind other than Pdf and Html, so Viewer and any other value
    // get "_viewer.html".
    std::string_view ext = ctx.link_kind == SessionIndexLinkKind::Pdf    ? ".pdf"
                           : ctx.link_kind == SessionIndexLinkKind::Html ? ".html"
                                                                         : "_viewer.html";
    // Slugs keep non-ASCII letters and "~"; the link is a URL, so each segment is encoded.
    return percent_encode_path(
        fmt::format("{}/{}/{:05}{}", slug_of_type(ctx, e.session_type), slugify(e.outcome), e.number, ext));
}

std::string in_index_folder(const IndexContext& ctx, std::string_view name) {
    return file_io::join_path(ctx.index_folder, name);
}

// Works like mkdir -p, creating each ancestor in turn: for "out/_timeline_data" it tries "out" and
// then "out/_timeline_data". EEXIST is accepted at every step. A plain file with that name also
// gives EEXIST, so the final stat check is what rejects a non-directory in the way.
Status make_data_folder(const IndexContext& ctx, std::string_view name) {
    std::string folder = in_index_folder(ctx, name);
    std::string partial;
    size_t pos = 0;
    // pos moves one past each slash, so the last prefix tried is the whole folder. A leading "/"
    // yields an empty first prefix, which is skipped. A trailing slash just repeats the last
    // directory and gets EEXIST.
    while (pos <= folder.size()) {
        size_t slash = folder.find('/', pos);
        if (slash == std::string::npos) slash = folder.size();
        partial = folder.substr(0, slash);
        // The 0777 mode is reduced by the process umask.
        if (!partial.empty() && ::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            return Error(fmt::format("Failed to create {}", folder), {file_io::os_error_cause(errno)});
        }
        pos = slash + 1;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Error(fmt::format("Failed to create {}", folder), {file_io::os_error_cause(ENOTDIR)});
    return {};
}

// The folder is made on every call, which is a no-op once it exists. The path is appended to
// ctx.written only after the write succeeds, and nothing is recorded when ctx.written is null.
Status write_data_file(const IndexContext& ctx, std::string_view folder, std::string_view stem,
                       std::string_view bytes) {
    TRY(make_data_folder(ctx, folder));
    std::string path = in_index_folder(ctx, fmt::format("{}/{}.json", folder, stem));
    TRY(write_deferred_data_file(path, bytes, ctx.gzip));
    if (ctx.written) ctx.written->push_back(path);
    return {};
}

// Nanoseconds are truncated to whole milliseconds: seconds 1700 with nanos 2999999 gives 1700002.
// A missing time gives 0, the same value as a time at the epoch.
int64_t timestamp_millis(const std::optional<engine::Timestamp>& t) {
    if (!t) return 0;
    return t->seconds * 1000 + static_cast<int64_t>(t->nanos / 1000000);
}

// When seconds_between yields no value, the duration is reported as 0 ms rather than an error.
double duration_millis(const SessionIndexEntry& e) {
    auto secs = engine::seconds_between(e.last_time, e.first_time);
    return secs ? *secs * 1000.0 : 0.0;
}

// The nested {} takes the precision from the second argument, so fixed(1.23456, 3) gives "1.235"
// and pad5(7) gives "00007".
std::string fixed(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }
std::string pad5(uint32_t n) { return fmt::format("{:05}", n); }

}  // namespace session_index_detail

// ---- public helpers ----------------------------------------------------------------

std::string escape_json_for_html(std::string_view text) {
    std::string out;
    // The reserve is only a lower bound; every escape makes the output grow past it.
    out.reserve(text.size());
    std::string_view s = text;
    std::string valid;
    // Invalid input is first repaired by to_valid so the output is valid UTF-8. Valid input is
    // walked in place without a copy.
    if (!utf8::is_valid(s)) {
        valid = utf8::to_valid(s);
        s = valid;
    }
    // Bytes are handled one at a time. Every byte of a multi-byte UTF-8 sequence is 0x80 or above,
    // so those bytes reach the default branch and pass through unchanged.
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        // Escaping "<" keeps a "</script>" inside the text from closing the enclosing script
        // element.
        case '<': out += "\\u003c"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
            else out += c;
        }
    }
    return out;
}

SessionIndexEntry session_index_entry(const engine::Session& session, std::string type, std::string outcome,
                                      uint32_t number) {
    SessionIndexEntry e;
    e.session_type = std::move(type);
    e.outcome = std::move(outcome);
    e.key = session.key;
    e.first_time = session.first_seen;
    e.last_time = session.last_seen;
    // Counts every occurrence, so a message seen three times adds three.
    for (const auto& m : session.messages) e.message_count += m.occurrences.size();
    e.number = number;
    return e;
}

// Keeps the last non-empty segment, so "caps/run1.pcap/" gives "run1.pcap". An empty path, or one
// made only of separators, is returned as given.
std::string index_input_name(std::string_view input_path) {
    std::string_view last;
    size_t pos = 0;
    while (pos <= input_path.size()) {
        size_t sep = input_path.find_first_of("/\\", pos);
        if (sep == std::string_view::npos) sep = input_path.size();
        if (sep > pos) last = input_path.substr(pos, sep - pos);
        pos = sep + 1;
    }
    return last.empty() ? std::string(input_path) : std::string(last);
}

Result<std::string> serialize_session_tree_manifest(const SessionTreeManifest& manifest) {
    try {
        // ordered_json keeps insertion order, so the keys come out as schema, input_file, total,
        // buckets, and each bucket as type, result, count, slug.
        nlohmann::ordered_json j;
        j["schema"] = manifest.schema;
        if (manifest.input_file) j["input_file"] = *manifest.input_file;
        j["total"] = manifest.total;
        j["buckets"] = nlohmann::ordered_json::array();
        for (const auto& b : manifest.buckets) {
            nlohmann::ordered_json o;
            o["type"] = b.type;
            o["result"] = b.result;
            o["count"] = b.count;
            if (b.slug) o["slug"] = *b.slug;
            j["buckets"].push_back(std::move(o));
        }
        // The replace handler turns invalid UTF-8 in names into U+FFFD instead of throwing. The
        // catch converts any exception that still escapes into an Error.
        return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return Error("Failed to serialize session tree manifest", {e.what()});
    }
}

Status write_deferred_data_file(const std::string& path, std::string_view bytes, bool gzip) {
    auto written = write_page_file(path, bytes, gzip);
    if (!written.ok()) {
        const Error& err = written.error();
        // write_page_file already names a failed gzip; everything else is a write failure.
        std::string headline = fmt::format("Failed to write {}", gzip ? path + ".gz" : path);
        // rfind starting at 0 can only match at the start, so this is a prefix test. An error that
        // is already a gzip-finish failure or already this headline is returned unchanged, so the
        // headline is never doubled.
        if (err.message().rfind("Failed to finish gzip", 0) == 0 || err.message() == headline) return err;
        return err.context(headline);
    }
    return {};
}

// ---- the page ----------------------------------------------------------------------

namespace {

// These four arrays are parallel and indexed by class_index. Their order fixes the order of stat
// cards, legend rows and pie segments.
constexpr std::array<std::string_view, 5> kClasses = {"success", "failure", "late", "timeout", "incomplete"};
constexpr std::array<std::string_view, 5> kLabels = {"Success", "Failure", "Late", "Timeout", "Incomplete"};
constexpr std::array<std::string_view, 5> kIcons = {"✅", "❌", "🐌", "⏳", "⚠️"};
constexpr std::array<std::string_view, 5> kColorVars = {"--success-color", "--error-color", "--late-color",
                                                        "--timeout-color", "--warning-color"};

size_t class_index(std::string_view outcome) {
    std::string_view rc = sid::result_class(outcome);
    for (size_t i = 0; i < kClasses.size(); ++i)
        if (kClasses[i] == rc) return i;
    // Reached only if result_class returns text outside kClasses; it falls back to the incomplete
    // slot.
    return 4;
}

std::string annotated_rules_json() {
    // Emits the suffix rules as a JSON array of [from, to] pairs in table order, which the page
    // reads as ANNOTATED_RULES.
    nlohmann::json j = nlohmann::json::array();
    for (const auto& [from, to] : sid::kAnnotatedSuffixRules) j.push_back({from, to});
    return j.dump();
}

// Emits one card per type in the grouping's byte order. Outcome buckets are folded into the five
// classes, so two different unknown outcomes both add to incomplete.
std::string render_charts(const sid::Grouping& grouping) {
    std::string out;
    for (const auto& [type, outcomes] : grouping) {
        std::array<uint64_t, 5> counts{};
        uint64_t n = 0;
        for (const auto& [outcome, bucket] : outcomes) {
            counts[class_index(outcome)] += bucket.size();
            n += bucket.size();
        }
        // A type whose buckets are all empty gets no card, which also keeps the share from
        // dividing by zero.
        if (n == 0) continue;
        std::string segments, legend;
        double start = 0;
        for (size_t i = 0; i < 5; ++i) {
            if (counts[i] == 0) continue;
            // Each class becomes an arc of share × 3.6 degrees, laid end to end from 0. For 3
            // successes and 1 failure, success spans 0–270deg and failure 270–360deg, with legends
            // 75.0% and 25.0%.
            double share = static_cast<double>(counts[i]) / static_cast<double>(n) * 100.0;
            double end = start + share * 3.6;
            if (!segments.empty()) segments += ", ";
            segments += fmt::format("var({}) {}deg {}deg", kColorVars[i], start, end);
            legend += fmt::format(
                "                        <div class=\"legend-item\"><span class=\"legend-color {}\"></span>"
                "<span class=\"legend-label\">{}:</span> <span class=\"legend-count\">{} ({:.1f}%)</span></div>\n",
                kClasses[i], kLabels[i], counts[i], share);
            start = end;
        }
        std::string t = escape_html(type);
        out += fmt::format(
            "            <div class=\"chart-card\" onclick=\"filterBySessionType({})\" data-session-type=\"{}\" "
            "title=\"Click to filter by {}\">\n"
            "                <h3>{}</h3>\n"
            "                <div class=\"pie-container\">\n"
            "                    <div class=\"pie-chart\" style=\"background: conic-gradient({});\"></div>\n"
            "                    <div class=\"pie-legend\">\n{}"
            "                    </div>\n"
            "                </div>\n"
            "                <div class=\"chart-hint\">Click to filter by session type</div>\n"
            "            </div>\n",
            escape_html(escape_js_string(type)), t, t, t, segments, legend);
    }
    return out;
}

// Always renders all five stat cards, zero counts included, unlike the chart legend, which skips
// empty classes. The sort control is appended so that it sits right under the cards.
std::string render_stats(const std::vector<SessionIndexEntry>& entries) {
    std::array<uint64_t, 5> counts{};
    for (const auto& e : entries) counts[class_index(e.outcome)]++;
    std::string out = "        <div class=\"stats-grid\">\n";
    for (size_t i = 0; i < 5; ++i) {
        out += fmt::format(
            "            <div class=\"stat-card {0}\" onclick=\"filterByResult('{0}')\" data-result=\"{0}\" "
            "title=\"Click to filter by {1} sessions\">\n"
            "                <div class=\"stat-card-icon\">{2}</div>\n"
            "                <div class=\"stat-card-value\">{3}</div>\n"
            "                <div class=\"stat-card-label\">{1}</div>\n"
            "            </div>\n",
            kClasses[i], kLabels[i], kIcons[i], counts[i]);
    }
    out +=
        "        </div>\n"
        "        <div class=\"sort-controls\">\n"
        "            <label for=\"sortSelect\">Sort by:</label>\n"
        "            <select id=\"sortSelect\" class=\"sort-select\" onchange=\"sortSessions(this.value)\">\n"
        "                <option value=\"sequence\">Sequence (Default)</option>\n"
        "                <option value=\"timestamp\">Start Time</option>\n"
        "                <option value=\"messages-desc\">Messages (Most First)</option>\n"
        "                <option value=\"messages-asc\">Messages (Least First)</option>\n"
        "                <option value=\"duration-desc\">Duration (Longest First)</option>\n"
        "                <option value=\"duration-asc\">Duration (Shortest First)</option>\n"
        "            </select>\n"
        "        </div>\n";
    return out;
}

constexpr std::string_view kSearchBar =
    "        <div class=\"search-bar\">\n"
    "            <span class=\"search-prompt\">▸</span>\n"
    "            <input type=\"text\" id=\"searchInput\" class=\"search-input\" placeholder=\"filter by session key, "
    "type, or result…\" onkeyup=\"filterSessions()\" autocomplete=\"off\" spellcheck=\"false\">\n"
    "            <span class=\"search-hint\"><kbd class=\"qz-kbd\">/</kbd></span>\n"
    "            <span id=\"searchResults\" class=\"search-results\" aria-live=\"polite\"></span>\n"
    "            <button type=\"button\" class=\"search-clear\" onclick=\"clearSearch()\">Clear</button>\n"
    "        </div>\n";

// A run whose template matched nothing has no session to list.
constexpr std::string_view kNoMessagesItem =
    "            <li class=\"empty-state no-messages\">\n"
    "                <div class=\"empty-icon\">∅</div>\n"
    "                <div class=\"empty-title\">No messages</div>\n"
    "                <div class=\"empty-hint\">The template matched no packet of this capture, so there is no "
    "session to draw.</div>\n"
    "            </li>\n";

constexpr std::string_view kStatusBar =
    "<footer class=\"statusbar\" role=\"contentinfo\">\n"
    "    <span><span class=\"key\">↑↓</span> navigate</span><span class=\"sep\">│</span>\n"
    "    <span><span class=\"key\">↵</span> open</span><span class=\"sep\">│</span>\n"
    "    <span><span class=\"key\">g</span>/<span class=\"key\">G</span> top/bottom</span><span class=\"sep\">│</span>\n"
    "    <span><span class=\"key\">1</span>/<span class=\"key\">2</span>/<span class=\"key\">3</span> sections</span>"
    "<span class=\"sep\">│</span>\n"
    "    <span><span class=\"key\">/</span> search</span><span class=\"sep\">│</span>\n"
    "    <span><span class=\"key\">esc</span> clear</span>\n"
    "    <span class=\"live\">ready</span>\n"
    "</footer>\n";

}  // namespace

Result<std::vector<std::string>> write_session_index(const std::vector<SessionIndexEntry>& entries,
                                                     const std::string& index_path,
                                                     const std::optional<std::string>& input_path, bool gzip,
                                                     SessionIndexLinkKind link_kind, bool deferred) {
    std::vector<std::string> written;
    sid::IndexContext ctx;
    ctx.written = &written;
    ctx.link_kind = link_kind;
    ctx.deferred = deferred;
    ctx.gzip = gzip;
    auto slash = index_path.rfind('/');
    // The folder is everything before the last slash. "out/index.html" gives "out", "/index.html"
    // keeps the root "/", and a bare "index.html" gives "", the current directory.
    ctx.index_folder = slash == std::string::npos ? std::string() : index_path.substr(0, slash == 0 ? 1 : slash);

    sid::Grouping grouping;
    std::vector<std::string> type_names;
    for (const auto& e : entries) {
        // Buckets hold pointers into entries, so entries must outlive grouping. std::map keeps
        // types and outcomes in byte order, and each bucket keeps input order.
        grouping[e.session_type][e.outcome].push_back(&e);
    }
    for (const auto& [type, _] : grouping) type_names.push_back(type);
    // The slugs are computed from all type names at once, before any link, file stem or manifest
    // bucket reads them.
    ctx.type_slugs = session_type_slugs(type_names);

    SessionTreeManifest manifest;
    if (input_path) manifest.input_file = index_input_name(*input_path);
    for (const auto& [type, outcomes] : grouping) {
        for (const auto& [outcome, bucket] : outcomes) {
            SessionTreeBucket b{type, outcome, bucket.size(), std::nullopt};
            const std::string& slug = ctx.type_slugs[type];
            if (slug != slugify(type)) b.slug = slug;
            // Every entry sits in exactly one bucket, so total ends up equal to entries.size().
            manifest.total += b.count;
            manifest.buckets.push_back(std::move(b));
        }
    }
    std::string manifest_path = sid::in_index_folder(ctx, "session_tree.json");
    // The manifest is best effort: a serialization or write failure is only printed to stderr and
    // the page is still built. Its path joins written only when the write succeeds.
    Status manifest_written = [&]() -> Status {
        std::string text = TRY(serialize_session_tree_manifest(manifest));
        return std::move(file_io::write_atomic(manifest_path, text))
            .context(fmt::format("Failed to write session tree manifest to {}", manifest_path));
    }();
    if (manifest_written.ok()) written.push_back(manifest_path);
    else
        std::fprintf(stderr, "⚠️  failed to write session tree manifest: %s\n",
                     utf8::visible(manifest_written.error().joined()).c_str());

    std::string name = input_path ? index_input_name(*input_path) : std::string("Session Navigator");
    size_t n = entries.size(), types = grouping.size();
    // One entry of one type reads "1 session across 1 type"; seven entries of two types read "7
    // sessions across 2 types".
    std::string stats_line = n == 0 ? std::string("no messages")
                                    : fmt::format("{} session{} across {} type{}", n, n == 1 ? "" : "s", types,
                                                  types == 1 ? "" : "s");

    // Data files are written while the sections are built, before the page itself, so
    // a failure there leaves the previous page whole.
    std::string timeline = TRY(sid::render_timeline_section(entries, ctx));
    std::string charts = render_charts(grouping);
    std::string tree = TRY(sid::render_session_tree_section(grouping, ctx));
    // The tree section is still rendered first when there are no entries, so an error from it
    // aborts the page; only its markup is replaced.
    if (entries.empty()) tree = kNoMessagesItem;

    std::string page;
    // Reserves 64 KiB for the fixed markup and assets, plus the two sections that grow with the
    // session count. The string still grows if this guess is short.
    page.reserve(64 * 1024 + timeline.size() + tree.size());
    page += "<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"auto\">\n<head>\n";
    page += "    <meta charset=\"UTF-8\">\n";
    page += "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
    page += fmt::format("    <title>{} - Session Navigator</title>\n", escape_html(name));
    page += "    <style>\n";
    // The shared theme CSS goes in its own style block ahead of the navigator's, so the navigator
    // rules come later and win at equal specificity.
    for (auto css : {assets::theme_tokens_css, assets::theme_aliases_css, assets::base_css, assets::masthead_css,
                     assets::statusbar_css})
        page += css;
    page += "    </style>\n    <style>\n";
    page += assets::session_navigator_css;
    page += "    </style>\n</head>\n<body>\n";
    page += render_masthead("session navigator", name, "", stats_line, false);
    page += "\n    <div class=\"container\">\n";
    page += render_stats(entries);
    page += kSearchBar;
    page += "        <div class=\"timeline-section\" id=\"section-timeline\">\n";
    page += "            <h2>Session Timelines</h2>\n";
    page += timeline;
    page += "        </div>\n";
    page += "        <div class=\"charts-section\" id=\"section-charts\">\n";
    page += "            <h2>Session Results by Type</h2>\n";
    page += "            <div class=\"charts-grid\">\n";
    page += charts;
    page += "            </div>\n        </div>\n";
    page += "        <div class=\"tree-section\" id=\"section-tree\">\n";
    page += "            <h2>Session Tree</h2>\n";
    page += "            <ul class=\"tree\" role=\"navigation\" aria-label=\"Session tree navigation\">\n";
    page += tree;
    page += "            </ul>\n        </div>\n    </div>\n";
    page += "<script>\n";
    page += assets::session_navigator_js;
    page += "</script>\n";
    page += kStatusBar;
    // ANNOTATED_RULES is defined in the same script block, ahead of annotated_chips_js.
    page += fmt::format("<script>\nconst ANNOTATED_RULES = {};\n", annotated_rules_json());
    page += assets::annotated_chips_js;
    page += "</script>\n<script>\n";
    page += assets::theme_toggle_js;
    page += "</script>\n";
    page += kLiveReloadTag;
    page += "</body>\n</html>\n";

    // The page is written after every data file. On failure the error names the on-disk target,
    // which ends in ".gz" under gzip, and nothing further is added to written.
    auto page_written = write_page_file(index_path, page, gzip);
    if (!page_written.ok()) {
        std::string target = gzip ? index_path + ".gz" : index_path;
        return std::move(page_written).error().context(fmt::format("Failed to create {}", target));
    }
    written.push_back(index_path);
    return written;
}

}  // namespace trellisan
