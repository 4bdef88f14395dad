#pragma once
// One arrow of a flow and the records it is made of.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trellisan::engine {

// An absolute UTC time with nanosecond resolution.
struct Timestamp {
    int64_t seconds = 0;  // since the Unix epoch
    uint32_t nanos = 0;   // 0..999,999,999

    auto operator<=>(const Timestamp&) const = default;
    bool operator==(const Timestamp&) const = default;
};

// later - earlier in seconds; nothing when either is absent or `later` is in fact earlier.
std::optional<double> seconds_between(const std::optional<Timestamp>& later, const std::optional<Timestamp>& earlier);

// One node of a packet tree; `showname` is the display line (showname, else show, else name).
struct PdmlNode {
    std::string name;
    std::string show;
    std::string showname;
    std::vector<PdmlNode> children;

    bool operator==(const PdmlNode&) const = default;
};

// Where a packet tree lies in the tree spool of the pass that read it.
struct TreeRef {
    uint64_t offset = 0;
    uint64_t length = 0;

    bool operator==(const TreeRef&) const = default;
};

struct FlowEndpoint {
    std::string addr;
    std::optional<std::string> port;
    std::optional<std::string> name;  // only filled when read back from a flow file

    bool operator==(const FlowEndpoint&) const = default;
};

// One PDU of a message.
struct MessageOccurrence {
    std::string label;
    std::vector<std::string> params;  // "name: value" or a value alone
    std::optional<std::string> style;
    std::optional<std::string> remark;  // set only when moved into another message

    bool operator==(const MessageOccurrence&) const = default;
};

using FieldValues = std::map<std::string, std::string>;
using InstanceValues = std::map<uint32_t, FieldValues>;

struct FlowMessage {
    FlowEndpoint src;
    FlowEndpoint dst;
    std::vector<MessageOccurrence> occurrences;
    std::vector<uint32_t> occurrence_anchors;  // proto instance of each occurrence as built
    std::optional<std::string> remark;
    std::optional<std::string> session_type;
    std::optional<std::string> session_result;  // unparsed "category" or "category::reason"
    bool session_start = false;
    bool session_stop = false;
    std::optional<std::vector<PdmlNode>> tree;  // a tree held in memory (read back from a sidecar)
    std::optional<TreeRef> tree_ref;            // a tree the pass kept in its spool
    std::optional<uint32_t> frame;
    std::optional<Timestamp> timestamp;
    FieldValues field_values;        // session fields of the packet
    InstanceValues instance_values;  // key fields per proto instance
    std::optional<uint16_t> source_file;
    bool filter = false;
    std::optional<bool> bookmark;

    bool bookmarked() const { return bookmark.value_or(false); }
};

// Moves the occurrences of `from` to the end of `into`; each moved occurrence without a
// remark of its own takes `from`'s remark. `into`'s anchors stay as they were.
void append_occurrences(FlowMessage& into, FlowMessage&& from);

}  // namespace trellisan::engine
