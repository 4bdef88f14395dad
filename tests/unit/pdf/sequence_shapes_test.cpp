// Arrows, loops and boxes drawn onto a raster surface and probed pixel by pixel.
#include <gtest/gtest.h>

#include <cairo.h>

#include <pdf/shapes.hpp>

using namespace pdf;

namespace {

struct Canvas {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 120);
    cairo_t* cr = cairo_create(surface);
    PageSurface page{cr};
    Canvas() {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    }
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // True when the pixel whose centre is nearest (x, y) was painted.
    bool ink(float x, float y) {
        cairo_surface_flush(surface);
        const auto* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const auto px = *reinterpret_cast<const std::uint32_t*>(data + int(y) * stride + int(x) * 4);
        return (px & 0xFFFFFF) != 0xFFFFFF;
    }
    int inked() {
        int n = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 400; ++x) n += ink(x + 0.5f, y + 0.5f);
        return n;
    }
};

const ArrowStyle kRegular{1, {0, 0, 0}, LineStyle::Regular};

}  // namespace

TEST(Shapes, RegularArrowHasItsHeadAtTheDestination) {
    Canvas right;
    draw_message_arrow(right.page, kRegular, 100, 300, 50.5f);
    EXPECT_TRUE(right.ink(200, 50.5f));
    EXPECT_TRUE(right.ink(296.5f, 51.7f));  // inside the 6 x 6 head
    EXPECT_FALSE(right.ink(200, 52.5f));
    EXPECT_FALSE(right.ink(302, 50.5f));

    Canvas left;
    draw_message_arrow(left.page, kRegular, 300, 100, 50.5f);
    EXPECT_TRUE(left.ink(103.5f, 51.7f));
    EXPECT_FALSE(left.ink(296.5f, 51.7f));
}

TEST(Shapes, LineStylesShapeTheStroke) {
    Canvas dashed;  // width 2: dashes of 8 on, 4 off from x 100; head 12 long
    draw_message_arrow(dashed.page, {2, {0, 0, 0}, LineStyle::Dashed}, 100, 300, 50);
    EXPECT_TRUE(dashed.ink(104, 50));
    EXPECT_FALSE(dashed.ink(110, 50));
    EXPECT_TRUE(dashed.ink(116, 50));
    EXPECT_TRUE(dashed.ink(292, 53));

    Canvas wave;  // the first half-wave bulges upwards, 3 points high
    draw_message_arrow(wave.page, {1, {0, 0, 0}, LineStyle::Wave}, 100, 300, 50);
    EXPECT_TRUE(wave.ink(103, 47.2f));
    EXPECT_FALSE(wave.ink(103, 52.5f));
    EXPECT_TRUE(wave.ink(109, 52.8f));

    // Lanes on an absurdly wide custom paper: the wave stays a path of bounded size
    // instead of billions of samples, and still ends in its head.
    Canvas vast;
    draw_message_arrow(vast.page, {1, {0, 0, 0}, LineStyle::Wave}, 390 - 1e9f, 390, 50);
    EXPECT_TRUE(vast.ink(386.5f, 51.2f));
}

TEST(Shapes, SelfMessageLoopsBackToItsLane) {
    Canvas c;
    draw_self_message(c.page, kRegular, 100, 40.5f, 40.5f, 20);  // corner radius 4
    EXPECT_TRUE(c.ink(120, 40.5f));       // out
    EXPECT_TRUE(c.ink(140.5f, 50.5f));     // down the right side
    EXPECT_TRUE(c.ink(120, 60.5f));       // back
    EXPECT_FALSE(c.ink(120, 50.5f));      // open inside
    EXPECT_FALSE(c.ink(140.5f, 41));      // the corner is rounded off
    EXPECT_TRUE(c.ink(103, 61.5f));       // head pointing at the lane
}

TEST(Shapes, BoxWithNeitherFillNorStrokeDrawsNothing) {
    Canvas c;
    fill_and_stroke_rect(c.page, {std::nullopt, std::nullopt, 10, 10, 100, 50, 1});
    EXPECT_EQ(c.inked(), 0);
    fill_and_stroke_rect(c.page, {Rgb{200, 0, 0}, Rgb{0, 0, 0}, 10, 10, 100, 50, 1});
    EXPECT_TRUE(c.ink(60, 35));
}
