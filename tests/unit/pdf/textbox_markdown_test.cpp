// The Markdown dialect of text boxes: inline syntax, blocks, fences, tables and spans.
#include <gtest/gtest.h>

#include "unit/pdf/textbox_fixture.hpp"

using namespace pdf;

namespace {

// Each segment becomes one bracket: style letters b, i and m, hN for a heading level, • for a
// bullet, #N for a numbered marker, then "|" and the text, "->" and the link if there is one, and
// |LB or |PB for breaks. A plain segment "x" that ends its paragraph dumps as "[|x|PB]".
std::string dump(const std::vector<MarkdownSegment>& segs) {
    std::string out;
    for (const auto& s : segs) {
        out += "[";
        if (s.bold) out += "b";
        if (s.italic) out += "i";
        if (s.monospace) out += "m";
        if (s.heading_level) out += "h" + std::to_string(s.heading_level);
        if (s.list_marker.kind == ListMarker::Kind::Bullet) out += "•";
        if (s.list_marker.kind == ListMarker::Kind::Numbered) out += "#" + std::to_string(s.list_marker.number);
        out += "|" + s.text;
        if (s.link) out += "->" + *s.link;
        if (s.line_break) out += "|LB";
        if (s.paragraph_break) out += "|PB";
        out += "]";
    }
    return out;
}

// A span with space_after gets a trailing space inside its bracket, so "[a ][b]" reads as span a,
// a space, then span b. |PB marks a paragraph break.
std::string texts(const std::vector<TextSpan>& spans) {
    std::string out;
    for (const auto& s : spans) out += "[" + s.text + (s.space_after ? " " : "") + (s.paragraph_break ? "|PB" : "") + "]";
    return out;
}

}  // namespace

// Every case parses with no list marker and a true third argument. Together they cover nested
// emphasis, unclosed markers running to the end, backslash escapes, code spans and link
// destinations.
TEST(InlineMarkdown, Cases) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a *b* c", "[|a ][i|b][| c]"},
        {"a **b** c", "[|a ][b|b][| c]"},
        {"a ***b*** c", "[|a ][bi|b][| c]"},
        {"a * b and 2*3*4", "[|a * b and 2*3*4]"},
        {"**open bold", "[b|open bold]"},
        {"x `code *y* and more", "[|x ][m|code *y* and more]"},
        {"\\* \\` \\[ \\) \\| \\(", "[|* ` [ ) | \\(]"},
        // Inside a code span a backslash is itself and escapes nothing.
        {"with `\\`, read as `/`", "[|with ][m|\\][|, read as ][m|/]"},
        {"[a b](<http://x/y z>)", "[|a b->http://x/y z]"},
        {"[t](http://x \"title\")", "[|t->http://x]"},
        {"see ![alt](img.png)", "[|see ][|alt->img.png]"},
        {"wow![not a link]", "[|wow][|[not a link]]"},
        {"[](http://x) [text]() [plain]", "[| ][|text ][|[plain]]"},
        {"`[l](http://a)`", "[m|l->http://a]"},
        {"[a [b] c](u) d", "[|a [b] c->u][| d]"},
        {"[x](unclosed", "[|[x](unclosed]"},
        // Destinations: nesting, escapes, and failures that leave the text literal and scan on.
        {"[a](b(c)d) x", "[|a->b(c)d][| x]"},
        {"[a](b\\)c) x", "[|a->b)c][| x]"},
        {"[a](b\\\\) x", "[|a->b\\][| x]"},
        {"[a](b [c](d) e", "[|[a](b ][|c->d][| e]"},
        {"[a](<b c> x", "[|[a](<b c> x]"},
        {"[a](<b> [c](<d>) e", "[|[a](<b> ][|c->d][| e]"},
    };
    // With true as the third argument the last segment gets no |PB. The bullet case below passes
    // false, and its last segment ends with one.
    for (const auto& c : cases) EXPECT_EQ(dump(parse_inline_markdown(c.in, {}, true)), c.out) << c.in;
    // The block's marker goes to its first segment, also when that is bold or a link.
    EXPECT_EQ(dump(parse_inline_markdown("[l](u) x", ListMarker::bullet(), false)), "[•|l->u][| x|PB]");
    // The numbered marker keeps its number and rides on the bold first segment, giving "#3" beside
    // "b".
    EXPECT_EQ(dump(parse_inline_markdown("**b** x", ListMarker::numbered(3), true)), "[b#3|b][| x]");
}

// An empty cell still yields one segment. It carries the whole TableCell it was given, so the grid
// keeps a slot there.
TEST(InlineMarkdown, TableCellOfBlanksIsOneEmptySegment) {
    auto segs = parse_table_cell_markdown("", TableCell{1, 2, 3, 4, false});
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].text, "");
    EXPECT_EQ(segs[0].table_cell, (TableCell{1, 2, 3, 4, false}));
}

// Whole-block parsing. A single newline joins lines with a space and a blank line breaks the
// paragraph. Each fenced line becomes its own monospace segment, and an unclosed fence runs to the
// end. A heading needs one to six "#" and some text, and a list number that overflows stays
// literal text.
TEST(MarkdownBlocks, Cases) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"one\ntwo", "[|one two]"},
        {"a\r\n\r\nb", "[|a  b]"},
        {"a\n\nb\n\n", "[|a|PB][|b|PB]"},
        {"a ```x``` b", "[|a|PB][m|x|LB|PB][|b]"},
        {"```rust\nfn\n```", "[m|fn|LB]"},
        {"```\n```", "[m||LB]"},
        {"```\nopen\nrest", "[m|open|LB][m|rest|LB]"},
        {"```\na\r\nb\r\n```", "[m|a\r|LB][m|b\r|LB]"},
        {"lead\n- item\nmore\n2. two", "[|lead|LB][•|item more|LB][#2|two]"},
        {"- ", ""},
        {"-", "[|-]"},
        {"3.\n99999999999999999999. x", "[|3. 99999999999999999999. x]"},
        {"####### no\n#nope", "[|####### no #nope]"},
        {"before\n# \nafter", "[|before|PB][|after]"},
        {"text\n## Head\nmore", "[|text|PB][bh2|Head|LB|PB][|more]"},
        {"- a\n- b\n# H", "[•|a|LB][•|b|PB][bh1|H|LB]"},
        {"+007. x", "[#7|x]"},
    };
    // A case whose expected text is empty, such as "- ", must produce no segments at all.
    for (const auto& c : cases) EXPECT_EQ(dump(split_code_fences(c.in)), c.out) << c.in;
}

TEST(MarkdownTables, Reading) {
    // Formats one cell as text@row,column, then "h" for a header, then "/" and the table's rows x
    // columns. A body cell "1" in a 2x2 table gives "1@1,0/2x2".
    auto cell = [](const MarkdownSegment& s) {
        return s.text + "@" + std::to_string(s.table_cell->row) + "," + std::to_string(s.table_cell->column) +
               (s.table_cell->is_header ? "h" : "") + "/" + std::to_string(s.table_cell->rows) + "x" +
               std::to_string(s.table_cell->columns);
    };
    // Segments outside any table appear in angle brackets, which shows where plain text ends and
    // the grid begins.
    auto cells = [&](const char* md) {
        std::string out;
        for (const auto& s : split_code_fences(md)) out += (s.table_cell ? cell(s) : "<" + s.text + ">") + " ";
        return out;
    };
    EXPECT_EQ(cells("| A | B |\n|---|---|\n| 1 | 2 |"), "A@0,0h/2x2 B@0,1h/2x2 1@1,0/2x2 2@1,1/2x2 ");
    // Outer pipes are optional: the bare form reads to the same cells.
    EXPECT_EQ(cells("A | B\n---|---\n1 | 2"), cells("| A | B |\n|---|---|\n| 1 | 2 |"));
    // A short body row is padded with empty cells up to the header's width.
    EXPECT_EQ(cells("x | y\n--|--\n1 |"), "x@0,0h/2x2 y@0,1h/2x2 1@1,0/2x2 @1,1/2x2 ");
    // Only the line directly above the separator becomes the header. The "|u|" line before it does
    // not appear in the output at all.
    EXPECT_EQ(cells("|u|\n|h|\n|-|\n|b|"), "h@0,0h/2x1 b@1,0/2x1 ");
    EXPECT_EQ(cells("| a | b | c |\n|---|---|---|\n| 1 |"), "a@0,0h/2x3 b@0,1h/2x3 c@0,2h/2x3 1@1,0/2x3 @1,1/2x3 @1,2/2x3 ");
    // A pipe inside a code span or after a backslash does not split a cell. With only a header
    // row, the grid is 1x2.
    EXPECT_EQ(cells("| `a|b` | c\\|d |\n|---|---|"), "a|b@0,0h/1x2 c|d@0,1h/1x2 ");
    EXPECT_EQ(cells("intro\n| a |\n|---|\n| 1 |"), "<intro> a@0,0h/2x1 1@1,0/2x1 ");
    // Without a valid separator row the lines stay a single plain segment, joined with spaces.
    EXPECT_EQ(cells("| a |\n| b |\n| :-: x |"), "<| a | | b | | :-: x |> ");
    // A separator row needs dashes in its cells; colons alone do not make one.
    EXPECT_FALSE(is_table_separator_row("| : | : |"));
    EXPECT_TRUE(is_table_separator_row("|:--|--:|"));
    // The paragraph break follows the table only when more text follows in its paragraph.
    auto closing = split_code_fences("| a |\n|---|\n| 1 |");
    EXPECT_FALSE(closing.back().paragraph_break);
    auto followed = split_code_fences("| a |\n|---|\n| 1 |\nafter");
    EXPECT_TRUE(followed[followed.size() - 2].paragraph_break);
    // A heading above a table keeps its empty line; a plain line directly above does not.
    EXPECT_TRUE(split_code_fences("# H\n| a |\n|---|\n| 1 |").front().paragraph_break);
    EXPECT_FALSE(split_code_fences("intro\n| a |\n|---|\n| 1 |").front().paragraph_break);
}

TEST(StyledSpans, WordsSizesAndPunctuation) {
    TextBox& box = pdftest::shared_fonts();
    auto lease = font_context(box);
    TextContext& ctx = *lease;
    // Every run is built at base size 10.
    auto spans = [&](const char* md) { return build_styled_runs(split_code_fences(md), ctx, 10); };

    auto title = spans("# Title");
    ASSERT_EQ(title.size(), 1u);
    EXPECT_TRUE(title[0].bold);
    // A level-1 heading is measured bold at 16, while level 6 is measured bold at the base size of
    // 10.
    EXPECT_FLOAT_EQ(title[0].width, measure_word(ctx, "Title", true, false, false, 16));
    EXPECT_FLOAT_EQ(spans("###### Six")[0].width, measure_word(ctx, "Six", true, false, false, 10));

    // Runs of spaces collapse into a single space_after.
    EXPECT_EQ(texts(spans("a  b")), "[a ][b]");
    EXPECT_EQ(texts(spans("`x y`")), "[x ][y]");
    // A fenced line keeps its leading spaces as one span. The blank line inside the fence gives an
    // empty span of zero width.
    auto code = spans("```\n  one two three\n\n```");
    ASSERT_EQ(code.size(), 2u);
    EXPECT_EQ(code[0].text, "  one two three");
    EXPECT_TRUE(code[0].monospace && code[0].line_break);
    EXPECT_EQ(code[1].text, "");
    EXPECT_EQ(code[1].width, 0.0f);

    // Punctuation right after the bold word joins it. "bold." is one span measured bold as a
    // whole, and it takes the paragraph break.
    auto bold_stop = spans("x **bold**.\n\nnext");
    ASSERT_EQ(bold_stop.size(), 3u);
    EXPECT_EQ(bold_stop[1].text, "bold.");
    EXPECT_TRUE(bold_stop[1].paragraph_break);
    EXPECT_FLOAT_EQ(bold_stop[1].width, measure_word(ctx, "bold.", true, false, false, 10));
    // A period set apart by a space still joins the word before it. A comma in a code span after a
    // space stays its own span.
    EXPECT_EQ(texts(spans("word .")), "[word.]");
    EXPECT_EQ(texts(spans("a `,`")), "[a ][,]");
    // An ellipsis set apart stands for words left out and keeps its space, after a word or
    // a code span; one written against the word stays with it.
    EXPECT_EQ(texts(spans("at 'tshark' … Is")), "[at ]['tshark' ][… ][Is]");
    EXPECT_EQ(texts(spans("(`a.pcap`, …);")), "[(a.pcap, ][…);]");
    EXPECT_EQ(texts(spans("found …\".")), "[found ][…\".]");
    EXPECT_EQ(texts(spans("wait… `x`…")), "[wait… ][x…]");
    // The space before the newline does not stop the first item from ending its line.
    auto item = spans("- one \n- two");
    EXPECT_TRUE(item[0].line_break);

    // Closing punctuation stays in its own cell, item and paragraph.
    auto table = spans("| k | v |\n|---|---|\n| a | b |\n| ... | ... |");
    EXPECT_EQ(table.back().text, "...");
    EXPECT_EQ(table.back().table_cell->column, 1u);
    auto bullet = spans("- first\n- ...");
    ASSERT_EQ(bullet.size(), 2u);
    EXPECT_EQ(bullet[1].list_marker.kind, ListMarker::Kind::Bullet);
    // The "!" after a blank line stays in the new paragraph rather than joining "end".
    EXPECT_EQ(texts(spans("end\n\n!")), "[end|PB][!]");
    // An opening quote or bracket after white space goes with what it opens, also a link's
    // text or a code span, whose "--" stays two hyphens.
    EXPECT_EQ(texts(spans("reason: \"[g] x\", \"[y]\".")), "[reason: ][\"[g] ][x\", ][\"[y]\".]");
    EXPECT_EQ(texts(spans("a (`b`) \"`--c`\" d")), "[a ][(b) ][\"--c\" ][d]");
}

TEST(StyledSpans, WordCacheLimits) {
    TextBox& box = pdftest::shared_fonts();
    auto lease = font_context(box);
    TextContext& ctx = *lease;
    // The shared context may already hold words, so the cache is cleared before counting.
    ctx.word_widths.clear();
    measure_word(ctx, std::string(64, 'a'), false, false, false, 10);
    EXPECT_EQ(ctx.word_widths.size(), 1u);
    // A 65-byte word is measured but not stored, which puts the length limit at 64.
    measure_word(ctx, std::string(65, 'a'), false, false, false, 10);
    EXPECT_EQ(ctx.word_widths.size(), 1u);
    // Fills the cache with distinct words until it holds 1024 entries.
    for (int i = 0; ctx.word_widths.size() < 1024; ++i) measure_word(ctx, "w" + std::to_string(i), false, false, false, 10);
    measure_word(ctx, "one more", false, false, false, 10);
    // Adding to a full cache empties it first and then stores the new word, so one entry remains.
    EXPECT_EQ(ctx.word_widths.size(), 1u);
}
