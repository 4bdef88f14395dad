/*
 * Reads the embedded sample coverage TOML once into a static vector of rows. The table object
 * exposes those rows as a span, and find_sample_coverage looks one up by template path. rows()
 * builds the vector on its first call, and every later call returns a span over that same vector.
 */
#include "project/sample_coverage.hpp"

#include "backend/page_assets.hpp"

#include <toml++/toml.h>

namespace trellisan {

namespace {

// A table that does not read gives no rows; the coverage test guards the shipped file.
std::vector<SampleCoverage> read_rows(std::string_view text) {
    std::vector<SampleCoverage> rows;
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error&) {
        return rows;
    }
    const auto* templates = root["template"].as_array();
    if (!templates) return rows;
    for (const auto& node : *templates) {
        const auto* table = node.as_table();
        // A malformed entry throws away the whole table, not only that entry, so a partly read
        // table is never returned.
        if (!table) return {};
        const auto* path = (*table)["template_path"].as_string();
        const auto* covered = (*table)["protocols_covered"].as_array();
        if (!path || !covered) return {};
        SampleCoverage row{path->get(), {}};
        for (const auto& name : *covered) {
            const auto* text_node = name.as_string();
            if (!text_node) return {};
            row.protocols_covered.push_back(text_node->get());
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

std::span<const SampleCoverage> SampleCoverageTable::rows() const {
    // A function-local static is initialised exactly once, even with concurrent first callers, and
    // it lives until exit, so the returned span never dangles.
    static const std::vector<SampleCoverage> table = read_rows(assets::sample_coverage_toml);
    return table;
}

const SampleCoverageTable SAMPLE_COVERAGE;

const SampleCoverage* find_sample_coverage(std::string_view template_path) {
    for (const auto& row : SAMPLE_COVERAGE)
        if (row.template_path == template_path) return &row;
    return nullptr;
}

}  // namespace trellisan
