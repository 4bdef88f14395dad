/*
 * Formats times as IMF-fixdate and parses the three HTTP date forms, chosen by whether a comma is
 * present and what follows the day. Each cursor helper consumes from the front of a string_view
 * and reports failure, so a chain of them joined with && stops at the first mismatch. finish
 * range-checks the fields and converts them as UTC with timegm.
 */
#include "serve/http_date.hpp"

#include <array>
#include <cstdio>
#include <fmt/format.h>

namespace trellisan::serve {

namespace {

constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int month_index(std::string_view m) {
    for (int i = 0; i < 12; ++i)
        if (m == kMonths[i]) return i;
    return -1;
}

// Reads exactly `digits` decimal digits; the view is advanced only on success.
bool read_int(std::string_view& s, size_t digits, int& out) {
    if (s.size() < digits) return false;
    int v = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    s.remove_prefix(digits);
    return true;
}

bool expect(std::string_view& s, std::string_view lit) {
    if (s.substr(0, lit.size()) != lit) return false;
    s.remove_prefix(lit.size());
    return true;
}

// Month names match case-sensitively.
bool read_month(std::string_view& s, int& mon) {
    if (s.size() < 3) return false;
    mon = month_index(s.substr(0, 3));
    s.remove_prefix(3);
    return mon >= 0;
}

bool read_time(std::string_view& s, std::tm& tm) {
    return read_int(s, 2, tm.tm_hour) && expect(s, ":") && read_int(s, 2, tm.tm_min) && expect(s, ":") &&
           read_int(s, 2, tm.tm_sec);
}

std::optional<std::time_t> finish(std::tm tm) {
    // Day 31 passes for every month and timegm carries it over, so "31 Feb" becomes a day in
    // March; a seconds value of 60 allows a leap second.
    if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) return std::nullopt;
    std::time_t t = timegm(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}

}  // namespace

std::string format_http_date(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The modulo keeps both table indices in range.
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                       kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
    std::tm tm{};
    size_t comma = text.find(',');
    if (comma != std::string_view::npos) {
        std::string_view s = text.substr(comma + 1);
        if (!expect(s, " ")) return std::nullopt;
        // A space in the third position after ", " means a two-digit day followed by a month name,
        // the IMF form; the RFC 850 form has a dash there.
        if (s.size() > 2 && s[2] == ' ') {
            // IMF-fixdate: "06 Nov 1994 08:49:37 GMT"
            int year = 0;
            if (!(read_int(s, 2, tm.tm_mday) && expect(s, " ") && read_month(s, tm.tm_mon) && expect(s, " ") &&
                  read_int(s, 4, year) && expect(s, " ") && read_time(s, tm) && s == " GMT"))
                return std::nullopt;
            tm.tm_year = year - 1900;
            return finish(tm);
        }
        // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
        int year = 0;
        if (!(read_int(s, 2, tm.tm_mday) && expect(s, "-") && read_month(s, tm.tm_mon) && expect(s, "-") &&
              read_int(s, 2, year) && expect(s, " ") && read_time(s, tm) && s == " GMT"))
            return std::nullopt;
        // Two-digit years below 70 are taken as 20xx: "94" gives tm_year 94 (1994), "05" gives 105
        // (2005).
        tm.tm_year = year < 70 ? year + 100 : year;
        return finish(tm);
    }
    // asctime: "Sun Nov  6 08:49:37 1994"
    std::string_view s = text;
    if (s.size() < 4) return std::nullopt;
    // Skips the weekday and its space without checking them.
    s.remove_prefix(4);
    int year = 0;
    if (!(read_month(s, tm.tm_mon) && expect(s, " "))) return std::nullopt;
    // A single-digit day is padded with a space, as in "Nov  6".
    if (!s.empty() && s[0] == ' ') {
        s.remove_prefix(1);
        if (!read_int(s, 1, tm.tm_mday)) return std::nullopt;
    } else if (!read_int(s, 2, tm.tm_mday)) {
        return std::nullopt;
    }
    if (!(expect(s, " ") && read_time(s, tm) && expect(s, " ") && read_int(s, 4, year) && s.empty()))
        return std::nullopt;
    tm.tm_year = year - 1900;
    return finish(tm);
}

}  // namespace trellisan::serve
