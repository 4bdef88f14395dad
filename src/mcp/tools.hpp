#pragma once
// The eleven tool methods: one function per tool, named as the tool, taking its decoded
// parameter record and returning its result record. The registry (tool_router.cpp) decodes
// "arguments", calls the method on a worker thread and encodes what it returns.
//
// Each tool lives in its own file src/mcp/tool_<name>.cpp (helpers in further files named
// after it) and fills the result record of catalogue.hpp. Every failure is reported inside
// the result (`success` false and `error`; validate_fxt: `valid` false and an issue): a tool
// never answers with a protocol error, and nothing may throw out of it. Names,
// descriptions, schemas, decoding and encoding live in the catalogue; budgets are measured
// with measure_text()/write_text() or the write_*_json helpers of catalogue.hpp.
// Calls run concurrently on several workers; keep per-call state on the stack, and make
// temporary files unique per call.

#include "mcp/catalogue.hpp"

namespace trellisan::mcp {

ExploreResult explore(ExploreParams params);
ConvertResult convert(ConvertParams params);
ApplyRemarksResult apply_remarks(ApplyRemarksParams params);
ExtractSessionsResult extract_sessions(ExtractSessionsParams params);
ExtractFieldsResult extract_fields(ExtractFieldsParams params);
QueryFieldsResult query_fields(QueryFieldsParams params);
ExtractEndpointsResult extract_endpoints(ExtractEndpointsParams params);
AnalyzeCaptureResult analyze_capture(AnalyzeCaptureParams params);
ValidateFxtResult validate_fxt(ValidateFxtParams params);
CleanResult clean(CleanParams params);
MaterializeConfigResult materialize_config(MaterializeConfigParams params);

}  // namespace trellisan::mcp
