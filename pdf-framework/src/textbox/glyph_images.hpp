#pragma once
// Colour bitmap glyphs (CBDT) rendered once per font and drawn as images.

#include <cairo.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace pdf::detail {

struct GlyphImage {
    cairo_surface_t* image = nullptr;  // null for a glyph without a bitmap
    int left = 0, top = 0;             // bearings in strike pixels
    float ppem = 0;                    // pixels per em of the strike
};

struct GlyphImageCache {
    bool colour = false;
    std::mutex mutex;
    std::unordered_map<std::uint32_t, GlyphImage> images;
    ~GlyphImageCache() {
        for (auto& [id, g] : images)
            if (g.image) cairo_surface_destroy(g.image);
    }
};

}  // namespace pdf::detail
