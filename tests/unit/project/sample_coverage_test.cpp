/*
 * Checks the sample coverage table: its size, its first and last rows, that no template path
 * repeats, and that each row lists one to twelve protocols. It also checks that
 * find_sample_coverage matches only a whole, case-sensitive path. Last, it checks that the table
 * and the samples folder of the source tree name the same template files, in both directions. The
 * covered helper turns a lookup into its protocol list, so an expected list can be compared
 * directly.
 */
#include "project/sample_coverage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace trellisan;

namespace {

// TRELLISAN_SOURCE_DIR has to be defined when this file is compiled, and the samples are read from
// that tree.
const fs::path kSamples = fs::path(TRELLISAN_SOURCE_DIR) / "samples";

// A missing row gives an empty list rather than a null dereference, so a failed lookup shows up as
// a readable mismatch.
std::vector<std::string> covered(std::string_view path) {
    const auto* row = find_sample_coverage(path);
    return row ? row->protocols_covered : std::vector<std::string>{};
}

TEST(SampleCoverageTable, HasEveryRowInOrder) {
    ASSERT_EQ(SAMPLE_COVERAGE.size(), 169u);
    EXPECT_EQ(SAMPLE_COVERAGE[0].template_path, "4g-inbound-roaming/explore.fxt.xml");
    EXPECT_EQ(SAMPLE_COVERAGE[1].protocols_covered.size(), 12u);
    EXPECT_EQ(SAMPLE_COVERAGE[168].template_path, "coap/sessions.fxt.xml");
    std::set<std::string> paths;
    for (const auto& row : SAMPLE_COVERAGE) {
        // insert reports false in second when the path is already in the set, so each repeated
        // path is named in the failure.
        EXPECT_TRUE(paths.insert(row.template_path).second) << row.template_path;
        EXPECT_GE(row.protocols_covered.size(), 1u) << row.template_path;
        EXPECT_LE(row.protocols_covered.size(), 12u) << row.template_path;
    }
}

TEST(SampleCoverageTable, LooksRowsUpByExactPath) {
    // The lookup returns the address of the row inside the table, so comparing pointers pins
    // exactly which row matched.
    EXPECT_EQ(find_sample_coverage("coap/sessions.fxt.xml"), &SAMPLE_COVERAGE[168]);
    EXPECT_EQ(find_sample_coverage("coap/explore.fxt.xml"), &SAMPLE_COVERAGE[167]);
    EXPECT_EQ(covered("coap/sessions.fxt.xml"), std::vector<std::string>{"CoAP"});
    // A path from another folder, a file that folder does not ship, a changed case in folder or
    // file, the empty string and a bare folder name all miss.
    for (const char* absent : {"gtp/explore.fxt.xml", "4g-inbound-roaming/sessions.fxt.xml", "COAP/sessions.fxt.xml",
                               "coap/Sessions.fxt.xml", "", "coap"})
        EXPECT_EQ(find_sample_coverage(absent), nullptr) << absent;
    // Protocols come back in the order the row lists them.
    EXPECT_EQ(covered("4g-volte-sms/explore.fxt.xml"), (std::vector<std::string>{"SIP", "GTP"}));
    EXPECT_EQ(covered("4g-volte-sms/sessions.fxt.xml"), std::vector<std::string>{"SIP"});
    EXPECT_EQ(covered("gtp/GTP-outer.fxt.xml"), (std::vector<std::string>{"GTP", "GTPv2"}));
}

// The table describes the installed samples: each row names a shipped template, and each
// shipped template (the tutorial's aside) has its row.
TEST(SampleCoverageTable, MatchesTheShippedTemplates) {
    for (const auto& row : SAMPLE_COVERAGE)
        EXPECT_TRUE(fs::is_regular_file(kSamples / row.template_path)) << "missing " << row.template_path;
    ASSERT_TRUE(fs::is_directory(kSamples));
    // Only one level is scanned: loose files at the top of samples are skipped, as is any file not
    // ending in .fxt.xml.
    for (const auto& sample : fs::directory_iterator(kSamples)) {
        if (!sample.is_directory() || sample.path().filename() == "tutorial") continue;
        for (const auto& file : fs::directory_iterator(sample.path())) {
            std::string name = file.path().filename().string();
            if (!name.ends_with(".fxt.xml")) continue;
            // The path is joined with '/' so it has the same form as the table's paths, whatever
            // the platform separator.
            std::string rel = sample.path().filename().string() + "/" + name;
            EXPECT_NE(find_sample_coverage(rel), nullptr) << "no coverage row for " << rel;
        }
    }
}

}  // namespace
