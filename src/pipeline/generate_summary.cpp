#include "pipeline/generate_summary.hpp"

#include "common/json_text.hpp"
#include "common/utf8.hpp"

#include <algorithm>
#include <tuple>

namespace trellisan {

namespace {
void key(std::string& out, const char* k) {
    out += '"';
    out += k;
    out += "\":";
}

void string_array(std::string& out, const std::vector<std::string>& v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        json_text::append_string(out, v[i]);
    }
    out += ']';
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && utf8::iequals_ascii(text.substr(text.size() - suffix.size()), suffix);
}

void optional_count(std::string& out, const std::optional<uint32_t>& v) {
    out += v ? std::to_string(*v) : "null";
}
}  // namespace

Result<std::string> serialize_generate_summary(const JsonGenerateSummary& s) {
    std::string out = "{";
    key(out, "success");
    out += s.success ? "true" : "false";
    out += ',';
    key(out, "command");
    json_text::append_string(out, s.command);
    out += ',';
    key(out, "output_dir");
    json_text::append_string(out, s.output_dir);
    out += ',';
    key(out, "inputs");
    string_array(out, s.inputs);
    out += ',';
    key(out, "formats");
    string_array(out, s.formats);
    out += ',';
    key(out, "has_session_config");
    out += s.has_session_config ? "true" : "false";
    out += ',';
    key(out, "output_files");
    string_array(out, s.output_files);
    out += ',';
    key(out, "session_summary");
    if (!s.session_summary) {
        out += "null";
    } else {
        out += '[';
        for (size_t i = 0; i < s.session_summary->size(); ++i) {
            const auto& e = (*s.session_summary)[i];
            if (i) out += ',';
            out += "{\"session_type\":";
            json_text::append_string(out, e.session_type);
            out += ",\"outcome\":";
            json_text::append_string(out, e.outcome);
            out += ",\"count\":" + std::to_string(e.count) + "}";
        }
        out += ']';
    }
    out += ',';
    key(out, "session_files");
    if (!s.session_files) {
        out += "null";
    } else {
        out += '[';
        for (size_t i = 0; i < s.session_files->size(); ++i) {
            const auto& e = (*s.session_files)[i];
            if (i) out += ',';
            out += "{\"session_type\":";
            json_text::append_string(out, e.session_type);
            out += ",\"outcome\":";
            json_text::append_string(out, e.outcome);
            out += ",\"result_reason\":";
            if (e.result_reason) json_text::append_string(out, *e.result_reason);
            else out += "null";
            out += ",\"output_file\":";
            json_text::append_string(out, e.output_file);
            out += '}';
        }
        out += ']';
    }
    out += ',';
    key(out, "matched_frames_count");
    optional_count(out, s.matched_frames_count);
    out += ',';
    key(out, "message_count");
    optional_count(out, s.message_count);
    out += ',';
    key(out, "total_packets_scanned");
    optional_count(out, s.total_packets_scanned);
    out += ',';
    key(out, "filter_deduplicated_count");
    optional_count(out, s.filter_deduplicated_count);
    if (!s.succeeded_inputs.empty()) {
        out += ',';
        key(out, "succeeded_inputs");
        string_array(out, s.succeeded_inputs);
    }
    if (!s.skipped.empty()) write_skipped_entry(out, s.skipped);
    out += ',';
    key(out, "errors");
    string_array(out, s.errors);
    if (!s.warnings.empty()) {
        out += ',';
        key(out, "warnings");
        string_array(out, s.warnings);
    }
    out += '}';
    return out;
}

void write_skipped_entry(std::string& out, const std::vector<SkippedRender>& skipped) {
    out += ',';
    key(out, "skipped");
    out += '[';
    for (size_t i = 0; i < skipped.size(); ++i) {
        if (i) out += ',';
        out += "{\"path\":";
        json_text::append_string(out, skipped[i].path);
        out += ",\"reason\":";
        json_text::append_string(out, skipped[i].reason);
        out += '}';
    }
    out += ']';
}

std::vector<JsonSessionSummaryEntry> collect_session_summary(
    const std::map<std::pair<std::string, std::string>, uint32_t>& session_counts) {
    std::vector<JsonSessionSummaryEntry> out;
    for (const auto& [k, count] : session_counts) out.push_back({k.first, k.second, count});
    // The map already orders by (type, outcome) byte-wise.
    return out;
}

std::vector<JsonSessionFileEntry> relative_ndjson_outputs(const std::string& output_dir,
                                                          const std::vector<std::string>& output_files) {
    std::vector<JsonSessionFileEntry> out;
    for (const auto& file : output_files) {
        std::string_view rest = file;
        auto slash = rest.find_last_of("/\\");
        std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        auto dot = name.rfind('.');
        if (dot == std::string_view::npos || dot == 0 || !utf8::iequals_ascii(name.substr(dot + 1), "ndjson")) continue;
        // An annotated twin or a packet-tree sidecar lies beside its session's flow but is
        // no session of its own.
        std::string_view stem = name.substr(0, dot);
        if (ends_with_ascii_ci(stem, ".annotated") || ends_with_ascii_ci(stem, ".trees")) continue;
        if (!output_dir.empty() && rest.starts_with(output_dir)) rest.remove_prefix(output_dir.size());
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
        std::vector<std::string_view> parts;
        size_t pos = 0;
        while (pos <= rest.size()) {
            size_t sep = rest.find_first_of("/\\", pos);
            std::string_view part = rest.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
            if (!part.empty()) parts.push_back(part);
            if (sep == std::string_view::npos) break;
            pos = sep + 1;
        }
        if (parts.size() < 3) continue;
        size_t n = parts.size();
        out.push_back({std::string(parts[n - 3]), std::string(parts[n - 2]), std::nullopt, file});
    }
    std::stable_sort(out.begin(), out.end(), [](const JsonSessionFileEntry& a, const JsonSessionFileEntry& b) {
        return std::tie(a.session_type, a.outcome, a.result_reason, a.output_file) <
               std::tie(b.session_type, b.outcome, b.result_reason, b.output_file);
    });
    return out;
}

JsonGenerateSummary failed_generate_summary(const Error& error) {
    JsonGenerateSummary s;
    s.success = false;
    s.errors.push_back(error.joined());
    s.warnings = error.notices();
    return s;
}

}  // namespace trellisan
