#pragma once
// The atlas page at "/": everything rendered below the served root as one tree, with the
// session buckets of each Navigator. Rebuilt on every request; its ETag follows the listing
// so that an open tab reloads when outputs appear or change.

#include "serve/capture_atlas.hpp"
#include "serve/http_types.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan::serve {

// 200 with the page, or 404 with an empty body when nothing below `root` can be opened.
// With `headers_only` (a HEAD request, which every open tab sends every two seconds) the
// headers are the same, the length included, but no page is built.
Response capture_atlas_page(const std::string& root, bool headers_only = false);

// The markup of the children of `node`, each line drawn under `prefix`; empty without children.
std::string render_atlas_tree(const AtlasNode& node, std::string_view prefix, const AtlasBucketMap& buckets);

// The nodes with a URL in the subtree of `node`, `node` included.
uint64_t count_atlas_entries(const AtlasNode& node);

std::string_view entry_icon(std::string_view url);
std::string_view atlas_entry_description(std::string_view url);

// The session types and outcome buckets of a Navigator at `navigator_url`, drawn under `prefix`.
std::string render_session_buckets(const std::vector<SessionTreeBucket>& buckets, std::string_view prefix,
                                   std::string_view navigator_url);

// The ETag value (quotes included) of a listing already sorted by `build_atlas_tree`.
std::string atlas_etag(const std::vector<AtlasEntry>& sorted, const AtlasBucketMap& buckets);

}  // namespace trellisan::serve
