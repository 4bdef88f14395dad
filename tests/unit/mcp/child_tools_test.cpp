// Pure pieces of the tools that run a child command: invalid field names from tshark's
// complaint, and the names convert derives from its inputs.
#include "mcp/tool_child_runs.hpp"

#include <gtest/gtest.h>

using namespace trellisan::mcp;

namespace {
std::vector<std::string> invalid_names(std::string_view err) {
    std::vector<std::string> out;
    size_t pos = 0;
    bool in_list = false;
    while (auto n = next_invalid_field_name(err, pos, in_list)) out.emplace_back(*n);
    return out;
}
}  // namespace

TEST(QueryFieldsInvalidNames, IndentedLinesAfterTheMarker) {
    using V = std::vector<std::string>;
    EXPECT_EQ(invalid_names("[tshark stderr]: tshark: Some fields aren't valid:\r\n\tno.such\r\n  other.x  \n\t \n\tthird\n"
                            "tshark: next thing\n\tnot.this\n"),
              (V{"no.such", "other.x", "third"}));
    EXPECT_EQ(invalid_names("Some fields aren't valid:\n\ta\n\n\tb\n"), V{"a"});  // an empty line ends the list
    EXPECT_EQ(invalid_names("\tindented but no marker\n"), V{});
    EXPECT_EQ(invalid_names("Some fields aren't valid:"), V{});
}

TEST(ConvertNames, Parents) {
    struct Case {
        const char* path;
        const char* parent;
    };
    for (auto [path, parent] : std::initializer_list<Case>{
             {"flows/a.ndjson", "flows"},
             {"a.annotated.ndjson", ""},
             {"/a.ndjson", "/"},
             {"/x/y//b.ndjson", "/x/y"},
             {"dir/..x", "dir"},
             {"", ""},
             {"/", ""},
             {"flows/..", "flows"},
             {"flows/sub/", "flows"},
         })
        EXPECT_EQ(flow_parent_dir(path), parent) << path;
}
