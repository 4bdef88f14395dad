#pragma once
// Where installed data ("samples", "documents") is looked for, for messages that say so
// when it is missing. The search itself is find_data_dir's (cli/paths.hpp).

#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// The variable that points at the data folder `name` ("TRELLISAN_SAMPLES_DIR").
std::string data_dir_variable(std::string_view name);

// Every place find_data_dir looks at for `name`, in its order (the variable's value
// first when it is set).
std::vector<std::string> data_dir_candidates(std::string_view name);

// "looked in a, b, c; set TRELLISAN_{NAME}_DIR to the folder that holds {what}": the
// places looked at in order, up to the folder found (all when none was).
std::string data_dir_search_note(std::string_view name, std::string_view what);

}  // namespace trellisan
