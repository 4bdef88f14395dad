#include "pipeline/generate_summary.hpp"

#include "common/json_text.hpp"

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
    if (!s.skipped.empty()) {
        out += ',';
        key(out, "skipped");
        out += '[';
        for (size_t i = 0; i < s.skipped.size(); ++i) {
            if (i) out += ',';
            out += "{\"path\":";
            json_text::append_string(out, s.skipped[i].path);
            out += ",\"reason\":";
            json_text::append_string(out, s.skipped[i].reason);
            out += '}';
        }
        out += ']';
    }
    out += ',';
    key(out, "errors");
    string_array(out, s.errors);
    out += '}';
    return out;
}

JsonGenerateSummary failed_generate_summary(std::string error_text) {
    JsonGenerateSummary s;
    s.success = false;
    s.errors.push_back(std::move(error_text));
    return s;
}

}  // namespace trellisan
