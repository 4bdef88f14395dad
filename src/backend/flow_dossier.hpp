#pragma once
// The "Message Trace" page of one flow (a whole capture or one session): a pinned
// sequence diagram, and one card per message built by the browser near the view. The
// same writer makes the message pane of the combined viewer ("combo").

#include "cli/value_types.hpp"
#include "common/result.hpp"
#include "engine/flow_message.hpp"
#include "flow/hosts.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

namespace engine {
class TreeSpool;
}

struct DossierOptions {
    std::optional<size_t> max_messages;  // row cap; callers pass 5000 or nothing
    std::optional<size_t> max_lanes;     // more distinct lanes: FlowDossierTooWide
    std::string axis = "ip";
    std::optional<std::string> flow_key;  // a session's key; absent for a whole capture
    std::optional<std::string> title;
    std::optional<std::string> result;  // outcome category of the session
    std::optional<std::string> capture_path;
    const HostsMap* hosts = nullptr;
    const HostsLaneOrder* lane_order = nullptr;
    bool combo = false;
    bool gzip = false;  // write `path` + ".gz"
    TimestampFormat timestamp_format = TimestampFormat::Absolute;
    // Where messages with a tree_ref find their packet trees (borrowed; may be null).
    engine::TreeSpool* spool = nullptr;
    // The run left packet trees out because its input is over the HTML size threshold;
    // a truncated page then says so beside the cap.
    bool trees_over_size = false;
};

// The refusal of a flow with more lanes than the page can show; `is_too_wide` tells a
// caller that skips such flows from other failures.
struct FlowDossierTooWide {
    size_t axes = 0;
    size_t max = 0;
    std::string message() const;
};

// Writes the page to `path` (plus ".gz" with gzip) through a temporary file renamed on
// success. A too-wide flow fails before anything is printed or created; its error
// message is FlowDossierTooWide::message().
Status write_flow_dossier(std::span<const engine::FlowMessage> messages, const std::string& path,
                          const DossierOptions& options);
Status write_flow_dossier(std::span<const engine::FlowMessage* const> messages, const std::string& path,
                          const DossierOptions& options);

// The lane count a flow's dossier would have (the refusal check, without writing).
size_t count_dossier_lanes(std::span<const engine::FlowMessage* const> messages, const std::string& axis,
                           const HostsMap* hosts);

// True when `error` is a dossier refused for its width (see FlowDossierTooWide).
bool is_dossier_too_wide(const Error& error);

class PageWriter;

// The page's string table `D`: every text once, in insertion order, and an index from
// text to position. Texts live in large blocks and the index is an open-addressing table
// of hashes, since a page of 100,000 packet trees holds millions of texts.
class PageStrings {
public:
    PageStrings() = default;
    PageStrings(const PageStrings&) = delete;
    PageStrings& operator=(const PageStrings&) = delete;
    PageStrings(PageStrings&&) = default;
    PageStrings& operator=(PageStrings&&) = default;

    // The position of `text`, appending it when new.
    uint32_t push(std::string_view text);
    std::optional<uint32_t> find(std::string_view text) const;
    // The position of a text known to be in the table.
    uint32_t at(std::string_view text) const { return *find(text); }

    // Room for `texts` texts in all, so that a large page grows its table once.
    void reserve(size_t texts);
    size_t size() const { return texts_.size(); }
    std::string_view operator[](size_t i) const { return texts_[i]; }
    const std::vector<std::string_view>& texts() const { return texts_; }

private:
    std::string_view keep(std::string_view text);
    void grow();
    void rehash(const std::vector<uint64_t>& old);

    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t block_left_ = 0;
    char* block_next_ = nullptr;
    std::vector<std::string_view> texts_;
    std::vector<uint64_t> slots_;  // hash in the high half, position + 1 in the low half; 0 is free
};

// Appends `text` unless the table holds it; gives its index either way.
uint32_t push_unique_label(PageStrings& strings, std::string_view text);

// Each node's name, its show text when not empty and its showname when not empty and not
// the name, depth first.
void collect_tree_strings(std::span<const engine::PdmlNode> nodes, PageStrings& strings);

// The nodes as nested arrays of string indexes: [name,show,showname,[children]], with
// empty slots for a missing show or showname. Every text must be in `strings`.
void write_compact_tree_json(PageWriter& writer, std::span<const engine::PdmlNode> nodes,
                             const PageStrings& strings);

// A remark rendered from Markdown (CommonMark with pipe tables). Raw HTML is not passed
// through, and link or image targets that would run script or open local files are dropped.
// Empty for a remark of white space only.
std::string remark_to_html(std::string_view text);

}  // namespace trellisan
