// Cutting words and addresses that are wider than a line.
#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "detail.hpp"

namespace pdf {

using detail::decode_utf8;

std::string take_chars(std::string_view text, std::size_t n) {
    return std::string(text.substr(0, detail::byte_offset(text, n)));
}

namespace {

bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }
bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool is_camel_identifier(std::string_view t) {
    if (t.size() < 12) return false;
    bool boundary = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
        if (i > 0 && t[i - 1] >= 'a' && t[i - 1] <= 'z' && c >= 'A' && c <= 'Z') boundary = true;
    }
    return boundary;
}

bool parts_start_capitalised(std::string_view t) {
    std::size_t start = 0;
    for (;;) {
        std::size_t p = t.find('-', start);
        std::string_view part = t.substr(start, p == std::string_view::npos ? t.npos : p - start);
        if (!part.empty()) {
            std::size_t i = 0;
            char32_t c = decode_utf8(part, i);
            if (!detail::is_uppercase(c) && !(c >= '0' && c <= '9')) return false;
        }
        if (p == std::string_view::npos) return true;
        start = p + 1;
    }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool only_hex_and_hyphens(std::string_view t) {
    for (char c : t)
        if (c != '-' && !is_hex(c)) return false;
    return true;
}

bool only_hex(std::string_view t) {
    for (char c : t)
        if (!is_hex(c)) return false;
    return true;
}

std::size_t count_separators(std::string_view t) {
    std::size_t n = 0;
    for (char c : t) n += c == '-' || c == '/' || c == ':' || c == '=' || c == '_';
    return n;
}

bool contains_cjk(std::string_view t) {
    for (std::size_t i = 0; i < t.size();) {
        char32_t c = decode_utf8(t, i);
        if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3130 && c <= 0x318F) ||
            (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
            (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
            (c >= 0x20000 && c <= 0x2CEAF))
            return true;
    }
    return false;
}

// Addresses, versions, times and plain numbers: a hyphen added inside one reads as part of the
// value ("95.136.2-" is not an address), so they are cut after a "." or ":" instead.
bool is_numeric_value(std::string_view t) {
    bool digit = false;
    for (char c : t) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (!is_hex(c) && c != '.' && c != ':')
            return false;
    }
    return digit;
}

bool is_technical(std::string_view t) {
    const bool space = contains(t, " ");
    std::size_t hyphens = 0, slashes = 0;
    for (char c : t) {
        hyphens += c == '-';
        slashes += c == '/';
    }
    if (contains(t, "://")) return true;
    for (auto p : {"http", "ftp", "sip:", "sips:", "tel:"})
        if (starts(t, p)) return true;
    for (auto p : {"<sip:", "<sips:", "<tel:"})
        if (contains(t, p)) return true;
    if (contains(t, "@") && contains(t, ":")) return true;
    for (auto p : {"X-", "Content-", "Accept-", "Cache-", "If-", "Access-", "WWW-", "Proxy-", "Sec-", "Cross-",
                   "Strict-", "Referrer-", "Feature-", "Permissions-"})
        if (starts(t, p)) return true;
    if (hyphens > 0 && !space && parts_start_capitalised(t)) return true;
    if (slashes >= 2) return true;
    if (hyphens >= 3 && only_hex_and_hyphens(t)) return true;
    if (contains(t, "urn:") || contains(t, "uuid:")) return true;
    if (contains(t, "=") && (contains(t, "&") || contains(t, "?") || contains(t, "/") || contains(t, ":")))
        return true;
    if (slashes > 0 && t.size() <= 99 && !space) return true;
    if (starts(t, "x-")) return true;
    if (hyphens > 0 && !space && t[0] >= 'A' && t[0] <= 'Z') return true;
    if (t.size() >= 16 && !space && only_hex(t)) return true;
    if (count_separators(t) > 2) return true;
    if (is_numeric_value(t)) return true;
    return contains_cjk(t);
}

bool consonant(char32_t c) {
    if (c >= 'A' && c <= 'Z') c += 32;
    return c < 128 && std::string_view("bcdfghjklmnpqrstvwxyz").find(static_cast<char>(c)) != std::string_view::npos;
}
bool vowel(char32_t c) {
    if (c >= 'A' && c <= 'Z') c += 32;
    return c < 128 && std::string_view("aeiou").find(static_cast<char>(c)) != std::string_view::npos;
}
char32_t fold(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool ends(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Affix and syllable rules for a piece of a word that holds no hyphen of its own to break at.
std::size_t syllable_cut(std::string_view rest, const std::vector<char32_t>& ch, std::size_t c, std::size_t n,
                         bool non_ascii) {
    if (n == 2) return 2;
    if (non_ascii) return n - 1;
    struct Affix {
        std::string_view text;
        std::size_t min;
    };
    // Suffixes: the first piece is the stem.
    static const Affix suffixes[] = {{"ing", 6},  {"tion", 7}, {"sion", 7}, {"ment", 7}, {"ness", 7},
                                     {"able", 7}, {"ible", 7}, {"ful", 6},  {"less", 7}, {"ly", 5}};
    for (const auto& a : suffixes)
        if (c >= a.min && ends(rest, a.text) && c - a.text.size() < n) return c - a.text.size();
    static const Affix prefixes[] = {{"un", 5},   {"re", 5},    {"pre", 6}, {"dis", 6}, {"mis", 6},
                                     {"over", 7}, {"under", 8}, {"out", 6}, {"sub", 6}, {"super", 8}};
    for (const auto& a : prefixes)
        if (c >= a.min && starts(rest, a.text) && a.text.size() < n) return a.text.size();
    if (n >= 4) {
        for (std::size_t i = 2; i + 2 <= n && i + 1 < c; ++i)
            if (fold(ch[i]) == fold(ch[i + 1]) && consonant(ch[i])) return i + 1;
        for (std::size_t i = 2; i + 2 <= n && i + 1 < c; ++i)
            if (consonant(ch[i]) && vowel(ch[i + 1])) return i;
    }
    return n - 1;
}

// A cut moved, if need be, so that no "-" of the word ends its piece or starts the next: a
// line ending in the word's own hyphen reads as a hyphen added there. The nearest such cut
// of two characters or more before `k` wins, else the nearest one up to `limit`; `k` stays
// when there is none.
std::size_t clear_of_hyphens(const std::vector<char32_t>& ch, std::size_t k, std::size_t limit) {
    auto touches = [&](std::size_t i) { return ch[i - 1] == '-' || (i < ch.size() && ch[i] == '-'); };
    for (std::size_t i = k; i >= 2; --i)
        if (!touches(i)) return i;
    for (std::size_t i = k + 1; i <= limit && i < ch.size(); ++i)
        if (!touches(i)) return i;
    return k;
}

// `ch` holds the leading characters of the rest (at least n + 1 of them when there are that many),
// `c` the number of characters of the whole rest.
std::size_t natural_cut(std::string_view rest, const std::vector<char32_t>& ch, std::size_t c, std::size_t n,
                        bool non_ascii) {
    // A compound breaks after its own hyphen, the last one that fits: nothing is added.
    for (std::size_t i = n; i-- > 1;)
        if (ch[i] == '-' && i + 1 < c) return i + 1;
    return syllable_cut(rest, ch, c, n, non_ascii);
}

// With `keep_hyphens` (a token holding an address) its "-" are part of a label, not places to break.
std::size_t technical_cut(std::string_view rest, const std::vector<char32_t>& ch, std::size_t c, std::size_t n,
                          bool camel, bool keep_hyphens) {
    // Rightmost delimiter among characters 1 .. n-1.
    for (std::size_t i = n; i-- > 1;) {
        const char32_t d = ch[i];
        if (d == '&' || (d == '-' && !keep_hyphens) || d == '.' || d == '/' || d == ':' || d == '=' || d == '?' || d == '_' || d == '@') {
            std::size_t bytes = detail::byte_offset(rest, i + 1);
            if (bytes >= 2 && bytes < rest.size()) return i + 1;
            break;
        }
    }
    if (camel) {
        for (std::size_t i = std::min(n, c - 1); i >= 4; --i)
            if (ch[i - 1] >= 'a' && ch[i - 1] <= 'z' && ch[i] >= 'A' && ch[i] <= 'Z') return i;
    }
    return keep_hyphens ? clear_of_hyphens(ch, n, n) : n;
}

bool address_mark(char32_t c) { return c == '.' || c == '/' || c == '@' || c == ':'; }

// Character indexes of the marks where a word holding an address (a domain name, a mail or
// SIP address, a path) may break: a ".", "/", "@" or ":" with a letter or digit on each side.
std::vector<std::size_t> address_breaks(std::string_view text) {
    std::vector<std::size_t> out;
    char32_t before = 0, at = 0;
    std::size_t index = 0;
    for (std::size_t i = 0; i < text.size(); ++index) {
        const char32_t c = decode_utf8(text, i);
        if (index >= 2 && address_mark(at) && detail::is_alphanumeric(before) && detail::is_alphanumeric(c))
            out.push_back(index - 1);
        before = at;
        at = c;
    }
    return out;
}

// A hyphen after these would read as part of the value ("abc.-").
bool hyphen_after(char32_t c) { return !address_mark(c) && c != '-'; }

}  // namespace

bool detail::holds_address(std::string_view text) { return !address_breaks(text).empty(); }

std::size_t detail::address_first_piece(std::string_view text) {
    if (is_camel_identifier(text) || is_technical(text)) return 0;
    const auto breaks = address_breaks(text);
    return breaks.empty() ? 0 : byte_offset(text, breaks.front() + 1);
}

namespace {

// Everything of a token that its pieces are made from.
bool same_token(const TextSpan& a, const TextSpan& b) {
    return a.text == b.text && a.link == b.link && a.table_cell == b.table_cell && a.list_marker == b.list_marker &&
           a.bold == b.bold && a.italic == b.italic && a.monospace == b.monospace &&
           a.heading_level == b.heading_level && a.space_after == b.space_after &&
           a.paragraph_break == b.paragraph_break && a.line_break == b.line_break && a.plain_head == b.plain_head &&
           a.plain_from == b.plain_from;
}

}  // namespace

std::vector<TextSpan> break_long_token(const TextSpan& token, TextContext& ctx, float font_size, float max_width) {
    // Words this long are rare and costly to cut; only they are remembered.
    constexpr std::size_t kRemembered = 4096;
    if (token.text.size() < kRemembered) return detail::break_token(token, ctx, font_size, max_width, nullptr);
    if (ctx.last_cut && ctx.last_cut->font_size == font_size && ctx.last_cut->max_width == max_width &&
        same_token(ctx.last_cut->token, token))
        return ctx.last_cut->pieces;
    auto pieces = detail::break_token(token, ctx, font_size, max_width, nullptr);
    ctx.last_cut = TextContext::CutWord{token, font_size, max_width, pieces};
    return pieces;
}

std::vector<TextSpan> detail::break_token(const TextSpan& token, TextContext& ctx, float font_size, float max_width,
                                          std::size_t* first_cut, bool keep_hyphens) {
    std::vector<TextSpan> out;
    if (token.text.empty()) return out;
    const float size = heading_size(font_size, token.heading_level);
    auto measure = [&](std::string_view s) {
        return measure_word(ctx, s, token.bold, token.italic, token.monospace, size);
    };
    const bool camel = is_camel_identifier(token.text);
    const bool technical = camel || is_technical(token.text);
    // A plain word holding an address breaks after the address's own marks, at the rightmost
    // one that fits, and takes syllables only inside a piece with no such mark.
    std::vector<std::size_t> breaks = address_breaks(token.text);
    // The "-" of a label in an address is kept inside its piece, whatever the token's class.
    keep_hyphens = keep_hyphens || !breaks.empty();
    if (technical) breaks.clear();
    const bool address = !breaks.empty();
    const float hyphenated_budget = max_width - measure("-");
    const float budget = technical || address ? max_width : hyphenated_budget;
    // Words shorter than this read badly with a hyphen ("co-unt"): they stay whole.
    constexpr std::size_t kShortestHyphenated = 6;

    auto piece = [&](std::string text, float width, bool first, bool final) {
        TextSpan p;
        p.text = std::move(text);
        p.width = width;
        p.link = token.link;
        if (first) {
            p.list_marker = token.list_marker;
            p.table_cell = token.table_cell;
        }
        p.bold = token.bold;
        p.italic = token.italic;
        p.monospace = token.monospace;
        p.heading_level = token.heading_level;
        if (final) {
            p.space_after = token.space_after;
            p.paragraph_break = token.paragraph_break;
            p.line_break = token.line_break;
        }
        // Punctuation joined to a code span stays in the text face in the first and last
        // pieces, which begin and end where the token does.
        if (first) p.plain_head = std::min<std::uint32_t>(token.plain_head, static_cast<std::uint32_t>(p.text.size()));
        if (final && token.plain_from != UINT32_MAX && p.text.size() <= token.text.size()) {
            const auto dropped = static_cast<std::uint32_t>(token.text.size() - p.text.size());
            p.plain_from = token.plain_from > dropped ? token.plain_from - dropped : 0;
        }
        if (p.monospace && (p.plain_head > 0 || p.plain_from != UINT32_MAX)) p.width = measure_span_text(ctx, p, size);
        out.push_back(std::move(p));
    };

    // Character boundaries of the whole token, found once: every prefix of the rest is then
    // a plain slice.
    const std::string_view text = token.text;
    std::vector<std::size_t> bounds;
    bounds.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size();) {
        bounds.push_back(i);
        decode_utf8(text, i);
    }
    bounds.push_back(text.size());
    const std::size_t total = bounds.size() - 1;
    if (!technical && !address && total < kShortestHyphenated) {
        piece(token.text, measure(text), true, true);
        return out;
    }
    // Byte just past the last non-ASCII byte: a rest starting before it holds non-ASCII text.
    std::size_t non_ascii_end = 0;
    for (std::size_t i = text.size(); i-- > 0;)
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            non_ascii_end = i + 1;
            break;
        }

    // A long word is measured once, cluster by cluster, with the kerning of each pair of
    // neighbours: a prefix's width is then a difference of two running sums, and finding
    // how much of the rest fits costs no shaping at all. Clusters and pairs are short texts,
    // answered by the width cache after their first measurement. So a word whose cuts take a
    // few characters each still costs time linear in its length. Each piece is measured
    // whole before it is emitted, and taken a character shorter should the sums have
    // promised a fit that its true width does not keep.
    constexpr std::size_t kLong = 256;
    std::vector<std::uint32_t> cluster_at;  // per character: clusters that start before it
    std::vector<double> sums, kerns;          // running widths and pair kernings, per cluster
    if (total > kLong) {
        const auto clusters = detail::grapheme_boundaries(text);
        const std::size_t m = clusters.size() - 1;
        sums.assign(m + 1, 0.0);
        kerns.assign(m + 1, 0.0);
        // The shared width cache is small; a word can hold more distinct pairs than it keeps,
        // so the clusters and pairs of this word are remembered here, each measured once.
        std::unordered_map<std::string_view, double> seen;
        auto measured = [&](std::string_view s) {
            auto [it, fresh] = seen.try_emplace(s, 0.0);
            if (fresh) it->second = measure(s);
            return it->second;
        };
        std::vector<double> single(m);
        for (std::size_t i = 0; i < m; ++i) {
            single[i] = measured(text.substr(clusters[i], clusters[i + 1] - clusters[i]));
            sums[i + 1] = sums[i] + single[i];
        }
        for (std::size_t i = 0; i + 1 < m; ++i) {
            const double pair = measured(text.substr(clusters[i], clusters[i + 2] - clusters[i]));
            kerns[i + 1] = kerns[i] + (pair - single[i] - single[i + 1]);
        }
        if (m > 0) kerns[m] = kerns[m - 1];
        cluster_at.resize(total + 1);
        std::size_t j = 0;
        for (std::size_t c = 0; c <= total; ++c) {
            while (j < m && clusters[j] < bounds[c]) ++j;
            cluster_at[c] = static_cast<std::uint32_t>(j);
        }
    }
    // Width of characters [a, b) from the sums: their clusters and the kerning between them.
    auto summed = [&](std::size_t a, std::size_t b) {
        const std::size_t x = cluster_at[a], y = cluster_at[b];
        if (y <= x) return 0.0;
        return sums[y] - sums[x] + (y - x >= 2 ? kerns[y - 1] - kerns[x] : 0.0);
    };

    std::size_t from = 0;  // first character of the rest
    bool first = true;
    std::vector<char32_t> ch;
    for (;;) {
        const std::string_view rest = text.substr(bounds[from]);
        const std::size_t count = total - from;
        const bool by_sums = !sums.empty() && count > kLong;
        auto prefix = [&](std::size_t k) { return text.substr(bounds[from], bounds[from + k] - bounds[from]); };
        auto width = [&](std::size_t k) {
            return by_sums ? static_cast<float>(summed(from, from + k)) : k == 0 ? 0.0f : measure(prefix(k));
        };
        // Largest number of leading characters whose width stays within `limit`: binary
        // search over character counts, halves rounded up.
        auto fit_count = [&](float limit) {
            std::size_t low = 0, high = count, best = 0;
            while (low < high) {
                std::size_t mid = (low + high + 1) / 2;
                if (width(mid) <= limit) {
                    best = mid;
                    low = mid;
                } else {
                    high = mid - 1;
                }
            }
            return best;
        };
        // A long rest is measured whole only when the sums say it may fit.
        if (!by_sums || !(summed(from, total) > 1.01 * static_cast<double>(max_width) + 1.0)) {
            float w = measure(rest);
            if (w <= max_width) {
                piece(std::string(rest), w, first, true);
                return out;
            }
        }
        std::size_t n = fit_count(budget);
        std::size_t k = 0;
        std::string piece_text;
        float pw = 0;
        for (;;) {
            if (n < 2) break;
            ch.clear();
            for (std::size_t i = bounds[from], stop = bounds[std::min(total, from + n + 2)]; i < stop;)
                ch.push_back(decode_utf8(text, i));
            bool hyphen = !technical;
            if (address) {
                // Marks at character indexes from + 1 .. from + n - 1 leave their piece within n.
                auto after = std::upper_bound(breaks.begin(), breaks.end(), from + n - 1);
                if (after != breaks.begin() && *std::prev(after) >= from + 1) {
                    k = *std::prev(after) + 1 - from;
                    hyphen = false;
                } else {
                    // No mark fits: the piece up to the next mark is cut by its syllables, with
                    // room left for that piece's last character to carry the mark.
                    auto next = std::lower_bound(breaks.begin(), breaks.end(), from + 1);
                    const std::size_t seg = next == breaks.end() ? count : *next - from;
                    const std::size_t nh = std::min({fit_count(hyphenated_budget), n, seg < count ? seg - 1 : seg});
                    const std::string_view segment = prefix(seg);
                    if (seg < kShortestHyphenated || nh < 2) {
                        k = clear_of_hyphens(ch, n, n);  // too short for syllables: cut where the line ends
                        hyphen = false;
                    } else {
                        const bool non_ascii = std::any_of(segment.begin(), segment.end(),
                                                           [](char b) { return static_cast<unsigned char>(b) >= 0x80; });
                        k = clear_of_hyphens(ch, syllable_cut(segment, ch, seg, nh, non_ascii), nh);
                    }
                }
            } else {
                const bool non_ascii = bounds[from] < non_ascii_end;
                k = technical      ? technical_cut(rest, ch, count, n, camel, keep_hyphens)
                    : keep_hyphens ? clear_of_hyphens(ch, syllable_cut(rest, ch, count, n, non_ascii), n)
                                   : natural_cut(rest, ch, count, n, non_ascii);
            }
            piece_text.assign(rest.substr(0, bounds[from + k] - bounds[from]));
            if (hyphen && hyphen_after(ch[k - 1])) piece_text.push_back('-');
            pw = measure(piece_text);
            if (!by_sums || pw <= max_width) break;
            n = k - 1;
        }
        if (n < 2) {
            piece(std::string(rest), measure(rest), first, true);
            return out;
        }
        const std::size_t bytes = bounds[from + k] - bounds[from];
        piece(std::move(piece_text), pw, first, false);
        if (first && first_cut) *first_cut = bytes;
        from += k;
        first = false;
    }
}

}  // namespace pdf
