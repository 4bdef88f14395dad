/*
 * Splits text into words and quotes words back, as a POSIX shell would but without running one.
 * split() makes one pass, building each word in `word`; any failure returns nothing, never a
 * partial list. quote() either leaves a word bare or wraps it in single quotes, so split() of
 * join()'s output gives back the same words.
 */
#include "common/shell_words.hpp"

namespace trellisan::shell_words {

std::optional<std::vector<std::string>> split(std::string_view s) {
    std::vector<std::string> words;
    std::string word;
    // A word counts as started once any quote or character is seen, even if it adds nothing, so ''
    // yields one empty word while blanks alone yield none.
    bool in_word = false;
    size_t i = 0, n = s.size();
    auto end_word = [&] {
        if (in_word) words.push_back(std::move(word));
        word.clear();
        in_word = false;
    };
    while (i < n) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            end_word();
            ++i;
        } else if (c == '#' && !in_word) {
            while (i < n && s[i] != '\n') ++i;
        } else if (c == '\'') {
            in_word = true;
            // The content is taken as is. For 'a b' at i=0, close is 4, "a b" is appended and i
            // becomes 5.
            size_t close = s.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(s.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '"') {
            in_word = true;
            ++i;
            bool closed = false;
            while (i < n) {
                char d = s[i];
                if (d == '"') { closed = true; ++i; break; }
                if (d == '\\') {
                    if (i + 1 >= n) return std::nullopt;
                    char e = s[i + 1];
                    // A backslash before a newline drops both bytes. Before any other character it
                    // is kept, so "\n" with a letter n stays as backslash and n.
                    if (e == '$' || e == '`' || e == '"' || e == '\\') word.push_back(e);
                    else if (e != '\n') { word.push_back('\\'); word.push_back(e); }
                    i += 2;
                } else {
                    word.push_back(d);
                    ++i;
                }
            }
            if (!closed) return std::nullopt;
        } else if (c == '\\') {
            if (i + 1 >= n) return std::nullopt;
            // Outside quotes a backslash-newline joins lines and does not start a word.
            if (s[i + 1] != '\n') {
                in_word = true;
                word.push_back(s[i + 1]);
            }
            i += 2;
        } else {
            in_word = true;
            word.push_back(c);
            ++i;
        }
    }
    end_word();
    return words;
}

std::optional<std::string> quote(std::string_view w) {
    if (w.find('\0') != std::string_view::npos) return std::nullopt;
    if (w.empty()) return std::string("''");
    bool plain = true;
    for (char c : w) {
        // The safe set holds none of the characters split() treats specially (blanks, quotes,
        // backslash, '#'). Bytes from 0x80 up are safe, so UTF-8 text stays bare.
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == '/' || c == ':' || c == ',' || c == '=' ||
                    c == '+' || c == '@' || c == '%' || static_cast<unsigned char>(c) >= 0x80;
        if (!safe) { plain = false; break; }
    }
    if (plain) return std::string(w);
    std::string out = "'";
    for (char c : w) {
        // Each quote closes the quoted run, adds an escaped quote and reopens. it's becomes
        // 'it'\''s', which split() reads back as it's.
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::optional<std::string> join(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        auto q = quote(words[i]);
        if (!q) return std::nullopt;
        // Blanks go only between words, so an empty list joins to an empty string.
        if (i) out.push_back(' ');
        out += *q;
    }
    return out;
}

}  // namespace trellisan::shell_words
