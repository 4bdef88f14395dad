#pragma once
// Pieces of the Session Navigator shared by its page, timeline and tree writers.

#include "backend/session_index.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellisan::session_index_detail {

// Suffixes of a session's own outputs and of their annotated twins; the first match
// wins ("_viewer.html" also ends in ".html").
inline constexpr std::pair<std::string_view, std::string_view> kAnnotatedSuffixRules[3] = {
    {"_viewer.html", ".annotated_viewer.html"},
    {".html", ".annotated.html"},
    {".pdf", ".annotated.pdf"},
};

using Bucket = std::vector<const SessionIndexEntry*>;
// type -> outcome -> sessions in input order; both levels byte-ordered.
using Grouping = std::map<std::string, std::map<std::string, Bucket>>;

struct IndexContext {
    SessionIndexLinkKind link_kind = SessionIndexLinkKind::Pdf;
    bool deferred = false;
    std::string index_folder;  // "" for the current directory
    bool gzip = false;
    std::map<std::string, std::string> type_slugs;  // type name -> folder slug
    std::vector<std::string>* written = nullptr;     // data files written, in order
};

// "success", "failure", "late", "timeout", else "incomplete".
std::string_view result_class(std::string_view outcome);
// The session's link relative to the index folder (not yet HTML-escaped).
std::string session_link(const SessionIndexEntry& e, const IndexContext& ctx);
std::string slug_of_type(const IndexContext& ctx, const std::string& type);
std::string in_index_folder(const IndexContext& ctx, std::string_view name);
// Creates a data folder (with parents) in the index folder.
Status make_data_folder(const IndexContext& ctx, std::string_view name);
// Writes "{folder}/{stem}.json" in the index folder, creating the data folder, and records
// the file written by that name (gzip adds ".gz" on disk only).
Status write_data_file(const IndexContext& ctx, std::string_view folder, std::string_view stem,
                       std::string_view bytes);

int64_t timestamp_millis(const std::optional<engine::Timestamp>& t);
double duration_millis(const SessionIndexEntry& e);
std::string fixed(double v, int decimals);
std::string pad5(uint32_t n);

Result<std::string> render_timeline_section(const std::vector<SessionIndexEntry>& entries, const IndexContext& ctx);
Result<std::string> render_session_tree_section(const Grouping& grouping, const IndexContext& ctx);

}  // namespace trellisan::session_index_detail
