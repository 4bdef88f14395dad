#pragma once
// Which installed sample templates cover which protocols: the table the capture analysis
// ranks against the protocols it detected. Built from data/sample_coverage.toml, which is
// embedded in the program.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

struct SampleCoverage {
    std::string template_path;                   // "<sample>/<file>.fxt.xml", below samples/
    std::vector<std::string> protocols_covered;  // knowledge-base display names, in order
};

// The rows in table order. The embedded table is read on first use; readers may be on any
// thread.
class SampleCoverageTable {
public:
    std::span<const SampleCoverage> rows() const;
    auto begin() const { return rows().begin(); }
    auto end() const { return rows().end(); }
    std::size_t size() const { return rows().size(); }
    const SampleCoverage& operator[](std::size_t i) const { return rows()[i]; }
};

extern const SampleCoverageTable SAMPLE_COVERAGE;

// The row whose path equals `template_path` byte for byte; nothing otherwise.
const SampleCoverage* find_sample_coverage(std::string_view template_path);

}  // namespace trellisan
