#pragma once
// The sequence diagram of the Message Trace page drawn in HTML: lanes as grid columns,
// and one placeholder row per message that the page script turns into an arrow near the
// view. Also how a message end is named as a lane on the HTML pages.

#include "backend/html_page_writer.hpp"
#include "engine/flow_message.hpp"
#include "flow/hosts.hpp"
#include "flow/json_message.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellisan {

// One message row of a page: a record of the message view and, on the first record of a
// message only, that message's packet tree.
struct DossierRow {
    JsonMessage record;
    const std::vector<engine::PdmlNode>* tree = nullptr;
};

// The lane of one end: its own name, else the hosts name of the address (with the port
// on the "port" axis, unless the hosts file names that port).
std::string endpoint_label(const JsonEndpoint& end, const HostsMap* hosts, std::string_view axis);

// Distinct labels over both ends of all rows.
size_t count_dossier_lanes(std::span<const DossierRow> rows, const HostsMap* hosts, std::string_view axis);

// Sort key of lane i under a hosts lane order: lanes the order names first, in its order,
// the others after them as they appeared.
std::pair<size_t, size_t> lane_order_key(const HostsLaneOrder& order, std::span<const std::string> lanes, size_t i);

Status write_html_sequence(PageWriter& writer, std::span<const DossierRow> rows, const HostsMap* hosts,
                           std::string_view axis, const std::optional<std::string>& result,
                           const HostsLaneOrder* order);

// The section from lanes worked out by the caller: `lanes` in first-appearance order,
// rows naming their ends by index into it. `order` may rearrange the lanes.
struct SequenceRow {
    uint32_t id = 0;
    uint32_t frame = 0;
    uint32_t src = 0;
    uint32_t dst = 0;
};
void write_sequence_section(PageWriter& writer, std::span<const std::string> lanes, std::span<const SequenceRow> rows,
                            const std::optional<std::string>& result, const HostsLaneOrder* order);

}  // namespace trellisan
