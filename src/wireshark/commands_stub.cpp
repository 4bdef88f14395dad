/*
 * Every probing command returns an error naming itself, and the version check does nothing, so
 * start-up never prints an upgrade warning.
 */
#include "wireshark/commands.hpp"

namespace trellisan {

Status run_fields(const FieldsArgs&) { return Error("fields: not built yet"); }
Status run_endpoints(const EndpointsArgs&) { return Error("endpoints: not built yet"); }
Status run_query_fields(const QueryFieldsArgs&) { return Error("query-fields: not built yet"); }
Status run_protocols(const ProtocolsArgs&) { return Error("protocols: not built yet"); }
void check_wireshark_version() {}

}  // namespace trellisan
