#pragma once
// Text from a template as an issue message quotes it. A message may run to hint lines of
// its own, which the console keeps; a quoted value (XML lets it hold a line feed, as
// "&#10;") must not start a line of its own, so its control characters are shown as
// `\n`, `\t`, `\r` or `\xHH`. Ordinary values come out unchanged.

#include "common/excerpt.hpp"
#include "common/utf8.hpp"

#include <string>
#include <string_view>

namespace trellisan::fxt {

inline std::string visible_value(std::string_view value) { return utf8::visible(value); }

// The value cut as `excerpt` cuts it, then shown as above.
inline std::string visible_excerpt(std::string_view value) { return utf8::visible(excerpt(value)); }

}  // namespace trellisan::fxt
