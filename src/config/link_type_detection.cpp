#include "config/link_type_detection.hpp"

#include "wireshark/decode_notices.hpp"
#include "wireshark/dlt_user.hpp"

namespace trellisan {

// Detection sees the merged tshark text and list, so decoding the user configured is
// left alone; a decision prints its notice and appends its arguments to `tshark_arg`.

void apply_link_type_detection(const std::vector<std::string>& inputs, const std::optional<std::string>& tshark_args,
                               std::vector<std::string>& tshark_arg) {
    report_dlt_auto_apply(tshark_arg, detect_dlt_decision(inputs, tshark_args, tshark_arg));
}

void apply_link_type_detection_for_input(const std::string& input, const std::optional<std::string>& tshark_args,
                                         std::vector<std::string>& tshark_arg) {
    report_dlt_auto_apply(tshark_arg, detect_dlt_for_input(input, tshark_args, tshark_arg));
}

}  // namespace trellisan
