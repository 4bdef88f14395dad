// The layout pass of a text box: which lines and table rows fit, the box height, the
// remainder for the next box, and the drawing of shape, text, tables, links and outline.
#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <span>

#include "detail.hpp"
#include "wrapping.hpp"

namespace pdf {

// ---- Font runs ----

static bool covers(const FaceData& d, char32_t c) { return d.face() && d.face()->has_char(c); }

// Splits text into runs that each draw with one font, measuring every run with measure_word at the
// style's size and weight. The first code point of each grapheme cluster picks the cluster's face.
// Consecutive clusters on the same face join one run, so run boundaries always fall on cluster
// boundaries and the runs' texts concatenate back to the input.
std::vector<FontRun> font_runs(std::string_view text, const PdfFont& primary_font, const FaceData& primary_data,
                               const TextBox& box, TextContext& ctx, RunStyle style) {
    std::vector<FontRun> runs;
    // Empty text yields no runs, so callers that sum run widths get zero.
    if (text.empty()) return runs;
    auto measure = [&](std::string_view t) {
        return measure_word(ctx, t, style.bold, style.italic, style.monospace, style.size);
    };
    // The single-run path needs a primary face whose ascii table marks every byte of the text as
    // present. Any byte of 0x80 or above, any unmarked byte, or a missing face sends the text down
    // the per-cluster path.
    bool simple = primary_data.face() != nullptr;
    for (unsigned char c : text)
        if (c >= 0x80 || !simple || !primary_data.face()->ascii[c]) {
            simple = false;
            break;
        }
    if (simple) {
        runs.push_back({std::string(text), &primary_font, measure(text)});
        return runs;
    }
    // Consecutive entries of bounds are the byte offsets that delimit one cluster.
    auto bounds = detail::grapheme_boundaries(text);
    const PdfFont* cur = nullptr;
    std::size_t start = 0;
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        std::string_view cluster = text.substr(bounds[k], bounds[k + 1] - bounds[k]);
        std::size_t i = 0;
        // Only the cluster's first code point is tested for coverage, so combining marks and
        // joiners stay with the base character's font.
        char32_t g = detail::decode_utf8(cluster, i);
        const PdfFont* face = nullptr;
        // Emoji sequences skip the primary face even when it has the base code point, so they
        // reach a fallback or system font. Fallback faces are tried in list order, and the first
        // that covers the code point wins.
        if (!detail::is_emoji_sequence(cluster) && covers(primary_data, g)) face = &primary_font;
        for (std::size_t f = 0; !face && f < box.fallback_faces.size(); ++f)
            if (covers(box.fallback_faces[f].data, g)) face = box.fallback_faces[f].font.get();
        // Measuring took a system font here: draw with it too.
        if (!face) face = detail::system_font(ctx, g, style.bold, style.italic);
        // The primary font is the last resort, so every cluster gets a face even when nothing
        // covers it.
        if (!face) face = &primary_font;
        // Example: with "ab" covered by the primary face and an emoji only by a fallback, "abXc"
        // (X the emoji) gives three runs: "ab", X and "c". Each run closes when the face changes.
        if (face != cur) {
            if (cur) {
                std::string_view t = text.substr(start, bounds[k] - start);
                runs.push_back({std::string(t), cur, measure(t)});
            }
            cur = face;
            start = bounds[k];
        }
    }
    // The final run, from the last face change to the end of the text, is pushed after the loop
    // because no later cluster closes it.
    std::string_view t = text.substr(start);
    runs.push_back({std::string(t), cur, measure(t)});
    return runs;
}

namespace {

// A font together with the face data used to test which characters it covers.
struct Face {
    const PdfFont* font;
    const FaceData* data;
};

// The face of a span's text, or of its part in the text face when `monospace` is false.
Face span_face(const TextBox& box, const TextSpan& s, bool monospace) {
    // A monospace part takes the mono variant that matches bold and italic when that variant's
    // font is set, else mono regular. If the chosen font or its data is missing, the proportional
    // regular face is used instead, not another mono variant.
    if (monospace) {
        const FontRef* f = &box.mono_regular_font;
        const std::optional<FaceData>* d = &box.mono_regular_data;
        if (s.bold && s.italic && box.mono_bold_italic_font) {
            f = &box.mono_bold_italic_font;
            d = &box.mono_bold_italic_data;
        } else if (s.bold && !s.italic && box.mono_bold_font) {
            f = &box.mono_bold_font;
            d = &box.mono_bold_data;
        } else if (!s.bold && s.italic && box.mono_italic_font) {
            f = &box.mono_italic_font;
            d = &box.mono_italic_data;
        }
        if (*f && *d) return {f->get(), &**d};
        return {box.regular_font.get(), &box.regular_data};
    }
    // Proportional faces are returned without a presence check.
    if (s.bold && s.italic) return {box.bold_italic_font.get(), &box.bold_italic_data};
    if (s.bold) return {box.bold_font.get(), &box.bold_data};
    if (s.italic) return {box.italic_font.get(), &box.italic_data};
    return {box.regular_font.get(), &box.regular_data};
}

// A link that may be shown as a link; others are drawn as plain text.
const std::string* shown_link(const TextSpan& s) {
    // Returns null when the span has no link or its target fails is_allowed_link_target. Callers
    // then draw the span in text colour, without an underline or a link area.
    return s.link && is_allowed_link_target(*s.link) ? &*s.link : nullptr;
}

// Heading levels 1 to 4 add (5 - level) * 1.5 to the font size: at size 10, level 1 advances 16
// and level 4 advances 11.5. Deeper headings advance exactly size. A line with no heading uses L,
// e.g. 14 at size 10 and line height 1.4. The highest level on the line decides.
float line_advance(const Line& line, float size, float L) {
    std::uint8_t level = 0;
    for (const auto& s : line) level = std::max(level, s.heading_level);
    if (level >= 1 && level <= 4) return size + static_cast<float>(5 - level) * 1.5f;
    if (level > 4) return size;
    return L;
}

// A rectangle as a clip or cell path. A rectangle that is not finite (a NaN or infinite size
// reached the box) becomes an empty area at the origin: clipping to it shows nothing and
// drawing it marks nothing, instead of putting invalid numbers into the page.
Path rect_path(float x, float y, float w, float h) {
    // PathBuilder::finish yields nothing for the rectangle when its numbers are unusable, and the
    // degenerate one-point path takes its place.
    if (auto p = PathBuilder().move_to(x, y).line_to(x + w, y).line_to(x + w, y + h).line_to(x, y + h).close().finish())
        return *p;
    return *PathBuilder().move_to(0, 0).line_to(0, 0).finish();
}

// Fill is cleared so only the stroke is drawn. A segment whose path cannot be built is skipped
// without drawing.
void stroke_line(PageSurface& surface, float x0, float y0, float x1, float y1, StrokeStyle style) {
    auto p = PathBuilder().move_to(x0, y0).line_to(x1, y1).finish();
    if (!p) return;
    surface.set_fill(std::nullopt);
    surface.set_stroke(style);
    surface.draw_path(*p);
}

// Gathers link areas along one line: spans with the same URL that follow one another grow one
// pending area, and any other span closes it. The area runs from size above the baseline to 4
// below it. Callers must call close after the last span, or the pending area is lost.
struct LinkCollector {
    std::vector<LinkArea>& out;
    std::optional<LinkArea> pending;
    void add(const std::string* link, float start, float end, float baseline, float size) {
        // Example: two adjacent spans linking to the same URL, at x 10 to 40 and 43 to 70, give
        // one area from 10 to 70.
        if (link && pending && pending->url == *link) {
            pending->x1 = end;
            return;
        }
        close();
        // A span without a link only closes the pending area and starts none.
        if (link) pending = LinkArea{*link, start, baseline - size, end, baseline + 4};
    }
    void close() {
        if (!pending) return;
        float dx = pending->x1 - pending->x0, dy = pending->y1 - pending->y0;
        // Areas with a negative or non-finite width or height are dropped, so no invalid rectangle
        // reaches the result.
        if (dx >= 0 && dy >= 0 && std::isfinite(dx) && std::isfinite(dy)) out.push_back(std::move(*pending));
        pending.reset();
    }
};

// ---- Right-to-left text ----

// Whether the text may hold a character of a right-to-left script or an explicit
// right-to-left mark; text below U+0590 (lead bytes under 0xD6) is skipped byte by byte.
bool may_hold_rtl(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0xD6) {
            ++i;
            continue;
        }
        // decode_utf8 advances i past the whole character. The ranges tested are Hebrew through
        // Arabic Extended, the Hebrew and Arabic presentation forms, and the supplementary
        // right-to-left blocks, plus the marks RLM, RLE, RLO and RLI.
        const char32_t c = detail::decode_utf8(text, i);
        if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
            (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x200F || c == 0x202B ||
            c == 0x202E || c == 0x2067)
            return true;
    }
    return false;
}

bool line_may_hold_rtl(const Line& line) {
    for (const auto& s : line)
        if (may_hold_rtl(s.text)) return true;
    return false;
}

// Paragraph embedding level of spans: 1 when their first strong character is right-to-left,
// 0 when it is left-to-right or there is none.
std::uint8_t paragraph_level(std::span<const Line> lines) {
    // Spans are scanned in order across all the lines. Only ICU's strong classes L, R and AL
    // decide, while digits, spaces and neutrals are passed over. A text with no strong character
    // keeps level 0.
    for (const auto& line : lines)
        for (const auto& s : line)
            for (std::size_t i = 0; i < s.text.size();) {
                const char32_t c = detail::decode_utf8(s.text, i);
                switch (u_charDirection(static_cast<UChar32>(c))) {
                    case U_LEFT_TO_RIGHT: return 0;
                    case U_RIGHT_TO_LEFT:
                    case U_RIGHT_TO_LEFT_ARABIC: return 1;
                    default: break;
                }
            }
    return 0;
}

// Text of a span as it is drawn: malformed UTF-8 from ready-made spans becomes U+FFFD.
std::string drawn_text(const TextSpan& s) {
    // Valid text is returned as it is.
    return detail::is_valid_utf8(s.text) ? s.text : detail::repair_utf8(s.text);
}

// A piece of a line in visual order: bytes [begin, end) of one span's drawn text, or the
// gap between two spans (span == npos), in one direction.
struct VisualPiece {
    std::size_t span, begin, end;
    bool rtl;
};
// Span index that marks a gap piece. It can never be a real span index.
constexpr std::size_t kGap = static_cast<std::size_t>(-1);

// The line's spans, with one space standing for each gap, reordered by the Unicode
// bidirectional algorithm at the paragraph's level: the pieces left to right.
std::vector<VisualPiece> visual_pieces(const std::vector<std::string>& texts, std::uint8_t level) {
    // Builds one UTF-16 paragraph of all the spans with a space between neighbours, recording for
    // every unit the span and UTF-8 byte it came from. ICU then reorders it, and each visual run
    // is cut into pieces wherever the source span changes.
    std::vector<UChar> u16;
    struct Origin {
        std::size_t span, byte;
    };
    std::vector<Origin> origin;  // per UTF-16 unit
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (k > 0) {
            u16.push_back(0x20);
            origin.push_back({kGap, 0});
        }
        const std::string& t = texts[k];
        for (std::size_t i = 0; i < t.size();) {
            const std::size_t at = i;
            const char32_t c = detail::decode_utf8(t, i);
            if (c >= 0x10000) {
                // Surrogate pair: for U+1F600, c - 0x10000 is 0xF600, giving high 0xD83D and low
                // 0xDE00. Both units map to the same byte so that a piece never starts inside a
                // character.
                u16.push_back(static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10)));
                u16.push_back(static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
                origin.push_back({k, at});
                origin.push_back({k, at});
            } else {
                u16.push_back(static_cast<UChar>(c));
                origin.push_back({k, at});
            }
        }
    }
    // Byte end of the unit run [a, b) within its span.
    auto piece_end = [&](std::size_t b, std::size_t span) {
        // b is the first unit past the piece. It belongs to the same span only when a bidi run
        // boundary split the span, and its byte is then where this piece stops. Otherwise the
        // piece runs to the end of the span's text.
        return b < origin.size() && origin[b].span == span ? origin[b].byte : texts[span].size();
    };
    std::vector<VisualPiece> out;
    UErrorCode err = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_open();
    // The paragraph level comes from the caller, and no explicit embedding levels are passed.
    if (bidi) ubidi_setPara(bidi, u16.data(), static_cast<int32_t>(u16.size()), level, nullptr, &err);
    // -1 marks that ICU could not be opened or set up, so the fallback below runs.
    const int32_t runs = bidi && U_SUCCESS(err) ? ubidi_countRuns(bidi, &err) : -1;
    if (runs >= 0 && U_SUCCESS(err)) {
        std::vector<VisualPiece> run_pieces;
        for (int32_t r = 0; r < runs; ++r) {
            int32_t start = 0, length = 0;
            // start is a logical unit index, and the units [start, start + length) of one run
            // share a direction.
            const bool rtl = ubidi_getVisualRun(bidi, r, &start, &length) == UBIDI_RTL;
            run_pieces.clear();
            for (auto a = static_cast<std::size_t>(start), stop = a + static_cast<std::size_t>(length); a < stop;) {
                const std::size_t span = origin[a].span;
                std::size_t b = a + 1;
                while (b < stop && origin[b].span == span) ++b;
                if (span == kGap)
                    run_pieces.push_back({kGap, 0, 0, rtl});
                else
                    run_pieces.push_back({span, origin[a].byte, piece_end(b, span), rtl});
                a = b;
            }
            // Pieces were collected in logical order. In a right-to-left run the last of them
            // stands leftmost, so reversing them yields left-to-right order.
            if (rtl) std::reverse(run_pieces.begin(), run_pieces.end());
            out.insert(out.end(), run_pieces.begin(), run_pieces.end());
        }
    }
    if (bidi) ubidi_close(bidi);
    // If ICU failed, each span is one left-to-right piece, with a gap between neighbours.
    if (runs < 0 || U_FAILURE(err)) {  // not reordered: logical order
        out.clear();
        for (std::size_t k = 0; k < texts.size(); ++k) {
            if (k > 0) out.push_back({kGap, 0, 0, false});
            out.push_back({k, 0, texts[k].size(), false});
        }
    }
    return out;
}

// Measuring result of one block: the lines kept for a text block, or the row range shown for a
// table block, plus the height it adds to the box.
struct MeasuredBlock {
    std::vector<Line> lines;
    std::size_t rows_shown = 0, rows_total = 0, first_row = 0;
    float block_height = 0;
    std::size_t line_count = 0;           // lines of a text block, when all were wrapped
    std::optional<TableLayout> table;     // the layout of a table block
};

// The spans a box lays out, read by index: a list of its own, then runs shared with the
// box the text began in. Only what the box shows is read.
class SpanSequence {
public:
    // The box's own spans come first, then each shared run from its from offset, clamped to the
    // run's size. Empty parts are skipped, so each part holds at least one span and part_of never
    // stops on an empty one.
    SpanSequence(std::span<const TextSpan> own, const std::vector<SharedSpans>& shared) {
        add(own, nullptr, 0);
        for (const auto& s : shared)
            if (s.spans) {
                const std::size_t from = std::min(s.from, s.spans->size());
                add(std::span<const TextSpan>(*s.spans).subspan(from), s.spans, from);
            }
    }

    std::size_t size() const { return size_; }

    // No bounds check: i must be below size().
    const TextSpan& operator[](std::size_t i) const {
        const Part& p = part_of(i);
        return p.spans[i - p.begin];
    }

    // Spans [b, e) as one piece; copied into `keep` only when they lie in two runs.
    std::span<const TextSpan> range(std::size_t b, std::size_t e, std::vector<TextSpan>& keep) const {
        // When [b, e) ends inside the part that holds b, a view into that part is returned.
        // Otherwise the spans are copied into keep and the returned span points into keep, so keep
        // must outlive its use.
        const Part& p = part_of(b);
        if (e <= p.begin + p.spans.size()) return p.spans.subspan(b - p.begin, e - b);
        for (std::size_t i = b; i < e; ++i) keep.push_back((*this)[i]);
        return keep;
    }

    // The spans from `i` on as shared runs; a box's own list is copied, once, to be shared.
    std::vector<SharedSpans> shared_from(std::size_t i) const {
        // Parts wholly before i are skipped, and the part holding i is cut at i. Later parts are
        // passed on whole, so each shared run keeps its owner and only an offset changes. Each
        // call copies the own list afresh.
        std::vector<SharedSpans> out;
        for (const auto& p : parts_) {
            const std::size_t end = p.begin + p.spans.size();
            if (end <= i) continue;
            const std::size_t skip = i > p.begin ? i - p.begin : 0;
            if (p.owner) {
                out.push_back({p.owner, p.offset + skip});
            } else {
                auto rest = p.spans.subspan(skip);
                out.push_back({std::make_shared<const std::vector<TextSpan>>(rest.begin(), rest.end()), 0});
            }
        }
        return out;
    }

private:
    struct Part {
        std::span<const TextSpan> spans;
        std::shared_ptr<const std::vector<TextSpan>> owner;  // null for the box's own list
        std::size_t offset = 0;                               // of `spans` in the owner
        std::size_t begin = 0;                                // index in the sequence
    };

    // begin records where the part starts in the whole sequence, which part_of compares against.
    void add(std::span<const TextSpan> spans, std::shared_ptr<const std::vector<TextSpan>> owner, std::size_t offset) {
        if (spans.empty()) return;
        parts_.push_back({spans, std::move(owner), offset, size_});
        size_ += spans.size();
    }

    // Reading moves forward through a handful of runs: start from the last one found.
    const Part& part_of(std::size_t i) const {
        // The cursor is reused when its part starts at or before i. Otherwise the search restarts
        // from the first part, so backward reads still find the right part.
        std::size_t k = cursor_ < parts_.size() && parts_[cursor_].begin <= i ? cursor_ : 0;
        while (k + 1 < parts_.size() && parts_[k + 1].begin <= i) ++k;
        cursor_ = k;
        return parts_[k];
    }

    std::vector<Part> parts_;
    std::size_t size_ = 0;
    mutable std::size_t cursor_ = 0;
};

// More runs than this in a remainder are joined into one list.
constexpr std::size_t kMaxSharedRuns = 8;

// Lays out and draws one box in two passes. The measuring pass wraps lines and chooses table rows
// until the height limit, then fixes the box height and builds the remainder from what did not
// fit. The drawing pass walks the measured blocks again with the same advances, drawing the
// background, text, tables, underlines and link areas, then the border.
LayoutResult layout_sequence(const TextBoxSpec& spec, PageSurface& surface, const SpanSequence& seq,
                             const SpansContent* sc) {
    TextBox& box = *spec.text_box;
    auto lease = font_context(box);
    TextContext& ctx = *lease;
    LayoutResult result;

    // half, half a line, is the advance of a blank line and the space after a table.
    const float size = spec.font_size, L = size * spec.line_height, half = 0.5f * L;
    const float sw = space_width(ctx, size);
    const float left = detail::left_edge(spec), right = detail::right_edge(spec);
    const float W = spec.width - left - right;
    // Bit 1 of half_line_before, carried from the previous box, starts the text half a line lower,
    // as the blank line cut at the split would have done.
    const float first_baseline = spec.y + spec.padding + size + (sc && (sc->half_line_before & 1) ? half : 0.0f);
    // Lines overflow only under max_height without a fixed height. A fixed height takes every line
    // and clips what does not fit.
    const bool limited = spec.max_height && !spec.height;
    // Example: y 100, max_height 200 and padding 5 give limit 295, the lowest baseline allowed.
    const float limit = spec.y + (spec.height ? *spec.height : spec.max_height ? *spec.max_height : 0.0f) - spec.padding;

    // Measuring pass, block by block, only as far as the box reaches: what follows the
    // first line or row that does not fit goes to the remainder as it stands.
    struct Block {
        SpanBlock::Kind kind;
    };
    std::vector<Block> blocks;
    std::vector<MeasuredBlock> measured;
    bool truncated = false;
    std::uint8_t half_line_before = 0;
    std::vector<TextSpan> leftovers;  // wrapped but not shown; the remainder starts with them
    std::size_t rest_from = 0;        // where the remainder goes on in the sequence
    auto is_table = [&](std::size_t i) { return seq[i].table_cell.has_value(); };
    float b = first_baseline;
    // Each pass of the loop measures one block: a run of consecutive non-table spans, or of
    // consecutive table-cell spans.
    for (std::size_t pos = 0; pos < seq.size() && !truncated;) {
        const bool first_block = blocks.empty();
        const std::size_t block_begin = pos;
        MeasuredBlock mb;
        if (!is_table(pos)) {
            blocks.push_back({SpanBlock::Kind::Text});
            // Lines are wrapped only as far as the box needs them; the next box wraps the rest
            // from the same line start, to the same lines.
            detail::LineWrapper wrapper(ctx, size, W, spec.code_breaks_at_spaces);
            // li survives feeding, so lines that the wrapper completes are checked as they appear
            // and are never checked twice.
            std::size_t li = 0;
            bool finished = false;
            for (;;) {
                for (; li < wrapper.lines.size(); ++li) {
                    const Line& line = wrapper.lines[li];
                    const bool blank = line.empty();
                    const float adv = blank ? half : line_advance(line, size, L);
                    // The first line of each text block is always taken, so the block shows
                    // something. A blank line overflows when its half advance would pass the
                    // limit, and a text line when its own baseline does: with limit 295, a line at
                    // baseline 290 fits and one at 300 is cut.
                    const bool overflow = limited && !mb.lines.empty() && (blank ? b + half > limit : b > limit);
                    if (overflow) {
                        truncated = true;
                        // A blank line cut right after a paragraph break becomes half a line at
                        // the top of the next box.
                        if (blank && li > 0 && !wrapper.lines[li - 1].empty() &&
                            wrapper.lines[li - 1].back().paragraph_break)
                            half_line_before = 1;
                        break;
                    }
                    mb.lines.push_back(line);
                    b += adv;
                    mb.block_height += adv;
                }
                if (truncated) break;
                // Spans are fed one at a time only while they are text. At the block's end the
                // wrapper is finished once to flush its open line, the loop checks those lines,
                // and only then stops.
                if (pos < seq.size() && !is_table(pos)) {
                    wrapper.add(seq[pos++]);
                } else if (!finished) {
                    wrapper.finish();
                    finished = true;
                } else {
                    break;
                }
            }
            // line_count is known only when the whole block was wrapped. Otherwise it is set to
            // the maximum, so justification treats every line as one followed by more.
            mb.line_count = finished ? wrapper.lines.size() : std::numeric_limits<std::size_t>::max();
            if (truncated) {
                // Lines wrapped but not shown, then the unfinished line, are moved to leftovers.
                // rest_from marks the first span not yet fed, so no span is lost or repeated.
                for (std::size_t k = li; k < wrapper.lines.size(); ++k)
                    for (auto& s : wrapper.lines[k]) leftovers.push_back(std::move(s));
                if (!finished)
                    for (const auto& s : wrapper.open_line()) leftovers.push_back(s);
                rest_from = pos;
            }
        } else {
            blocks.push_back({SpanBlock::Kind::Table});
            std::size_t end = pos;
            while (end < seq.size() && is_table(end)) ++end;
            // keep holds the cells only when they straddle two parts, and cells may point into it,
            // so it lives as long as this block's measuring.
            std::vector<TextSpan> keep;
            const std::span<const TextSpan> cells = seq.range(pos, end, keep);
            pos = end;
            mb.table = layout_table(spec, cells, ctx);
            std::vector<float> heights;
            if (mb.table) {
                heights = mb.table->row_heights;
            } else {
                // If layout_table yields nothing, the row count comes from the first cell and each
                // row gets 0.5 * size + L: 19 at size 10 and L 14.
                heights.assign(cells.front().table_cell->rows, 0.5f * size + L);
            }
            const std::size_t total = heights.size();
            // A resume row applies only to a table that opens a continued box, which is where the
            // previous box stopped.
            const std::size_t r0 = sc && first_block && sc->resume_row ? *sc->resume_row : 0;
            const std::size_t avail = total > r0 ? total - r0 : 0;
            // Without any height limit, every row fits.
            const float budget = (spec.max_height || spec.height) ? std::max(limit - b, 0.0f) : FLT_MAX;
            std::size_t taken = 0;
            // With a fixed height, all remaining rows are drawn and the clip cuts what overflows.
            if (spec.height) {
                taken = avail;
            } else {
                float sum = 0;
                for (std::size_t r = r0; r < total; ++r) {
                    // Rows are taken in order until the first that passes the budget. A shorter
                    // row after it is never taken.
                    if (sum + heights[r] > budget) break;
                    sum += heights[r];
                    ++taken;
                }
                if (spec.keep_tables_together && taken < avail) {
                    // A table that a box as tall as this one holds whole, after the headings
                    // that go on with it, goes on whole to the next box; a longer one leaves
                    // two rows or more on each side of the split.
                    constexpr std::size_t kFewest = 2;
                    // whole is the height of every row still to show.
                    float whole = 0;
                    for (std::size_t r = r0; r < total; ++r) whole += heights[r];
                    float headings = 0;
                    // blocks already holds this table, so blocks[measured.size() - 1] is the block
                    // before it. Walking back from its end, trailing blank lines and heading lines
                    // add up, and the walk stops at the first other line. headings is only set at
                    // a heading line, so trailing blanks count only when a heading stands above
                    // them.
                    if (!first_block && blocks[measured.size() - 1].kind == SpanBlock::Kind::Text) {
                        const auto& before = measured.back().lines;
                        float run = 0;
                        for (std::size_t k = before.size(); k-- > 0;) {
                            if (before[k].empty()) {
                                run += half;
                                continue;
                            }
                            if (std::none_of(before[k].begin(), before[k].end(),
                                             [](const TextSpan& s) { return s.heading_level > 0; }))
                                break;
                            run += line_advance(before[k], size, L);
                            headings = run;
                        }
                    }
                    // The right side is the height an empty box of this size offers from its first
                    // baseline: with limit 295, y 100, padding 5 and size 10, it is 180. A table
                    // that fits there with its headings moves on whole.
                    if (!first_block && whole + headings <= limit - (spec.y + spec.padding + size)) {
                        taken = 0;
                    } else {
                        // Otherwise at least two rows stay for the next box. With 10 rows left and
                        // 9 fitting, 8 are taken. A table that would show fewer than two rows
                        // shows none unless it opens the box.
                        taken = std::min(taken, avail > kFewest ? avail - kFewest : 0);
                        if (taken < kFewest && !first_block) taken = 0;
                    }
                }
                // A table that opens the box always makes progress: a row taller than the
                // box is drawn clipped rather than passed on for ever.
                if (taken == 0 && avail > 0 && first_block) taken = 1;
            }
            // The table's height includes half a line after it, the same half the drawing pass
            // adds.
            for (std::size_t r = r0; r < r0 + taken; ++r) mb.block_height += heights[r];
            mb.block_height += half;
            b += mb.block_height;
            mb.first_row = r0;
            mb.rows_shown = taken;
            mb.rows_total = total;
            // The remainder restarts at the table's first span, and resume_row, set below, skips
            // the rows already shown.
            if (!spec.height && taken < avail) {
                truncated = true;
                rest_from = block_begin;
            }
        }
        measured.push_back(std::move(mb));
    }
    // A heading never ends a box that goes on in a remainder: the heading lines at the foot
    // of what is shown, with the blank lines after them, move on to the remainder, unless the
    // box would then show nothing else.
    if (truncated) {
        // Trailing tables that showed no row are passed over to find the last block with something
        // shown.
        std::size_t bi = measured.size();
        while (bi > 0 && blocks[bi - 1].kind == SpanBlock::Kind::Table && measured[bi - 1].rows_shown == 0) --bi;
        if (bi > 0 && blocks[bi - 1].kind == SpanBlock::Kind::Text) {
            MeasuredBlock& mb = measured[bi - 1];
            auto heading = [](const Line& line) {
                return std::any_of(line.begin(), line.end(), [](const TextSpan& s) { return s.heading_level > 0; });
            };
            // cut ends at the first line of the trailing run of heading lines, with blank lines
            // among and after them included. If the last non-blank line is not a heading, cut
            // stays at the end and nothing moves.
            std::size_t cut = mb.lines.size();
            for (std::size_t k = mb.lines.size(); k-- > 0;) {
                if (mb.lines[k].empty()) continue;
                if (!heading(mb.lines[k])) break;
                cut = k;
            }
            // Moving is allowed only if a non-blank line before cut, or any earlier block, still
            // shows content.
            bool rest_shown = false;
            for (std::size_t k = 0; k < cut && !rest_shown; ++k) rest_shown = !mb.lines[k].empty();
            for (std::size_t k = 0; k + 1 < bi && !rest_shown; ++k)
                rest_shown = measured[k].rows_shown > 0 || !measured[k].lines.empty();
            if (cut < mb.lines.size() && rest_shown) {
                std::vector<TextSpan> moved;
                for (std::size_t k = cut; k < mb.lines.size(); ++k) {
                    const float adv = mb.lines[k].empty() ? half : line_advance(mb.lines[k], size, L);
                    b -= adv;
                    mb.block_height -= adv;
                    for (auto& s : mb.lines[k]) moved.push_back(std::move(s));
                }
                mb.lines.resize(cut);
                // The block no longer ends where its text ends, so its line count is marked
                // unknown as above.
                mb.line_count = std::numeric_limits<std::size_t>::max();
                leftovers.insert(leftovers.begin(), std::make_move_iterator(moved.begin()),
                                 std::make_move_iterator(moved.end()));
                // The remainder now begins with the moved headings, not a cut blank line, so no
                // half line is added.
                half_line_before = 0;
            }
        }
    }

    // C is the content height. After one line at y 100, padding 5, size 10 and L 14, the first
    // baseline is 115 and b is 129, so C = 129 - 100 + 5 - 14 = 20, which equals 2 * padding +
    // size.
    const float C = std::max(b - spec.y + spec.padding - L, 0.0f);
    const float min_h = 2 * spec.padding + size;
    // A fixed height wins. Under max_height the content height is capped, and otherwise it is used
    // as it is, with min_h as the floor in both cases.
    const float h = spec.height ? *spec.height
                    : spec.max_height ? std::max(std::min(C, *spec.max_height), min_h)
                                      : std::max(C, min_h);
    result.height = h;

    // Remainder: the wrapped lines not shown, then the rest of the sequence, shared.
    if (truncated && (!leftovers.empty() || rest_from < seq.size())) {
        SpansContent rem;
        if (!leftovers.empty())
            rem.shared.push_back({std::make_shared<const std::vector<TextSpan>>(std::move(leftovers)), 0});
        for (auto& run : seq.shared_from(rest_from)) rem.shared.push_back(std::move(run));
        // Past eight runs, every run is copied into one list, so the next box's sequence holds a
        // single part.
        if (rem.shared.size() > kMaxSharedRuns) {
            auto joined = std::make_shared<const std::vector<TextSpan>>(rem.all_spans());
            rem.shared = {{std::move(joined), 0}};
        }
        // Only the last table block is checked. If it showed all its rows, no resume row is set.
        for (std::size_t bi = measured.size(); bi-- > 0;) {
            if (blocks[bi].kind != SpanBlock::Kind::Table) continue;
            const auto& mb = measured[bi];
            // A resumed table that could not show a row keeps its place.
            if (mb.first_row + mb.rows_shown < mb.rows_total && (mb.rows_shown > 0 || mb.first_row > 0))
                rem.resume_row = mb.first_row + mb.rows_shown;
            break;
        }
        rem.half_line_before = half_line_before;
        // continued makes the next box leave out its top border.
        rem.continued = true;
        result.remainder = std::move(rem);
    }

    // Drawing.
    const float x = spec.x, y = spec.y, width = spec.width;
    // Corner inset: the smaller of 15% of the width and 10% of the height, but at least 5 *
    // inset_scale. Width 200 and h 40 give min(30, 4) = 4, raised to 5 at scale 1. fmin ignores a
    // single NaN, and the isnan test covers both.
    const float r = [&] {
        float m = std::fmin(0.15f * width, 0.1f * h);
        if (std::isnan(m)) m = 0.15f * width;
        return std::max(m, 5 * spec.inset_scale);
    }();
    if (spec.background) {
        PathBuilder pb;
        // Shape 0 is a rectangle, shape 1 has sides bowed outward through their midpoints, and any
        // other shape has pointed sides meeting at mid-height.
        if (spec.shape == 0) {
            pb.move_to(x, y).line_to(x + width, y).line_to(x + width, y + h).line_to(x, y + h).close();
        } else if (spec.shape == 1) {
            pb.move_to(x + r, y)
                .line_to(x + width - r, y)
                .quad_to(x + width, y + h / 2, x + width - r, y + h)
                .line_to(x + r, y + h)
                .quad_to(x, y + h / 2, x + r, y)
                .close();
        } else {
            pb.move_to(x + r, y)
                .line_to(x + width - r, y)
                .line_to(x + width, y + h / 2)
                .line_to(x + width - r, y + h)
                .line_to(x + r, y + h)
                .line_to(x, y + h / 2)
                .line_to(x + r, y)
                .close();
        }
        if (auto p = pb.finish()) {
            surface.set_stroke(std::nullopt);
            surface.set_fill(spec.background);
            surface.draw_path(*p);
        }
    }
    // The box clip is pushed and popped under the same condition, so pushes and pops pair up.
    if (!spec.unclipped) surface.push_clip(rect_path(x, y, width, h));
    float offset = 0;
    // Offsets apply only when content is shorter than the box. With h 60 and C 20, centring moves
    // the text down 20 and bottom alignment moves it down 40.
    if (C < h) offset = spec.vertical_align == 1 ? (h - C) / 2 : spec.vertical_align == 2 ? h - C : 0.0f;
    b = first_baseline + offset;

    // Underlines share width 0.5 and butt caps, and each draw sets its own colour.
    const StrokeStyle underline_base{spec.text_colour, 0.5f, 4.0f, LineCap::Butt, LineJoin::Miter};
    // Returns the x after the last run. That is the sum of the measured run widths, which can
    // differ from s.width.
    auto draw_span_runs = [&](const TextSpan& s, float sx, float baseline, float span_size, Rgb colour) {
        float cx = sx;
        // Ready-made spans may carry malformed UTF-8; runs are chosen and measured on the text
        // as it will be drawn.
        std::string repaired;
        if (!detail::is_valid_utf8(s.text)) repaired = detail::repair_utf8(s.text);
        const std::string& text = repaired.empty() ? s.text : repaired;
        // Each part from face_parts carries a monospace flag that picks the face family. Runs are
        // then split by coverage within that family.
        for (const FacePart& part : face_parts(s, text, 0, text.size())) {
            const Face f = span_face(box, s, part.monospace);
            for (const auto& run :
                 font_runs(part.text, *f.font, *f.data, box, ctx, {span_size, s.bold, s.italic, part.monospace})) {
                surface.set_stroke(std::nullopt);
                surface.set_fill(colour);
                surface.draw_text(*run.font, span_size, cx, baseline, run.text);
                cx += run.width;
            }
        }
        return cx;
    };

    // A line holding right-to-left text: its spans are cut into pieces of one direction each
    // and drawn in visual order; underlines and link areas go where their spans were drawn.
    // Table cells use the base size and their own underline offset; header cells show links
    // as plain text.
    auto draw_bidi_line = [&](const Line& line, std::uint8_t level, float lx, float baseline, float gap, bool cell,
                              bool header) {
        // texts holds the repaired drawn text, so the byte offsets of the pieces match what
        // face_parts reads.
        std::vector<std::string> texts;
        texts.reserve(line.size());
        for (const auto& s : line) texts.push_back(drawn_text(s));
        // Cells draw every span at the base size, and body lines scale headings.
        auto span_size = [&](const TextSpan& s) { return cell ? size : heading_size(size, s.heading_level); };
        auto link_of = [&](const TextSpan& s) { return header ? nullptr : shown_link(s); };
        const float none = std::numeric_limits<float>::quiet_NaN();
        // Each span's drawn extent starts as NaN. The !(lo <= cx) and !(hi >= cx) tests are true
        // for NaN, so the first piece sets the extent, and later pieces of a span split by
        // reordering widen it.
        std::vector<std::pair<float, float>> extent(line.size(), {none, none});
        float cx = lx;
        for (const auto& piece : visual_pieces(texts, level)) {
            if (piece.span == kGap) {
                cx += gap;
                continue;
            }
            const TextSpan& s = line[piece.span];
            const float ss = span_size(s);
            const Rgb colour = link_of(s) ? spec.link_colour : spec.text_colour;
            std::vector<FontRun> runs;
            for (const FacePart& part : face_parts(s, texts[piece.span], piece.begin, piece.end)) {
                const Face f = span_face(box, s, part.monospace);
                auto more = font_runs(part.text, *f.font, *f.data, box, ctx, {ss, s.bold, s.italic, part.monospace});
                runs.insert(runs.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
            }
            // In a right-to-left piece the font runs are reversed, so the logically last run is
            // drawn leftmost. Each run is also drawn right to left.
            if (piece.rtl) std::reverse(runs.begin(), runs.end());
            auto& [lo, hi] = extent[piece.span];
            if (!(lo <= cx)) lo = cx;
            for (const auto& run : runs) {
                surface.set_stroke(std::nullopt);
                surface.set_fill(colour);
                surface.draw_text(*run.font, ss, cx, baseline, run.text,
                                  piece.rtl ? TextDirection::RightToLeft : TextDirection::Auto);
                cx += run.width;
            }
            if (!(hi >= cx)) hi = cx;
        }
        // Spans are put in left-to-right order of their drawn extents, so links merge with their
        // visual neighbours. Spans that drew nothing are left out.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < line.size(); ++i)
            if (!std::isnan(extent[i].first)) order.push_back(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t c) { return extent[a].first < extent[c].first; });
        LinkCollector links{result.links, {}};
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::size_t i = order[k];
            const TextSpan& s = line[i];
            const float ss = span_size(s);
            const std::string* link = link_of(s);
            if (link) {
                // Words of one link, neighbours on the line and on the page, share one underline.
                float end = extent[i].second;
                if (k + 1 < order.size()) {
                    const std::size_t j = order[k + 1];
                    const std::string* next = link_of(line[j]);
                    // An underline reaches the next span only when both link to the same URL, are
                    // neighbours in logical order, and the first has a space after it, so the
                    // space between them is underlined too.
                    if (next && *next == *link && std::max(i, j) == std::min(i, j) + 1 &&
                        line[std::min(i, j)].space_after)
                        end = extent[j].first;
                }
                StrokeStyle st = underline_base;
                st.colour = spec.link_colour;
                // Cells underline 2 below the baseline, and body text 15% of the span size below
                // it.
                const float uy = cell ? baseline + 2 : baseline + 0.15f * ss;
                stroke_line(surface, extent[i].first, uy, end, uy, st);
            }
            links.add(link, extent[i].first, extent[i].second, baseline, ss);
        }
        links.close();
    };

    // b was reset to the first baseline plus the alignment offset and advances by the same amounts
    // as in measuring, so rows and lines land where they were measured.
    for (std::size_t bi = 0; bi < measured.size(); ++bi) {
        const auto& mb = measured[bi];
        if (blocks[bi].kind == SpanBlock::Kind::Table) {
            if (!mb.table || mb.rows_shown == 0) continue;
            const TableLayout& t = *mb.table;
            // Shown rows are clamped to the table's own row count.
            const std::size_t end = std::min(t.rows, mb.first_row + mb.rows_shown);
            const float table_left = x + t.x_offset;
            const StrokeStyle grid{{180, 180, 180}, 0.5f * spec.inset_scale, 4.0f, LineCap::Butt, LineJoin::Miter};
            for (std::size_t row = mb.first_row; row < end; ++row) {
                // Only row 0 gets header styling, so a table resumed further down shows no header
                // fill.
                const bool header = row == 0;
                // b is a baseline, so the cell top lies size above it.
                const float top = b - size, rh = t.row_heights[row];
                float col_left = table_left;
                for (std::size_t c = 0; c < t.columns; ++c) {
                    const float cw = t.column_widths[c];
                    Path cell = rect_path(col_left, top, cw, rh);
                    if (header && spec.table_background) {
                        surface.set_stroke(std::nullopt);
                        surface.set_fill(spec.table_background);
                        surface.draw_path(cell);
                    }
                    surface.set_fill(std::nullopt);
                    surface.set_stroke(grid);
                    surface.draw_path(cell);
                    // Each cell is clipped in turn inside the box clip and popped after its lines.
                    if (!spec.unclipped) surface.push_clip(cell);
                    float baseline = top + 0.5f * t.cell_padding + 0.75f * size;
                    const auto& cell_lines = t.cells[row][c];
                    bool cell_rtl = false;
                    for (const auto& line : cell_lines) cell_rtl = cell_rtl || line_may_hold_rtl(line);
                    const std::uint8_t cell_level = cell_rtl ? paragraph_level(cell_lines) : 0;
                    for (const auto& line : cell_lines) {
                        // In a cell holding right-to-left text, a line goes through reordering
                        // when the cell's level is 1 or the line itself may hold right-to-left
                        // text.
                        if (cell_rtl && (cell_level == 1 || line_may_hold_rtl(line))) {
                            draw_bidi_line(line, cell_level, col_left + t.cell_padding, baseline, sw, true, header);
                            baseline += t.line_height;
                            continue;
                        }
                        LinkCollector links{result.links, {}};
                        float sx = col_left + t.cell_padding;
                        for (std::size_t i = 0; i < line.size(); ++i) {
                            const TextSpan& s = line[i];
                            const std::string* link = header ? nullptr : shown_link(s);
                            const Rgb colour = link ? spec.link_colour : spec.text_colour;
                            draw_span_runs(s, sx, baseline, size, colour);
                            if (link) {
                                // The underline extends over the following space when the next
                                // span links to the same URL, joining the two words.
                                float u = s.width;
                                if (s.space_after && i + 1 < line.size() && shown_link(line[i + 1]) &&
                                    *shown_link(line[i + 1]) == *link)
                                    u += sw;
                                StrokeStyle st = underline_base;
                                st.colour = colour;
                                stroke_line(surface, sx, baseline + 2, sx + u, baseline + 2, st);
                            }
                            links.add(link, sx, sx + s.width, baseline, size);
                            // Spans in a cell advance by s.width plus one space, not by the width
                            // actually drawn.
                            sx += s.width + sw;
                        }
                        links.close();
                        baseline += t.line_height;
                    }
                    if (!spec.unclipped) surface.pop_clip();
                    col_left += cw;
                }
                b += rh;
            }
            // Half a line after the table, as in measuring.
            b += half;
            continue;
        }

        float item_indent = 0;  // of the list item whose lines are drawn
        bool in_list = false;
        // Paragraph levels, found only for blocks that hold right-to-left text; a paragraph
        // ends with a blank line, a line break or a paragraph break.
        bool block_rtl = false;
        for (const auto& line : mb.lines) block_rtl = block_rtl || line_may_hold_rtl(line);
        std::vector<std::uint8_t> levels;
        if (block_rtl) {
            levels.resize(mb.lines.size());
            // A paragraph runs up to and including the first blank line or the first line ending
            // in a line or paragraph break, and all its lines share one level.
            for (std::size_t first = 0; first < mb.lines.size();) {
                std::size_t end = first;
                while (end < mb.lines.size()) {
                    const Line& l = mb.lines[end++];
                    if (l.empty() || l.back().line_break || l.back().paragraph_break) break;
                }
                const std::uint8_t level =
                    paragraph_level(std::span<const Line>(mb.lines).subspan(first, end - first));
                std::fill(levels.begin() + static_cast<std::ptrdiff_t>(first),
                          levels.begin() + static_cast<std::ptrdiff_t>(end), level);
                first = end;
            }
        }
        for (std::size_t li = 0; li < mb.lines.size(); ++li) {
            const Line& line = mb.lines[li];
            // A blank line ends any list item.
            if (line.empty()) {
                b += half;
                item_indent = 0;
                in_list = false;
                continue;
            }
            const ListMarker& marker = line.front().list_marker;
            float indent = 0;
            if (marker.kind != ListMarker::Kind::None) {
                const bool bullet = marker.kind == ListMarker::Kind::Bullet;
                const std::string text = detail::marker_text(marker);
                // A bullet or a digit probes for a font that can draw the marker. If no fallback
                // has it, the regular font is kept.
                const char32_t probe = bullet ? 0x2022 : '1';
                const PdfFont* font = box.regular_font.get();
                if (!covers(box.regular_data, probe)) {
                    for (const auto& fb : box.fallback_faces)
                        if (covers(fb.data, probe)) {
                            font = fb.font.get();
                            break;
                        }
                }
                // item_indent stays set for the item's later lines until a blank line or a
                // paragraph break.
                item_indent = detail::marker_indent(ctx, marker, size);
                indent = item_indent;
                // In right-to-left boxes the marker sits at the right, half the side margins in
                // from the edge and pulled left by 0.3 * size for a bullet or size for a number.
                float mx = spec.right_to_left ? x + width - (left + right) / 2 - (bullet ? 0.3f * size : size)
                                              : x + left;
                surface.set_stroke(std::nullopt);
                surface.set_fill(spec.text_colour);
                surface.draw_text(*font, size, mx, b, text,
                                  spec.right_to_left ? TextDirection::RightToLeft : TextDirection::Auto);
                in_list = true;
            } else {
                indent = item_indent;
            }
            float sum = 0;
            for (const auto& s : line) sum += s.width;
            // Natural width: the span widths plus one space per gap. The line is non-empty here,
            // so size() - 1 cannot wrap.
            const float w = sum + static_cast<float>(line.size() - 1) * sw;
            float gap = sw, lx;
            // Right-to-left boxes align right, list lines indent, and the others follow align: 1
            // centres, 2 aligns right, 3 justifies and any other value aligns left.
            if (spec.right_to_left) {
                lx = x + width - right - w;
            } else if (in_list) {
                lx = x + left + indent;
            } else if (spec.align == 1) {
                lx = x + left + (W - w) / 2;
            } else if (spec.align == 2) {
                lx = x + left + W - w;
            } else {
                lx = x + left;
                // Only lines followed by more of the paragraph, with at least two spans and no
                // break at their end, are justified. With W 200, span widths 170 and 4 spans, g is
                // 10, but with sw 3 it passes 3 * sw = 9, so the normal space stays.
                if (spec.align == 3 && li + 1 < mb.line_count && line.size() > 1 &&
                    !line.back().paragraph_break && !line.back().line_break) {
                    float g = (W - sum) / static_cast<float>(line.size() - 1);
                    if (g <= 3 * sw) gap = g;
                }
            }
            // levels is only filled when block_rtl is set, and the test relies on that order.
            if (block_rtl && (levels[li] == 1 || line_may_hold_rtl(line))) {
                draw_bidi_line(line, levels[li], lx, b, gap, false, false);
                b += line_advance(line, size, L);
                if (line.back().paragraph_break) {
                    item_indent = 0;
                    in_list = false;
                }
                continue;
            }
            LinkCollector links{result.links, {}};
            float sx = lx;
            for (std::size_t i = 0; i < line.size(); ++i) {
                const TextSpan& s = line[i];
                const float span_size = heading_size(size, s.heading_level);
                const std::string* link = shown_link(s);
                const Rgb colour = link ? spec.link_colour : spec.text_colour;
                // Body text advances from the end of the drawn runs, unlike cells.
                const float end = draw_span_runs(s, sx, b, span_size, colour);
                if (link) {
                    float u = s.width;
                    if (s.space_after && i + 1 < line.size() && shown_link(line[i + 1]) &&
                        *shown_link(line[i + 1]) == *link)
                        u += gap;
                    StrokeStyle st = underline_base;
                    st.colour = colour;
                    stroke_line(surface, sx, b + 0.15f * span_size, sx + u, b + 0.15f * span_size, st);
                }
                links.add(link, sx, sx + s.width, b, span_size);
                sx = end + gap;
            }
            links.close();
            // The same advance as in measuring keeps the drawn lines aligned with the computed
            // height.
            b += line_advance(line, size, L);
            if (line.back().paragraph_break) {
                item_indent = 0;
                in_list = false;
            }
        }
    }
    if (!spec.unclipped) surface.pop_clip();

    // Sides are always drawn. The top is left out when this box continues an earlier one, and the
    // bottom when the text goes on in a remainder, so split boxes read as one.
    if (spec.border) {
        StrokeStyle st{*spec.border, spec.border_width, 4.0f, LineCap::Round, LineJoin::Round};
        const bool continued = sc && sc->continued;
        std::vector<Path> pieces;
        auto add = [&](PathBuilder pb) {
            if (auto p = pb.finish()) pieces.push_back(std::move(*p));
        };
        if (spec.shape == 0) {
            add(PathBuilder().move_to(x, y).line_to(x, y + h));
            add(PathBuilder().move_to(x + width, y).line_to(x + width, y + h));
            if (!continued) add(PathBuilder().move_to(x, y).line_to(x + width, y));
            if (!truncated) add(PathBuilder().move_to(x, y + h).line_to(x + width, y + h));
        } else {
            if (spec.shape == 1) {
                // The side curves follow the background shape, with control points at mid-height.
                add(PathBuilder().move_to(x + r, y).quad_to(x, y + h / 2, x + r, y + h));
                add(PathBuilder().move_to(x + width - r, y).quad_to(x + width, y + h / 2, x + width - r, y + h));
            } else {
                add(PathBuilder().move_to(x + r, y).line_to(x, y + h / 2).line_to(x + r, y + h));
                add(PathBuilder().move_to(x + width - r, y).line_to(x + width, y + h / 2).line_to(x + width - r, y + h));
            }
            if (!continued) add(PathBuilder().move_to(x + r, y).line_to(x + width - r, y));
            if (!truncated) add(PathBuilder().move_to(x + r, y + h).line_to(x + width - r, y + h));
        }
        surface.set_fill(std::nullopt);
        surface.set_stroke(st);
        for (const auto& p : pieces) surface.draw_path(p);
    }
    // Fill and stroke are cleared so later drawing starts from no style.
    surface.set_fill(std::nullopt);
    surface.set_stroke(std::nullopt);
    // last_baseline is the position after the last line's advance, not the baseline of that line.
    result.last_baseline = b;
    return result;
}

}  // namespace

// The own spans come first, then each shared run from its offset. Runs with no vector or an offset
// at or past its end add nothing.
std::vector<TextSpan> SpansContent::all_spans() const {
    std::vector<TextSpan> out = spans;
    for (const auto& run : shared)
        if (run.spans && run.from < run.spans->size())
            out.insert(out.end(), run.spans->begin() + static_cast<std::ptrdiff_t>(run.from), run.spans->end());
    return out;
}

// Content that is not SpansContent gets no shared runs, resume row, half line or continued mark.
LayoutResult layout_and_draw_rich_text(const TextBoxSpec& spec, PageSurface& surface, const std::vector<TextSpan>& spans,
                                       const TextContent& content) {
    const SpansContent* sc = std::get_if<SpansContent>(&content);
    static const std::vector<SharedSpans> none;
    return layout_sequence(spec, surface, SpanSequence(spans, sc ? sc->shared : none), sc);
}

LayoutResult layout_text_box(const TextBoxSpec& spec, PageSurface& surface, std::string_view text,
                             const TextContent& content) {
    // Markdown content is turned into spans by layout_text_runs at the box's font size. It starts
    // with no resume row, half line or continued mark.
    if (std::holds_alternative<MarkdownContent>(content)) {
        // Shared from the start, so that the remainder refers to these spans instead of copying them.
        auto spans = std::make_shared<const std::vector<TextSpan>>(layout_text_runs(*spec.text_box, text, spec.font_size));
        return layout_sequence(spec, surface, SpanSequence({}, {{std::move(spans), 0}}), nullptr);
    }
    // Any content that is not markdown is read as SpansContent.
    const auto& sc = std::get<SpansContent>(content);
    return layout_and_draw_rich_text(spec, surface, sc.spans, content);
}

}  // namespace pdf
