#pragma once
// The Field Navigator: one self-contained page that shows a capture's field tree with
// example values and hands out ready <opcode>/<param> snippets for them, and the analyze
// command that writes it.

#include "cli/args.hpp"
#include "common/result.hpp"
#include "wireshark/regex_derive.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// A text as the page's string table holds it: a JSON string in which "<" is also
// written as \u003c, so that no value can end the script element.
void write_table_string(std::string& out, std::string_view text);

// "[name,[examples],[children]]" with every text given by its string-table index.
void write_field_tree_node(std::string& out, const DerivedNode& node);

struct FieldNavigatorPage {
    std::string_view page_name;  // shown in the title and the masthead (escaped here)
    size_t field_count = 0;
    uint64_t packet_count = 0;
    const StringTable* strings = nullptr;
    const std::vector<DerivedNode>* nodes = nullptr;
};

std::string build_field_navigator_page(const FieldNavigatorPage& page);

// The last path component when it is a plain name in valid UTF-8, else "unknown".
std::string field_navigator_page_name(std::string_view input);

// "{dir}/{base}_fields.html" beside the capture.
std::string default_field_navigator_path(std::string_view input);

Status run_analyze(const AnalyzeArgs& args);

}  // namespace trellisan
