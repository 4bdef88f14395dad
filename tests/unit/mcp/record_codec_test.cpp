// The record tables as the registry uses them: argument decoding with the reader's
// wording, result encoding with its omissions, and the measuring writers.
#include "mcp/record_codec.hpp"
#include "mcp/tool_router.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace trellisan::mcp {
namespace {

using codec::decode_record;
using nlohmann::json;

// Decodes the JSON text into a value-initialised P and reduces the outcome to one string: "ok" on
// success, otherwise the decoder's message. That lets every table row compare a single expected
// text. json::parse throws on malformed text, so each row's args must be well-formed JSON.
template <class P>
std::string decode_error(const std::string& args) {
    P p{};
    std::string err;
    if (decode_record(json::parse(args), p, err)) return "ok";
    return err;
}

// One row of the decode table. tool picks the parameter record through decode_for, args is raw
// JSON text, and expected is the exact string decode_error returns.
struct DecodeCase {
    const char* tool;
    const char* args;
    const char* expected;  // "ok" or the reader's message
};

// Maps a tool name to its parameter record type. A name not listed yields "unknown tool", which no
// row expects, so a misspelt tool makes its row fail rather than pass.
std::string decode_for(const std::string& tool, const std::string& args) {
    if (tool == "explore") return decode_error<ExploreParams>(args);
    if (tool == "extract_sessions") return decode_error<ExtractSessionsParams>(args);
    if (tool == "validate_fxt") return decode_error<ValidateFxtParams>(args);
    if (tool == "analyze_capture") return decode_error<AnalyzeCaptureParams>(args);
    if (tool == "materialize_config") return decode_error<MaterializeConfigParams>(args);
    if (tool == "convert") return decode_error<ConvertParams>(args);
    if (tool == "extract_fields") return decode_error<ExtractFieldsParams>(args);
    if (tool == "query_fields") return decode_error<QueryFieldsParams>(args);
    if (tool == "apply_remarks") return decode_error<ApplyRemarksParams>(args);
    if (tool == "clean") return decode_error<CleanParams>(args);
    return "unknown tool";
}

// Pins the exact wording for each kind of bad value: missing required fields, wrong JSON types,
// and integers outside u32 (0 and 4294967295 pass, -1 and 4294967296 fail). It also covers floats
// even when integral like 1.0, null for plain booleans and strings, and a TsharkArgs that is
// neither a string nor a string list. Rows carrying only the bad key show that a type error is
// reported before any missing required field.
TEST(McpDecode, ReaderMessagesForEachKindOfBadValue) {
    const DecodeCase cases[] = {
        {"explore", "{}", "missing field `input`"},
        {"explore", R"({"input":["a"]})", "missing field `fxt_file`"},
        {"explore", R"({"axis":5})", "invalid type: integer `5`, expected a string"},
        {"explore", R"({"input":["a"],"fxt_file":"f","output_dir":"o","web":{"x":[1]},"axis":"mac"})", "ok"},
        {"explore", R"({"input":["a"],"fxt_file":"f","output_dir":"o","max_params":0})", "ok"},
        {"explore", R"({"input":["a"],"fxt_file":"f","output_dir":"o","max_params":4294967295})", "ok"},
        {"explore", R"({"max_params":-1})", "invalid value: integer `-1`, expected u32"},
        {"explore", R"({"max_params":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {"explore", R"({"max_params":2.5})", "invalid type: floating point `2.5`, expected u32"},
        {"explore", R"({"max_params":1.0})", "invalid type: floating point `1.0`, expected u32"},
        {"explore", R"({"merge_inputs":null})", "invalid type: null, expected a boolean"},
        {"explore", R"({"format":"pdf"})", "invalid type: string \"pdf\", expected a sequence"},
        {"explore", R"({"input":[1]})", "invalid type: integer `1`, expected a string"},
        {"explore", R"({"input":"a\"b\n"})", "invalid type: string \"a\\\"b\\n\", expected a sequence"},
        {"extract_sessions", R"({"input":["a"],"fxt_file":"f"})", "missing field `output_dir`"},
        {"explore", R"({"input":["a"],"fxt_file":"f","output_dir":"o","tshark_args":""})", "ok"},
        {"explore", R"({"input":["a"],"fxt_file":"f","output_dir":"o","tshark_args":[]})", "ok"},
        {"explore", R"({"tshark_args":[1]})", "data did not match any variant of untagged enum TsharkArgs"},
        {"explore", R"({"tshark_args":{}})", "data did not match any variant of untagged enum TsharkArgs"},
        {"validate_fxt", R"({"fxt_file":"f","detail":null})", "invalid type: null, expected string or map"},
        {"validate_fxt", R"({"fxt_file":"f","detail":"FULL"})", "unknown variant `FULL`, expected `summary` or `full`"},
        {"validate_fxt", R"({"fxt_file":"f","detail":{"full":null}})", "ok"},
        {"validate_fxt", R"({"fxt_file":"f","detail":{}})", "invalid value: map, expected map with a single key"},
        {"validate_fxt", R"({"fxt_file":"f","detail":7})", "invalid type: integer `7`, expected string or map"},
        {"analyze_capture", R"({"pcap_file":"p","full_scan":null})", "invalid type: null, expected a boolean"},
        {"materialize_config", R"({"pcap_file":"x","force":null})", "invalid type: null, expected a boolean"},
        {"materialize_config", R"({"pcap_file":"x","tshark_arg":"-x"})", "invalid type: string \"-x\", expected a sequence"},
        {"materialize_config", R"({"pcap_file":"x","pdcp_nr_sn_length":18})", "invalid type: integer `18`, expected a string"},
        {"materialize_config", R"({"pcap_file":"x","pdcp_nr_keys":[{"rrc_cipher_key":"00"}]})", "missing field `ueid`"},
        {"materialize_config", R"({"pcap_file":"x","pdcp_nr_keys":[{"ueid":1,"note":"x"}]})", "ok"},
        {"materialize_config", R"({"pcap_file":"x","pdcp_nr_keys":[{"ueid":-1}]})", "invalid value: integer `-1`, expected u32"},
        {"materialize_config", R"({"pcap_file":"x","pdcp_nr_keys":[{"ueid":1.5}]})", "invalid type: floating point `1.5`, expected u32"},
        {"materialize_config", R"({"pcap_file":"x","pdcp_lte_keys":[[7]]})", "ok"},
        {"materialize_config", R"({"pcap_file":"x","pdcp_lte_keys":[[]]})", "invalid length 0, expected struct PdcpUeKey with 5 elements"},
        {"materialize_config", R"({"pcap_file":"x","pdcp_lte_keys":[[1,null,null,null,null,null]]})", "invalid length 6, expected fewer elements in array"},
        {"materialize_config", R"({"pcap_file":"x","pdcp_lte_keys":["k"]})", "invalid type: string \"k\", expected struct PdcpUeKey"},
        {"convert", R"({"input":["a"],"format":null})", "invalid type: null, expected a string"},
        {"extract_fields", R"({"pcap_file":"p","max_examples":-1})", "invalid value: integer `-1`, expected usize"},
        {"query_fields", R"({"pcap_file":"p"})", "missing field `fields`"},
        {"apply_remarks", "{}", "missing field `ndjson`"},
        {"clean", R"({"output_dir":5})", "invalid type: integer `5`, expected a string"},
        {"clean", R"({"output_dir":"o","dry_run":"true"})", "invalid type: string \"true\", expected a boolean"},
        // The first bad key in byte order wins over later ones and over missing fields.
        {"clean", R"({"force":1,"dry_run":2})", "invalid type: integer `2`, expected a boolean"},
    };
    // Streaming tool and args names the failing row, since a failure inside the loop would
    // otherwise show only the two strings.
    for (const auto& c : cases) EXPECT_EQ(decode_for(c.tool, c.args), c.expected) << c.tool << " " << c.args;
}

// Checks what decoding leaves in fields the JSON omits or sets to null. merge_inputs defaults to
// false, while auto_open and write_gitignore default to true.
TEST(McpDecode, DefaultsAndNullsOfOptionalFields) {
    ExploreParams p;
    std::string err;
    // An explicit null is taken for the optional axis, unlike the null merge_inputs rejected in
    // the table, which is a plain boolean.
    ASSERT_TRUE(decode_record(json::parse(R"({"input":["a"],"fxt_file":"f","output_dir":"o","axis":null})"), p, err));
    EXPECT_FALSE(p.merge_inputs);
    EXPECT_TRUE(p.auto_open);
    EXPECT_FALSE(p.axis.has_value());
    EXPECT_FALSE(p.tshark_args.has_value());

    MaterializeConfigParams m;
    // A key entry may be a positional array shorter than its five elements: [7] fills only ueid
    // and leaves the later keys empty. The JSON key "template" lands in the member template_.
    ASSERT_TRUE(decode_record(json::parse(R"({"pcap_file":"x","pdcp_lte_keys":[[7]],"template":"sip"})"), m, err));
    EXPECT_TRUE(m.write_gitignore);
    ASSERT_EQ(m.pdcp_lte_keys.size(), 1u);
    EXPECT_EQ(m.pdcp_lte_keys[0].ueid, 7u);
    EXPECT_FALSE(m.pdcp_lte_keys[0].up_cipher_key.has_value());
    EXPECT_EQ(m.template_, "sip");

    ValidateFxtParams v;
    // A plain string for tshark_args selects the Single variant and keeps the text whole, "-Y dns"
    // unsplit; an absent detail becomes Summary.
    ASSERT_TRUE(decode_record(json::parse(R"({"fxt_file":"f","tshark_args":"-Y dns"})"), v, err));
    EXPECT_EQ(v.detail, ResponseDetail::Summary);
    ASSERT_TRUE(v.tshark_args);
    EXPECT_EQ(v.tshark_args->kind, TsharkArgs::Kind::Single);
    EXPECT_EQ(v.tshark_args->single, "-Y dns");
}

// encode builds a json value whose compact text lists keys in sorted order. Unset optional scalars
// such as error, next_action and viewer_path appear as null. Unset optional collections like
// captures and warnings are left out entirely.
TEST(McpEncode, OmissionsNullsAndKeyOrder) {
    ExploreResult e;
    e.output_dir = "o";
    e.fxt_file = "f";
    EXPECT_EQ(compact_text(encode(e)),
              R"({"error":null,"fxt_file":"f","next_action":null,"output_dir":"o","success":false,"viewer_opened":false,"viewer_path":null})");
    // Emplacing an empty optional is enough to make its key appear.
    e.captures.emplace();
    EXPECT_TRUE(encode(e).contains("captures"));
    EXPECT_FALSE(encode(e).contains("warnings"));

    ExtractSessionsResult s;
    s.output_dir = "o";
    // A zero count is still written, and nested objects are sorted too: count, outcome,
    // session_type.
    s.session_summary.push_back({"SIP", "success", 0});
    EXPECT_EQ(compact_text(encode(s)),
              R"({"output_dir":"o","session_summary":[{"count":0,"outcome":"success","session_type":"SIP"}],"success":false})");

    ValidateFxtResult v;
    // write_text keeps declared member order (valid, fxt_file, issues, summary, missing_fields)
    // rather than sorted order. It drops the issue's unset optionals instead of writing null, yet
    // writes the emplaced empty missing_fields as [].
    v.issues.push_back(FxtValidationIssue{"error", "bad", 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    v.missing_fields.emplace();
    EXPECT_EQ(write_text(v),
              R"({"valid":false,"fxt_file":"","issues":[{"severity":"error","message":"bad","line":3}],"summary":"","missing_fields":[]})");
    // A default MaterializeConfigResult encodes its lists as empty arrays and both status fields
    // as "not_applicable"; no member is null.
    MaterializeConfigResult m;
    EXPECT_EQ(compact_text(encode(m)),
              R"({"auto_applied_tshark_args":[],"fxt_validation":[],"gitignore_action":"not_applicable","messages":[],"null_decipher":"not_applicable","success":false})");
    // Set optionals show their values (149, an empty array) while the unset error is null.
    AnalyzeCaptureResult a;
    a.auto_applied_dlt = 149;
    a.auto_applied_tshark_args.emplace();
    const json aj = encode(a);
    EXPECT_EQ(aj["auto_applied_dlt"], 149);
    EXPECT_EQ(aj["auto_applied_tshark_args"], json::array());
    EXPECT_TRUE(aj["error"].is_null());
}

// measure_text must predict the compact text's byte length exactly, for every kind of escaping the
// writer performs.
TEST(McpEncode, MeasuringWritersMatchTheTextItem) {
    // Escapes, control characters and invalid UTF-8 count exactly as they are written.
    CleanResult c;
    // Mixes a quote, backslash, newline, tab, a 0x01 control, DEL, two invalid bytes and a valid
    // two-byte character. After parsing, each invalid byte reads back as one replacement
    // character, while DEL and é pass through.
    c.output_dir = std::string("a\"b\\c\n\t\x01\x7f") + "\xff\xfe" + "é";
    c.summary = "s";
    // A 0x1f control inside a name and a lone lead byte with nothing after it, both inside a list.
    c.files_kept_sample = {"x\x1fy", "\xc3"};
    c.error = "e\r";
    const std::string text = compact_text(encode(c));
    EXPECT_EQ(json::parse(text)["output_dir"], std::string("a\"b\\c\n\t\x01\x7f") + "\xef\xbf\xbd\xef\xbf\xbd" + "é");
    // Both the measurement and the writer's own output must equal the compact text's length.
    EXPECT_EQ(measure_text(c), text.size());
    EXPECT_EQ(write_text(c).size(), text.size());
    EXPECT_NE(text.find("\\u0001"), std::string::npos);

    ValidateFxtResult v;
    // A three-byte character cut after its second byte, plus a nested conflict holding a negative
    // integer. Here the writer's result is compared directly with a byte count.
    v.fxt_file = "t\xe2\x80";
    v.conflicts.emplace().push_back(TemplateConflict{{1, 2}, 2, {ConflictingTemplate{0, "sip.Method", "INVITE", true, -3, false}}, false, ""});
    EXPECT_EQ(write_validate_fxt_result_json(v), compact_text(encode(v)).size());

    std::string fields;
    // The protocols writer appends a bare "protocols" member, without enclosing braces, to the
    // given string, in declared member order.
    write_protocol_fields_json(fields, {ProtocolFields{"sip", 1, {FieldInfo{"sip.Method", {"INVITE"}}}}});
    EXPECT_EQ(fields, R"("protocols":[{"protocol":"sip","field_count":1,"fields":[{"name":"sip.Method","examples":["INVITE"]}]}])");
}

// encode widens each float to double, so 0.1f prints all its double digits (0.10000000149011612)
// and 1.0f keeps ".0". NaN, which JSON cannot hold, becomes null. The dedicated writer prints the
// float's shortest form, 0.1.
TEST(McpEncode, FloatsWidenedInTheValueAndShortInTheWriter) {
    AnalyzeCaptureResult a;
    a.suggested_templates.push_back(TemplateMatch{"sip/explore.fxt.xml", {"SIP"}, 0.1f, true});
    a.suggested_templates.push_back(TemplateMatch{"x", {}, 1.0f, false});
    a.suggested_templates.push_back(TemplateMatch{"y", {}, std::numeric_limits<float>::quiet_NaN(), false});
    const std::string value_text = compact_text(encode(a));
    EXPECT_NE(value_text.find("\"match_score\":0.10000000149011612"), std::string::npos);
    EXPECT_NE(value_text.find("\"match_score\":1.0"), std::string::npos);
    EXPECT_NE(value_text.find("\"match_score\":null"), std::string::npos);
    const std::string writer_text = write_analyze_capture_result_json(a);
    EXPECT_NE(writer_text.find("\"match_score\":0.1,"), std::string::npos);
    // This result's writer text carries no entity_hints key at all.
    EXPECT_EQ(writer_text.find("\"entity_hints\""), std::string::npos);
    // EntityHint keeps its declared order in the writer.
    ProtocolInfo p;
    p.entity_hints.push_back(EntityHint{5060, "Proxy", "SIP"});
    // The writer emits port, entity_name, domain, which is not the alphabetical order encode would
    // give.
    EXPECT_NE(write_text(p).find(R"({"port":5060,"entity_name":"Proxy","domain":"SIP"})"), std::string::npos);
}

// An empty optional means the root type is "object". Otherwise the message distinguishes another
// type name, a missing type, and a non-string type, printed as compact JSON.
TEST(McpCatalogue, OutputSchemaRootCheck) {
    EXPECT_FALSE(check_output_schema_root(json{{"type", "object"}}));
    EXPECT_EQ(*check_output_schema_root(json{{"type", "array"}}),
              "MCP specification requires tool outputSchema to have root type 'object', but found 'array'.");
    EXPECT_EQ(*check_output_schema_root(json::object()),
              "Schema is missing 'type' field. MCP specification requires outputSchema to have root type 'object'.");
    EXPECT_EQ(*check_output_schema_root(json{{"type", json::array({"object", "null"})}}),
              "Schema 'type' field has unexpected format: [\"object\",\"null\"]. Expected \"object\".");
    // Building the router must succeed. The count pins the number of registered tools, so adding
    // or removing a tool means updating 11 here.
    auto registry = build_tool_router();
    ASSERT_TRUE(registry.ok());
    EXPECT_EQ((*registry)->routes().size(), 11u);
    EXPECT_EQ((*registry)->routes().front().name, "explore");
}

}  // namespace
}  // namespace trellisan::mcp
