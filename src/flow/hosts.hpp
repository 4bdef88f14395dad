#pragma once
// Hosts files: addresses with friendly names. Names label lanes and message ends,
// addresses sharing a name share a lane, and dotted names nest lanes in groups.

#include "common/result.hpp"
#include "engine/flow_message.hpp"
#include "flow/lazy_manifest.hpp"

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace trellisan {

struct HostsMap {
    std::vector<std::string> order;  // address keys, in the order of their first line
    std::unordered_map<std::string, std::vector<std::string>> names;  // name segments per key
};

struct HostsLaneOrder {
    std::vector<std::vector<std::string>> groups;  // one segment list per distinct name
    std::unordered_map<std::string, size_t> index;  // display name to position in groups
};

// TRELLISAN_HOSTS_FILE when set, non-empty and existing; else "hosts.txt" when it exists.
std::optional<std::string> hosts_file_path();

// The operating system's error (or the UTF-8 error) when the file cannot be read.
Result<HostsMap> load_hosts_file(const std::string& path);

// The hosts file a render reads: `given`, else hosts_file_path(); nothing when that names no
// existing file. One that exists but cannot be read fails by the name given, before any render.
Result<std::optional<std::string>> readable_hosts_file(const std::optional<std::string>& given);

// The warning for a hosts file named on the command line or in the project file that does
// not exist; nothing when none was named or it exists. The render goes on without names.
std::optional<std::string> missing_hosts_file_warning(const std::optional<std::string>& given);

void insert_unique_ordered(HostsMap& map, const std::string& addr, std::vector<std::string> segments);

// The name of the address, or the address itself.
std::string hosts_display_name(const HostsMap* map, std::string_view addr);

// The port-specific key ("a:p", or "[a]:p" for IPv6) first, then the plain address.
const std::vector<std::string>* hosts_lookup_port(const HostsMap& map, std::string_view addr, std::string_view port);

// Whether a message survives --filter-hosts: both addresses are listed.
bool both_ends_in_hosts(const engine::FlowMessage& message, const HostsMap& map);

// Participant keys, stopping once two are known: exact for zero or one.
template <typename It>
std::set<std::string> collect_participants_iter(It first, It last, std::string_view axis);
std::set<std::string> collect_participants(std::span<const engine::FlowMessage> messages, std::string_view axis);
bool has_several_participants(std::span<const engine::FlowMessage> messages, std::string_view axis);

// The warning when --filter-hosts leaves a single lifeline.
void warn_single_participant(bool had_several, std::span<const engine::FlowMessage> kept,
                             const LazyRenderManifest& settings);

std::string lifeline_key(const engine::FlowEndpoint& end, std::string_view axis);
std::optional<size_t> lookup_lifeline(const std::unordered_map<std::string, size_t>& lanes,
                                      const engine::FlowEndpoint& end, std::string_view axis);

HostsLaneOrder order_lanes_by_hosts(const HostsMap& map);

// ---------------------------------------------------------------------------

std::string participant_key(const engine::FlowEndpoint& end, std::string_view axis);

template <typename It>
std::set<std::string> collect_participants_iter(It first, It last, std::string_view axis) {
    std::set<std::string> keys;
    for (; first != last; ++first) {
        const engine::FlowMessage& m = *first;
        keys.insert(participant_key(m.src, axis));
        keys.insert(participant_key(m.dst, axis));
        if (keys.size() >= 2) break;
    }
    return keys;
}

}  // namespace trellisan
