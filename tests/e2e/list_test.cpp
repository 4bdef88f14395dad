// list through the built binary, on a samples folder of the test's own (TRELLISAN_SAMPLES_DIR)
// and on the shipped samples.

#include "e2e/e2e_support.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which callers
// cannot tell apart from an empty file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the command itself printed, after the program's start-up banner.
std::string listing(const std::string& out) {
    // Output that lacks the banner is returned whole, so an empty stdout still compares as an
    // empty listing.
    const std::string banner_start = "\n💼 Trellisan ";
    if (!out.starts_with(banner_start)) return out;
    // The first blank line ends the banner, and everything after it is the command's own output.
    // For "\n💼 Trellisan …\n\nWrote 9 samples to s.md\n" this returns "Wrote 9 samples to s.md\n".
    size_t end = out.find("\n\n", 1);
    return end == std::string::npos ? out : out.substr(end + 2);
}

// Every terminal listing ends with this block, even one that lists no samples.
const std::string kNextSteps =
    "🚀 Next steps:\n"
    "\n"
    "   🎓 Learn basic concepts with the tutorial sample:\n"
    "      trellisan new tutorial\n"
    "\n"
    "   📦 Start a project from the sample closest to your application:\n"
    "      trellisan new <name>\n";

// Points TRELLISAN_SAMPLES_DIR at a folder under the scratch dir that does not exist until
// sample() or catalog() creates it.
class ListCommand : public e2e::QuietScratch {
protected:
    std::string samples;
    void SetUp() override {
        QuietScratch::SetUp();
        samples = dir + "/samples";
        env.emplace_back("TRELLISAN_SAMPLES_DIR", samples);
    }
    // An empty folder is enough: the tests expect a catalogue entry to be listed only when a
    // directory of its name exists.
    void sample(const std::string& name) const { fs::create_directories(samples + "/" + name); }
    // Creates the folder first, so the catalogue can be written before any sample. Each call
    // truncates and replaces the previous catalogue.
    void catalog(const std::string& text) const {
        fs::create_directories(samples);
        std::ofstream(samples + "/catalog.toml") << text;
    }
    // Every case of the listing in one tree: groups in and out of the fixed order, marked
    // captures, an empty description, a folder without entry, an entry without folder, a
    // linked folder and a plain file.
    void varied_tree() const {
        // "orphan" has no catalogue entry and must not appear. "real" has no entry either and is
        // reached only through the "linked" symlink.
        for (auto n : {"tutorial", "nr", "lte-long-name", "sip-rtp", "sip", "zz", "aa", "quiet", "orphan", "real"})
            sample(n);
        // The expected listing shows "linked", so a symlink to a directory counts as a sample
        // folder.
        fs::create_directory_symlink(samples + "/real", samples + "/linked");
        // Has a catalogue entry but is a regular file, and the expected output leaves it out.
        std::ofstream(samples + "/plain-file") << "x";
        // "Aardvark" and "Zebra" are outside the fixed group order. An entry with capture_url gets
        // the "*" mark and the footnote.
        catalog(R"(
[tutorial]
category = "🎓 Tutorial"
description = "Learn"
[nr]
category = "📡 Telecom — 5G NR"
description = "Radio"
capture_url = "https://example.org/nr.pcap"
[lte-long-name]
category = "📱 Telecom — 4G/LTE"
description = "Core"
capture_url = "https://example.org/lte.pcap"
[sip-rtp]
category = "📞 Telecom — IMS & VoIP"
description = "Call"
[sip]
category = "📞 Telecom — IMS & VoIP"
description = "Plain"
[zz]
category = "Zebra"
description = "Last of all"
[aa]
category = "Aardvark"
description = "Unknown category"
[quiet]
category = "🎓 Tutorial"
description = ""
[linked]
category = "⚙️ Network Services"
description = "Through a link"
[ghost]
category = "🎓 Tutorial"
description = "No folder"
[plain-file]
category = "🎓 Tutorial"
description = "Not a folder"
)");
    }
};

// Fixed groups come first in their own order, then unknown groups by name, and names within a
// group sorted. Nine samples survive, matching "Wrote 9" below. The column is 14 + 2 = 16 wide, so
// "nr*" is followed by 13 spaces. "quiet" has an empty description and gets no padding at all.
TEST_F(ListCommand, PrintsGroupsInOrderPaddedToTheLongestName) {
    varied_tree();
    auto r = run({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    // "lte-long-name*" is the longest display name (14 bytes): every column pads to it.
    const std::string expected =
        "📋 Built-in protocol samples:\n\n"
        "  📡 Telecom — 5G NR\n"
        "    nr*             Radio\n"
        "\n"
        "  📱 Telecom — 4G/LTE\n"
        "    lte-long-name*  Core\n"
        "\n"
        "  🎓 Tutorial\n"
        "    quiet\n"
        "    tutorial        Learn\n"
        "\n"
        "  ⚙️ Network Services\n"
        "    linked          Through a link\n"
        "\n"
        "  📞 Telecom — IMS & VoIP\n"
        "    sip             Plain\n"
        "    sip-rtp         Call\n"
        "\n"
        "  Aardvark\n"
        "    aa              Unknown category\n"
        "\n"
        "  Zebra\n"
        "    zz              Last of all\n"
        "\n"
        "  * capture not bundled (license) — trellisan new <name> prints the download link.\n"
        "\n" +
        kNextSteps;
    // The whole listing is compared, so any extra or reordered line fails the test.
    EXPECT_EQ(listing(r.out), expected);
}

// Names pad by the columns a terminal gives them: an accented letter (precomposed or with a
// combining mark) takes one, a CJK ideograph two.
TEST_F(ListCommand, PadsNamesByDisplayWidth) {
    // TOML bare keys allow only ASCII, so the non-ASCII names are quoted keys in the catalogue.
    for (auto n : {"caf\u00e9", "cafe\u0301", "sip", "\u6771\u4eac-tokyo"}) sample(n);
    catalog("[\"caf\u00e9\"]\ncategory = \"Zebra\"\ndescription = \"one\"\n"
            "[\"cafe\u0301\"]\ncategory = \"Zebra\"\ndescription = \"two\"\n"
            "[sip]\ncategory = \"Zebra\"\ndescription = \"three\"\n"
            "[\"\u6771\u4eac-tokyo\"]\ncategory = \"Zebra\"\ndescription = \"four\"\n");
    auto r = run({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    // "東京-tokyo" is ten columns wide (twelve bytes): the descriptions start after sixteen columns.
    EXPECT_NE(listing(r.out).find("  Zebra\n"
                                  "    cafe\u0301        two\n"
                                  "    caf\u00e9        one\n"
                                  "    sip         three\n"
                                  "    \u6771\u4eac-tokyo  four\n\n"),
              std::string::npos)
        << r.out;
}

// In Markdown the "*" mark is escaped as "\*". An empty description becomes an empty cell "|  |".
TEST_F(ListCommand, WritesTheMarkdownDocument) {
    varied_tree();
    auto r = run({"list", "-o", "s.md"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(r.out), "Wrote 9 samples to s.md\n");
    const std::string md = slurp(work() + "/s.md");
    EXPECT_TRUE(md.starts_with("# Trellisan Built-in Protocol Samples\n\n## 📡 Telecom — 5G NR\n\n"
                               "| Sample | Description |\n|--------|-------------|\n| nr\\* | Radio |\n\n"))
        << md;
    EXPECT_NE(md.find("## 🎓 Tutorial\n\n| Sample | Description |\n|--------|-------------|\n"
                      "| quiet |  |\n| tutorial | Learn |\n\n"),
              std::string::npos)
        << md;
    EXPECT_TRUE(md.ends_with("| zz | Last of all |\n\n"
                             "\\* capture not bundled (license) — run `trellisan new <name>` for the download link.\n"))
        << md;
    // A folder without an entry and an entry without a folder both stay out of the document, just
    // as they do in the terminal listing.
    EXPECT_EQ(md.find("orphan"), std::string::npos);
    EXPECT_EQ(md.find("ghost"), std::string::npos);
}

// The parent directory is missing: the run exits 1, prints nothing after the banner, and puts a
// "Caused by" chain on stderr.
TEST_F(ListCommand, UnwritableOutputFailsAndWritesNothing) {
    varied_tree();
    auto r = run({"list", "--output", "missing/s.md"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listing(r.out), "");
    EXPECT_NE(r.err.find("Error: Failed to write output file: missing/s.md\n\nCaused by:\n    "), std::string::npos)
        << r.err;
    // The command must not create the missing parent directory.
    EXPECT_FALSE(fs::exists(work() + "/missing"));

    // The second case targets an existing directory. It must stay empty, so nothing is written
    // inside it either.
    fs::create_directory(work() + "/dir.md");
    r = run({"list", "-o", "dir.md"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Failed to write output file: dir.md"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(work() + "/dir.md"));
}

// The empty text skips catalog(), so the first pass runs with no catalog.toml at all. It must stay
// first, because later passes leave their file behind. The others are unparsable TOML and an entry
// with no description.
TEST_F(ListCommand, BrokenOrMissingCatalogueListsNothing) {
    sample("one");
    for (const char* text : {"", "[one\ncategory = ", "[one]\ncategory = \"A\"\n"}) {
        if (*text) catalog(text);
        auto r = run({"list"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(listing(r.out), "📋 Built-in protocol samples:\n\n" + kNextSteps) << text;
        r = run({"list", "-o", "s.md"});
        EXPECT_EQ(listing(r.out), "Wrote 0 samples to s.md\n");
        // With zero samples the document holds only its title.
        EXPECT_EQ(slurp(work() + "/s.md"), "# Trellisan Built-in Protocol Samples\n\n");
    }
}

// The shipped samples: the tutorial among the groups and every sample in the document.
class ShippedSamples : public e2e::QuietScratch {};

// Uses the samples kept in the source tree. The count of 85 pins the shipped catalogue, so adding
// or removing a shipped sample means updating it.
TEST_F(ShippedSamples, ListShowsEveryShippedSample) {
    env.emplace_back("TRELLISAN_SAMPLES_DIR", std::string(TRELLISAN_SOURCE_DIR) + "/samples");
    auto r = run({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(listing(r.out).starts_with("📋 Built-in protocol samples:\n\n  📡 Telecom — 5G NR\n")) << r.out;
    EXPECT_NE(r.out.find("\n  🎓 Tutorial\n    tutorial  "), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(kNextSteps));
    r = run({"list", "-o", "s.md"});
    EXPECT_EQ(listing(r.out), "Wrote 85 samples to s.md\n");
}

}  // namespace
