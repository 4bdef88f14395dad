/*
 * Builds the output of the `list` command. It finds the samples data folder and keeps each sample
 * folder that has a catalogue entry. It groups those samples by catalogue category and orders the
 * groups by a fixed rank. build_listing fills one SampleListing that both renderers read. run_list
 * prints the terminal text when no output path is given, and otherwise writes the Markdown to that
 * path.
 */
#include "project/sample_list.hpp"

#include "cli/console.hpp"
#include "cli/data_dirs.hpp"
#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "config/sample_catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <sys/stat.h>

namespace trellisan {

namespace {

// Group order of the listing: the telecom groups users come for first, the tutorial right
// after them.
constexpr std::array<std::string_view, 16> kCategoryOrder = {
    "📡 Telecom — 5G NR",
    "📱 Telecom — 4G/LTE",
    "🎓 Tutorial",
    "🌐 Web & API",
    "⚙️ Network Services",
    "🔌 Network Infrastructure",
    "🛤️ Routing",
    "🔒 Security & Access",
    "📁 File Transfer & Email",
    "💬 Messaging",
    "🗄️ Database & Cache",
    "🏭 IoT & Industrial",
    "🏥 Medical",
    "📶 Wireless",
    "📞 Telecom — IMS & VoIP",
    "📟 Telecom — Core & Signaling",
};

// Returns the category's index in kCategoryOrder, e.g. 2 for "🎓 Tutorial". An unknown category
// gets SIZE_MAX, so it sorts after every known one.
size_t category_rank(std::string_view category) {
    for (size_t i = 0; i < kCategoryOrder.size(); ++i)
        if (kCategoryOrder[i] == category) return i;
    return std::numeric_limits<size_t>::max();
}

struct SampleRow {
    std::string display_name;
    std::string description;
};

struct SampleGroup {
    std::string category;
    std::vector<SampleRow> rows;
};

struct SampleListing {
    std::vector<SampleGroup> groups;
    // Set when any listed sample has a capture URL; that sample's name also gets a trailing "*",
    // and both renderers add the footnote.
    bool capture_not_shipped = false;
    size_t row_count = 0;
};

Result<SampleListing> build_listing() {
    const std::string root = find_data_dir("samples");
    struct stat st {};
    // stat follows symbolic links, so a link to a directory is accepted as the samples folder.
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Error("The built-in samples were not found", {data_dir_search_note("samples", "the samples")});
    auto dirs = TRY(list_sample_dirs(root));
    // Sorted by the text made valid UTF-8, and stable, so entries whose valid forms compare equal
    // keep the order in which they were listed. Rows inside each group follow this order because
    // groups are filled in sequence.
    std::stable_sort(dirs.begin(), dirs.end(),
                     [](const std::string& a, const std::string& b) { return utf8::to_valid(a) < utf8::to_valid(b); });
    const auto catalog = read_sample_catalog(root);

    SampleListing listing;
    for (const auto& name : dir_entry_file_names(dirs)) {
        auto entry = catalog.find(name);
        // A sample folder with no catalogue entry is not listed at all.
        if (entry == catalog.end()) continue;
        const SampleMeta& meta = entry->second;
        std::string display = name;
        if (meta.capture_url) {
            display += "*";
            listing.capture_not_shipped = true;
        }
        auto group = std::find_if(listing.groups.begin(), listing.groups.end(),
                                  [&](const SampleGroup& g) { return g.category == meta.category; });
        if (group == listing.groups.end()) {
            listing.groups.push_back({meta.category, {}});
            // Groups are created in the order in which samples first reach them; the stable sort
            // below then reorders the groups by category rank.
            group = listing.groups.end() - 1;
        }
        group->rows.push_back({std::move(display), meta.description});
        ++listing.row_count;
    }
    std::stable_sort(listing.groups.begin(), listing.groups.end(), [](const SampleGroup& a, const SampleGroup& b) {
        return compare_sample_categories(a.category, b.category);
    });
    return listing;
}

std::string terminal_text(const SampleListing& listing) {
    std::string out = "📋 Built-in protocol samples:\n\n";
    size_t width = 0;
    for (const auto& group : listing.groups)
        for (const auto& row : group.rows) width = std::max(width, utf8::display_width(row.display_name));
    for (const auto& group : listing.groups) {
        out += fmt::format("  {}\n", group.category);
        for (const auto& row : group.rows) {
            if (row.description.empty()) {
                out += fmt::format("    {}\n", row.display_name);
                continue;
            }
            // Padded by the columns a terminal gives the name, so that non-ASCII names line up.
            out += fmt::format("    {}{}  {}\n", row.display_name,
                               std::string(width - utf8::display_width(row.display_name), ' '), row.description);
        }
        out += "\n";
    }
    if (listing.capture_not_shipped) {
        out += fmt::format("  * capture not bundled (license) — {} prints the download link.\n",
                           style_command("trellisan new <name>"));
        out += "\n";
    }
    out += "🚀 Next steps:\n";
    out += "\n";
    out += "   🎓 Learn basic concepts with the tutorial sample:\n";
    out += fmt::format("      {}\n", style_command("trellisan new tutorial"));
    out += "\n";
    out += "   📦 Start a project from the sample closest to your application:\n";
    out += fmt::format("      {}\n", style_command("trellisan new <name>"));
    return out;
}

std::string markdown_text(const SampleListing& listing) {
    std::string out = "# Trellisan Built-in Protocol Samples\n\n";
    for (const auto& group : listing.groups) {
        out += fmt::format("## {}\n\n", group.category);
        out += "| Sample | Description |\n|--------|-------------|\n";
        for (const auto& row : group.rows) {
            std::string name;
            for (char c : row.display_name) {
                // A bare "*" would start emphasis in Markdown, so each one is backslash-escaped;
                // e.g. "ims*" becomes "ims\*".
                if (c == '*') name += '\\';
                name += c;
            }
            out += fmt::format("| {} | {} |\n", name, row.description);
        }
        out += "\n";
    }
    if (listing.capture_not_shipped)
        out += "\\* capture not bundled (license) — run `trellisan new <name>` for the download link.\n";
    return out;
}

}  // namespace

bool compare_sample_categories(std::string_view a, std::string_view b) {
    size_t ra = category_rank(a), rb = category_rank(b);
    // Known categories come before unknown ones by rank. Equal ranks, which happens only when both
    // are unknown or both are the same text, fall back to byte order.
    if (ra != rb) return ra < rb;
    return a < b;
}

std::vector<std::string> dir_entry_file_names(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const auto& path : paths) {
        std::string_view p = path;
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
        size_t slash = p.rfind('/');
        std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
        // Empty names, "." and "..", and names that are not valid UTF-8 are all skipped.
        if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name)) continue;
        names.emplace_back(name);
    }
    return names;
}

Status run_list(const ListArgs& args) {
    auto listing = TRY(build_listing());
    if (!args.output) {
        std::fputs(terminal_text(listing).c_str(), stdout);
        std::fflush(stdout);
        return {};
    }
    const std::string& path = *args.output;
    auto written = file_io::write_through(path, markdown_text(listing));
    if (!written.ok()) {
        const Error& e = written.error();
        return Error(fmt::format("Failed to write output file: {}", path),
                     e.causes().empty() ? std::vector<std::string>{e.message()} : e.causes());
    }
    // row_count counts every listed sample across all groups.
    fmt::print("Wrote {} samples to {}\n", listing.row_count, utf8::visible(path));
    std::fflush(stdout);
    return {};
}

}  // namespace trellisan
