#pragma once
// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT") for last-modified and the conditional
// request headers.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace trellisan::serve {

std::string format_http_date(std::time_t t);
// IMF-fixdate, and the obsolete RFC 850 and asctime forms that clients may still send;
// nothing for anything else, so an unreadable date is ignored rather than obeyed.
std::optional<std::time_t> parse_http_date(std::string_view text);

}  // namespace trellisan::serve
