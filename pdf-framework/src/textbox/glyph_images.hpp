#pragma once
// Per drawing font: colour bitmap glyphs (CBDT) rendered once and drawn as images, and the
// shaped glyphs of texts already drawn.

#include <cairo.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "detail.hpp"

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
    // Words repeat all over a diagram (methods, parameter names, addresses): each is shaped
    // once per size and direction. Bounded: emptied when full.
    struct Shaped {
        std::vector<ShapedGlyph> glyphs;
        float advance = 0;
    };
    static constexpr std::size_t kShapedLimit = 4096;
    std::mutex shaped_mutex;
    std::unordered_map<std::string, Shaped> shaped;
    ~GlyphImageCache() {
        for (auto& [id, g] : images)
            if (g.image) cairo_surface_destroy(g.image);
    }
};

}  // namespace pdf::detail
