#pragma once
// How many messages a session has, looked up in its Session Navigator bucket file, so
// that the page shown while its PDF is drawn can say so.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trellisan::serve {

// `relative_path` is the session's PDF below `folder` ("{type}/{outcome}/{file}"); the
// bucket file is found from its two folder names as they stand. Any problem (short path,
// missing or invalid bucket file, no record for the path) gives nothing.
std::optional<uint64_t> session_message_count(const std::string& folder, std::string_view relative_path);

// The bucket file text decoded strictly, and the message count of the first record whose
// page path is `page_path`.
std::optional<uint64_t> message_count_in_bucket(std::string_view bucket_json, std::string_view page_path);

}  // namespace trellisan::serve
