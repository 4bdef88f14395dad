#pragma once
// Running tshark (behind mergecap for a series) and feeding its PDML to the pass.

#include "common/result.hpp"
#include "engine/filter_pipeline.hpp"
#include "engine/session.hpp"
#include "fxt/model.hpp"
#include "wireshark/tools.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trellisan::engine {

// tshark ended badly after the pass had read packets: the flow holds only what came
// before its end.
struct TsharkEndedEarly {
    std::string exit;  // "exit status: 2", "signal: 2 (SIGINT)"
    uint64_t packets = 0;
};

// "PCAP file does not exist: '{path}'": all there is to say of a capture that names
// nothing, so no wrapper puts another headline above it.
Error missing_capture_error(const std::string& path);
bool is_missing_capture(const Error& e);

// One capture through one tshark. A tshark that fails after packets keeps its flow;
// `ended_early`, when given, then says how it ended. `unreadable`, when given and the
// capture is read through a descriptor, receives tshark's own reason when it failed before
// its first packet over the capture itself (its message names it), rather than over its
// arguments: a file that is no capture, or one cut or damaged before any packet.
Result<SessionTracker> parse_capture(const TsharkInput& input, FilterPipeline& pipeline, const fxt::Fxt& fxt,
                                     std::optional<TsharkEndedEarly>* ended_early = nullptr,
                                     std::optional<std::string>* unreadable = nullptr);

// A series joined by mergecap and dissected as one stream; its messages carry
// `source_label` as their source file. `descriptors`, when given, holds per capture a
// descriptor open on it for mergecap to read in place of the path, or -1.
Result<SessionTracker> parse_merged(const std::vector<std::string>& captures, const std::string& tshark,
                                    const std::string& mergecap, std::vector<std::string> tshark_args,
                                    FilterPipeline& pipeline, const fxt::Fxt& fxt, const std::string& source_label,
                                    std::optional<TsharkEndedEarly>* ended_early = nullptr,
                                    const std::vector<int>& descriptors = {});

}  // namespace trellisan::engine
