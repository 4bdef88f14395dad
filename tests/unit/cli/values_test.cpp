/*
 * Tests for parsing and validating command-line values: timestamp formats, remark widths, convert
 * formats, session filters, generic enum spellings, output-format combinations and paper sizes.
 * Table-driven cases pair each input with its expected value, or with a fragment of the expected
 * error text. Any change to a message's wording therefore needs a matching change here.
 */
#include "cli/value_types.hpp"

#include <gtest/gtest.h>
#include <pdf/paper_size.hpp>

using namespace trellisan;

TEST(ValueTypes, TextParsers) {
    std::string err;
    // Timestamp formats ignore case but not surrounding spaces, and delta is accepted as
    // relative-previous.
    EXPECT_EQ(parse_timestamp_format("Relative-First"), TimestampFormat::RelativeFirst);
    EXPECT_EQ(parse_timestamp_format("DELTA"), TimestampFormat::RelativePrevious);
    EXPECT_FALSE(parse_timestamp_format(" absolute"));
    EXPECT_FALSE(parse_timestamp_format("Foo", &err));
    // The error quotes the input lowercased, so Foo shows as 'foo', then lists the valid
    // spellings.
    EXPECT_EQ(err, "Unknown timestamp format: 'foo'. Valid values: absolute, relative-first, relative-previous");

    // Unlike timestamp formats, remark widths are trimmed before matching.
    EXPECT_EQ(parse_remark_width(" Large "), RemarkWidth::Large);
    EXPECT_FALSE(parse_remark_width("Huge", &err));
    EXPECT_EQ(err, "invalid remark-width `huge` (valid: none, small, medium, large, xlarge)");
    // No width given falls back to Small's 150 points, while None gives zero.
    EXPECT_EQ(remark_width_points(std::nullopt), 150);
    EXPECT_EQ(remark_width_points(RemarkWidth::Small), 150);
    EXPECT_EQ(remark_width_points(RemarkWidth::None), 0);

    EXPECT_EQ(parse_convert_format("PDF"), ConvertFormat::Pdf);
    EXPECT_FALSE(parse_convert_format(" pdf", &err));
    // This error quotes the raw input, leading space included, rather than a lowercased form.
    EXPECT_EQ(err, "unsupported format ` pdf` — convert supports `pdf`, `combined`, and `html`");

    // Commas and runs of spaces collapse to single spaces. Duplicates stay, and input made only of
    // separators gives an empty filter.
    EXPECT_EQ(parse_session_filter("late,failure  timeout"), "late failure timeout");
    EXPECT_EQ(parse_session_filter("late late"), "late late");
    EXPECT_EQ(parse_session_filter(""), "");
    EXPECT_EQ(parse_session_filter(" , "), "");
    EXPECT_FALSE(parse_session_filter("Late", &err));
    // Outcomes must be lower case, and the error quotes the input as typed.
    EXPECT_EQ(err, "invalid session-filter outcome \"Late\". Valid values: success failure late timeout incomplete");
}

TEST(ValueTypes, EnumSpellings) {
    // enum_from_text accepts short aliases such as combo and md but matches case exactly, unlike
    // the named parsers above.
    EXPECT_EQ(enum_from_text<OutputFormat>("combo"), OutputFormat::Combined);
    EXPECT_EQ(enum_from_text<OutputFormat>("md"), OutputFormat::Markdown);
    EXPECT_FALSE(enum_from_text<OutputFormat>("Combo"));
    EXPECT_EQ(enum_from_text<TimestampFormat>("delta"), TimestampFormat::RelativePrevious);
    EXPECT_FALSE(enum_from_text<TimestampFormat>("Delta"));
    // enum_name gives the hyphenated lower-case spelling.
    EXPECT_EQ(enum_name(AxisOrder::FirstAppearance), "first-appearance");
}

TEST(ValueTypes, FormatCombinations) {
    using F = OutputFormat;
    struct Case {
        std::vector<F> formats;
        const char* fragment;  // nullptr: accepted
    };
    // Combined excludes pdf and html, and each is named once even when repeated. When auto,
    // combined and pdf appear together, the combined-includes message wins over the auto one.
    const Case cases[] = {
        {{F::Combined, F::Html, F::Pdf}, "cannot be used together with: pdf, html."},
        {{F::Combined, F::Pdf, F::Pdf}, "cannot be used together with: pdf."},
        {{F::Auto, F::Combined}, "The \"auto\" format cannot be combined"},
        {{F::Combined, F::Lazy}, "The \"lazy\" format renders PDFs on demand"},
        {{F::Auto, F::Combined, F::Pdf}, "The \"combined\" format already includes"},
        {{F::Auto, F::Ndjson, F::Markdown}, nullptr},
        {{F::Lazy, F::Ndjson}, nullptr},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        auto r = validate_format_combination(c.formats);
        // An empty result means the list was accepted; otherwise r holds the message.
        if (!c.fragment) EXPECT_FALSE(r);
        else EXPECT_NE(r.value_or("").find(c.fragment), std::string::npos) << r.value_or("(accepted)");
    }
}

TEST(PaperSize, ParseTable) {
    struct Case {
        const char* text;
        float width, height;  // points, or 0 with an error
        const char* error;
    };
    // Points are 72 per inch: letter is 8.5 × 72 = 612 and A4 is 210 mm × 72 / 25.4 ≈ 595.28. The
    // bounds follow from this: 2 mm ≈ 5.67 points passes, 1 mm ≈ 2.83 fails, and 200 in is exactly
    // 14400.
    const Case cases[] = {
        {" A4 ", 595.27563f, 841.8898f, nullptr},
        {"LETTER", 612, 792, nullptr},
        {"\u00a0Legal\u2003", 612, 1008, nullptr},  // Unicode white space is trimmed too
        {"\u3000a5\u00a0", 0, 0, "Invalid paper size 'a5': Expected a named size"},
        {"8.5 x 11 in", 612, 792, nullptr},
        {"8.5X11IN", 612, 792, nullptr},
        {"8.5x11inches", 612, 792, nullptr},
        {"210x297mm", 595.2756f, 841.8898f, nullptr},
        // Text after the unit is a typing error, not a size to guess.
        {"210x297mmxyz", 0, 0, "Custom size must be in format WxHunit"},
        {"8.5x11inx", 0, 0, "Custom size must be in format WxHunit"},
        {"a5", 0, 0, "Invalid paper size 'a5': Expected a named size (a0-a4, letter, legal, tabloid, ledger) or custom size (e.g., 8.5x11in, 210x297mm)"},
        {"8.5in", 0, 0, "Custom size must be in format WxHunit"},
        {"1x2x3mm", 0, 0, "Custom size must be in format WxHunit"},
        {"Ax11in", 0, 0, "Invalid width 'a'"},
        {"8.5xbin", 0, 0, "Invalid height 'b'"},
        {"0x11in", 0, 0, "Width must be positive, got 0"},
        {"8.5x-1in", 0, 0, "Height must be positive, got -1"},
        {"nanx11in", 0, 0, "Width must be positive, got NaN"},
        {"infx11in", 0, 0, "Width must be positive, got inf"},
        {"8.5xinfinityin", 0, 0, "Height must be positive, got inf"},
        {"1e39x11in", 0, 0, "Width must be positive, got inf"},
        {"8.5x1e39mm", 0, 0, "Height must be positive, got inf"},
        // A page below 3 or above 14400 points is no page a viewer shows.
        {"1e-40x11in", 0, 0, "Width must be at least 3 points (0.042in, 1.06mm), got 1e-40"},
        {"8.5x1mm", 0, 0, "Height must be at least 3 points (0.042in, 1.06mm), got 1"},
        {"201x11in", 0, 0, "Width must be at most 14400 points (200in, 5080mm), got 201"},
        {"2x2mm", 5.669f, 5.669f, nullptr},
        {"200x200in", 14400, 14400, nullptr},
    };
    // Accepted sizes must match in points to within 0.01. Rejected ones need only contain the
    // expected fragment somewhere in the error text.
    for (const auto& c : cases) {
        auto r = pdf::parse_paper_size(c.text);
        if (!c.error) {
            ASSERT_TRUE(std::holds_alternative<pdf::PaperSize>(r)) << c.text;
            auto [w, h] = pdf::paper_size_points(std::get<pdf::PaperSize>(r));
            EXPECT_NEAR(w, c.width, 0.01) << c.text;
            EXPECT_NEAR(h, c.height, 0.01) << c.text;
        } else {
            ASSERT_TRUE(std::holds_alternative<pdf::PaperSizeError>(r)) << c.text;
            EXPECT_NE(std::get<pdf::PaperSizeError>(r).to_string().find(c.error), std::string::npos)
                << std::get<pdf::PaperSizeError>(r).to_string();
        }
    }
    // parse_paper_size_arg hands back the text as given, spaces and case included.
    EXPECT_EQ(parse_paper_size_arg(" Letter "), " Letter ");
}
