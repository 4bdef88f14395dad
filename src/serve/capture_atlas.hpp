#pragma once
// The walk behind the atlas page at "/": every capture output folder below the served
// root, the files in it worth opening, and the session buckets of its Navigator.

#include "backend/session_index.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trellisan::serve {

struct AtlasEntry {
    // Absolute URL path on the server, each segment percent-encoded (not yet HTML-escaped).
    std::string url;
    // Folder path below the root, "/", then "sessions", "annotated" or "explore".
    std::string label;
};

// Entry URL -> the buckets of the "session_tree.json" beside that Navigator, in file order.
using AtlasBucketMap = std::map<std::string, std::vector<SessionTreeBucket>>;

struct AtlasNode {
    std::optional<std::string> url;
    std::map<std::string, AtlasNode> children;  // byte-wise order of the segment names
};

// The files of `dir` worth opening, as names relative to it: "index.html" first when the
// Navigator is there (also when only "index.html.gz" is), then the viewers, else the
// stand-alone HTML pages, else the PDFs; of that one class the annotated file before the
// plain one, the first of each in listing order, ".gz" dropped. The MCP tools rely on
// this order.
std::vector<std::string> find_index_html(const std::string& dir);

// Appends the entries of every folder below `dir` (not `dir` itself) and their buckets.
// A lazy run folder whose template matched nothing is an entry of its own, "/no sessions"
// after its path, with the folder's URL ("/" at the end) as its link.
// Folders whose names begin with "." or "_" are hidden, a folder with entries is not
// descended into, nothing deeper than nine levels below the root is examined, and a link
// whose target lies outside the root is never entered. Each folder is walked once: under
// its own path when one without links reaches it, else under the first link met.
// Unreadable parts are left out.
void scan_capture_atlas(const std::string& root, const std::string& dir, uint32_t depth,
                        std::vector<AtlasEntry>& entries, AtlasBucketMap& buckets);

// The "session_tree.json" of `dir`, or nothing when it is missing, unreadable or not a
// manifest (an object, or the array [schema, input_file, total, buckets]; a repeated
// member or text after the value makes it invalid).
std::optional<SessionTreeManifest> read_session_tree_manifest(const std::string& dir);
// The same decoding on text already read.
std::optional<SessionTreeManifest> parse_session_tree_manifest(std::string_view text);

// Sorts `entries` by label (stable) and assembles the tree of their label segments.
AtlasNode build_atlas_tree(std::vector<AtlasEntry>& entries);

}  // namespace trellisan::serve
