#pragma once
// Which Wireshark fields a capture really holds, with a few example values each,
// collected from tshark's PDML stream.

#include "common/pdml_tokenizer.hpp"
#include "common/result.hpp"
#include "wireshark/field_tree.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace trellisan {

struct FieldCollection {
    FieldMap fields;
    uint32_t packets_scanned = 0;
};

// Working state of one collection run.
struct FieldCollectState {
    FieldMap fields;
    std::unordered_map<std::string, std::vector<std::string>> distinct_values;  // first 10 distinct texts
    std::unordered_map<std::string, std::vector<std::pair<std::string, uint8_t>>> shape_counts;
    std::string scratch_name, scratch_show, scratch_showname;

    FieldCollectState();
};

// Records one <field> tag's example; true when it recorded a field for the first time
// or kept a new example.
bool record_pdml_field_example(const std::vector<pdml::Attribute>& attributes, FieldCollectState& state,
                               size_t max_example_length);

// The example text of a trimmed value: longer than `max_example_length` bytes (when
// that is not 0), it is cut on a character boundary and ends in "[…]".
std::string cut_example(std::string_view value, size_t max_example_length);

Result<FieldCollection> collect_fields_from_tshark_pdml(const std::string& capture, const std::string& tshark,
                                                        bool full_scan, size_t max_example_length,
                                                        const std::vector<std::string>& extra_args);

// Keeps the fields whose names start with one of the protocols followed by "." ("-" and
// "_" alike).
FieldMap filter_fields_by_protocols(FieldMap fields, const std::vector<std::string>& protocols);

}  // namespace trellisan
