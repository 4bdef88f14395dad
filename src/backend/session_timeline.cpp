// The "Session Timelines" section of the Session Navigator: per type a result summary,
// a 50-bin activity histogram and one bar per session on a common time axis.

#include "backend/page_kit.hpp"
#include "backend/session_index_parts.hpp"
#include "cli/console.hpp"
#include "engine/session.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <ctime>

namespace trellisan::session_index_detail {

namespace {

// Each type gets kBins histogram bins. Only its first kInitialTracks sessions become track markup;
// the later ones become JSON records.
constexpr int kBins = 50;
constexpr size_t kInitialTracks = 20;
// These arrays are parallel and indexed by class_slot; summary items and histogram segments follow
// this order.
constexpr std::array<std::string_view, 5> kClasses = {"success", "failure", "late", "timeout", "incomplete"};
constexpr std::array<std::string_view, 5> kLabels = {"Success", "Failure", "Late", "Timeout", "Incomplete"};

size_t class_slot(std::string_view outcome) {
    std::string_view rc = result_class(outcome);
    for (size_t i = 0; i < kClasses.size(); ++i)
        if (kClasses[i] == rc) return i;
    return 4;
}

// a - b in seconds; may be negative.
double diff_seconds(const engine::Timestamp& a, const engine::Timestamp& b) {
    return static_cast<double>(a.seconds - b.seconds) +
           (static_cast<double>(a.nanos) - static_cast<double>(b.nanos)) / 1e9;
}

// span stays 1 second unless latest is not before earliest, and then it is at least 1 ms. That
// keeps every division by span finite.
struct Axis {
    engine::Timestamp earliest;
    engine::Timestamp latest;
    double span = 1;
};

// so and eo are the start and end offsets in seconds from the axis start. left and width are
// percentages of the track.
struct Placement {
    double so = 0, eo = 0, left = 0, width = 0;
};

// A start before the axis start clamps to 0. An end before the axis start leaves eo equal to so
// and end_raw at 0, which makes the width computed below negative, so the 0.5% floor applies.
Placement place(const SessionIndexEntry& e, const Axis& ax) {
    Placement p;
    if (e.first_time) {
        double d = diff_seconds(*e.first_time, ax.earliest);
        p.so = d < 0 ? 0 : d;
    }
    p.eo = p.so;
    double end_raw = 0;
    if (e.last_time) {
        double d = diff_seconds(*e.last_time, ax.earliest);
        if (d >= 0) {
            p.eo = d;
            end_raw = d;
        }
    }
    // A session without an end is drawn as a 2% marker, placed no further right than 98% so it
    // stays inside the track.
    if (!e.last_time) {
        p.left = std::min(98.0, p.so / ax.span * 100.0);
        p.width = 2;
    } else {
        p.left = p.so / ax.span * 100.0;
        // Bars are at least 0.5% wide: on a 100 s span, a session from 10 s to 10.1 s computes
        // 0.1% and is widened to 0.5%.
        p.width = std::max(0.5, (end_raw - p.so) / ax.span * 100.0);
        // A bar running past 100% is cut at the right edge. If it starts beyond 98% and the cut
        // leaves less than 2%, it becomes a 2% bar at 98%.
        if (p.left + p.width > 100) {
            p.width = std::min(p.width, 100 - p.left);
            if (p.left > 98 && p.width < 2) {
                p.left = 98;
                p.width = 2;
            }
        }
    }
    return p;
}

// The bin's start in UTC with a literal "Z" (the earliest start is already UTC).
std::string bin_instant(const engine::Timestamp& earliest, double offset_seconds) {
    // Adds the offset in long double, then splits whole seconds from microseconds, truncated and
    // capped at 999999. The call falls back to a relative label such as "+12.5s" when the sum is
    // not finite, gmtime_r fails or the year is outside 0–9999.
    long double total = static_cast<long double>(earliest.seconds) + earliest.nanos / 1e9L + offset_seconds;
    long double whole = std::floor(total);
    auto secs = static_cast<time_t>(whole);
    auto micros = static_cast<long>(std::floor((total - whole) * 1e6L));
    if (micros > 999999) micros = 999999;
    std::tm tm{};
    if (!std::isfinite(static_cast<double>(total)) || !gmtime_r(&secs, &tm) || tm.tm_year + 1900 < 0 ||
        tm.tm_year + 1900 > 9999)
        return fmt::format("+{:.1f}s", offset_seconds);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

// A bin is the offset's share of the span times kBins: span 100 with offset 37 gives 18.5, so bin
// 18. An offset equal to the span gives 50, which is clamped to the last bin, 49.
int bin_index(double offset, double span) {
    double q = offset / span * kBins;
    if (!(q >= 0)) return 0;  // negative or NaN
    return static_cast<int>(std::min<double>(std::floor(q), kBins - 1));
}

// The JSON twin of one timeline track, built for sessions past the first kInitialTracks. "r" and
// "rc" both hold the result class, while "rl" keeps the raw outcome. Text fields go through
// escape_json_for_html because the list may be embedded in a script element.
std::string record_json(const SessionIndexEntry& e, const Placement& p, const std::string& link) {
    std::string_view rc = result_class(e.outcome);
    return fmt::format(
        "{{\"so\":{},\"eo\":{},\"r\":\"{}\",\"seq\":{},\"ts\":{},\"mc\":{},\"dur\":{},\"key\":\"{}\",\"rc\":\"{}\","
        "\"vp\":\"{}\",\"sp\":{},\"wp\":{},\"rl\":\"{}\"}}",
        fixed(p.so, 3), fixed(p.eo, 3), rc, e.number, timestamp_millis(e.first_time), e.message_count,
        fixed(duration_millis(e), 3), escape_json_for_html(e.key), rc, escape_json_for_html(link), fixed(p.left, 2),
        fixed(p.width, 2), escape_json_for_html(e.outcome));
}

}  // namespace

Result<std::string> render_timeline_section(const std::vector<SessionIndexEntry>& entries, const IndexContext& ctx) {
    std::optional<engine::Timestamp> earliest, latest;
    for (const auto& e : entries) {
        if (e.first_time && (!earliest || *e.first_time < *earliest)) earliest = e.first_time;
        if (e.last_time && (!latest || *e.last_time > *latest)) latest = e.last_time;
    }
    // The placeholder is returned when no entry has a first time or none has a last time.
    // Otherwise every type shares one axis from the earliest first time to the latest last time,
    // so bars of different types line up.
    if (!earliest || !latest) {
        return std::string(
            "            <div class=\"timeline-container\">\n"
            "                <p class=\"timeline-no-data\">No timestamp data available for timeline "
            "visualization.</p>\n"
            "            </div>\n");
    }
    Axis ax{*earliest, *latest, 1};
    // If every end precedes every start, latest is before earliest and span keeps its default of 1
    // second.
    if (*latest >= *earliest) ax.span = std::max(0.001, diff_seconds(*latest, *earliest));
    double bin_width = ax.span / kBins;

    std::map<std::string, std::vector<const SessionIndexEntry*>> by_type;
    for (const auto& e : entries) by_type[e.session_type].push_back(&e);

    std::string out = "            <div class=\"timeline-container\">\n";
    out += fmt::format("                <script>window.timelineMetadata = {{ minTs: {}, totalSpan: {} }};</script>\n",
                       earliest->seconds, ax.span);
    out += fmt::format(
        "                <div class=\"timeline-header\">\n"
        "                    <span class=\"timeline-start-label\">{}</span>\n"
        "                    <span class=\"timeline-end-label\">{}</span>\n"
        "                </div>\n",
        engine::format_rfc3339(*earliest), engine::format_rfc3339(*latest));

    for (const auto& [type, sessions] : by_type) {
        std::string slug = slug_of_type(ctx, type);
        std::string eslug = escape_html(slug);
        size_t n = sessions.size();
        // A type with more than five sessions starts collapsed. Deferred mode puts the data file
        // URL on the content only when some sessions exceed kInitialTracks, using the same
        // slug-based name that write_data_file uses below.
        bool collapsed = n > 5;
        std::array<uint64_t, 5> counts{};
        std::array<std::array<uint64_t, 5>, kBins> bins{};
        std::vector<Placement> places;
        places.reserve(n);
        for (const SessionIndexEntry* e : sessions) {
            size_t slot = class_slot(e->outcome);
            counts[slot]++;
            places.push_back(place(*e, ax));
            // A session without a first time counts in the summary but gets no histogram bins, no
            // track and no record.
            if (!e->first_time) continue;
            int a = bin_index(places.back().so, ax.span), b = bin_index(places.back().eo, ax.span);
            // The swap covers an end offset below the start, which happens when last_time precedes
            // first_time. Each bin from start to end gets one count: so 10 and eo 30 on span 100
            // cover bins 5 through 15.
            if (a > b) std::swap(a, b);
            for (int i = a; i <= b; ++i) bins[i][slot]++;
        }

        out += "                <div class=\"timeline-type-section\">\n";
        out += fmt::format(
            "                    <div class=\"timeline-type-header\" onclick=\"toggleTimelineSection(this)\">"
            "<span class=\"timeline-toggle-icon\">{}</span><span class=\"timeline-type-title\">{}</span>"
            "<span class=\"timeline-type-stats\">{} sessions</span></div>\n",
            collapsed ? "▶" : "▼", escape_html(type), n);
        bool overflow = n > kInitialTracks;
        out += fmt::format("                    <div class=\"timeline-type-content\"{}{}>\n",
                           collapsed ? " style=\"display: none;\"" : "",
                           ctx.deferred && overflow
                               ? fmt::format(" data-deferred-url=\"{}\"",
                                             escape_html(percent_encode_path("_timeline_data/" + slug + ".json")))
                               : std::string());

        out += fmt::format("                        <div class=\"timeline-summary\" data-session-type=\"{}\">\n", eslug);
        for (size_t i = 0; i < 5; ++i) {
            if (counts[i] == 0) continue;
            out += fmt::format(
                "                            <div class=\"timeline-summary-item\" data-result-filter=\"{0}\" "
                "onclick=\"toggleResultFilter(this, '{1}', '{0}')\" title=\"Click to filter by {2}\">"
                "<span class=\"result-icon\"></span><span><span class=\"timeline-summary-label\">{2}:</span> "
                "<span class=\"timeline-summary-value\">{3}</span></span></div>\n",
                kClasses[i], eslug, kLabels[i], counts[i]);
        }
        out += "                        </div>\n";

        // scale is the largest bin total and at least 1. The fullest bin is therefore drawn at
        // 100%, and an empty histogram divides by 1 instead of 0.
        uint64_t scale = 1;
        for (const auto& bin : bins) {
            uint64_t t = 0;
            for (auto c : bin) t += c;
            scale = std::max(scale, t);
        }
        // Splits bin_width into whole seconds and nanoseconds for format_duration; a span of 100 s
        // gives 2 s and 0 ns. A fraction that rounds up to 1e9 wraps to 0 through the modulo.
        auto [bin_secs, bin_nanos] = [&] {
            double whole = std::floor(bin_width);
            return std::pair<uint64_t, uint32_t>(static_cast<uint64_t>(whole),
                                                 static_cast<uint32_t>(std::llround((bin_width - whole) * 1e9) %
                                                                       1000000000));
        }();
        std::string duration_text = format_duration(bin_secs, bin_nanos);
        out += "                        <div class=\"timeline-histogram\">\n";
        for (int i = 0; i < kBins; ++i) {
            uint64_t total = 0;
            for (auto c : bins[i]) total += c;
            // The bar height is the bin total against scale. data-time-start and data-time-end are
            // offsets in seconds, with bin i covering i·w to (i+1)·w.
            out += fmt::format(
                "                            <div class=\"histogram-bar\" style=\"height: {:.1f}%;\" "
                "data-time-start=\"{:.3f}\" data-time-end=\"{:.3f}\" onclick=\"toggleHistogramFilter(this)\">"
                "<div class=\"histogram-tooltip\"><strong>{}</strong><br>Duration: {}<br>Total: {}",
                static_cast<double>(total) / static_cast<double>(scale) * 100.0, i * bin_width, (i + 1) * bin_width,
                bin_instant(*earliest, i * bin_width), duration_text, total);
            for (size_t c = 0; c < 5; ++c)
                if (bins[i][c]) out += fmt::format("<br>{}: {}", kLabels[c], bins[i][c]);
            out += "<br><em style=\"opacity: 0.6;\">Click to filter</em></div>";
            // Segments stack the classes inside one bar as shares of that bin's total. An empty
            // bin gets no segments, which also avoids dividing by zero.
            if (total)
                for (size_t c = 0; c < 5; ++c)
                    if (bins[i][c])
                        out += fmt::format("<div class=\"histogram-segment {}\" style=\"height: {:.1f}%;\"></div>",
                                           kClasses[c],
                                           static_cast<double>(bins[i][c]) / static_cast<double>(total) * 100.0);
            out += "</div>\n";
        }
        out += "                        </div>\n";

        out += "                        <div class=\"timeline-tracks\">\n";
        // Only the first kInitialTracks sessions are considered here, and those without a first
        // time are skipped, so fewer than 20 tracks may appear.
        for (size_t i = 0; i < n && i < kInitialTracks; ++i) {
            const SessionIndexEntry& e = *sessions[i];
            if (!e.first_time) continue;
            const Placement& p = places[i];
            std::string_view rc = result_class(e.outcome);
            std::string key = escape_html(e.key);
            std::string link = escape_html(session_link(e, ctx));
            out += fmt::format(
                "                            <div class=\"timeline-track\" data-start-offset=\"{}\" "
                "data-end-offset=\"{}\" data-result=\"{}\" data-sequence=\"{}\" data-timestamp=\"{}\" "
                "data-messages=\"{}\" data-duration=\"{}\"><span class=\"timeline-label\" title=\"{}\">{}</span>"
                "<div class=\"timeline-bar-container\"><a href=\"{}\" class=\"timeline-bar {}\" "
                "style=\"left: {}%; width: {}%;\" title=\"{} - {} msgs\" data-session-key=\"{}\" "
                "data-viewer-path=\"{}\"><span class=\"timeline-bar-text\">{}</span></a></div></div>\n",
                fixed(p.so, 3), fixed(p.eo, 3), rc, e.number, timestamp_millis(e.first_time), e.message_count,
                fixed(duration_millis(e), 3), key, pad5(e.number), link, rc, fixed(p.left, 2), fixed(p.width, 2), key,
                e.message_count, key, link, escape_html(e.outcome));
        }
        out += "                        </div>\n";

        std::string records;
        // Records start at index kInitialTracks, so no session shows up both as a track and as a
        // record.
        for (size_t i = kInitialTracks; i < n; ++i) {
            const SessionIndexEntry& e = *sessions[i];
            if (!e.first_time) continue;
            if (!records.empty()) records += ',';
            records += record_json(e, places[i], session_link(e, ctx));
        }
        if (!records.empty()) {
            std::string list = "[" + records + "]";
            // In deferred mode the records go to _timeline_data/{slug}.json, and a write failure
            // aborts the whole section. Otherwise they are embedded inline in a JSON script
            // element.
            if (ctx.deferred) {
                TRY(write_data_file(ctx, "_timeline_data", slug, list));
            } else {
                out += "                        <script type=\"application/json\" class=\"timeline-deferred-data\">";
                out += list;
                out += "</script>\n";
            }
        }
        if (overflow) {
            // The remaining count is n minus kInitialTracks, which includes sessions that have no
            // first time and therefore no record.
            out += fmt::format(
                "                        <button class=\"timeline-show-more\" onclick=\"showMoreSessions(this, {})\">"
                "Show more ({} remaining)</button>\n",
                escape_html(escape_js_string(type)), n - kInitialTracks);
        }
        out += "                    </div>\n                </div>\n";
    }
    out += "            </div>\n";
    return out;
}

}  // namespace trellisan::session_index_detail
