#pragma once
// The Session Navigator: a capture folder's "index.html" listing every session by type
// and result, the "session_tree.json" manifest beside it, and the data files that hold
// what the page keeps out of its markup.

#include "cli/paths.hpp"  // session_type_slugs: the folder of each session type
#include "common/result.hpp"
#include "engine/flow_message.hpp"
#include "engine/session.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

struct SessionIndexEntry {
    std::optional<uint64_t> axis_count;  // shown only beside a skip reason
    std::string session_type;
    std::string outcome;  // bare category text
    std::string key;
    std::optional<std::string> skip_reason;
    std::optional<std::string> page_path;  // explicit link target
    std::optional<engine::Timestamp> first_time;
    std::optional<engine::Timestamp> last_time;
    uint64_t message_count = 0;
    uint32_t number = 0;
};

// The Navigator entry of one written session: its type, outcome, key, times, message
// count (every occurrence) and number.
SessionIndexEntry session_index_entry(const engine::Session& session, std::string type, std::string outcome,
                                      uint32_t number);

enum class SessionIndexLinkKind { Pdf = 0, Html = 1, Viewer = 2 };

struct SessionTreeBucket {
    std::string type;
    std::string result;
    uint64_t count = 0;
    // Only set when the type's folder slug differs from slugify(type).
    std::optional<std::string> slug;
};

struct SessionTreeManifest {
    uint32_t schema = 1;
    std::optional<std::string> input_file;
    uint64_t total = 0;
    std::vector<SessionTreeBucket> buckets;
};

// Gives every file it wrote, in writing order: the manifest, the data files and the page,
// each by the name it is served under (without the ".gz" that gzip adds on disk).
Result<std::vector<std::string>> write_session_index(const std::vector<SessionIndexEntry>& entries,
                                                     const std::string& index_path,
                                                     const std::optional<std::string>& input_path, bool gzip,
                                                     SessionIndexLinkKind link_kind, bool deferred);

// Whole-file write of a data file, compressed to `path` + ".gz" under gzip.
Status write_deferred_data_file(const std::string& path, std::string_view bytes, bool gzip);

// Safe inside a JSON string literal inside an HTML script block: "<" becomes \u003c,
// control characters \u00xx, invalid UTF-8 U+FFFD.
std::string escape_json_for_html(std::string_view text);

// The manifest as written: two-space pretty JSON, no trailing newline.
Result<std::string> serialize_session_tree_manifest(const SessionTreeManifest& manifest);

// The capture's file name: the last non-empty segment split at "/" and "\".
std::string index_input_name(std::string_view input_path);

// The stem of a bucket's files under "_bucket_data" and "_tree_data": "{type}_{outcome}"
// from the two slugs; `repeat` > 1 gives "~{repeat}" for a later bucket whose stem an
// earlier one already took. Readers that look a bucket up by its slugs use it too.
std::string bucket_file_stem(std::string_view type_slug, std::string_view outcome_slug, int repeat = 1);

}  // namespace trellisan
