// The extract_fields tool: the capture's fields with example values through the compact
// `fields` command, low-value fields left out, grouped by protocol and fitted to a budget.
#include "mcp/extract_fields_budget.hpp"
#include "mcp/tool_child_runs.hpp"
#include "mcp/tool_inputs.hpp"
#include "mcp/tools.hpp"

#include "wireshark/link_probes.hpp"

#include <fmt/format.h>

namespace trellisan::mcp {

namespace {

// Parsed child output: each field name with its example strings, and the packet count, which stays
// 0 when the output gives none or null.
struct FieldsFile {
    std::vector<FieldInfo> fields;
    uint32_t packets_scanned = 0;
};

// Requires `fields` to be a JSON object whose every value is a string list; the first bad entry
// fails the read, its error wrapped by at_end like every other failure here.
Result<FieldsFile> read_fields_file(std::string text) {
    auto parsed = TRY(ChildJson::parse(std::move(text)));
    const auto& doc = parsed.doc;
    FieldsFile out;
    auto fields = doc.find("fields");
    if (fields == doc.end()) return parsed.at_end(Error("missing field `fields`"));
    if (!fields->is_object()) return parsed.at_end(Error("invalid type: expected a map for `fields`"));
    out.fields.reserve(fields->size());
    for (const auto& [name, examples] : fields->items()) {
        auto list = json_string_list(*fields, name);
        if (!list.ok()) return parsed.at_end(list.error());
        out.fields.push_back({name, std::move(list).value()});
    }
    if (auto it = doc.find("packets_scanned"); it != doc.end() && !it->is_null()) {
        auto n = json_u32(doc, "packets_scanned");
        if (!n.ok()) return parsed.at_end(n.error());
        out.packets_scanned = *n;
    }
    return out;
}

// Wraps each item in double quotes without escaping and joins them with commas inside brackets:
// {"-d", "x"} gives ["-d", "x"], and an empty list gives [].
std::string bracketed_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + items[i] + "\"";
    }
    return out + "]";
}

}  // namespace

// Runs the program's `fields` command in compact mode with the caller's example limits and empty
// fields excluded, drops low-value fields, groups the rest by protocol and fits them to a budget,
// reporting the cuts in `truncated`.
ExtractFieldsResult extract_fields(ExtractFieldsParams params) {
    ExtractFieldsResult result;
    // Builds a fresh result so no success field leaks into a failure; only the warnings gathered
    // so far are carried over.
    auto fail = [&](std::string error) {
        ExtractFieldsResult r;
        r.error = std::move(error);
        r.warnings = std::move(result.warnings);
        return r;
    };
    auto tshark_args = tshark_args_value(params.tshark_args);
    if (auto warning = check_tshark_args(tshark_args)) result.warnings.push_back(*warning);
    if (auto refused = check_mcp_tshark_args(tshark_args); !refused.ok()) return fail(refused.error().message());
    if (auto unfit = check_capture_paths({params.pcap_file}); !unfit.ok()) return fail(unfit.error().message());

    auto file = tool_result_file("extract_fields");
    if (!file.ok()) {
        result.warnings.clear();
        return fail(fmt::format("Failed to extract fields from PCAP: {}", file.error().message()));
    }
    std::vector<std::string> args = {"fields",
                                     "--input=" + params.pcap_file,
                                     "--output=" + file->path(),
                                     "--compact",
                                     fmt::format("--max-examples={}", params.max_examples),
                                     fmt::format("--max-example-length={}", params.max_example_length),
                                     "--exclude-empty=true"};
    // Protocols go as one comma-joined flag: {"tcp", "udp"} gives --protocols=tcp,udp.
    if (params.protocols) args.push_back("--protocols=" + join(*params.protocols, ","));
    if (tshark_args) push_tshark_arg_flags(*tshark_args, args);

    auto run = run_self_cli(args);
    if (!run.ok()) {
        result.warnings.clear();
        return fail(fmt::format("Failed to extract fields from PCAP: {}", run.error().message()));
    }
    std::string err = lossy(run->stderr_bytes);
    for (auto& w : collect_child_warnings(err)) result.warnings.push_back(std::move(w));
    if (!run->success()) return fail(describe_cli_failure(run->exit_code(), err));

    auto text = file->read();
    file->remove();
    if (!text.ok()) return fail(fmt::format("Failed to read extracted fields: {}", text.error().message()));
    auto parsed = read_fields_file(std::move(text).value());
    if (!parsed.ok()) return fail(fmt::format("Failed to parse fields JSON: {}", parsed.error().message()));

    // Counts for the pre-filter note: reading 120 fields and keeping 90 gives pre_filtered 30 and
    // the note "pre-filtered 30 low-value/bitmask fields (120 → 90)".
    const size_t read_count = parsed->fields.size();
    std::vector<FieldInfo> kept;
    kept.reserve(read_count);
    for (auto& f : parsed->fields)
        if (!is_low_value_field(f.name)) kept.push_back(std::move(f));
    const size_t left = kept.size();
    const size_t pre_filtered = read_count - left;

    result.success = true;
    result.packets_scanned = parsed->packets_scanned;
    // total_fields counts the fields left after the low-value filter, before the budget is applied
    // to the grouped protocols.
    result.total_fields = left;
    result.protocols = group_fields_by_protocol(std::move(kept));
    std::vector<std::string> notes = fit_extract_fields_budget(result.packets_scanned, left, result.protocols);
    // The pre-filter note is put first, and `truncated` is set only when there is at least one
    // note, all joined with "; ".
    if (pre_filtered > 0)
        notes.insert(notes.begin(), fmt::format("pre-filtered {} low-value/bitmask fields ({} → {})", pre_filtered,
                                                read_count, left));
    if (!notes.empty()) result.truncated = join(notes, "; ");

    // Only when no field is left and the caller passed no tshark_args is the capture probed for a
    // 3GPP L2 PDU carried in UDP; a hit becomes a warning naming the heuristic arguments and
    // sample to retry with.
    if (left == 0 && !params.tshark_args) {
        if (auto l2 = probe_l2_over_udp(params.pcap_file))
            result.warnings.push_back(fmt::format(
                "0 fields extracted — the UDP payload is undissected but carries a 3GPP {} L2 PDU ({}). Retry with "
                "tshark_args {}, or run materialize_config / use the {} sample so the heuristics are applied "
                "automatically.",
                l2->family, join(l2->protocols, ", "), bracketed_list(l2->heuristic_args), l2->sample));
    }
    return result;
}

}  // namespace trellisan::mcp
