#pragma once
// Turning an assistant's loosely given render parameters into exact command-line values:
// capture paths and glob patterns, template paths (also inside the installed samples),
// output formats and the lane axis, each choice made on the caller's behalf reported.
// Also the loopback check that picks the "port" axis when every packet runs between one
// address and itself.

#include "cli/value_types.hpp"
#include "common/held_captures.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "mcp/catalogue.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellisan::mcp {

struct ExpandedInputs {
    std::vector<std::string> paths;  // sorted by bytes when more than one
    std::vector<bool> found;         // per path: matched by a pattern rather than named
    bool several = false;
    // "Skipping capture {path}: {reason}" per match left out here, in the order met.
    std::vector<std::string> skipped;
};

// Plain paths are taken as they stand; entries with "*", "?" or "[" are glob patterns
// matched against the file system ("**" crosses folders), keeping every match but folders,
// byte for byte: the run judges what a pattern found, and names what it leaves out. A match
// whose path is not UTF-8 no run could draw: it is left out here, with its line in `skipped`.
// Fails with "No input files specified. …", "Invalid glob pattern: …",
// "No files matched pattern '{}' in '.'", or "No readable captures found: …" naming the
// matches left out when nothing else remains; with the server's own descriptor shortage
// when it cannot list a folder for want of descriptors.
Result<ExpandedInputs> expand_input_globs(const std::vector<std::string>& inputs);

// The check every tool makes on the captures it will hand to a child, before any child
// starts: each must be a regular file on an ordinary file system, since tshark waits for
// ever on a FIFO and reads /proc/self/pagemap without end. Fails with "Cannot read capture
// {path}: {reason}" for the first one that is not, or that names nothing: no child is ever
// handed a name that might come to name a FIFO. While the result is kept, the
// tool's own tshark runs read each capture through the descriptor that was judged; a child
// of the program's own judges and holds its captures again.
Result<HeldCaptures> check_capture_paths(const std::vector<std::string>& paths);

// Glob matching of one path component ("*", "?", "[abc]", "[!a-z]"); used by the walk.
// Fails with the pattern compiler's message for a broken bracket expression.
Status check_glob_component(std::string_view pattern);
bool glob_component_matches(std::string_view pattern, std::string_view name);

// The given template path when it exists, else the same pieces below the installed
// samples when that exists (plain components only: "." and ".." never climb out), else
// the text unchanged.
std::string resolve_fxt_path(const std::string& fxt_file);

// The installed "FXT_SYNTAX_REFERENCE.md"; not checked for existence.
std::string fxt_syntax_reference_path();

// The [generate] section of the trellisan.toml found for a capture (an empty section when
// there is none); nothing, after a warning on stderr, when that file cannot be read.
std::optional<GenerateConfig> read_capture_toml(const std::string& capture);

struct FormatChoice {
    std::vector<std::string> names;
    std::optional<std::string> notice;
};
FormatChoice resolve_formats_from_toml(const std::optional<std::vector<std::string>>& requested,
                                       const std::string& first_capture);

// "Unknown output format: {}" and the combination refusals of the command line.
Result<std::vector<OutputFormat>> parse_output_formats(const std::vector<std::string>& names);
Result<OutputFormat> parse_output_format_name(std::string_view name);

struct AxisChoice {
    std::string axis;
    std::string source;  // "caller", "toml", "auto-loopback" or "default"
    std::optional<std::string> note;
};
// The loopback check runs on the first capture it can read: past the captures a pattern
// found that cannot be read (the run leaves them out), never past a named one.
AxisChoice resolve_axis(const std::optional<std::string>& requested, const ExpandedInputs& captures);

// ---- loopback detection ----

struct ScannedProtocol {
    std::string name;
    std::vector<std::string> shownames;
};

bool is_loopback_host(std::string_view host);
// "port" when every scanned IP packet runs from one host to that same host.
std::optional<AxisRecommendation> recommend_axis_from_endpoints(const std::vector<ScannedProtocol>& scan);
// The same over a short protocol scan of the capture's first 200 packets, run as a child.
std::optional<AxisRecommendation> detect_loopback_axis(const std::string& capture,
                                                       const std::vector<std::string>& tshark_args);

}  // namespace trellisan::mcp
