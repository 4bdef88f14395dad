/*
 * Compiles template patterns with RE2 and performs global search-and-replace with `$`-style
 * templates. compile_pattern first passes the pattern through rewrite_named_groups, which rewrites
 * only the named-group opener. replace_all walks the matches left to right and hands each match's
 * groups to expand_replacement, which resolves numeric and named references. The two template
 * accessors compile on first use, keep the result in the template's cache, and return null when
 * there is no pattern or it fails to compile.
 */
#include "fxt/pattern.hpp"

#include "fxt/model.hpp"

#include <re2/re2.h>

#include <vector>

namespace trellisan::fxt {

namespace {

// ASCII letters, digits and underscore only, so a reference name can never contain a non-ASCII
// byte.
bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Length of the UTF-8 character starting at s[i] (1 for stray bytes).
size_t char_len(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A lead byte of 0xF0 or higher gives 4, 0xE0 gives 3 and 0xC0 gives 2. A sequence cut short
    // by the end of s counts as 1, so callers never step past the end.
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return i + n <= s.size() ? n : 1;
}

}  // namespace

// Copies the pattern byte for byte, except for the opener. `(?<=` and `(?<!` lookbehinds and a
// `(?<` at the very end stay unchanged.
std::string rewrite_named_groups(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 4);
    bool in_class = false;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\') {
            out += c;
            if (i + 1 < p.size()) out += p[++i];
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
            out += c;
            continue;
        }
        if (c == '[') {
            in_class = true;
            out += c;
            // A `]` right after `[` or `[^` is a literal member of the class.
            if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
            if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
            continue;
        }
        // Example: `(?<year>\d+)` becomes `(?P<year>\d+)`. Only the opener is replaced, and i
        // skips `?<`, so later iterations copy the name.
        if (c == '(' && p.substr(i, 3) == "(?<" && i + 3 < p.size() && p[i + 3] != '=' &&
            p[i + 3] != '!') {
            out += "(?P<";
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

Result<std::shared_ptr<const re2::RE2>> compile_pattern(std::string_view pattern) {
    RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_encoding(RE2::Options::EncodingUTF8);
    std::string rewritten = rewrite_named_groups(pattern);
    auto re = std::make_shared<const re2::RE2>(rewritten, opts);
    if (!re->ok()) return Error(re->error());
    return std::shared_ptr<const re2::RE2>(std::move(re));
}

// Example with a group `y` at index 1: `$1-${y}$$` appends group 1, `-`, group 1 again and one
// `$`. `$1st` is looked up as the name `1st`; use `${1}st` for group 1 followed by `st`.
void expand_replacement(const re2::RE2& re, const std::string_view* groups, int ngroups,
                        std::string_view rep, std::string& out) {
    auto insert_group = [&](std::string_view ref) {
        int index = -1;
        bool numeric = !ref.empty();
        for (char c : ref) numeric = numeric && c >= '0' && c <= '9';
        if (numeric) {
            // Overlong numbers name no group.
            if (ref.size() <= 9) index = std::stoi(std::string(ref));
        } else {
            const auto& names = re.NamedCapturingGroups();
            auto it = names.find(std::string(ref));
            if (it != names.end()) index = it->second;
        }
        // A group that took no part in the match has a null data pointer, so it adds nothing, just
        // like an unknown name or an out-of-range index.
        if (index >= 0 && index < ngroups && groups[index].data() != nullptr) out.append(groups[index]);
    };
    size_t i = 0;
    while (i < rep.size()) {
        size_t dollar = rep.find('$', i);
        if (dollar == std::string_view::npos) {
            out.append(rep.substr(i));
            return;
        }
        out.append(rep.substr(i, dollar - i));
        i = dollar + 1;
        if (i < rep.size() && rep[i] == '$') {
            out += '$';
            ++i;
            continue;
        }
        if (i < rep.size() && rep[i] == '{') {
            size_t close = rep.find('}', i + 1);
            std::string_view name =
                close == std::string_view::npos ? std::string_view{} : rep.substr(i + 1, close - i - 1);
            bool valid = !name.empty();
            for (char c : name) valid = valid && is_word_byte(c);
            // An unclosed brace, an empty name or a non-word byte keeps the `$` literal. Scanning
            // resumes at `{`, which is then copied as text.
            if (!valid) {
                out += '$';
                continue;
            }
            insert_group(name);
            i = close + 1;
            continue;
        }
        size_t end = i;
        while (end < rep.size() && is_word_byte(rep[end])) ++end;
        if (end == i) {
            out += '$';
            continue;
        }
        insert_group(rep.substr(i, end - i));
        i = end;
    }
}

std::string replace_all(const re2::RE2& re, std::string_view input, std::string_view replacement) {
    int ngroups = re.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> pieces(static_cast<size_t>(ngroups));
    std::vector<std::string_view> groups(static_cast<size_t>(ngroups));
    re2::StringPiece text(input.data(), input.size());
    std::string out;
    size_t copied = 0;  // input before this offset is already in `out`
    size_t pos = 0;
    size_t last_end = std::string_view::npos;
    while (pos <= input.size()) {
        if (!re.Match(text, pos, input.size(), RE2::UNANCHORED, pieces.data(), ngroups)) break;
        size_t start = static_cast<size_t>(pieces[0].data() - input.data());
        size_t end = start + pieces[0].size();
        // Trace of `a*` with replacement X on "baa": an empty match at 0 gives X, then "aa" at
        // 1..3 gives b X, and an empty match at 3 touches last_end and is skipped. The result is
        // "XbX".
        if (start == end && start == last_end) {
            // An empty match right where the previous match ended is not reported.
            if (pos >= input.size()) break;
            pos += char_len(input, pos);
            continue;
        }
        for (int g = 0; g < ngroups; ++g) {
            groups[g] = pieces[g].data() ? std::string_view(pieces[g].data(), pieces[g].size())
                                         : std::string_view{};
        }
        out.append(input.substr(copied, start - copied));
        expand_replacement(re, groups.data(), ngroups, replacement, out);
        copied = end;
        last_end = end;
        // After an empty match, the loop steps over one whole UTF-8 character so it advances
        // without splitting a character. After a non-empty match, the search resumes at its end,
        // which keeps matches non-overlapping.
        if (start == end) {
            if (end >= input.size()) break;
            pos = end + char_len(input, end);
        } else {
            pos = end;
        }
    }
    out.append(input.substr(copied));
    return out;
}

namespace {

// A failed compilation leaves the cache empty; callers treat that as "no value".
const re2::RE2* compile_into(const std::optional<std::string>& pattern, const PatternCache& cache) {
    // Nothing is stored on failure, so a bad pattern is compiled again on every call.
    if (!pattern) return nullptr;
    if (cache.empty()) {
        auto compiled = compile_pattern(*pattern);
        if (!compiled.ok()) return nullptr;
        cache.set(std::move(compiled).value());
    }
    return cache.get().get();
}

}  // namespace

// Returns a pointer whose RE2 stays owned by match_cache.
const re2::RE2* FieldExtractionTemplate::compiled_match() const { return compile_into(match, match_cache); }

const re2::RE2* QualifyField::compiled_value_regex() const { return compile_into(value_regex, value_regex_cache); }

}  // namespace trellisan::fxt
