// The font set of a document, from the embedded faces and an optional fonts directory.
#include <fmt/format.h>

#include <map>
#include <mutex>

#include "detail.hpp"
#include "pdf/embedded_fonts.hpp"
#include "pdf/textbox.hpp"

namespace pdf {

namespace {
struct Loaded {
    FontRef font;
    FaceData data;
};

// The built-in faces, parsed where they lie in the binary, once per process: a parsed face
// is read-only and shared by every document; each document makes its own drawing fonts
// over it when it first draws with them.
std::shared_ptr<detail::LoadedFace> builtin_face(std::string_view name) {
    static std::mutex mutex;
    static std::map<std::string_view, std::shared_ptr<detail::LoadedFace>> parsed;
    std::lock_guard lock(mutex);
    auto it = parsed.find(name);
    if (it != parsed.end()) return it->second;
    auto bytes = embedded_font(name);
    auto face = bytes ? detail::LoadedFace::load(*bytes, nullptr) : nullptr;
    if (face) parsed.emplace(name, face);
    return face;
}
}  // namespace

AssembledTextBox assemble_text_box(bool monochrome, const std::optional<std::filesystem::path>& fonts_dir) {
    AssembledTextBox out;
    auto embedded = [&](std::string_view name) -> std::optional<Loaded> {
        auto face = builtin_face(name);
        FontRef font = PdfFont::from_face(face);
        if (!font) {
            out.error = fmt::format("Failed to parse embedded {}", name);
            return std::nullopt;
        }
        return Loaded{font, FaceData::from_face(face)};
    };
    static constexpr std::string_view names[] = {
        "Roboto-Regular.ttf",    "Roboto-Bold.ttf",        "Roboto-Italic.ttf",
        "Roboto-BoldItalic.ttf", "RobotoMono-Regular.ttf", "RobotoMono-Bold.ttf",
        "RobotoMono-Italic.ttf", "RobotoMono-BoldItalic.ttf", "NotoColorEmoji.ttf",
        "NotoEmoji-Regular.ttf"};
    std::vector<Loaded> faces;
    for (auto n : names) {
        auto f = embedded(n);
        if (!f) return out;
        faces.push_back(std::move(*f));
    }
    TextBox box = new_text_box(faces[0].data, faces[0].font, faces[1].data, faces[1].font, faces[2].data,
                               faces[2].font, faces[3].data, faces[3].font);
    box = set_mono_regular_font(std::move(box), faces[4].font, faces[4].data);
    box = set_mono_bold_font(std::move(box), faces[5].font, faces[5].data);
    box = set_mono_italic_font(std::move(box), faces[6].font, faces[6].data);
    box = set_mono_bold_italic_font(std::move(box), faces[7].font, faces[7].data);
    if (!monochrome) box = push_fallback_font(std::move(box), faces[8].font, faces[8].data);
    box = push_fallback_font(std::move(box), faces[9].font, faces[9].data);

    if (fonts_dir) {
        static constexpr std::string_view files[] = {
            "NotoSans-Regular.ttf",           "NotoSans-Bold.ttf",           "NotoSans-Italic.ttf",
            "NotoSans-BoldItalic.ttf",        "NotoSansArabic-Regular.ttf",  "NotoSansArabic-Bold.ttf",
            "NotoSansHebrew-Regular.ttf",     "NotoSansHebrew-Bold.ttf",     "NotoSansDevanagari-Regular.ttf",
            "NotoSansDevanagari-Bold.ttf",    "NotoSansSC-Regular.otf",      "NotoSansJP-Regular.otf",
            "NotoSansCJKkr-Regular.otf",      "NotoSansCJKkr-Bold.otf",      "NotoSansCJKjp-Bold.otf",
            "NotoSansCJKsc-Bold.otf",         "NotoColorEmoji.ttf",          "NotoEmoji-Regular.ttf"};
        std::vector<Loaded> extra;
        for (auto f : files) {
            if (monochrome && f == "NotoColorEmoji.ttf") continue;
            std::filesystem::path p = *fonts_dir / std::string(f);
            std::error_code ec;
            if (!std::filesystem::exists(p, ec) || ec) continue;
            std::string reason;
            auto bytes = detail::read_whole_file(p.string(), &reason);
            if (!bytes) {
                out.error = fmt::format("Failed to read font file {}", p.string());
                out.cause = std::move(reason);
                return out;
            }
            auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
            auto face = detail::LoadedFace::load({owned->data(), owned->size()}, owned);
            FontRef font = PdfFont::from_face(face);
            // A file from the user's folder is opened for drawing at once, so a file that
            // only one of the font libraries accepts fails here rather than in the middle
            // of a page.
            if (!font || !font->ready()) {
                out.error = fmt::format("Failed to parse font file {}", p.string());
                return out;
            }
            extra.push_back({font, FaceData::from_face(face)});
        }
        for (auto& e : extra) box = push_fallback_font(std::move(box), e.font, e.data);
    }
    out.box = std::move(box);
    return out;
}

}  // namespace pdf
