#pragma once
// The project configuration file trellisan.toml: its model, discovery beside the
// inputs, and the merge of each command's section into that command's arguments.
// Precedence everywhere: command line, then the command's section, then the default.

#include "cli/paths.hpp"
#include "cli/args.hpp"
#include "cli/value_types.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan {

class HeldCaptures;

// Each field is absent when its key is not written; `tshark_arg` lists are empty then.

struct DefaultsConfig {
    std::optional<std::string> tshark_args;
    std::vector<std::string> tshark_arg;
};

struct GenerateConfig {
    std::optional<std::vector<std::string>> input;
    std::optional<std::string> fxt;
    // `fxt` written as a list: the templates a project renders in turn (a sample whose
    // templates are not the explore/sessions pair names them so).
    std::optional<std::vector<std::string>> fxt_views;
    std::optional<Axis> axis;
    std::optional<AxisOrder> axis_order;
    std::optional<std::string> hosts_file;
    std::optional<bool> filter_hosts;
    std::optional<std::string> output;
    std::optional<std::vector<OutputFormat>> format;
    std::optional<OutputMode> output_mode;
    std::optional<std::string> fonts_dir;
    std::optional<bool> multilingual_line_height;
    std::optional<TimestampFormat> timestamp_format;
    std::optional<bool> monochrome;
    std::optional<std::string> paper_size;
    std::optional<RemarkWidth> remark_width;
    std::optional<std::string> session_filter;
    std::optional<uint32_t> max_params;
    std::optional<bool> gzip;
    std::optional<bool> merge_inputs;
    std::optional<bool> emit_trees;
    std::optional<bool> serve;
    std::optional<std::string> footer;
    std::optional<std::string> tshark_args;
    std::vector<std::string> tshark_arg;
};

struct FieldsConfig {
    std::optional<bool> full_scan;
    std::optional<std::string> input;
    std::optional<std::string> output;
    std::optional<bool> compact;
    std::optional<uint64_t> max_examples;
    std::optional<bool> exclude_empty;
    std::optional<uint64_t> max_example_length;
    std::optional<std::vector<std::string>> protocols;
    std::optional<std::string> tshark_args;
    std::vector<std::string> tshark_arg;
};

struct ProtocolsConfig {
    std::optional<bool> full_scan;
    std::optional<std::string> input;
    std::optional<std::string> output;
    std::optional<bool> compact;
    std::optional<uint64_t> max_examples;
    std::optional<std::string> tshark_args;
    std::vector<std::string> tshark_arg;
};

struct InitConfig {
    std::optional<std::string> sample;
    std::optional<bool> no_serve;
    std::optional<std::string> tshark_args;
    std::vector<std::string> tshark_arg;
    std::optional<std::string> footer;
};

struct AnalyzeConfig {
    std::optional<std::string> output;
    std::optional<std::string> protocols;
    std::optional<bool> full_scan;
    std::optional<std::string> tshark_args;
    std::vector<std::string> tshark_arg;
    std::optional<bool> no_open;
};

struct EndpointsConfig {
    std::optional<std::string> output;
    std::optional<EndpointAxis> axis;
    std::optional<std::string> tshark_args;
    std::vector<std::string> tshark_arg;
};

struct ServeConfig {
    std::optional<std::string> root;
    std::optional<uint16_t> port;
    std::optional<std::string> bind;
    std::optional<bool> no_open;
    std::optional<uint64_t> idle_timeout;
};

struct CleanConfig {
    std::optional<std::string> output;
    std::optional<bool> dry_run;
    std::optional<bool> force;
};

struct ConvertConfig {
    std::optional<std::vector<std::string>> input;
    std::optional<std::string> output;
    std::optional<std::string> paper_size;
    std::optional<RemarkWidth> remark_width;
    std::optional<Axis> axis;
    std::optional<AxisOrder> axis_order;
    std::optional<std::string> hosts_file;
    std::optional<std::string> fonts_dir;
    std::optional<bool> multilingual_line_height;
    std::optional<bool> monochrome;
    std::optional<std::string> footer;
    std::optional<uint32_t> max_params;
    std::optional<bool> gzip;
    std::optional<bool> frame_numbers;
    std::optional<bool> filter_hosts;
};

// One loaded trellisan.toml; a default-constructed Config stands for "no file".
struct Config {
    std::optional<DefaultsConfig> defaults;
    std::optional<GenerateConfig> generate;
    std::optional<FieldsConfig> fields;
    std::optional<ProtocolsConfig> protocols;
    std::optional<InitConfig> init;
    std::optional<AnalyzeConfig> analyze;
    std::optional<EndpointsConfig> endpoints;
    std::optional<ServeConfig> serve;
    std::optional<CleanConfig> clean;
    std::optional<ConvertConfig> convert;
    // The trellisan.toml this was read from; absent when no file was found.
    std::optional<std::string> file;
};

// ---- Reading -------------------------------------------------------------------------

// Reads one document. The error is a single message that names the offending value
// and its line and column; unknown sections and keys are ignored.
Result<Config> deserialize_config(std::string_view text);

// ---- Discovery and loading ---------------------------------------------------------

// Finds the configuration for a command: the first trellisan.toml in the directory of
// an input (or the input itself when it is a directory) or one of its ancestors, else
// in the working directory or one of its ancestors. No file gives the empty Config.
// Prints "⚙️ Loaded config from: {}" on stderr when a file is loaded.
Result<Config> discover_project_config(const std::vector<std::string>& search_paths);

// Walks from `dir` upwards; absent when no usable file is found. Paths in the loaded
// file are made absolute against the directory that holds it.
Result<std::optional<Config>> load_project_config(const std::string& dir);

// A relative path value joined to `base`; an absolute one unchanged.
std::string rebase_config_path(std::string_view value, std::string_view base);
// One preference word (as after a separate "-o") with the file or folder it names made
// absolute against `base`.
std::string rebase_tshark_arg(std::string_view arg, std::string_view base);
// rebase_tshark_words for a shell-style argument text; a text naming nothing relative,
// and one whose quotes do not match, is left exactly as written.
void rebase_tshark_args_text(std::optional<std::string>& text, std::string_view base);

// ---- Environment readers -----------------------------------------------------------

// user_config_dir() comes from cli/paths.hpp.

// The lane cap from TRELLISAN_MAX_AXIS: 64 when unset, not a plain unsigned number, or 0.
uint64_t max_axis_cap();

// ---- Merging into command arguments ------------------------------------------------
// Each merge takes the parsed command line by value and returns it completed from the
// command's section (tshark options also from [defaults]). A merge that takes a path the
// command writes, deletes or serves from the project file fails when that path leads out
// of the project file's folder; the others never fail.

struct TsharkOptions {
    std::optional<std::string> tshark_args;
    std::vector<std::string> tshark_arg;
};

// Joins the three texts ([defaults], the command's section, the command line) with a
// line break, so that a "#" comment in one cannot swallow the next, and concatenates the
// three lists in the same order. A text whose quotes do not
// match is left out with a warning naming where it came from; `section` is the
// command's section name ("fields"), empty for a command without a section.
TsharkOptions merge_tshark_options(const std::optional<std::string>& defaults_text,
                                   const std::optional<std::string>& section_text,
                                   const std::optional<std::string>& command_line_text,
                                   const std::vector<std::string>& defaults_list,
                                   const std::vector<std::string>& section_list,
                                   const std::vector<std::string>& command_line_list,
                                   std::string_view section);

// A capture or flow that a project file names may have come with a downloaded folder: the
// merges judge each as a capture an MCP caller names is (a regular file on an ordinary file
// system, on an opened descriptor) and fail on an unfit one, naming the key. With `held`,
// the first fit capture stays held there, so that every tool run of this thread reads the
// file that was judged; generate judges the others again, and holds them, at their turn.
Result<GenerateArgs> merge_generate_config(GenerateArgs args, const Config& config, HeldCaptures* held = nullptr);
Result<FieldsArgs> merge_fields_config(FieldsArgs args, const Config& config, HeldCaptures* held = nullptr);
Result<EndpointsArgs> merge_endpoints_config(EndpointsArgs args, const Config& config);
QueryFieldsArgs merge_query_fields_config(QueryFieldsArgs args, const Config& config);
Result<ProtocolsArgs> merge_protocols_config(ProtocolsArgs args, const Config& config, HeldCaptures* held = nullptr);
InitArgs merge_init_config(InitArgs args, const Config& config);
NewArgs merge_new_config(NewArgs args, const Config& config);
Result<ServeArgs> merge_serve_config(ServeArgs args, const Config& config);
Result<ConvertArgs> merge_convert_config(ConvertArgs args, const Config& config);
Result<CleanArgs> merge_clean_config(CleanArgs args, const Config& config);
Result<AnalyzeArgs> merge_analyze_config(AnalyzeArgs args, const Config& config);

}  // namespace trellisan
