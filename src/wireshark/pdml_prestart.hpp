#pragma once
// A capture's PDML pass started ahead of time. tshark takes about a second to load its
// dissectors before it reads a packet; started while the link-type probe, the version
// check and the template check run, that second is spent once instead of one after
// the other. The pass picks the child up only when it would have started exactly the
// same one; otherwise the early child is stopped and a new one started.

#include "common/result.hpp"
#include "common/subprocess.hpp"
#include "wireshark/tools.hpp"

#include <optional>
#include <string>
#include <vector>

namespace trellisan {

// How the PDML pass starts tshark for one capture.
SpawnOptions pdml_pass_spawn_options(const TsharkInput& input);

// Starts the pass of `capture` as the run will start it, given the configured tshark
// options that will reach it. Quiet; does nothing when the run would print something
// of its own on the way (a tshark.env beside the capture, unbalanced --tshark-args)
// or when tshark cannot start (the run reports that itself).
void prestart_pdml_pass(const std::string& capture, const std::optional<std::string>& tshark_args,
                        const std::vector<std::string>& tshark_arg);

// Stops an early pass that will not be used.
void cancel_prestarted_pdml_pass();

// The early child when it was started with exactly `options`; otherwise a new child
// (an early one that does not match is stopped first).
Result<Subprocess> take_prestarted_or_spawn(const SpawnOptions& options);

}  // namespace trellisan
