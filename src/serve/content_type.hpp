#pragma once
// The content type a file is served with, from its name's extension.

#include <string_view>

namespace trellisan::serve {

// "application/octet-stream" for an unknown extension.
std::string_view content_type_for(std::string_view file_name);

}  // namespace trellisan::serve
