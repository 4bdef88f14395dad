#include "config/link_type_detection.hpp"

#include "wireshark/decode_notices.hpp"
#include "wireshark/dlt_user.hpp"
#include "wireshark/pdml_prestart.hpp"
#include "wireshark/tools.hpp"
#include "wireshark/version.hpp"

namespace trellisan {

// Detection sees the merged tshark text and list, so decoding the user configured is
// left alone; a decision prints its notice and appends its arguments to `tshark_arg`.

void apply_link_type_detection(const std::vector<std::string>& inputs, const std::optional<std::string>& tshark_args,
                               std::vector<std::string>& tshark_arg, bool version_check_follows) {
    // Each of these waits a second or so for tshark to load its dissectors, so they
    // start side by side: the version line, the capture's PDML pass, the L2-over-UDP
    // probe. Notices still come out in their usual order.
    DltPlan plan = plan_dlt_decision(inputs, tshark_args, tshark_arg);
    if (version_check_follows && plan.input) prefetch_tool_version(tshark_program());
    bool early_pass = inputs.size() == 1 && plan.input;
    if (early_pass) {
        std::vector<std::string> args = tshark_arg;
        if (plan.decision) args.insert(args.end(), plan.decision->tshark_args.begin(), plan.decision->tshark_args.end());
        prestart_pdml_pass(*plan.input, tshark_args, args);
    }
    bool probing = plan.l2_probe;
    auto decision = finish_dlt_decision(std::move(plan));
    // The early pass lacks what the probe adds.
    if (early_pass && probing && decision) cancel_prestarted_pdml_pass();
    report_dlt_auto_apply(tshark_arg, std::move(decision));
}

void apply_link_type_detection_for_input(const std::string& input, const std::optional<std::string>& tshark_args,
                                         std::vector<std::string>& tshark_arg) {
    report_dlt_auto_apply(tshark_arg, detect_dlt_for_input(input, tshark_args, tshark_arg));
}

}  // namespace trellisan
