/*
 * Parses RFC 3339 date-times into seconds and nanoseconds since the Unix epoch in UTC:
 * fixed-position fields, calendar range checks, an optional fraction and a required zone, then a
 * civil-date to day-count conversion.
 */
#include "flow/timestamps.hpp"

namespace trellisan {

namespace {

// Reads exactly n decimal digits starting at `at`; fails when the text is too short or any
// character is not a digit.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days since 1970-01-01 for a proleptic Gregorian date, counted in 400-year eras whose years start
// in March so that leap days fall last; 1970-01-01 gives 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

std::optional<engine::Timestamp> parse_rfc3339(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The year's digit check runs first and s.size() < 19 comes next, so every later fixed index
    // is in range.
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return std::nullopt;
    int mdays = kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
    // Second 60 is accepted for a leap second and simply rolls into the next minute.
    if (day > mdays || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    size_t i = 19;
    uint32_t nanos = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        size_t start = i;
        // Fraction digits fill nanoseconds from the tenths place down; after nine digits the scale
        // reaches 0, so further digits are read but add nothing. ".25" gives 250000000.
        uint32_t scale = 100000000;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            nanos += static_cast<uint32_t>(s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == start) return std::nullopt;
    }
    if (i >= s.size()) return std::nullopt;
    int64_t offset = 0;
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        int oh, om;
        if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om))
            return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        // An offset ahead of UTC is subtracted below: "+02:00" gives 7200.
        offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    int64_t secs = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                   hour * 3600 + minute * 60 + second - offset;
    return engine::Timestamp{secs, nanos};
}

}  // namespace trellisan
