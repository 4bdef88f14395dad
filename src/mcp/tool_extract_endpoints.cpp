// The extract_endpoints tool: the capture's unique endpoints through the `endpoints`
// command, with a hint on turning them into a hosts file.
#include "common/excerpt.hpp"
#include "mcp/tool_child_runs.hpp"
#include "mcp/tool_inputs.hpp"
#include "mcp/tools.hpp"

#include <fmt/format.h>

namespace trellisan::mcp {

namespace {

// A hosts file line is the address, white space (spaces or tabs, any number) and the name.
const char* endpoints_hint(const std::string& axis) {
    // Only reached after extract_endpoints has accepted the axis, so any value here other than
    // "mac" and "port" is "ip" and gets the IP line.
    if (axis == "mac")
        return "Save as hosts.txt (one line each: MAC, spaces or tabs, name) in the PCAP directory. MAC addresses map "
               "to friendly names for wifi-message / mac-message diagrams. Pass via hosts_file parameter to "
               "explore/extract_sessions.";
    if (axis == "port")
        return "Save as hosts.txt (one line each: IP:port, spaces or tabs, name) in the PCAP directory. Pass via "
               "hosts_file parameter to explore/extract_sessions.";
    return "Save as hosts.txt (one line each: IP, spaces or tabs, name) in the PCAP directory. Pass via hosts_file "
           "parameter to explore/extract_sessions.";
}

}  // namespace

// Runs the program's own `endpoints` command on one capture, writing JSON to a private result
// file, then reads its `endpoints` string list and an optional `packets_scanned` count; the hint
// is picked by axis.
ExtractEndpointsResult extract_endpoints(ExtractEndpointsParams params) {
    ExtractEndpointsResult result;
    // Every failure goes through here: the success fields are reset so a failed result carries
    // only the error and whatever warnings were kept, never a partial endpoint list.
    auto fail = [&](std::string error) {
        result.success = false;
        result.error = std::move(error);
        result.endpoints.clear();
        result.packets_scanned = 0;
        result.hint.reset();
        return result;
    };
    // Refused here, in the tool's words, before anything runs.
    if (params.axis != "ip" && params.axis != "port" && params.axis != "mac")
        return fail(fmt::format("Invalid axis {}: extract_endpoints lists endpoints by \"ip\" (addresses), \"port\" "
                                "(address:port pairs) or \"mac\" (link-layer addresses) only.",
                                debug_quote(excerpt(params.axis, 40))));
    // A tshark_args warning is recorded before the refusal checks, so it stays in the result even
    // when the call is then refused.
    auto tshark_args = tshark_args_value(params.tshark_args);
    if (auto warning = check_tshark_args(tshark_args)) result.warnings.push_back(*warning);
    if (auto refused = check_mcp_tshark_args(tshark_args); !refused.ok()) return fail(refused.error().message());
    if (auto unfit = check_capture_paths({params.pcap_file}); !unfit.ok()) return fail(unfit.error().message());

    auto file = tool_result_file("extract_endpoints");
    if (!file.ok()) {
        // When no result file can be had, or the child cannot be run, earlier warnings are dropped
        // and only the error is returned.
        result.warnings.clear();
        return fail(fmt::format("Failed to extract endpoints: {}", file.error().message()));
    }
    std::vector<std::string> args = {"endpoints", "--input=" + params.pcap_file, "--output=" + file->path(),
                                     "--axis=" + params.axis};
    if (tshark_args) push_tshark_arg_flags(*tshark_args, args);

    auto run = run_self_cli(args);
    if (!run.ok()) {
        result.warnings.clear();
        return fail(fmt::format("Failed to extract endpoints: {}", run.error().message()));
    }
    std::string err = lossy(run->stderr_bytes);
    // Child warnings are collected from stderr before the exit status is looked at, so a failed
    // run still reports them beside its error.
    for (auto& w : collect_child_warnings(err)) result.warnings.push_back(std::move(w));
    if (!run->success()) return fail(describe_cli_failure(run->exit_code(), err));

    auto text = file->read();
    // The file is removed as soon as it has been read, whether or not the read worked.
    file->remove();
    if (!text.ok()) return fail(fmt::format("Failed to read endpoints output: {}", text.error().message()));

    auto parsed = ChildJson::parse(std::move(text).value());
    if (!parsed.ok()) return fail(fmt::format("Failed to parse endpoints JSON: {}", parsed.error().message()));
    auto endpoints = json_string_list(parsed->doc, "endpoints");
    if (!endpoints.ok())
        return fail(fmt::format("Failed to parse endpoints JSON: {}", parsed->at_end(endpoints.error()).message()));
    uint32_t packets = 0;
    // An absent or null count leaves 0; a count that is present but not an unsigned 32-bit number
    // fails the whole call.
    if (auto it = parsed->doc.find("packets_scanned"); it != parsed->doc.end() && !it->is_null()) {
        auto n = json_u32(parsed->doc, "packets_scanned");
        if (!n.ok()) return fail(fmt::format("Failed to parse endpoints JSON: {}", parsed->at_end(n.error()).message()));
        packets = *n;
    }
    result.success = true;
    result.error.reset();
    result.endpoints = std::move(endpoints).value();
    result.packets_scanned = packets;
    result.hint = endpoints_hint(params.axis);
    return result;
}

}  // namespace trellisan::mcp
