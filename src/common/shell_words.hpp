#pragma once
// POSIX shell word splitting and quoting, without ever running a shell.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan::shell_words {

// Splits `text` into words: blanks, tabs and newlines separate words; single quotes
// keep their content literally; inside double quotes a backslash escapes $ ` " \ and
// swallows a newline, and stays before anything else; outside quotes a backslash
// takes the next character literally (a newline vanishes); "#" at the start of a word
// comments out the rest of the line. Unbalanced quotes or a trailing lone backslash
// give nothing.
std::optional<std::vector<std::string>> split(std::string_view text);

// Quotes one word so that `split` gives it back; words that need no quoting stay
// bare and the empty word becomes ''. Gives nothing for a word holding a NUL.
std::optional<std::string> quote(std::string_view word);

// Quotes every word and joins them with one blank; nothing if a word cannot be quoted.
std::optional<std::string> join(const std::vector<std::string>& words);

}  // namespace trellisan::shell_words
