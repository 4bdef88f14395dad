/*
 * Builds and returns an error carrying the kBackendUnavailable message.
 */
#include "pipeline/backend_unavailable.hpp"

namespace trellisan {

Status pdf_html_backend_unavailable() { return Error(kBackendUnavailable); }

}  // namespace trellisan
