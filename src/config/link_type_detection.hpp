#pragma once
// The seam between the configuration merges and automatic link-type decoding: after a
// command's tshark options are merged, the captures it reads may call for decoding
// arguments that are announced and appended to its `tshark_arg` list.

#include <optional>
#include <string>
#include <vector>

namespace trellisan {

// For `generate`: a decision over the whole merged input list. The run's PDML pass of a
// single capture, and the tshark version line when `version_check_follows`, are started
// meanwhile for the run to pick up.
void apply_link_type_detection(const std::vector<std::string>& inputs, const std::optional<std::string>& tshark_args,
                               std::vector<std::string>& tshark_arg, bool version_check_follows);

// For the commands that read one capture.
void apply_link_type_detection_for_input(const std::string& input, const std::optional<std::string>& tshark_args,
                                         std::vector<std::string>& tshark_arg);

}  // namespace trellisan
