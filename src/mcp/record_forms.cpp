// The JSON forms of the result records, for the tool bodies and the registry.
#include "mcp/record_codec.hpp"

namespace trellisan::mcp {

// Expands to three free functions for one record type T: encode returns the record as a json
// value, write_text returns its text form, and measure_text returns the size of that text. Each
// one only forwards to the matching codec routine, and the macro is undefined right after the list
// so the name cannot be reused later.
#define TRELLISAN_MCP_RECORD_FORMS(T)                                                  \
    nlohmann::json encode(const T& record) { return codec::encode_record(record); }     \
    std::string write_text(const T& record) { return codec::record_text(record); }      \
    std::size_t measure_text(const T& record) { return codec::record_text_size(record); }

// Each line gives one type its own encode, write_text and measure_text overloads, so a type that
// is left out of this list has none of the three.
TRELLISAN_MCP_RECORD_FORMS(ExploreResult)
TRELLISAN_MCP_RECORD_FORMS(ExtractSessionsResult)
TRELLISAN_MCP_RECORD_FORMS(ValidateFxtResult)
TRELLISAN_MCP_RECORD_FORMS(AnalyzeCaptureResult)
TRELLISAN_MCP_RECORD_FORMS(ProtocolInfo)
TRELLISAN_MCP_RECORD_FORMS(MaterializeConfigResult)
TRELLISAN_MCP_RECORD_FORMS(ConvertResult)
TRELLISAN_MCP_RECORD_FORMS(ExtractFieldsResult)
TRELLISAN_MCP_RECORD_FORMS(ProtocolFields)
TRELLISAN_MCP_RECORD_FORMS(QueryFieldsResult)
TRELLISAN_MCP_RECORD_FORMS(ExtractEndpointsResult)
TRELLISAN_MCP_RECORD_FORMS(ApplyRemarksResult)
TRELLISAN_MCP_RECORD_FORMS(CleanResult)
#undef TRELLISAN_MCP_RECORD_FORMS

std::size_t write_validate_fxt_result_json(const ValidateFxtResult& result) { return codec::record_text_size(result); }

// Produces the same text as write_text for AnalyzeCaptureResult, through the same codec call,
// under a tool-specific name.
std::string write_analyze_capture_result_json(const AnalyzeCaptureResult& result) { return codec::record_text(result); }

// Writes the key "protocols": and then the text of the whole vector, with no braces or comma
// around them, so the caller must place this fragment inside an object it is already building.
void write_protocol_fields_json(std::string& out, const std::vector<ProtocolFields>& protocols) {
    // The sink holds only a pointer to out, so all of its writes land in the caller's string.
    codec::TextSink sink{&out};
    sink.put("\"protocols\":");
    codec::Codec<std::vector<ProtocolFields>>::write(protocols, sink);
}

// Starts from an empty string, so the result holds nothing but the compact text of value.
std::string compact_text(const nlohmann::json& value) {
    std::string out;
    append_compact_text(out, value);
    return out;
}

void append_compact_text(std::string& out, const nlohmann::json& value) {
    codec::TextSink sink{&out};
    codec::put_value(sink, value);
}

}  // namespace trellisan::mcp
