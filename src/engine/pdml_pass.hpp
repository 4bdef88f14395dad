#pragma once
// The one pass over tshark's PDML that turns a capture into messages and sessions.

#include "common/pdml_tokenizer.hpp"
#include "common/result.hpp"
#include "engine/filter_pipeline.hpp"
#include "engine/session.hpp"
#include "fxt/model.hpp"
#include "wireshark/tools.hpp"

#include <functional>
#include <optional>
#include <string>

namespace trellisan::engine {

// Size of the buffer tshark's output is read through.
inline constexpr size_t kPdmlReadBuffer = size_t{1} << 20;

struct PdmlPassOutput {
    SessionTracker tracker;
    std::string stderr_text;  // the child's stderr, trimmed
    uint64_t packets = 0;     // packets closed in this pass
};

// The pass without the final stderr relay, for callers that decide about the child's
// exit first. `stop_children` runs before the drain is joined when the stream fails,
// so that a child that is still writing cannot keep the pass waiting.
Result<PdmlPassOutput> run_pdml_pass(pdml::Tokenizer& stream, StderrDrain* stderr_drain, FilterPipeline& pipeline,
                                     const fxt::Fxt& fxt, const std::optional<std::string>& source_label,
                                     const std::function<void()>& stop_children = {});

// Reads the whole stream, then relays the collected stderr as one
// "[tshark stderr]: ..." block when there is any.
Result<SessionTracker> process_pdml_stream(pdml::Tokenizer& stream, std::optional<StderrDrain> stderr_drain,
                                           FilterPipeline& pipeline, const fxt::Fxt& fxt,
                                           const std::optional<std::string>& source_label);

// Per-packet state back to empty; counts the packet.
void reset_packet_state(FilterPipeline& pipeline);

// "42" or "+42" as a frame number; nothing for any other text.
std::optional<uint32_t> parse_frame_number(std::string_view show);
// "seconds[.fraction]" as a UTC time within the years -9999 to 9999.
std::optional<Timestamp> parse_epoch_time(std::string_view show);

}  // namespace trellisan::engine
