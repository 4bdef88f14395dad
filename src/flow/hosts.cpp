/*
 * Loads hosts files into a HostsMap that keeps each address's name segments and the order in which
 * addresses first appear. It picks the file from an explicit name, the TRELLISAN_HOSTS_FILE
 * variable, or hosts.txt. It looks up names by address or address:port, and builds participant and
 * lifeline keys according to the axis. order_lanes_by_hosts turns the map into one lane group per
 * distinct display name.
 */
#include "flow/hosts.hpp"

#include "cli/paths.hpp"
#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "flow/line_reader.hpp"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <sys/stat.h>

namespace trellisan {

namespace {

// stat follows links, and any failure, not only a missing path, counts as not existing.
bool exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

// Splits at runs of Unicode white space.
std::vector<std::string_view> tokens(std::string_view s) {
    // Empty or all-space input gives no tokens. The views point into `s`.
    std::vector<std::string_view> out;
    size_t pos = 0, start = std::string_view::npos;
    while (pos < s.size()) {
        size_t at = pos;
        char32_t cp = utf8::decode(s, pos);
        bool space = utf8::is_white_space(cp);
        if (space && start != std::string_view::npos) {
            out.push_back(s.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

// Joins with dots, so {"a","b"} gives "a.b" and an empty list gives "".
std::string join_dotted(const std::vector<std::string>& segments) {
    std::string out;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) out.push_back('.');
        out += segments[i];
    }
    return out;
}

}  // namespace

std::optional<std::string> hosts_file_path() {
    // The variable is ignored when it is empty, not valid UTF-8, or names no existing path. The
    // fallback is hosts.txt in the current directory.
    if (const char* env = std::getenv("TRELLISAN_HOSTS_FILE")) {
        std::string_view v = env;
        if (!v.empty() && utf8::is_valid(v) && exists(env)) return std::string(v);
    }
    if (exists("hosts.txt")) return std::string("hosts.txt");
    return std::nullopt;
}

Result<std::optional<std::string>> readable_hosts_file(const std::optional<std::string>& given) {
    std::optional<std::string> path = given ? given : hosts_file_path();
    // No path, or a path that does not exist, is a success with nothing. An existing file is fully
    // loaded only to prove it can be read, and the loaded map is discarded.
    if (!path || !exists(path->c_str())) return std::optional<std::string>{};
    if (auto loaded = load_hosts_file(*path); !loaded)
        return Error(fmt::format("Failed to read hosts file {}", *path)).with_cause(loaded.error().message());
    return path;
}

std::optional<std::string> missing_hosts_file_warning(const std::optional<std::string>& given) {
    // Nothing is returned when no name was given, whichever automatic lookup applies.
    if (!given || exists(given->c_str())) return std::nullopt;
    // A mistyped name would otherwise leave every lane unnamed without a word.
    if (given->empty()) return std::string("The hosts file name is empty; lanes are shown by address.");
    return fmt::format("Hosts file not found: {}; lanes are shown by address.", *given);
}

// A later line for the same address replaces its segments but keeps the position of its first line
// in `order`.
void insert_unique_ordered(HostsMap& map, const std::string& addr, std::vector<std::string> segments) {
    auto it = map.names.find(addr);
    if (it == map.names.end()) {
        map.order.push_back(addr);
        map.names.emplace(addr, std::move(segments));
    } else {
        it->second = std::move(segments);
    }
}

Result<HostsMap> load_hosts_file(const std::string& path) {
    LineReader reader;
    TRY(reader.open(path, file_io::kHostsFileLimit));
    HostsMap map;
    std::string line;
    while (true) {
        bool more = TRY(reader.next(line));
        if (!more) break;
        auto text = utf8::trim(line);
        // Blank lines, lines starting with '#', and lines with only an address are skipped.
        if (text.empty() || text.front() == '#') continue;
        auto toks = tokens(text);
        std::string name;
        for (size_t i = 1; i < toks.size() && toks[i].front() != '#'; ++i) {
            if (!name.empty()) name.push_back(' ');
            name += toks[i];
        }
        if (name.empty()) continue;
        insert_unique_ordered(map, std::string(toks[0]), split_dotted(name));
    }
    return map;
}

// A null map or an unlisted address gives the address unchanged.
std::string hosts_display_name(const HostsMap* map, std::string_view addr) {
    if (map) {
        auto it = map->names.find(std::string(addr));
        if (it != map->names.end()) return join_dotted(it->second);
    }
    return std::string(addr);
}

const std::vector<std::string>* hosts_lookup_port(const HostsMap& map, std::string_view addr, std::string_view port) {
    if (map.names.empty()) return nullptr;
    // A colon in the address is taken to mean IPv6, which gets brackets. For example, "::1" and
    // "53" try "[::1]:53" and then "::1".
    std::string key = addr.find(':') != std::string_view::npos ? fmt::format("[{}]:{}", addr, port)
                                                                : fmt::format("{}:{}", addr, port);
    if (auto it = map.names.find(key); it != map.names.end()) return &it->second;
    if (auto it = map.names.find(std::string(addr)); it != map.names.end()) return &it->second;
    return nullptr;
}

bool both_ends_in_hosts(const engine::FlowMessage& m, const HostsMap& map) {
    // With an empty map, no message survives the filter.
    if (map.names.empty()) return false;
    return map.names.count(m.src.addr) && map.names.count(m.dst.addr);
}

std::string participant_key(const engine::FlowEndpoint& end, std::string_view axis) {
    // The port is added only on the "port" axis and only when it is set and non-empty.
    if (axis == "port" && end.port && !end.port->empty()) return fmt::format("{}:{}", end.addr, *end.port);
    return end.addr;
}

std::set<std::string> collect_participants(std::span<const engine::FlowMessage> messages, std::string_view axis) {
    return collect_participants_iter(messages.begin(), messages.end(), axis);
}

bool has_several_participants(std::span<const engine::FlowMessage> messages, std::string_view axis) {
    // The count stops at two, so "more than one" is exact without collecting every key.
    return collect_participants(messages, axis).size() > 1;
}

void warn_single_participant(bool had_several, std::span<const engine::FlowMessage> kept,
                             const LazyRenderManifest& settings) {
    // The warning is shown only when a hosts file is set, there were several participants before
    // filtering, and exactly one remains. When none remains, nothing is printed.
    if (!settings.hosts_file || !had_several) return;
    auto keys = collect_participants(kept, settings.axis);
    if (keys.size() != 1) return;
    fmt::print(stderr,
               "⚠️  --filter-hosts: only one participant ({}) remains after filtering against {}. A message is kept "
               "only when both of its ends are listed, so the diagram will show a single lifeline.\n",
               utf8::visible(*keys.begin()), utf8::visible(*settings.hosts_file));
}

std::string lifeline_key(const engine::FlowEndpoint& end, std::string_view axis) {
    // A non-empty name wins. Unlike participant_key, any axis other than "ip" adds a non-empty
    // port.
    if (end.name && !end.name->empty()) return *end.name;
    if (axis != "ip" && end.port && !end.port->empty()) return fmt::format("{}:{}", end.addr, *end.port);
    return end.addr;
}

std::optional<size_t> lookup_lifeline(const std::unordered_map<std::string, size_t>& lanes,
                                      const engine::FlowEndpoint& end, std::string_view axis) {
    auto it = lanes.find(lifeline_key(end, axis));
    if (it == lanes.end()) return std::nullopt;
    return it->second;
}

// The first address in `order` for each display name fixes that group's position, and later
// addresses with the same display name share its lane. at() relies on `order` and `names` holding
// the same keys, as insert_unique_ordered keeps them.
HostsLaneOrder order_lanes_by_hosts(const HostsMap& map) {
    HostsLaneOrder out;
    for (const auto& addr : map.order) {
        const auto& segments = map.names.at(addr);
        std::string display = join_dotted(segments);
        if (out.index.count(display)) continue;
        out.index.emplace(std::move(display), out.groups.size());
        out.groups.push_back(segments);
    }
    return out;
}

}  // namespace trellisan
