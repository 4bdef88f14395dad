#pragma once
// Stand-in for the PDF and HTML writers, which this build does not carry: every call
// fails, so the capture that needed them is reported as skipped.

#include "common/result.hpp"

namespace trellisan {

inline constexpr const char* kBackendUnavailable = "PDF and HTML output is not available in this build.";

Status pdf_html_backend_unavailable();

}  // namespace trellisan
