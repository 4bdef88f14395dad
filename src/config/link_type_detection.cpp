#include "config/link_type_detection.hpp"

namespace trellisan {

// Link-type detection plugs in here: ask it for a decision on the input(s) with the
// merged tshark text and list (so user-configured decoding is left alone), then let it
// print its notice and append the decision's arguments to `tshark_arg`. Until the
// detection exists no decision is made and the list stays as merged.

void apply_link_type_detection(const std::vector<std::string>& /*inputs*/,
                               const std::optional<std::string>& /*tshark_args*/,
                               std::vector<std::string>& /*tshark_arg*/) {}

void apply_link_type_detection_for_input(const std::string& /*input*/,
                                         const std::optional<std::string>& /*tshark_args*/,
                                         std::vector<std::string>& /*tshark_arg*/) {}

}  // namespace trellisan
