/*
 * Formats the key and result lines that open a session's outputs, and derives a diagram title from
 * a file path. A result line comes either from a live session (its outcome, reason and first and
 * last seen times) or from a flow file's "category::reason" text plus the span between its first
 * and last messages; both paths end in session_result_line. The title splits the path into
 * components, keeps only valid UTF-8 ones and takes the stem of the last.
 */
#include "flow/session_text.hpp"

#include "cli/console.hpp"
#include "common/utf8.hpp"

#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <vector>

namespace trellisan {

namespace {

std::optional<double> span_between(const std::optional<engine::Timestamp>& later,
                                   const std::optional<engine::Timestamp>& earlier) {
    // A missing end, or an end before the start, gives no span rather than a negative one.
    if (!later || !earlier || *later < *earlier) return std::nullopt;
    return engine::seconds_between(later, earlier);
}

// The file stem: the name without its last extension; a name whose only "." leads is
// its own stem.
std::optional<std::string_view> file_stem(std::string_view name) {
    // ".." is refused before the dot search, which would otherwise cut it down to ".".
    if (name.empty() || name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    // With no dot, or only a leading one, the name stays whole: ".hidden" stays ".hidden", while
    // "run.ndjson" gives "run".
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace

std::string session_key_line(const engine::Session& s) {
    std::string line = fmt::format("Session key: {}", s.key);
    if (s.session_type) line += fmt::format(" ({})", *s.session_type);
    return line;
}

std::string session_result_line(std::string_view category, const std::optional<std::string>& reason,
                                std::optional<double> span_seconds) {
    bool timeout = category == "timeout";
    std::string line = fmt::format("Session Result: {}", category);
    if (reason) line += fmt::format("{}{}", timeout ? " — " : " - ", *reason);
    if (span_seconds) {
        // A negative span is clamped to zero, and seconds are rounded to whole nanoseconds: 1.5
        // gives 1500000000 ns.
        double s = std::max(0.0, *span_seconds);
        auto ns = std::chrono::nanoseconds(static_cast<int64_t>(std::llround(s * 1e9)));
        line += fmt::format(" ({}: {})", timeout ? "active span" : "duration", format_duration(ns));
    }
    return line;
}

std::string session_result_line_for_session(const engine::Session& s) {
    // A session without a result reads as "incomplete" and has no reason.
    std::string_view category = s.result ? engine::outcome_name(s.result->outcome) : "incomplete";
    std::optional<std::string> reason = s.result ? s.result->reason : std::nullopt;
    return session_result_line(category, reason, span_between(s.last_seen, s.first_seen));
}

std::optional<std::string> session_result_line_for_flow(std::span<const engine::FlowMessage> messages,
                                                        const std::optional<std::string>& result_text,
                                                        const std::optional<std::string>& fallback_category) {
    std::optional<double> span;
    if (!messages.empty()) span = span_between(messages.back().timestamp, messages.front().timestamp);
    if (result_text) {
        std::string_view text = *result_text;
        auto sep = text.find("::");
        std::string_view category = text.substr(0, sep);
        std::optional<std::string> reason;
        // The reason is only the non-empty text after "::": "timeout::idle" gives "timeout" and
        // "idle", "error::" gives no reason, and text with no "::" is all category.
        if (sep != std::string_view::npos && sep + 2 < text.size()) reason = std::string(text.substr(sep + 2));
        // An unknown category name is shown as "incomplete", and any reason is kept.
        if (!engine::outcome_from_name(category)) category = "incomplete";
        return session_result_line(category, reason, span);
    }
    if (fallback_category) return session_result_line(*fallback_category, std::nullopt, span);
    return std::nullopt;
}

DiagramTitle diagram_title_from_path(std::string_view path) {
    // Components as the platform splits them: the root, a leading ".", "..", and names.
    std::vector<std::string_view> all;
    if (!path.empty() && path.front() == '/') all.push_back("/");
    bool first = true;
    for (size_t pos = 0; pos <= path.size();) {
        auto slash = path.find('/', pos);
        auto piece = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        // Empty pieces from doubled or trailing slashes are dropped, and "." is kept only as the
        // first piece of a relative path: "./a/./b" gives ".", "a", "b".
        if (!piece.empty() && (piece != "." || (first && path.front() != '/'))) all.push_back(piece);
        if (!piece.empty() || pos == 0) first = false;
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    std::optional<std::string_view> stem;
    if (!all.empty()) {
        std::string_view last = all.back();
        if (last != "/" && last != "." && last != ".." && utf8::is_valid(last)) stem = file_stem(last);
    }
    std::vector<std::string_view> comps;
    for (auto c : all)
        if (utf8::is_valid(c)) comps.push_back(c);
    // With three or more valid components the title is the last two folders and the stem:
    // "out/http/ok/s1.ndjson" gives "http / ok / s1" with folder "ok".
    if (comps.size() >= 3) {
        auto n = comps.size();
        return {fmt::format("{} / {} / {}", comps[n - 3], comps[n - 2], stem.value_or("unknown")),
                std::string(comps[n - 2])};
    }
    return {std::string(stem.value_or("Session")), std::nullopt};
}

}  // namespace trellisan
