#pragma once
// The split-pane viewer page: a flow's PDF on the left, its message pane on the right,
// a click on a PDF arrow scrolls the pane to that message.

#include "common/result.hpp"

#include <optional>
#include <string>

namespace trellisan {

// `pdf_name` and `pane_name` are file names beside `path`; the PDF is checked for (a
// missing one gives the "No Messages to Display" block). With gzip the page goes to
// `path` + ".gz" while links and checks keep the plain names.
Status write_combined_viewer(const std::string& pdf_name, const std::string& pane_name, const std::string& path,
                             const std::string& title, const std::optional<std::string>& back_href,
                             const std::optional<std::string>& session_label, bool gzip);

}  // namespace trellisan
