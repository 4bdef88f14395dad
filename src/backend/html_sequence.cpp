/*
 * Draws a message sequence diagram as HTML. Each distinct end label becomes a lane in
 * first-appearance order. A hosts lane order can then move the lanes named in it to the front, in
 * its order. The page then gets a header of lane labels, one line per lane and one lazy
 * placeholder row per message that carries its source and destination axis positions and frame
 * number. endpoint_label is the single naming rule for lanes, and count_dossier_lanes applies that
 * same rule to count them.
 */
#include "backend/html_sequence.hpp"

#include "backend/page_kit.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace trellisan {

std::string endpoint_label(const JsonEndpoint& end, const HostsMap* hosts, std::string_view axis) {
    // An explicit non-empty name on the end wins over any hosts lookup.
    if (end.name && !end.name->empty()) return *end.name;
    // On the "ip" axis, or when there is no port, the lane is the address's hosts display name
    // alone.
    if (axis == "ip" || !end.port) return hosts_display_name(hosts, end.addr);
    std::string port = port_text(*end.port);
    std::string display = hosts_display_name(hosts, end.addr);
    std::string named = end.addr;
    if (hosts) {
        // A name for the address-and-port pair in the hosts file is joined from its segments with
        // ".", e.g. {"sip","proxy"} gives "sip.proxy".
        if (const auto* segments = hosts_lookup_port(*hosts, end.addr, port)) {
            named.clear();
            for (size_t i = 0; i < segments->size(); ++i) {
                if (i) named += '.';
                named += (*segments)[i];
            }
        }
    }
    // When there is no port-specific name (`named` is still the address) or it matches the display
    // name, the label becomes "display:port".
    if (named == display || named == end.addr) return fmt::format("{}:{}", display, port);
    return named;
}

size_t count_dossier_lanes(std::span<const DossierRow> rows, const HostsMap* hosts, std::string_view axis) {
    // Only the distinct keys count; the mapped values are unused.
    std::unordered_map<std::string, size_t> seen;
    for (const auto& row : rows) {
        seen.emplace(endpoint_label(row.record.src, hosts, axis), 0);
        seen.emplace(endpoint_label(row.record.dst, hosts, axis), 0);
    }
    return seen.size();
}

std::pair<size_t, size_t> lane_order_key(const HostsLaneOrder& order, std::span<const std::string> lanes, size_t i) {
    auto it = order.index.find(lanes[i]);
    // Lanes missing from the order get the largest first key, so they sort last. Ties fall back to
    // the first-seen index. Example: with order {B:0, A:1} and lanes [A, C, B], the keys are
    // (1,0), (max,1), (0,2), giving B, A, C.
    return {it == order.index.end() ? std::numeric_limits<size_t>::max() : it->second, i};
}

Status write_html_sequence(PageWriter& writer, std::span<const DossierRow> rows, const HostsMap* hosts,
                           std::string_view axis, const std::optional<std::string>& result,
                           const HostsLaneOrder* order) {
    std::vector<std::string> lanes;
    std::unordered_map<std::string, uint32_t> index;
    auto lane_of = [&](const JsonEndpoint& end) {
        std::string label = endpoint_label(end, hosts, axis);
        // A repeated label keeps its first index; the label is moved into `lanes` only when it is
        // new.
        auto [it, added] = index.emplace(label, static_cast<uint32_t>(lanes.size()));
        if (added) lanes.push_back(std::move(label));
        return it->second;
    };
    std::vector<SequenceRow> seq;
    seq.reserve(rows.size());
    for (const auto& row : rows) {
        uint32_t src = lane_of(row.record.src);
        uint32_t dst = lane_of(row.record.dst);
        seq.push_back({row.record.id, row.record.frame, src, dst});
    }
    write_sequence_section(writer, lanes, seq, result, order);
    // Returns the writer's sticky status, so a failure during any put above shows here.
    return writer.status();
}

void write_sequence_section(PageWriter& w, std::span<const std::string> lanes, std::span<const SequenceRow> rows,
                            const std::optional<std::string>& result, const HostsLaneOrder* order) {
    if (lanes.empty()) {
        w.put("<p>No messages to display in sequence diagram.</p>\n");
        return;
    }
    // position[i]: where the lane first seen as i stands after ordering.
    std::vector<size_t> by_position(lanes.size());
    // Starts as the identity, so without an order the lanes keep first-appearance order.
    std::iota(by_position.begin(), by_position.end(), size_t{0});
    if (order && !order->index.empty())
        std::stable_sort(by_position.begin(), by_position.end(), [&](size_t a, size_t b) {
            return lane_order_key(*order, lanes, a) < lane_order_key(*order, lanes, b);
        });
    std::vector<uint32_t> position(lanes.size());
    // Inverts the permutation. Example: by_position [2,0,1] gives position[2]=0, position[0]=1,
    // position[1]=2.
    for (size_t p = 0; p < by_position.size(); ++p) position[by_position[p]] = static_cast<uint32_t>(p);

    w.put("<div class=\"sd\">\n<div class=\"sc\" style=\"--axes:");
    // The --axes CSS variable gets the lane count.
    w.put_uint(lanes.size());
    w.put('"');
    if (result) {
        w.put(" data-result=\"");
        w.put(escape_html(*result));
        w.put('"');
    }
    w.put(">\n<div class=\"sh\">\n<span></span>\n");
    for (size_t p = 0; p < by_position.size(); ++p) {
        // Escaped once and used both as the tooltip and as the visible text.
        std::string label = escape_html(lanes[by_position[p]]);
        w.put("<div class=\"se\" data-axis=\"");
        w.put_uint(p);
        w.put("\" title=\"");
        w.put(label);
        w.put("\">");
        w.put(label);
        w.put("</div>\n");
    }
    w.put("</div>\n<div class=\"sb\">\n<div class=\"sl\">\n<div></div>\n");
    // One lane line per lane, in the same count as the header cells.
    for (size_t p = 0; p < lanes.size(); ++p) w.put("<div class=\"sll\"><div class=\"slln\"></div></div>\n");
    w.put("</div>\n<div class=\"sm\">\n");
    char id[16];
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        // A uint32 id has at most 10 digits, so it fits in 16 bytes. {:05} pads it, e.g. id 42
        // gives "00042", used as row id "s00042" and anchor "m00042".
        auto n = fmt::format_to_n(id, sizeof id, "{:05}", r.id).size;
        std::string_view id_text(id, n);
        w.put("<div class=\"sr sr-lazy\" id=\"s");
        w.put(id_text);
        w.put("\" data-mi=\"");
        // data-mi is the row's index in `rows`, not the message id.
        w.put_uint(i);
        w.put("\" data-anchor=\"m");
        w.put(id_text);
        w.put("\" data-src-axis=\"");
        // Axis numbers are positions after ordering, which match the data-axis values on the
        // header cells.
        w.put_uint(position[r.src]);
        w.put("\" data-dst-axis=\"");
        w.put_uint(position[r.dst]);
        w.put("\"><span class=\"sid\">F");
        w.put_uint(r.frame);
        w.put("</span></div>\n");
    }
    w.put("</div>\n</div>\n</div>\n</div>\n");
}

}  // namespace trellisan
