/*
 * Supplies configuration entry points that return fixed results. Deserializing and discovery yield
 * a default Config. Loading yields success with no config. The rebasing functions return their
 * input text unchanged. user_config_dir is empty, max_axis_cap is 64, and every merge_*_config
 * returns its arguments as passed.
 */
#include "config/config.hpp"

// Placeholder bodies; the reader, discovery and merges replace them.
namespace trellisan {

Result<Config> deserialize_config(std::string_view) { return Config{}; }
Result<Config> discover_project_config(const std::vector<std::string>&) { return Config{}; }
// An empty optional inside a success means "no project config", distinct from a failed Result.
Result<std::optional<Config>> load_project_config(const std::string&) { return std::optional<Config>{}; }
std::string rebase_config_path(std::string_view value, std::string_view) { return std::string(value); }
std::string rebase_tshark_arg(std::string_view arg, std::string_view) { return std::string(arg); }
// The text is left exactly as it was.
void rebase_tshark_args_text(std::optional<std::string>&, std::string_view) {}
std::optional<std::string> user_config_dir() { return std::nullopt; }
uint64_t max_axis_cap() { return 64; }
TsharkOptions merge_tshark_options(const std::optional<std::string>&, const std::optional<std::string>&,
                                   const std::optional<std::string>& c, const std::vector<std::string>&,
                                   const std::vector<std::string>&, const std::vector<std::string>& cl,
                                   std::string_view) {
    // The result is brace-initialized from the third and sixth arguments alone, in the order
    // TsharkOptions declares its first two members.
    return {c, cl};
}
GenerateArgs merge_generate_config(GenerateArgs a, const Config&) { return a; }
FieldsArgs merge_fields_config(FieldsArgs a, const Config&) { return a; }
EndpointsArgs merge_endpoints_config(EndpointsArgs a, const Config&) { return a; }
QueryFieldsArgs merge_query_fields_config(QueryFieldsArgs a, const Config&) { return a; }
ProtocolsArgs merge_protocols_config(ProtocolsArgs a, const Config&) { return a; }
InitArgs merge_init_config(InitArgs a, const Config&) { return a; }
NewArgs merge_new_config(NewArgs a, const Config&) { return a; }
ServeArgs merge_serve_config(ServeArgs a, const Config&) { return a; }
ConvertArgs merge_convert_config(ConvertArgs a, const Config&) { return a; }
CleanArgs merge_clean_config(CleanArgs a, const Config&) { return a; }
AnalyzeArgs merge_analyze_config(AnalyzeArgs a, const Config&) { return a; }

}  // namespace trellisan
