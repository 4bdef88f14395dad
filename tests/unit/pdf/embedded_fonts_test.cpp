#include <gtest/gtest.h>
#include <pdf/embedded_fonts.hpp>

// Every font the documents use is in the binary, whole: a TrueType file starts with
// its version tag and is far larger than a stub.
TEST(EmbeddedFonts, AllTenPresent) {
    const char* names[] = {"Roboto-Regular.ttf",    "Roboto-Bold.ttf",        "Roboto-Italic.ttf",
                           "Roboto-BoldItalic.ttf", "RobotoMono-Regular.ttf", "RobotoMono-Bold.ttf",
                           "RobotoMono-Italic.ttf", "RobotoMono-BoldItalic.ttf", "NotoColorEmoji.ttf",
                           "NotoEmoji-Regular.ttf"};
    EXPECT_EQ(pdf::embedded_fonts().size(), 10u);
    for (const char* n : names) {
        auto bytes = pdf::embedded_font(n);
        ASSERT_TRUE(bytes) << n;
        ASSERT_GT(bytes->size(), 10000u) << n;
        EXPECT_EQ((*bytes)[0], 0x00) << n;
        EXPECT_EQ((*bytes)[1], 0x01) << n;
    }
    EXPECT_FALSE(pdf::embedded_font("Missing.ttf"));
}
