#pragma once
// The parsed argument record of every subcommand. An optional field is absent exactly
// when its option was not given, so that trellisan.toml can fill it in later.

#include "cli/value_types.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace trellisan {

struct GenerateArgs {
    std::vector<std::string> input;
    std::optional<std::string> fxt;
    // Without `fxt`: the templates trellisan.toml lists, rendered one after the other.
    std::vector<std::string> fxt_views;
    std::optional<Axis> axis;
    std::optional<AxisOrder> axis_order;
    std::optional<std::string> output;
    std::vector<OutputFormat> format;
    OutputMode output_mode = OutputMode::Text;
    bool emit_trees = false;
    bool no_annotate = false;
    std::optional<std::string> session_filter;
    std::optional<std::string> fonts_dir;
    bool multilingual_line_height = false;
    std::optional<TimestampFormat> timestamp_format;
    bool monochrome = false;
    std::optional<std::string> paper_size;
    std::optional<RemarkWidth> remark_width;
    std::optional<std::string> footer;
    std::optional<uint32_t> max_params;
    bool gzip = false;
    bool serve = false;
    std::optional<std::string> hosts_file;
    bool filter_hosts = false;
    bool merge_inputs = false;
    std::optional<std::string> tshark_args;
    std::vector<std::string> tshark_arg;
    bool field_check = false;
    bool no_field_check = false;
    // Not an option: new and init print their own line when a template matched nothing.
    bool warn_unmatched = true;
    // Not an option: the inputs came from a project file, so each named one is judged as a
    // capture an MCP caller names is, and read through the descriptor it was judged on.
    bool judge_named_inputs = false;
};

struct ListArgs {
    std::optional<std::string> output;
};

struct FieldsArgs {
    std::optional<std::string> input;
    std::optional<std::string> output;
    std::optional<std::vector<std::string>> protocols;
    bool compact = false;
    size_t max_examples = 3;
    bool exclude_empty = true;
    size_t max_example_length = 80;
    bool full_scan = false;
    std::optional<std::string> tshark_args;
    std::vector<std::string> tshark_arg;
};

struct EndpointsArgs {
    std::string input;
    std::string output;
    std::optional<EndpointAxis> axis;
    std::optional<std::string> tshark_args;
    std::vector<std::string> tshark_arg;
};

struct QueryFieldsArgs {
    std::optional<std::string> input;
    std::optional<std::string> output;
    std::vector<std::string> fields;
    std::optional<std::string> display_filter;
    size_t max_rows = 2000;
    std::optional<std::string> tshark_args;
    std::vector<std::string> tshark_arg;
};

struct ProtocolsArgs {
    bool full_scan = false;
    std::optional<std::string> input;
    std::optional<std::string> output;
    bool compact = false;
    size_t max_examples = 3;
    std::optional<std::string> tshark_args;
    std::vector<std::string> tshark_arg;
};

struct InitArgs {
    std::optional<std::string> sample;
    std::optional<std::string> tshark_args;
    std::vector<std::string> tshark_arg;
    bool no_serve = false;
    std::optional<std::string> footer;
};

struct NewArgs {
    std::string sample;
    std::optional<std::string> tshark_args;
    std::vector<std::string> tshark_arg;
    bool no_serve = false;
    std::optional<std::string> footer;
};

struct McpInstallArgs {
    std::string scope;
};

struct McpServer {};
struct McpInstall { McpInstallArgs args; };
struct McpUninstall { McpInstallArgs args; };
struct McpConfig {};
using McpCommand = std::variant<McpServer, McpInstall, McpUninstall, McpConfig>;

struct McpArgs {
    McpCommand command;
};

struct ServeStop { bool all = false; };
struct ServeList {};
using ServeCommand = std::variant<ServeStop, ServeList>;

struct ServeArgs {
    std::optional<ServeCommand> command;
    std::optional<std::string> root;
    uint16_t port = 3000;
    std::string bind = "127.0.0.1";
    bool no_open = false;
    std::optional<uint64_t> idle_timeout;
};

struct ConvertArgs {
    std::vector<std::string> input;
    std::optional<std::string> output;
    ConvertFormat format = ConvertFormat::Combined;
    bool gzip = false;
    std::optional<std::string> paper_size;
    std::optional<Axis> axis;
    std::optional<AxisOrder> axis_order;
    std::optional<std::string> hosts_file;
    std::optional<RemarkWidth> remark_width;
    std::optional<std::string> fonts_dir;
    bool multilingual_line_height = false;
    bool monochrome = false;
    std::optional<std::string> footer;
    std::optional<uint32_t> max_params;
    bool frame_numbers = false;
    bool filter_hosts = false;
    bool quiet = false;  // no "Wrote" lines: the caller's stdout carries JSON only
};

struct ApplyRemarksArgs {
    std::string input;
    std::string remarks;
    std::optional<std::string> output;
    bool json = false;
};

struct CleanArgs {
    std::optional<std::string> output;
    bool dry_run = false;
    bool force = false;
};

struct AnalyzeArgs {
    std::string input;
    std::optional<std::string> output;
    std::optional<std::string> protocols;
    bool full_scan = false;
    std::optional<std::string> tshark_args;
    std::vector<std::string> tshark_arg;
    bool no_open = false;
};

struct ValidateArgs {
    std::optional<std::string> fxt;
    std::optional<std::string> fxt_flag;
    std::optional<std::string> input;
    std::vector<std::string> tshark_arg;
    bool no_field_check = false;
};

struct ManualArgs {};

// One alternative per subcommand, in the order the help lists them.
using Commands = std::variant<std::unique_ptr<GenerateArgs>, ListArgs, FieldsArgs, EndpointsArgs, QueryFieldsArgs,
                              ProtocolsArgs, InitArgs, NewArgs, McpArgs, ServeArgs, ConvertArgs, ApplyRemarksArgs,
                              CleanArgs, AnalyzeArgs, ValidateArgs, ManualArgs>;

}  // namespace trellisan
