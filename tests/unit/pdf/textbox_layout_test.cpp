// Breaking, wrapping, table layout, the layout pass with its remainders, and measuring.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include <pdf/embedded_fonts.hpp>

#include "unit/pdf/textbox_fixture.hpp"

using namespace pdf;

namespace {

TextSpan word(TextContext& ctx, std::string text, float size = 10) {
    TextSpan s;
    s.text = std::move(text);
    s.width = measure_word(ctx, s.text, false, false, false, size);
    return s;
}

std::string joined(const std::vector<TextSpan>& pieces) {
    std::string out;
    for (const auto& p : pieces) out += p.text + "|";
    return out;
}

// Width in which exactly the first `n` characters of `text` fit.
float fit_chars(TextContext& ctx, const std::string& text, std::size_t n, bool hyphen) {
    float w = measure_word(ctx, take_chars(text, n), false, false, false, 10);
    return w + 0.01f + (hyphen ? measure_word(ctx, "-", false, false, false, 10) : 0);
}

}  // namespace

TEST(BreakLongToken, TechnicalAndNaturalCuts) {
    auto lease = font_context(pdftest::shared_fonts());
    TextContext& ctx = *lease;

    EXPECT_TRUE(break_long_token(word(ctx, ""), ctx, 10, 50).empty());
    TextSpan fits = word(ctx, "short");
    fits.list_marker = ListMarker::bullet();
    fits.paragraph_break = true;
    auto one = break_long_token(fits, ctx, 10, 100);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].list_marker, ListMarker::bullet());
    EXPECT_TRUE(one[0].paragraph_break);
    EXPECT_EQ(break_long_token(word(ctx, "abcdef"), ctx, 10, 3).size(), 1u);  // not two characters fit

    auto url = break_long_token(word(ctx, "https://example.com/alpha/beta/gamma.html"), ctx, 10, 90);
    std::string whole;
    for (const auto& p : url) {
        whole += p.text;
        EXPECT_NE(p.text.back(), '-');
    }
    EXPECT_EQ(whole, "https://example.com/alpha/beta/gamma.html");
    for (std::size_t i = 0; i + 1 < url.size(); ++i) EXPECT_TRUE(url[i].text.back() == '/' || url[i].text.back() == '.');

    auto header = break_long_token(word(ctx, "Content-Security-Policy"), ctx, 10, 80);
    EXPECT_EQ(header[0].text.back(), '-');
    EXPECT_EQ(joined(header).find("--"), std::string::npos);
    auto camel = break_long_token(word(ctx, "thisIsAVeryLongIdentifierName"), ctx, 10, 90);
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(camel[1].text[0])));

    const std::string unb = "unbelievable";
    EXPECT_EQ(joined(break_long_token(word(ctx, unb), ctx, 10, fit_chars(ctx, unb, 9, true))), "unbeliev-|able|");
    EXPECT_EQ(break_long_token(word(ctx, unb), ctx, 10, fit_chars(ctx, unb, 6, true))[0].text, "un-");
    EXPECT_EQ(joined(break_long_token(word(ctx, "jumping"), ctx, 10, fit_chars(ctx, "jumping", 6, true))),
              "jump-|ing|");
    EXPECT_EQ(break_long_token(word(ctx, "jumping"), ctx, 10, fit_chars(ctx, "jumping", 4, true))[0].text, "jum-");
    // Leftmost syllable boundary: "ba|nana..." loses only two characters to the line.
    EXPECT_EQ(break_long_token(word(ctx, "banananananana"), ctx, 10, fit_chars(ctx, "banananananana", 10, true))[0].text,
              "ba-");
    EXPECT_EQ(break_long_token(word(ctx, "Grüßegrüßegrüße"), ctx, 10, fit_chars(ctx, "Grüßegrüßegrüße", 6, true))[0].text,
              "Grüße-");
    EXPECT_EQ(break_long_token(word(ctx, "漢字漢字漢字漢字"), ctx, 10, fit_chars(ctx, "漢字漢字漢字漢字", 3, false))[0].text,
              "漢字漢");

    TextSpan bulleted = word(ctx, "https://example.com/a/b/c/d/e/f");
    bulleted.list_marker = ListMarker::bullet();
    bulleted.space_after = bulleted.line_break = true;
    auto pieces = break_long_token(bulleted, ctx, 10, 40);
    ASSERT_GT(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].list_marker, ListMarker::bullet());
    EXPECT_EQ(pieces[1].list_marker.kind, ListMarker::Kind::None);
    EXPECT_FALSE(pieces[0].line_break || pieces[0].space_after);
    EXPECT_TRUE(pieces.back().line_break && pieces.back().space_after);
}

// Values whose every character matters (addresses, versions, times, numbers) are cut after a
// "." or ":" and never gain a hyphen; short words are not cut at all.
TEST(BreakLongToken, ValuesKeepTheirCharactersAndShortWordsStayWhole) {
    auto lease = font_context(pdftest::shared_fonts());
    TextContext& ctx = *lease;
    struct Case {
        const char* text;
        std::size_t fit;  // characters that fit the width
    };
    for (const Case c : {Case{"216.69.252.101", 12}, Case{"95.136.242.99", 8}, Case{"2001:db8:85a3::8a2e:370:7334", 10},
                         Case{"12:30:45.123456", 9}, Case{"4.0.17.2025", 7}, Case{"1234567890123", 9}}) {
        auto pieces = break_long_token(word(ctx, c.text), ctx, 10, fit_chars(ctx, c.text, c.fit, false));
        ASSERT_GT(pieces.size(), 1u) << c.text;
        std::string whole;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            whole += pieces[i].text;
            const char last = pieces[i].text.back();
            if (i + 1 < pieces.size() && std::string_view(c.text).find_first_of(".:") != std::string_view::npos) {
                EXPECT_TRUE(last == '.' || last == ':') << c.text << ": " << joined(pieces);
            }
        }
        EXPECT_EQ(whole, c.text) << joined(pieces);
    }
    // A word of hex letters is still a word, and words long enough still take a hyphen; a
    // compound breaks after its own hyphen and gains none.
    EXPECT_EQ(break_long_token(word(ctx, "effaced"), ctx, 10, fit_chars(ctx, "effaced", 4, true))[0].text.back(), '-');
    const std::string key = "multilingual-line-height";
    EXPECT_EQ(joined(break_long_token(word(ctx, key), ctx, 10, fit_chars(ctx, key, 20, true))),
              "multilingual-line-|height|");
    for (const char* shorter : {"count", "Kind", "ab"})
        EXPECT_EQ(joined(break_long_token(word(ctx, shorter), ctx, 10, fit_chars(ctx, shorter, 2, true))),
                  std::string(shorter) + "|");
    // After a partly filled line such a word moves whole to the next line.
    auto a = word(ctx, "a"), count = word(ctx, "count");
    auto lines = wrap_spans({a, count}, ctx, 10, count.width - 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 1u);
    EXPECT_EQ(lines[1][0].text, "count");
}

// Domain names, mail and SIP addresses break after their own ".", "/", "@" or ":" with no
// hyphen, at the rightmost one that fits; syllables only inside a piece with no such mark.
TEST(BreakLongToken, AddressesBreakAtTheirMarks) {
    auto lease = font_context(pdftest::shared_fonts());
    TextContext& ctx = *lease;
    struct Case {
        const char* text;
        const char* width_of;  // the box is just as wide as this text
        const char* pieces;
    };
    for (const Case c : {
             Case{"supercalifragilistic.example.com", "supercalifragilistic.", "supercalifragilistic.|example.com|"},
             Case{"mail.supercalifragilistic.example.com", "mail.supercalifragilistic.",
                  "mail.supercalifragilistic.|example.com|"},
             Case{"alice@example.org", "example.org", "alice@|example.org|"},
             Case{"abc.defghijklm", "defghijklm", "abc.|defghijklm|"},
             Case{"sip:alice@biloxi.com", "biloxi.com", "sip:alice@|biloxi.com|"},
             Case{"understanding.mail.org", "understandi-", "understand-|ing.mail.org|"},
             Case{"www.edge-cache.example.net", "edge-cache.ex", "www.|edge-cache.|example.net|"},
             Case{"sip:alice-smith@edge-cache.example.net", "alice-smith@ed", "sip:|alice-smith@|edge-cache.|example.net|"},
             Case{"https://edge-cache.example.net/live-feed", "edge-cache.exa", "https://|edge-cache.|example.net/|live-feed|"},
         }) {
        const float width = measure_word(ctx, c.width_of, false, false, false, 10) + 0.01f;
        EXPECT_EQ(joined(break_long_token(word(ctx, c.text), ctx, 10, width)), c.pieces) << c.text;
    }
    // However narrow the box, no piece ends in a hyphen after a mark.
    for (const char* text : {"abc.defghijklmnopqrstuvwxyz", "www.supercalifragilisticexpialidocious.example.com"})
        for (std::size_t fit = 3; fit < 20; ++fit) {
            auto pieces = break_long_token(word(ctx, text), ctx, 10, fit_chars(ctx, text, fit, true));
            const std::string all = joined(pieces);
            for (const char* bad : {".-|", "@-|", ":-|", "/-|"})
                EXPECT_EQ(all.find(bad), std::string::npos) << all;
        }

    // Nor does a "-" of a label end a piece or start the next, however narrow the box: a line
    // ending in the label's own hyphen reads as a hyphen added there.
    auto own_hyphen_at_a_cut = [](const std::string& token, const std::vector<std::string>& pieces) {
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            const std::string& p = pieces[i];
            const bool own = token.compare(at, p.size(), p) == 0;  // else it ends in an added "-"
            at += own ? p.size() : p.size() - 1;
            if (token[at - 1] == '-' || token[at] == '-') return true;
        }
        return false;
    };
    for (const char* text : {"www.edge-cache.example.net", "sip:alice-smith@edge-cache.example.net",
                             "https://edge-cache.example.net/live-feed", "cdn-edge-cache-node-seventeen.example.net"})
        for (std::size_t fit = 5; fit < 26; ++fit) {  // narrower, a cut may have no other place
            const auto cut = break_long_token(word(ctx, text), ctx, 10, fit_chars(ctx, text, fit, false));
            std::vector<std::string> pieces;
            for (const auto& p : cut) pieces.push_back(p.text);
            EXPECT_FALSE(own_hyphen_at_a_cut(text, pieces)) << fit << ": " << joined(cut);
        }
    {
        // The rest of an address, after its first piece filled a line, keeps its hyphens too.
        const auto lead = word(ctx, "Resolving"), host = word(ctx, "www.edge-cache-node-cluster.net");
        const float width = measure_word(ctx, "Resolving www.edge", false, false, false, 10) + 0.01f;
        std::vector<std::string> pieces;
        for (const auto& line : wrap_spans({lead, host}, ctx, 10, width))
            for (const auto& span : line)
                if (span.text != "Resolving") pieces.push_back(span.text);
        ASSERT_GT(pieces.size(), 2u);
        EXPECT_EQ(pieces.front(), "www.");
        std::string all;
        for (const auto& p : pieces) all += p + "|";
        EXPECT_FALSE(own_hyphen_at_a_cut(host.text, pieces)) << all;
    }

    // After a partly filled line an address starts on the next line rather than giving the
    // room a syllable of a label that fits a whole line.
    const auto resolving = word(ctx, "Resolving"), name = word(ctx, "supercalifragilistic.example.com");
    auto text_of = [](const std::vector<Line>& lines) {
        std::string out;
        for (const auto& line : lines) {
            for (const auto& span : line) out += span.text + " ";
            out += "|";
        }
        return out;
    };
    const float label = measure_word(ctx, "supercalifragilistic.", false, false, false, 10) + 0.01f;
    EXPECT_EQ(text_of(wrap_spans({resolving, name}, ctx, 10, label)),
              "Resolving |supercalifragilistic. |example.com |");
    EXPECT_EQ(text_of(wrap_spans({resolving, name}, ctx, 10, resolving.width + space_width(ctx, 10) + label)),
              "Resolving supercalifragilistic. |example.com |");
}

TEST(WrapSpans, GreedyBreaksIndentsAndLongWords) {
    auto lease = font_context(pdftest::shared_fonts());
    TextContext& ctx = *lease;
    const float sp = space_width(ctx, 10);
    EXPECT_TRUE(wrap_spans({}, ctx, 10, 100).empty());

    auto a = word(ctx, "aaa"), b = word(ctx, "bbb"), c = word(ctx, "ccc");
    auto lines = wrap_spans({a, b, c}, ctx, 10, a.width + sp + b.width);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 2u);

    auto pb = a;
    pb.paragraph_break = pb.line_break = true;
    auto lb = b;
    lb.line_break = true;
    lines = wrap_spans({pb, lb, c}, ctx, 10, 500);
    ASSERT_EQ(lines.size(), 4u);  // a, blank, b, c
    EXPECT_TRUE(lines[1].empty());

    // A bulleted item keeps its indent on its continuation lines.
    auto item = a;
    item.list_marker = ListMarker::bullet();
    auto wide = 12 + a.width + sp + b.width;  // room for two words after the indent
    lines = wrap_spans({item, b, c, a}, ctx, 10, wide);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].size(), 2u);

    // A long word after a partly filled line: its first piece fills the line when a
    // fifth of the width is left, else it starts on a fresh line.
    auto url = word(ctx, "https://example.com/alpha/beta/gamma/delta.html");
    lines = wrap_spans({a, url}, ctx, 10, 100);
    EXPECT_EQ(lines[0].size(), 2u);
    std::string rebuilt;
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (std::size_t k = (i == 0 ? 1 : 0); k < lines[i].size(); ++k) rebuilt += lines[i][k].text;
    EXPECT_EQ(rebuilt, url.text);
    auto long_first = word(ctx, "aaaaaaaaaaaaaaaaaa");
    lines = wrap_spans({long_first, url}, ctx, 10, long_first.width + sp + 15);
    EXPECT_EQ(lines[0].size(), 1u);
    // A word of which not even two characters fit stands alone, overflowing.
    lines = wrap_spans({word(ctx, "WWWW")}, ctx, 10, 5);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][0].text, "WWWW");
}

TEST(TableLayout, WidthsEllipsisAndRowHeights) {
    TextBox& box = pdftest::shared_fonts();
    auto lease = font_context(box);
    TextContext& ctx = *lease;
    auto spans = [&](const char* md) { return build_styled_runs(split_code_fences(md), ctx, 10); };
    auto spec = pdftest::spec_for(box, 0, 0, 400);

    EXPECT_FALSE(layout_table(spec, {}, ctx));
    auto small = spans("| a | b |\n|---|---|\n| 1 | 2 |");
    auto t = layout_table(spec, small, ctx);
    ASSERT_TRUE(t);
    EXPECT_FLOAT_EQ(t->column_widths[0], 25.0f);  // clamped up to 2.5 x font size; table narrower than box
    EXPECT_FLOAT_EQ(t->row_heights[0], 14 + 5.0f);

    spec.width = 10;
    t = layout_table(spec, small, ctx);
    EXPECT_FLOAT_EQ(t->column_widths[1], 25.0f);  // never below the minimum

    spec.width = 200;
    auto two = spans("| k | a long value that needs a lot of room in the table to be shown in full, more than three lines of "
                     "this cell would hold, and then some more words to be sure |\n|---|---|\n| x | y |");
    t = layout_table(spec, two, ctx);
    EXPECT_FLOAT_EQ(t->column_widths[0], 25.0f);
    EXPECT_FLOAT_EQ(t->column_widths[1], 175.0f);
    EXPECT_EQ(t->cells[0][1].size(), 3u);
    EXPECT_EQ(t->cells[0][1][2].back().text.substr(t->cells[0][1][2].back().text.size() - 3), "...");
    EXPECT_FLOAT_EQ(t->row_heights[0], 3 * 14 + 5.0f);
    EXPECT_FLOAT_EQ(t->row_heights[1], 14 + 5.0f);

    auto three = spans("| x | wide column number two here | wide column number three here |\n|---|---|---|");
    spec.width = 90;
    t = layout_table(spec, three, ctx);
    for (float w : t->column_widths) EXPECT_FLOAT_EQ(w, 30.0f);
}

TEST(LayoutPass, HeightsRemaindersAndFixedBoxes) {
    TextBox& box = pdftest::shared_fonts();
    auto doc = PdfDocument::in_memory();
    auto& page = doc->begin_page(300, 300);
    auto spec = pdftest::spec_for(box, 10, 10, 120);

    auto r = layout_text_box(spec, page, "", MarkdownContent{});
    EXPECT_FLOAT_EQ(r.height, 10);
    EXPECT_FALSE(r.remainder);
    r = layout_text_box(spec, page, "one line", MarkdownContent{});
    EXPECT_FLOAT_EQ(r.height, 10);
    r = layout_text_box(spec, page, "# Title\nbody", MarkdownContent{});
    EXPECT_FLOAT_EQ(r.last_baseline, 10 + 10 + 16 + 7 + 14);  // heading 16, blank half line, body 14

    const char* text = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho";
    spec.max_height = 40;
    r = layout_text_box(spec, page, text, MarkdownContent{});
    ASSERT_TRUE(r.remainder);
    auto& rem = std::get<SpansContent>(*r.remainder);
    EXPECT_TRUE(rem.continued);
    EXPECT_EQ(rem.half_line_before, 0);
    EXPECT_FLOAT_EQ(r.height, 38);  // baselines 20, 34, 48 taken (48 <= 50), content 10 + 2*14
    std::string all;
    for (const auto& s : rem.all_spans()) all += s.text + " ";
    EXPECT_EQ(std::string(text).substr(std::string(text).size() - all.size() + 1) + " ", all);

    spec.max_height.reset();
    spec.height = 20;
    r = layout_text_box(spec, page, text, MarkdownContent{});
    EXPECT_FALSE(r.remainder);
    EXPECT_FLOAT_EQ(r.height, 20);

    // The blank line between two paragraphs goes on into the next box.
    spec.height.reset();
    spec.max_height = 24;
    r = layout_text_box(spec, page, "first\n\nsecond", MarkdownContent{});
    ASSERT_TRUE(r.remainder);
    EXPECT_EQ(std::get<SpansContent>(*r.remainder).half_line_before, 1);

    // A shared run read from past its end lays out nothing.
    SpansContent past;
    auto rest = std::make_shared<const std::vector<TextSpan>>(std::get<SpansContent>(*r.remainder).all_spans());
    past.shared = {{rest, 99}};
    r = layout_text_box(spec, page, "ignored", past);
    EXPECT_FLOAT_EQ(r.height, 10);
    EXPECT_FALSE(r.remainder);
}

TEST(LayoutPass, RemaindersShareTheTextTheyContinue) {
    // A long text over many boxes: each remainder refers to the spans the first box read
    // instead of copying what is left, and every word is drawn exactly once.
    TextBox& box = pdftest::shared_fonts();
    auto doc = PdfDocument::in_memory();
    auto spec = pdftest::spec_for(box, 10, 10, 120);
    spec.max_height = 40;
    std::string text;
    for (int i = 0; i < 400; ++i) text += "w" + std::to_string(i) + (i % 50 == 49 ? "\n\n" : " ");
    text += "averyveryveryveryveryveryveryveryveryveryveryveryverylongwordthatiscut end";
    TextContent content = MarkdownContent{};
    std::shared_ptr<const std::vector<TextSpan>> source;
    std::size_t boxes = 0;
    for (; boxes < 500; ++boxes) {
        auto& page = doc->begin_page(200, 100);
        auto r = layout_text_box(spec, page, text, content);
        if (!r.remainder) break;
        const auto& rem = std::get<SpansContent>(*r.remainder);
        ASSERT_FALSE(rem.shared.empty());
        if (!source) source = rem.shared.back().spans;
        // Besides the text itself, a remainder holds at most the lines its box wrapped
        // but did not show.
        std::size_t copied = 0;
        for (const auto& run : rem.shared)
            if (run.spans != source) copied += run.spans->size() - run.from;
        EXPECT_LE(copied, 40u) << boxes;
        EXPECT_TRUE(rem.spans.empty());
        content = *r.remainder;
    }
    EXPECT_GT(boxes, 20u);
    EXPECT_LT(boxes, 500u);
    auto pdf = doc->finish();
    ASSERT_TRUE(pdf) << pdf.error;
    std::map<std::string, int> words;
    std::istringstream shown(pdftest::PdfFile(pdf.bytes).raw_text());
    for (std::string w; shown >> w;) ++words[w];
    for (int i = 0; i < 400; ++i) EXPECT_EQ(words["w" + std::to_string(i)], 1) << i;
    EXPECT_EQ(words["end"], 1);
}

TEST(LayoutPass, TablesResumeAndOverTallRowsProgress) {
    TextBox& box = pdftest::shared_fonts();
    auto doc = PdfDocument::in_memory();
    auto& page = doc->begin_page(300, 300);
    auto spec = pdftest::spec_for(box, 10, 10, 200);
    std::string md = "| n | v |\n|---|---|\n";
    for (int i = 1; i <= 9; ++i) md += "| r" + std::to_string(i) + " | x |\n";

    spec.max_height = 19 * 3 + 10;  // header and two rows
    auto r = layout_text_box(spec, page, md, MarkdownContent{});
    ASSERT_TRUE(r.remainder);
    auto rem = std::get<SpansContent>(*r.remainder);
    EXPECT_EQ(rem.resume_row, 3u);
    r = layout_text_box(spec, page, "", rem);
    EXPECT_EQ(std::get<SpansContent>(*r.remainder).resume_row, 6u);

    // Text before a table whose header does not fit: the table goes on whole.
    spec.max_height = 25;
    r = layout_text_box(spec, page, "intro\n" + md, MarkdownContent{});
    ASSERT_TRUE(r.remainder);
    EXPECT_FALSE(std::get<SpansContent>(*r.remainder).resume_row);

    // A table opening a box takes its first row even when it is taller than the box.
    spec.max_height = 8;
    r = layout_text_box(spec, page, md, MarkdownContent{});
    EXPECT_EQ(std::get<SpansContent>(*r.remainder).resume_row, 1u);
}

// A heading never ends a box that goes on: it moves to the remainder with what follows it,
// whether a paragraph, a table or another heading; a box that opens with the heading keeps it.
TEST(LayoutPass, HeadingsGoOnWithWhatFollowsThem) {
    TextBox& box = pdftest::shared_fonts();
    auto doc = PdfDocument::in_memory();
    auto& page = doc->begin_page(300, 300);
    auto spec = pdftest::spec_for(box, 10, 10, 200);
    // Baselines: "intro" 20, the heading 41 (after a half line); the line after it would be
    // below 60, so a box 50 high shows "intro" and, by line count alone, the heading.
    spec.max_height = 50;
    struct Case {
        const char* md;
        const char* first_moved;
        std::uint8_t level;
    } cases[] = {
        {"intro\n\n## Head\n\nbody", "Head", 2},
        {"intro\n\n## Head\n\n| a | b |\n|---|---|\n| 1 | 2 |", "Head", 2},
        {"intro\n\n### One\n### Two\n\nbody", "One", 3},
    };
    for (const auto& c : cases) {
        auto r = layout_text_box(spec, page, c.md, MarkdownContent{});
        ASSERT_TRUE(r.remainder) << c.md;
        const auto& rem = std::get<SpansContent>(*r.remainder);
        const auto rest = rem.all_spans();
        ASSERT_FALSE(rest.empty()) << c.md;
        EXPECT_EQ(rest.front().text, c.first_moved) << c.md;
        EXPECT_EQ(rest.front().heading_level, c.level) << c.md;
        EXPECT_EQ(rem.half_line_before, 0) << c.md;
        EXPECT_FLOAT_EQ(r.height, 17) << c.md;  // only "intro" and the half line after it
    }
    spec.max_height = 12;
    auto r = layout_text_box(spec, page, "## Head\n\nbody", MarkdownContent{});
    ASSERT_TRUE(r.remainder);
    EXPECT_EQ(std::get<SpansContent>(*r.remainder).all_spans().front().text, "body");
}

TEST(Measuring, NaturalWidthAndFittedHeight) {
    TextBox& box = pdftest::shared_fonts();
    auto spec = pdftest::spec_for(box, 0, 0, 100);
    spec.padding = 4;
    EXPECT_FLOAT_EQ(measure_text_width(spec, ""), 8.01f);
    EXPECT_EQ(fit_text_height(spec, ""), (std::pair<std::uint64_t, float>{0, 18}));
    EXPECT_EQ(fit_text_height(spec, "**word**"), (std::pair<std::uint64_t, float>{1, 18}));
    EXPECT_EQ(fit_text_height(spec, "- one\n- two"), (std::pair<std::uint64_t, float>{2, 32}));
    EXPECT_EQ(fit_text_height(spec, "one\n\ntwo"), (std::pair<std::uint64_t, float>{3, 39}));
    EXPECT_EQ(fit_text_height(spec, "# H\nbody").second, 18 + 16 + 7);
    spec.height = 55;
    EXPECT_EQ(fit_text_height(spec, "x").second, 55.0f);
    spec.height.reset();
    spec.max_height = 12;
    EXPECT_EQ(fit_text_height(spec, "a\nb\n\nc\n\nd").second, 18.0f);

    auto lease = font_context(box);
    const float one = measure_word(*lease, "alpha", false, false, false, 10);
    auto bullet = build_styled_runs(split_code_fences("- alpha"), *lease, 10);
    EXPECT_FLOAT_EQ(natural_width(spec, bullet, *lease), 12 + one + 8.01f);
    auto table = build_styled_runs(split_code_fences("| k | a very long value that cannot fit at all |\n|---|---|"),
                                   *lease, 10);
    EXPECT_FLOAT_EQ(natural_width(spec, table, *lease), 92 + 8.01f);
}

TEST(Measuring, ContextBuiltOnceAndRebuiltAfterFontChange) {
    auto built = assemble_text_box(true, std::nullopt);
    TextBox box = std::move(*built.box);
    EXPECT_FALSE(box.context);
    auto spec = pdftest::spec_for(box, 0, 0, 100);
    measure_text_width(spec, "x");
    TextContext* first = box.context.get();
    measure_text_width(spec, "y");
    EXPECT_EQ(box.context.get(), first);
    {
        auto lease = font_context(box);
        EXPECT_EQ(lease->body_family, "Roboto");
        EXPECT_EQ(lease->mono_family, std::optional<std::string>("Roboto Mono"));
        EXPECT_EQ(lease->fallback_families, (std::vector<std::string>{"Roboto", "Noto Emoji"}));
    }
    auto bytes = *embedded_font("NotoColorEmoji.ttf");
    box = push_fallback_font(std::move(box), PdfFont::from_bytes(bytes), FaceData::from_bytes(bytes));
    box = push_fallback_font(std::move(box), PdfFont::from_bytes(bytes), FaceData::from_bytes(bytes));
    EXPECT_FALSE(box.context);
    auto lease = font_context(box);
    EXPECT_EQ(lease->fallback_families, (std::vector<std::string>{"Roboto", "Noto Emoji", "Noto Color Emoji"}));
}

TEST(Measuring, AutomaticInset) {
    TextBox& box = pdftest::shared_fonts();
    auto spec = pdftest::spec_for(box, 0, 0, 200);
    EXPECT_FLOAT_EQ(automatic_inset(spec), 0);
    spec.shape = 1;
    EXPECT_FLOAT_EQ(automatic_inset(spec), 12);
    spec.width = 40;
    EXPECT_FLOAT_EQ(automatic_inset(spec), 5);
}
