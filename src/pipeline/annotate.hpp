#pragma once
// The annotation pass: pairs each remarks file beside a capture with the flow this run
// wrote for it, writes the flow's annotated twin and renders the twin.

#include "cli/args.hpp"
#include "common/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

// Every file the pass wrote: the annotated flows and the documents rendered from them.
// Problems become warnings.
std::vector<std::string> run_annotate_pass(const std::string& remarks_dir, const std::string& output_folder,
                                           const std::string& base_name, bool sessions,
                                           const std::vector<OutputFormat>& formats, const GenerateArgs& args);

// The remark column a remarks text asks for when none was given.
RemarkWidth auto_remark_width(std::string_view remarks_text);

// The convert arguments of the re-render of one annotated flow.
ConvertArgs annotated_convert_args(const std::string& annotated_path, const std::string& output_folder,
                                   const std::vector<OutputFormat>& formats, RemarkWidth width,
                                   const GenerateArgs& args);

}  // namespace trellisan
