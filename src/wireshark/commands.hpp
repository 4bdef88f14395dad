#pragma once
// The probing commands: fields, endpoints, query-fields and protocols, and the
// Wireshark version check that start-up runs before analyze and text-mode generate.

#include "cli/args.hpp"
#include "common/result.hpp"

namespace trellisan {

Status run_fields(const FieldsArgs& args);
Status run_endpoints(const EndpointsArgs& args);
Status run_query_fields(const QueryFieldsArgs& args);
Status run_protocols(const ProtocolsArgs& args);

// Prints an upgrade warning on stderr when tshark is older than recommended; never fails.
void check_wireshark_version();

}  // namespace trellisan
