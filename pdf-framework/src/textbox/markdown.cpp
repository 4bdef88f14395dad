// The Markdown dialect of text boxes: fences, blocks, tables, inline syntax, and the
// conversion of styled segments into measured word spans.
#include <charconv>

#include "detail.hpp"

namespace pdf {

using detail::append_utf8;
using detail::decode_utf8;
using detail::is_whitespace;

namespace {

// Decodes the whole string into code points, so the scanner can index characters rather than
// bytes. Reserving the byte count is an upper bound because every code point takes at least one
// byte.
std::vector<char32_t> decode_all(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out.push_back(decode_utf8(s, i));
    return out;
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte of the final character and
// decodes from there. For "é" (C3 A9), i starts on A9, moves to C3, and yields U+00E9. An empty
// string gives nullopt.
std::optional<char32_t> last_char(const std::string& s) {
    if (s.empty()) return std::nullopt;
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return decode_utf8(s, i);
}

// True for printable ASCII that is neither a letter nor a digit. OR-ing 0x20 folds upper case onto
// lower case, so a single range test covers both. Space (0x20) and DEL are outside the range.
bool is_ascii_punct(char32_t c) { return c > 0x20 && c < 0x7F && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && !(c >= '0' && c <= '9'); }

// The inline scanner shared by block text and table cells.
class InlineScanner {
public:
    // The text is decoded once here. Every index used by the scanner, including the bracket index,
    // counts code points.
    InlineScanner(std::string_view text, ListMarker marker) : c_(decode_all(text)), marker_(marker) {}

    // A single left-to-right pass. Plain characters collect in pending_, and every style change
    // emits pending_ first, so each segment carries the styles in force before the change. "a *b*
    // c" yields "a " plain, "b" italic and " c" plain. A style never closed stays on until the end
    // of the text.
    std::vector<MarkdownSegment> run() {
        const std::size_t n = c_.size();
        std::size_t i = 0;
        while (i < n) {
            char32_t ch = c_[i];
            // A backslash inside a code span is the character itself, so `\` is a backslash.
            if (ch == '\\' && !code_) {
                // Only the characters in is_escapable lose their backslash. "\d" keeps both
                // characters.
                if (i + 1 < n && is_escapable(c_[i + 1])) {
                    append_utf8(pending_, c_[i + 1]);
                    i += 2;
                } else {
                    pending_.push_back('\\');
                    i += 1;
                }
            } else if (ch == '`') {
                // Flushing before the toggle keeps the text on each side of the tick in segments
                // with different monospace flags. An unmatched tick leaves the rest of the text
                // monospace.
                emit();
                code_ = !code_;
                ++i;
            } else if (ch == '*') {
                // Inside a code span, a star is literal text.
                if (code_) {
                    pending_.push_back('*');
                    ++i;
                } else {
                    i = emphasis(i);
                }
            } else if (ch == '[') {
                // link() consumes the bracketed text and its destination, or puts them back as
                // literal text, and returns where scanning resumes.
                i = link(i);
            } else {
                append_utf8(pending_, ch);
                ++i;
            }
        }
        emit();
        return std::move(out_);
    }

private:
    // Backslash escapes recognised by the inline scanner. The pipe appears here so that "\|" left
    // inside a table cell also loses its backslash.
    static bool is_escapable(char32_t c) {
        return c == '[' || c == '\\' || c == ']' || c == '`' || c == '|' || c == ')' || c == '*';
    }

    // The character just before the scan position. It is the end of pending_, or else the end of
    // the last emitted segment, or nullopt at the start of the text.
    std::optional<char32_t> prev() const {
        if (!pending_.empty()) return last_char(pending_);
        return last_emitted_;
    }
    std::optional<char32_t> at(std::size_t i) const {
        return i < c_.size() ? std::optional<char32_t>(c_[i]) : std::nullopt;
    }
    // An opener may stand at the start of pending text, after whitespace, or after an opening
    // quote or bracket. An empty pending_ counts as open whatever was emitted before it.
    bool open_before() const {
        if (pending_.empty()) return true;
        char32_t p = *last_char(pending_);
        return is_whitespace(p) || p == '"' || p == '\'' || p == '(' || p == '[' || p == '{';
    }
    // The character after an opener must exist and be alphanumeric, a quote, an opening bracket or
    // a backtick. So "* " and a star at the end of the text never open.
    static bool open_after(std::optional<char32_t> n) {
        return n && (detail::is_alphanumeric(*n) || *n == '"' || *n == '\'' || *n == '(' || *n == '[' ||
                     *n == '{' || *n == '`');
    }
    // A closer needs a preceding character that is not whitespace, looked up through prev().
    bool close_before() const {
        auto p = prev();
        return p && !is_whitespace(*p);
    }
    // A closer must be followed by the end of the text, whitespace or ASCII punctuation. In "*a*b"
    // the second star stays literal because a letter follows it.
    static bool close_after(std::optional<char32_t> n) { return !n || is_whitespace(*n) || is_ascii_punct(*n); }

    // Snapshots the current styles. The list marker goes only on the first segment this scanner
    // produces, so an item split by styling shows its marker once.
    MarkdownSegment make(std::string text) {
        MarkdownSegment s;
        s.text = std::move(text);
        s.bold = bold_;
        s.italic = italic_;
        s.monospace = code_;
        if (!emitted_any_) s.list_marker = marker_;
        emitted_any_ = true;
        return s;
    }

    void emit() {
        if (pending_.empty()) return;
        // The last character is recorded before the move, so prev() still sees it once pending_ is
        // empty. The clear() then leaves the moved-from string definitely empty.
        last_emitted_ = last_char(pending_);
        out_.push_back(make(std::move(pending_)));
        pending_.clear();
    }

    // Returns the index after the stars it consumed. One star toggles italic, two toggle bold, and
    // three open both, each only when the flanking rules allow. A rejected run is added to
    // pending_ as literal stars.
    std::size_t emphasis(std::size_t i) {
        const std::size_t n = c_.size();
        bool two = i + 1 < n && c_[i + 1] == '*';
        if (!two) {
            auto next = at(i + 1);
            if (!italic_) {
                if (open_before() && open_after(next)) {
                    emit();
                    italic_ = true;
                } else {
                    pending_.push_back('*');
                }
            } else if (close_before() && close_after(next)) {
                emit();
                italic_ = false;
            } else {
                pending_.push_back('*');
            }
            return i + 1;
        }
        // A "**" at the very end of the text can only close bold.
        if (i + 2 == n) {
            if (bold_ && close_before()) {
                emit();
                bold_ = false;
            } else {
                pending_ += "**";
            }
            return i + 2;
        }
        bool three = c_[i + 2] == '*';
        // A triple run while bold is open and closable is treated as a bold close. The third star
        // is left for the next loop iteration to handle as a single star. In "***a***", the first
        // run opens both styles. At the second run, "**" closes bold because '*' counts as
        // punctuation. The last star then closes italic, since prev() falls back to the 'a'
        // emitted last.
        if (!three || (bold_ && close_before())) {
            auto next = at(i + 2);
            if (bold_) {
                if (close_before() && close_after(next)) {
                    emit();
                    bold_ = false;
                } else {
                    pending_ += "**";
                }
            } else if (open_before() && open_after(next)) {
                emit();
                bold_ = true;
            } else {
                pending_ += "**";
            }
            return i + 2;
        }
        // A triple run at the end of the text, or while both styles are already open, is kept as
        // literal text.
        if (i + 3 == n || (bold_ && italic_)) {
            pending_ += "***";
        } else if (open_before() && open_after(at(i + 3))) {
            emit();
            // Both flags toggle rather than set. With italic already open, an accepted "***" opens
            // bold and closes italic.
            bold_ = !bold_;
            italic_ = !italic_;
        } else {
            pending_ += "***";
        }
        return i + 3;
    }

    // A '!' just before '[' is dropped, so "![alt](src)" shows as a link. Pending text is flushed
    // so the link text forms its own segment. Only "\[", "\]" and "\\" are unescaped in the link
    // text; stars and ticks inside it stay literal.
    std::size_t link(std::size_t i) {
        const std::size_t n = c_.size();
        if (!pending_.empty() && pending_.back() == '!') pending_.pop_back();
        emit();
        std::string text;
        std::size_t j = i + 1;
        int level = 0;
        for (;;) {
            // No closing bracket anywhere: the '[' and the rest of the text become literal, and
            // returning n ends the scan.
            if (j >= n) {
                pending_ = "[" + text;
                return n;
            }
            char32_t ch = c_[j];
            if (ch == '\\' && j + 1 < n && (c_[j + 1] == '[' || c_[j + 1] == ']' || c_[j + 1] == '\\')) {
                append_utf8(text, c_[j + 1]);
                j += 2;
            } else if (ch == '\\') {
                text.push_back('\\');
                ++j;
            } else if (ch == '[') {
                ++level;
                text.push_back('[');
                ++j;
            } else if (ch == ']') {
                // A ']' directly followed by '(' ends the link text at any nesting level.
                if (j + 1 < n && c_[j + 1] == '(') break;
                if (level > 0) {
                    --level;
                    text.push_back(']');
                    ++j;
                } else {
                    // A bracket pair without a destination, such as "[x]", is kept literally.
                    // Scanning resumes after the ']'.
                    pending_ = "[" + text + "]";
                    return j + 1;
                }
            } else {
                append_utf8(text, ch);
                ++j;
            }
        }
        // c_[j] is ']' and c_[j + 1] is '('.
        auto fail = [&] {
            // On failure the bracketed text is restored literally. Scanning resumes at the '(', so
            // the parenthesised part is read as ordinary text.
            pending_ = "[" + text + "]";
            return j + 1;
        };
        std::string dest;
        std::size_t k = j + 2, end = 0;
        // The index is built on the first link that reaches a destination and reused for later
        // links in the same text.
        index_brackets();
        // An angle-bracket destination runs to the next '>', which must be followed directly by
        // ')'. No escapes apply inside it. "[a](<x y>)" gives "x y".
        if (k < n && c_[k] == '<') {
            const std::size_t m = next_gt_[k + 1];
            if (m == npos || m + 1 >= n || c_[m + 1] != ')') return fail();
            for (std::size_t q = k + 1; q < m; ++q) append_utf8(dest, c_[q]);
            end = m + 2;
        } else {
            // The '(' sits at j + 1, and its indexed match respects nesting. "(a(b)c)" therefore
            // yields the destination "a(b)c".
            const std::size_t close = paren_close_[j + 1];
            if (close == npos) return fail();
            while (k < close) {
                char32_t ch = c_[k];
                // Inside a plain destination, only "\)" and "\\" are unescaped; other backslashes
                // stay.
                if (ch == '\\' && k + 1 < n && (c_[k + 1] == ')' || c_[k + 1] == '\\')) {
                    append_utf8(dest, c_[k + 1]);
                    k += 2;
                } else {
                    append_utf8(dest, ch);
                    ++k;
                }
            }
            end = close + 1;
        }
        // Strips an optional title from the destination text.
        std::string target = parse_link_destination(dest);
        // A link with empty text produces nothing at all; the scan just skips past it.
        if (text.empty()) return end;
        if (target.empty()) {
            // With no usable target, the link text stays as plain pending text. pending_ was
            // emptied by the emit above, so nothing is overwritten.
            pending_ = std::move(text);
            return end;
        }
        // Setting last_emitted_ lets the flanking checks after the link see its final character.
        // make() still applies the current styles and the list marker.
        last_emitted_ = last_char(text);
        auto seg = make(std::move(text));
        seg.link = std::move(target);
        out_.push_back(std::move(seg));
        return end;
    }

    // Sentinel in both bracket tables for "no match".
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Where each destination ends, found once per block so that malformed links cost linear
    // time: the ")" that closes each "(" (nesting and the escapes "\)" and "\\" as in a
    // destination; a "(" never ends an escape, so every scan agrees with this one), and the
    // next ">" at or after each position.
    void index_brackets() {
        // Each scanner builds its tables at most once. Together with the per-entry lookups, this
        // keeps repeated malformed links linear in the text length.
        if (indexed_) return;
        indexed_ = true;
        const std::size_t n = c_.size();
        // paren_close_ gets n + 1 entries and next_gt_ gets n + 2. Lookups at j + 1 and k + 1,
        // which reach at most n, stay in range, and the entries past the text remain npos.
        paren_close_.assign(n + 1, npos);
        next_gt_.assign(n + 2, npos);
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < n; ++i) {
            if (c_[i] == '\\' && i + 1 < n && (c_[i + 1] == ')' || c_[i + 1] == '\\')) {
                // Skipping the escaped character means "\)" never closes a parenthesis, matching
                // the destination scan in link().
                ++i;
            } else if (c_[i] == '(') {
                open.push_back(i);
            } else if (c_[i] == ')' && !open.empty()) {
                paren_close_[open.back()] = i;
                open.pop_back();
            }
        }
        // Filled backwards: each entry is its own index when it holds '>', else the entry to its
        // right.
        for (std::size_t i = n; i-- > 0;) next_gt_[i] = c_[i] == '>' ? i : next_gt_[i + 1];
    }

    // c_ holds the decoded text. pending_ holds UTF-8 text not yet emitted. out_ collects the
    // finished segments. The flags hold the styles currently open, and emitted_any_ records
    // whether the list marker has been used.
    std::vector<char32_t> c_;
    bool indexed_ = false;
    std::vector<std::size_t> paren_close_, next_gt_;
    ListMarker marker_;
    std::string pending_;
    bool bold_ = false, italic_ = false, code_ = false, emitted_any_ = false;
    std::optional<char32_t> last_emitted_;
    std::vector<MarkdownSegment> out_;
};

// A heading level from 1 to 6, and its text as a view into the source line.
struct Heading {
    std::uint8_t level;
    std::string_view text;
};

// Leading whitespace is allowed. One to six '#' must then be followed by a space. "####### x"
// stops counting at seven and fails, as do "#x" and a bare "#". The heading text is trimmed.
std::optional<Heading> heading_line(std::string_view line) {
    std::string_view s = detail::trim_start(line);
    std::size_t k = 0;
    while (k < s.size() && s[k] == '#' && k < 7) ++k;
    if (k < 1 || k > 6 || k >= s.size() || s[k] != ' ') return std::nullopt;
    return Heading{static_cast<std::uint8_t>(k), detail::trim(s.substr(k + 1))};
}

// Every segment of the heading is forced bold and tagged with its level. The last one ends the
// line, on top of any paragraph break that parse_inline_markdown sets when last is false.
void emit_heading(std::vector<MarkdownSegment>& out, const Heading& h, bool last) {
    auto segs = parse_inline_markdown(h.text, ListMarker{}, last);
    for (auto& s : segs) {
        s.bold = true;
        s.heading_level = h.level;
    }
    if (!segs.empty()) segs.back().line_break = true;
    for (auto& s : segs) out.push_back(std::move(s));
}

void append(std::vector<MarkdownSegment>& out, std::vector<MarkdownSegment> segs) {
    for (auto& s : segs) out.push_back(std::move(s));
}

// substr clamps to the string, so a string shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Everything before the first ". " must be digits, optionally after one '+'. "12. text" gives (12,
// "text"). ". x", "+. x" and "a. x" give nullopt. from_chars rejects values too large for 64 bits,
// so those lines are not markers.
std::optional<std::pair<std::uint64_t, std::string_view>> number_marker(std::string_view s) {
    std::size_t p = s.find(". ");
    if (p == std::string_view::npos || p == 0) return std::nullopt;
    std::string_view digits = s.substr(0, p);
    if (digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
    return std::make_pair(v, s.substr(p + 2));
}

bool bullet_line(std::string_view s) { return starts_with(s, "- ") || starts_with(s, "* "); }

// Each item is scanned with its own marker, and its paragraph breaks are cleared. Every item but
// the last ends its line, and the last ends the paragraph unless the text ends there. An item
// whose text yields no segments is skipped.
void emit_list(std::vector<MarkdownSegment>& out, const std::vector<std::pair<ListMarker, std::string>>& items,
               bool at_end) {
    for (std::size_t k = 0; k < items.size(); ++k) {
        auto segs = parse_inline_markdown(items[k].second, items[k].first, false);
        if (segs.empty()) continue;
        for (auto& s : segs) s.paragraph_break = false;
        if (k + 1 < items.size())
            segs.back().line_break = true;
        else if (!at_end)
            segs.back().paragraph_break = true;
        append(out, std::move(segs));
    }
}

std::vector<std::string> table_cells(std::string_view t) {
    // One leading pipe is stripped, and a trailing pipe only when a leading one was present.
    if (!t.empty() && t.front() == '|') {
        t.remove_prefix(1);
        if (!t.empty() && t.back() == '|') t.remove_suffix(1);
    }
    std::vector<std::string> cells;
    std::string cur;
    bool code = false;
    // Splits on pipes outside backtick spans. "\|" becomes a literal pipe, and the ticks stay in
    // the cell so the inline scanner still sees the code span. "| a | `b|c` |" gives "a" and
    // "`b|c`".
    for (std::size_t i = 0; i < t.size(); ++i) {
        char ch = t[i];
        if (ch == '\\' && !code) {
            if (i + 1 < t.size() && t[i + 1] == '|') {
                cur.push_back('|');
                ++i;
            } else {
                cur.push_back('\\');
            }
        } else if (ch == '`') {
            cur.push_back('`');
            code = !code;
        } else if (ch == '|' && !code) {
            cells.emplace_back(detail::trim(cur));
            cur.clear();
        } else {
            cur.push_back(ch);
        }
    }
    cells.emplace_back(detail::trim(cur));
    return cells;
}

// Lines before the first line that starts with a pipe are emitted as prose or headings. The table
// then runs on, including blank lines, until a non-empty line that lacks a pipe at either end
// follows a complete row. Lines after it are emitted as separate paragraphs.
void emit_table_paragraph(std::vector<MarkdownSegment>& out, const std::vector<std::string_view>& lines,
                          bool ends_text) {
    const std::size_t count = lines.size();
    std::size_t start = 0;
    // If no line starts with a pipe, start stays 0 and the table scan begins at the first line.
    for (std::size_t i = 0; i < count; ++i)
        if (starts_with(detail::trim(lines[i]), "|")) {
            start = i;
            break;
        }
    for (std::size_t i = 0; i < start; ++i) {
        std::string_view l = detail::trim(lines[i]);
        if (l.empty()) continue;
        if (auto h = heading_line(lines[i]))
            emit_heading(out, *h, false);
        else
            append(out, parse_inline_markdown(l, ListMarker{}, i + 1 == start));
    }
    std::size_t end = start;
    bool complete = false;
    // For "| a | b |", "|---|---|", "| 1 | 2 |", "text", start is 0 and end is 3. The separator is
    // at offset 1, so "a, b" is the header, "1, 2" the only body row, and "text" follows as prose.
    for (std::size_t i = start; i < count; ++i) {
        std::string_view t = detail::trim(lines[i]);
        if (!t.empty()) {
            bool opens = t.front() == '|', closes = t.back() == '|';
            if (complete && (!opens || !closes)) break;
            if (opens && closes) complete = true;
        }
        end = i + 1;
    }
    std::size_t delim = 0;
    // delim is the separator's offset from the start. If none is found it stays 0, so every row
    // becomes body and there is no header.
    for (std::size_t i = start; i < end; ++i)
        if (is_table_separator_row(lines[i])) {
            delim = i - start;
            break;
        }
    std::optional<std::vector<std::string>> header;
    std::vector<std::vector<std::string>> body;
    for (std::size_t i = start; i < end; ++i) {
        std::string_view t = detail::trim(lines[i]);
        // Lines without a pipe and the separator row itself produce no cells. Each row above the
        // separator overwrites header, so the one nearest the separator is used.
        if (t.find('|') == std::string_view::npos || is_table_separator_row(lines[i])) continue;
        if (i - start < delim)
            header = table_cells(t);
        else
            body.push_back(table_cells(t));
    }
    // The column count is the widest row. Shorter rows are padded with empty cells by resize, so
    // every row has the same number of cells.
    std::size_t columns = header ? header->size() : 0;
    for (const auto& r : body) columns = std::max(columns, r.size());
    // The header, when present, is row 0, and body rows are numbered from 1.
    const std::size_t rows = body.size() + (header ? 1 : 0);
    if (header) {
        header->resize(columns);
        for (std::size_t c = 0; c < columns; ++c)
            append(out, parse_table_cell_markdown((*header)[c], TableCell{0, c, columns, rows, true}));
    }
    for (std::size_t r = 0; r < body.size(); ++r) {
        body[r].resize(columns);
        for (std::size_t c = 0; c < columns; ++c)
            append(out, parse_table_cell_markdown(body[r][c],
                                                  TableCell{r + (header ? 1 : 0), c, columns, rows, false}));
    }
    // The last cell ends the paragraph only when there are body rows and the table is not the
    // final text.
    if (!body.empty() && !(end == count && ends_text)) out.back().paragraph_break = true;
    // Lines after the table are emitted one paragraph each. Only the last line of the final text
    // omits the paragraph break.
    for (std::size_t i = end; i < count; ++i) {
        std::string_view l = detail::trim(lines[i]);
        if (l.empty()) continue;
        bool last = ends_text && i + 1 == count;
        if (auto h = heading_line(lines[i]))
            emit_heading(out, *h, last);
        else
            append(out, parse_inline_markdown(l, ListMarker{}, last));
    }
}

}  // namespace

// The last segment ends a paragraph unless this text is the last of the document.
std::vector<MarkdownSegment> parse_inline_markdown(std::string_view text, ListMarker marker, bool last) {
    auto out = InlineScanner(text, marker).run();
    if (!last && !out.empty()) out.back().paragraph_break = true;
    return out;
}

std::vector<MarkdownSegment> parse_table_cell_markdown(std::string_view text, TableCell cell) {
    // Cells never get a list marker or a paragraph break; every segment carries the cell's
    // position instead.
    auto out = InlineScanner(text, ListMarker{}).run();
    for (auto& s : out) s.table_cell = cell;
    // An empty cell still yields one empty segment, so the cell keeps its place in the grid.
    if (out.empty()) {
        MarkdownSegment s;
        s.table_cell = cell;
        out.push_back(std::move(s));
    }
    return out;
}

// A trailing title in double quotes, single quotes or parentheses is dropped only when whitespace
// separates it from the destination. For `x.pdf "T"` the result is "x.pdf". For "a(b)", nothing
// precedes the '(' but "a" with no whitespace, so the whole "a(b)" is kept.
std::string parse_link_destination(std::string_view destination) {
    std::string_view t = detail::trim(destination);
    if (t.size() >= 2) {
        char last = t.back();
        char open = last == '"' ? '"' : last == '\'' ? '\'' : last == ')' ? '(' : 0;
        if (open) {
            std::size_t p = t.substr(0, t.size() - 1).rfind(open);
            // p > 0 requires some destination text before the title's opening character.
            if (p != std::string_view::npos && p > 0) {
                // Whitespace before the title's opening character.
                std::string_view before = t.substr(0, p);
                std::string_view trimmed = detail::trim_end(before);
                if (trimmed.size() < before.size()) return std::string(trimmed);
            }
        }
    }
    return std::string(t);
}

bool is_table_separator_row(std::string_view line) {
    std::string_view t = detail::trim(line);
    // The line needs at least one pipe. Each non-empty piece between pipes may hold only '-' and
    // ':' and must contain a '-'. Empty pieces are ignored, but at least one piece must exist.
    // "|---|:-:|" and "| - |" qualify; "|:|" and "| |" do not.
    if (t.find('|') == std::string_view::npos) return false;
    if (!t.empty() && t.front() == '|') t.remove_prefix(1);
    if (!t.empty() && t.back() == '|') t.remove_suffix(1);
    std::size_t pieces = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t p = t.find('|', start);
        std::string_view piece = detail::trim(t.substr(start, p == std::string_view::npos ? t.npos : p - start));
        if (!piece.empty()) {
            ++pieces;
            if (piece.find_first_not_of("-:") != std::string_view::npos || piece.find('-') == std::string_view::npos)
                return false;
        }
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    return pieces > 0;
}

// Splits the prose at each "\n\n" and classifies every paragraph. A paragraph is a table if it has
// at least two lines, two of them with pipes, and a separator row. Otherwise it is a list if any
// line starts with a list marker, and prose if not. ends_text holds only for the final paragraph
// of the final piece, which gets no trailing paragraph break.
std::vector<MarkdownSegment> layout_markdown_blocks(std::string_view prose, bool last_segment) {
    std::vector<MarkdownSegment> out;
    std::vector<std::string_view> paragraphs;
    for (std::size_t start = 0;;) {
        std::size_t p = prose.find("\n\n", start);
        paragraphs.push_back(prose.substr(start, p == std::string_view::npos ? prose.npos : p - start));
        if (p == std::string_view::npos) break;
        start = p + 2;
    }
    for (std::size_t pi = 0; pi < paragraphs.size(); ++pi) {
        const bool ends_text = last_segment && pi + 1 == paragraphs.size();
        auto lines = detail::split_lines(paragraphs[pi]);
        const std::size_t count = lines.size();

        std::size_t barred = 0;
        bool has_delimiter = false;
        bool listy = false;
        // Every line is checked, so a separator row or a list marker anywhere in the paragraph
        // decides its kind.
        for (auto l : lines) {
            if (detail::trim(l).find('|') != std::string_view::npos) {
                ++barred;
                has_delimiter = has_delimiter || is_table_separator_row(l);
            }
            std::string_view s = detail::trim_start(l);
            listy = listy || bullet_line(s) || number_marker(s);
        }
        if (count >= 2 && barred >= 2 && has_delimiter) {
            emit_table_paragraph(out, lines, ends_text);
        } else if (listy) {
            std::vector<std::pair<ListMarker, std::string>> items;
            // Inside a list, a heading flushes the items gathered so far and is emitted between
            // them. A marker line starts an item. Any other line is joined to the previous item
            // with a space, and lines before the first marker become items without a marker.
            for (std::size_t i = 0; i < count; ++i) {
                std::string_view l = lines[i];
                if (detail::trim(l).empty()) continue;
                if (auto h = heading_line(l)) {
                    emit_list(out, items, false);
                    items.clear();
                    emit_heading(out, *h, ends_text && i + 1 == count);
                    continue;
                }
                std::string_view s = detail::trim_start(l);
                if (bullet_line(s)) {
                    items.emplace_back(ListMarker::bullet(), std::string(s.substr(2)));
                } else if (auto num = number_marker(s)) {
                    items.emplace_back(ListMarker::numbered(num->first), std::string(num->second));
                } else if (!items.empty()) {
                    items.back().second += ' ';
                    items.back().second += detail::trim(l);
                } else {
                    items.emplace_back(ListMarker{}, std::string(detail::trim(l)));
                }
            }
            emit_list(out, items, ends_text);
        } else {
            std::string pending;
            // Prose lines are trimmed and joined with single spaces. A heading flushes the text
            // gathered before it as its own paragraph, since that text is never the last.
            for (std::size_t i = 0; i < count; ++i) {
                if (auto h = heading_line(lines[i])) {
                    auto t = detail::trim(pending);
                    if (!t.empty()) append(out, parse_inline_markdown(t, ListMarker{}, false));
                    pending.clear();
                    emit_heading(out, *h, ends_text && i + 1 == count);
                    continue;
                }
                if (!pending.empty()) pending.push_back(' ');
                pending += detail::trim(lines[i]);
            }
            auto t = detail::trim(pending);
            if (!t.empty()) append(out, parse_inline_markdown(t, ListMarker{}, ends_text));
        }
    }
    return out;
}

// Splits the text into fenced code and prose. Prose goes through layout_markdown_blocks, and each
// code line becomes a monospace segment of its own.
std::vector<MarkdownSegment> split_code_fences(std::string_view text) {
    // Labels can carry bytes straight from a capture; malformed UTF-8 is shown as U+FFFD
    // instead of reaching the measuring and the PDF writer.
    if (!detail::is_valid_utf8(text)) {
        // The repaired copy is valid, so the nested call recurses only once. Views into the copy
        // are used only within that call, and the returned segments hold their own strings.
        const std::string repaired = detail::repair_utf8(text);
        return split_code_fences(repaired);
    }
    struct Piece {
        bool code;
        std::string_view text;
    };
    std::vector<Piece> pieces;
    std::string_view rest = text;
    while (!rest.empty()) {
        // "```" opens a fence, and the rest of its line is dropped. The code runs to the next
        // "```", minus one trailing newline. An unclosed fence runs to the end of the text.
        // "a\n```py\nx=1\n```\nb" gives prose "a\n", code "x=1" and prose "\nb".
        std::size_t p = rest.find("```");
        if (p == std::string_view::npos) {
            pieces.push_back({false, rest});
            break;
        }
        if (p > 0) pieces.push_back({false, rest.substr(0, p)});
        std::string_view after = rest.substr(p + 3);
        // With no newline after the opening ticks nothing is dropped, so "```x```" gives the code
        // "x".
        if (std::size_t nl = after.find('\n'); nl != std::string_view::npos) after = after.substr(nl + 1);
        std::size_t q = after.find("```");
        if (q == std::string_view::npos) {
            pieces.push_back({true, after});
            break;
        }
        std::string_view code = after.substr(0, q);
        if (!code.empty() && code.back() == '\n') code.remove_suffix(1);
        pieces.push_back({true, code});
        rest = after.substr(q + 3);
    }
    std::vector<MarkdownSegment> out;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const bool last = k + 1 == pieces.size();
        if (!pieces[k].code) {
            // Only the final piece passes true, so a paragraph break never trails the last text.
            append(out, layout_markdown_blocks(pieces[k].text, last));
            continue;
        }
        auto lines = detail::split_lines(pieces[k].text);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            MarkdownSegment s;
            s.text = std::string(lines[i]);
            s.monospace = true;
            s.line_break = true;
            // Every code line ends its line, and the final line of a block also ends the paragraph
            // unless the block is the last piece.
            s.paragraph_break = !last && i + 1 == lines.size();
            out.push_back(std::move(s));
        }
    }
    return out;
}

// ---- Styled spans ----

namespace {

bool closing_punctuation_only(std::string_view t) {
    // Non-empty and made only of closing marks, including the ellipsis U+2026. Such a span
    // attaches to the word before it.
    if (t.empty()) return false;
    for (std::size_t i = 0; i < t.size();) {
        char32_t c = decode_utf8(t, i);
        switch (c) {
            case '!': case '"': case '\'': case ')': case ',': case '.': case ':': case ';': case '?': case ']':
            case '}': case 0x2026: break;
            default: return false;
        }
    }
    return true;
}

// "'s", "’ll": an apostrophe and the letters after it, which belong to the word before.
bool apostrophe_ending(std::string_view t) {
    // The text must start with a straight or right single quote (U+2019) and continue with at
    // least one ASCII letter and nothing else. "'s" qualifies. "'" fails the size check, and "’"
    // alone fails once the quote is consumed.
    std::size_t i = 0;
    if (t.size() < 2) return false;
    const char32_t first = decode_utf8(t, i);
    if (first != '\'' && first != 0x2019) return false;
    if (i == t.size()) return false;
    while (i < t.size()) {
        const char32_t c = decode_utf8(t, i);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

// An ellipsis set apart by a space stands for words left out ("'tshark' … Is tshark"), and
// keeps its space.
bool omission_after_space(const TextSpan& before, std::string_view t) {
    // The previous span already has a space after it and this text opens with U+2026.
    return before.space_after && t.starts_with("\u2026");
}

bool opening_punctuation_only(std::string_view t) {
    // Non-empty and made only of opening quotes or brackets, including the left quotes U+2018 and
    // U+201C.
    if (t.empty()) return false;
    for (std::size_t i = 0; i < t.size();) {
        switch (decode_utf8(t, i)) {
            case '"': case '\'': case '(': case '[': case '{': case 0x2018: case 0x201C: break;
            default: return false;
        }
    }
    return true;
}

bool starts_with_whitespace(std::string_view t) {
    if (t.empty()) return false;
    std::size_t i = 0;
    return is_whitespace(decode_utf8(t, i));
}

// Copies only the style, link and cell fields. Text, width, spacing, breaks and marker are set by
// the caller.
TextSpan span_from(const MarkdownSegment& seg) {
    TextSpan s;
    s.link = seg.link;
    s.table_cell = seg.table_cell;
    s.bold = seg.bold;
    s.italic = seg.italic;
    s.monospace = seg.monospace;
    s.heading_level = seg.heading_level;
    return s;
}

}  // namespace

// The first pass turns segments into measured spans. The second pass joins punctuation to its
// neighbours. A monospace segment stays whole when it is empty, has no whitespace, or ends a line,
// as code-block lines do, so their inner spaces survive. All other segments split at whitespace
// into one span per word.
std::vector<TextSpan> build_styled_runs(const std::vector<MarkdownSegment>& segments, TextContext& ctx,
                                        float base_size) {
    std::vector<TextSpan> spans;
    spans.reserve(segments.size() * 2);
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const auto& seg = segments[k];
        // Each segment is measured at the size of its own heading level.
        const float size = heading_size(base_size, seg.heading_level);
        bool has_ws = false;
        for (std::size_t i = 0; i < seg.text.size() && !has_ws;) has_ws = is_whitespace(decode_utf8(seg.text, i));
        if (seg.monospace && (seg.text.empty() || !has_ws || seg.line_break)) {
            TextSpan s = span_from(seg);
            s.list_marker = seg.list_marker;
            s.text = seg.text;
            s.width = measure_word(ctx, s.text, seg.bold, seg.italic, true, size);
            // A whole code span has a space after it only if the next segment begins with
            // whitespace.
            s.space_after = k + 1 < segments.size() && starts_with_whitespace(segments[k + 1].text);
            s.paragraph_break = seg.paragraph_break;
            s.line_break = seg.line_break;
            spans.push_back(std::move(s));
            continue;
        }
        // An empty segment gives no spans. So does one made only of whitespace, which also drops
        // its breaks, though its leading space still marks the previous span.
        if (seg.text.empty()) continue;
        if (starts_with_whitespace(seg.text) && !spans.empty()) spans.back().space_after = true;
        const std::string_view t = seg.text;
        const std::size_t first_new = spans.size();
        std::size_t i = 0;
        while (i < t.size()) {
            std::size_t j = i;
            if (is_whitespace(decode_utf8(t, j))) {
                i = j;
                continue;
            }
            std::size_t word_start = i, word_end = i;
            while (word_end < t.size()) {
                std::size_t n = word_end;
                if (is_whitespace(decode_utf8(t, n))) break;
                word_end = n;
            }
            TextSpan s = span_from(seg);
            s.text = std::string(t.substr(word_start, word_end - word_start));
            s.width = measure_word(ctx, s.text, seg.bold, seg.italic, seg.monospace, size);
            // The list marker goes on the segment's first word only.
            if (spans.size() == first_new) s.list_marker = seg.list_marker;
            // A word has a space after it whenever text follows it in the segment. For "hi, you "
            // both "hi," and "you" get space_after.
            s.space_after = word_end < t.size();
            spans.push_back(std::move(s));
            i = word_end;
        }
        if (spans.size() > first_new) {
            // A segment's breaks move to its last word.
            spans.back().paragraph_break = seg.paragraph_break;
            spans.back().line_break = seg.line_break;
        }
    }
    // Closing punctuation, and an apostrophe ending joined to a code span ("`x`'s"), stay
    // with the word before it, and an opening quote or bracket after white space with the
    // word after it, within one cell or paragraph.
    std::vector<TextSpan> out;
    out.reserve(spans.size());
    // Holds an opening-punctuation span until it can be prefixed to the next span.
    std::optional<TextSpan> opener;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        TextSpan& s = spans[k];
        if (opener) {
            // The opener keeps its own face before a code span.
            const auto added = static_cast<std::uint32_t>(opener->text.size());
            if (s.monospace) {
                s.plain_head += added;
                if (s.plain_from != UINT32_MAX) s.plain_from += added;
            }
            s.text = opener->text + s.text;
            // The joined text is remeasured whole rather than by adding widths.
            s.width = measure_span_text(ctx, s, heading_size(base_size, s.heading_level));
            // The opener was the first word, so its list marker moves onto the joined span.
            s.list_marker = opener->list_marker;
            opener.reset();
        }
        // A span counts as following a space at the start of output, after a space or a break, or
        // when it begins a different table cell.
        const bool after_space = out.empty() || out.back().space_after || out.back().paragraph_break ||
                                 out.back().line_break || out.back().table_cell != s.table_cell;
        // An opener must follow a space and must not be code. It must also touch the next span
        // directly, with no space or break, and that span must sit in the same cell without a list
        // marker. For `He said "*no*".` the spans `"`, `no` and `".` come out as one span `"no".`.
        if (after_space && !s.monospace && !s.space_after && !s.paragraph_break && !s.line_break &&
            k + 1 < spans.size() && spans[k + 1].table_cell == s.table_cell &&
            spans[k + 1].list_marker.kind == ListMarker::Kind::None && opening_punctuation_only(s.text)) {
            opener = std::move(s);
            continue;
        }
        // Joins an ending like "'s" to a code span it directly touches, as in "`x`'s".
        const bool joined_ending = !out.empty() && out.back().monospace && !out.back().space_after &&
                                   apostrophe_ending(s.text);
        if (!out.empty() && !s.monospace && (closing_punctuation_only(s.text) || joined_ending)) {
            TextSpan& p = out.back();
            // Punctuation is merged only within one cell, never across a break or onto a list-item
            // start. An ellipsis that follows a space is left separate.
            if (p.table_cell == s.table_cell && !p.paragraph_break && !p.line_break &&
                s.list_marker.kind == ListMarker::Kind::None && !omission_after_space(p, s.text)) {
                // Set in the text face after a code span, not in the code's.
                if (p.monospace && p.plain_from == UINT32_MAX) p.plain_from = static_cast<std::uint32_t>(p.text.size());
                p.text += s.text;
                p.width = measure_span_text(ctx, p, heading_size(base_size, p.heading_level));
                // The merged span takes the spacing and the breaks of the piece appended to it.
                p.space_after = s.space_after;
                p.paragraph_break = p.paragraph_break || s.paragraph_break;
                p.line_break = p.line_break || s.line_break;
                continue;
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace pdf
