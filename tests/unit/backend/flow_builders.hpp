/*
 * Builds engine flow values for backend tests with defaults filled in, so a test states only
 * addresses, ports, label and frame. refs turns a flow into the pointer view that some page
 * functions take.
 */
#pragma once
// Small builders for flows in backend tests.

#include "engine/flow_message.hpp"

#include <optional>
#include <string>
#include <vector>

namespace backend_test {

using trellisan::engine::FlowEndpoint;
using trellisan::engine::FlowMessage;
using trellisan::engine::MessageOccurrence;

inline FlowEndpoint ep(std::string addr, std::optional<std::string> port = std::nullopt) {
    return FlowEndpoint{std::move(addr), std::move(port), std::nullopt};
}

inline FlowMessage msg(FlowEndpoint src, FlowEndpoint dst, std::string label = "MSG",
                       std::optional<uint32_t> frame = std::nullopt) {
    FlowMessage m;
    m.src = std::move(src);
    m.dst = std::move(dst);
    // Each message gets exactly one occurrence, carrying the label, with empty params and the two
    // optional fields unset.
    m.occurrences.push_back(MessageOccurrence{std::move(label), {}, std::nullopt, std::nullopt});
    m.frame = frame;
    return m;
}

// The pointers point into flow, so they stay valid only while that vector lives and is not
// resized.
inline std::vector<const FlowMessage*> refs(const std::vector<FlowMessage>& flow) {
    std::vector<const FlowMessage*> out;
    for (const auto& m : flow) out.push_back(&m);
    return out;
}

}  // namespace backend_test
